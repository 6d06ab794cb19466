// Adding a folder of bitmaps: which files a folder gives, the 255-entry limit of
// the input list, and the folder picker.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "FileNames.h"
#include "FolderPictures.h"
#include "GuiTestSupport.h"
#include "HelpSystem.h"
#include "InputListRules.h"
#include "MessageDlg.h"
#include "TestSupport.h"
#include "UnitAddFolder.h"

// Readable failure messages for the lists compared here.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace ombrix {

// Found by the test framework next to the type it prints.
void PrintTo(const DroppedInput& input, std::ostream* out) {
    *out << (input.isFolder ? "folder " : "file ") << input.path.toStdString();
}

namespace {

using test::CapturedMessages;

using test::MakeFile;
using test::MakeFolder;
using test::Texts;

// The folder's bitmaps as the list shows them.
QStringList Listed(const QString& folder) {
    // Each entry is a full path as shown to the user, e.g. <dir>/shown.bmp, in the order
    // ListFolderPictures gives.
    QStringList names;
    for (const std::filesystem::path& file : ListFolderPictures(LocalPath(folder)))
        names.push_back(DisplayName(file));
    return names;
}

// ---------------------------------------------------------------------------
// The bitmaps of a folder

struct EnumerationCase {
    const char* what;
    // The last character marks the kind of entry, and it is not part of the name that is created.
    QStringList files;  // "name" a file, "name/" a folder, "name!" a read-only file
    QStringList expectedNames;
};

TEST(FolderBitmaps, ListsTheBitmapsAFileManagerShowsInItsOrder) {
    const std::vector<EnumerationCase> cases = {
        {"hidden files and folders are left out",
         {".hidden.bmp", "shown.bmp", ".thumbs/", ".thumbs/inner.bmp"},
         {"shown.bmp"}},
        {"read-only files are kept", {"locked.bmp!", "open.bmp"}, {"locked.bmp", "open.bmp"}},
        {"the extension in any letter case, and nothing else",
         {"a.BMP", "b.Bmp", "c.bmp", "d.bmpx", "e.bm", "fbmp", "g.bmp.txt", "h.jpg"},
         {"a.BMP", "b.Bmp", "c.bmp"}},
        {"folders are neither listed nor entered", {"folder.bmp/", "sub/", "sub/inner.bmp", "top.bmp"}, {"top.bmp"}},
        {"natural order, letter case ignored",
         {"img10.bmp", "img2.bmp", "Img1.bmp", "b.bmp", "A.bmp", "img1a.bmp"},
         {"A.bmp", "b.bmp", "Img1.bmp", "img1a.bmp", "img2.bmp", "img10.bmp"}},
        {"a folder without bitmaps gives nothing", {"notes.txt"}, {}},
    };
    for (const EnumerationCase& c : cases) {
        // Each case gets a fresh folder, so the entries of one case never show up in another.
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Taken by value so that chop can strip the marker.
        for (QString file : c.files) {
            if (file.endsWith(u'/')) {
                MakeFolder(dir.filePath(file));
            } else if (file.endsWith(u'!')) {
                file.chop(1);
                MakeFile(dir.filePath(file));
                // Owner and group may only read, so the file is read-only and must still be
                // listed.
                ASSERT_TRUE(QFile::setPermissions(dir.filePath(file), QFile::ReadOwner | QFile::ReadGroup));
            } else {
                MakeFile(dir.filePath(file));
            }
        }
        QStringList expected;
        for (const QString& name : c.expectedNames)
            expected.push_back(dir.path() + u'/' + name);
        EXPECT_EQ(Listed(dir.path()), expected);
    }
}

TEST(FolderBitmaps, ARootFolderGivesADoubleSeparatorThatStillNamesTheFile) {
    // A drive's top folder already ends in the separator ("/"); the prefix adds
    // another without looking, as it does for every folder.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MakeFile(dir.filePath("frame.bmp"));

    // The trailing separator stands in for a root folder, which already ends in one.
    const QStringList listed = Listed(dir.path() + u'/');

    // The result is <dir>//frame.bmp: the prefix adds a separator without looking.
    ASSERT_EQ(listed, QStringList{dir.path() + "//frame.bmp"});
    QFile file(listed.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Opening the doubled path reaches the file MakeFile wrote, so the name still works.
    EXPECT_EQ(file.readAll(), QByteArray("BM"));
}

// ---------------------------------------------------------------------------
// The 255-entry limit

constexpr char kShortLimitText[] = "A maximum of 255 images can be distilled at once.";
// The longer text belongs to a cut, and kShortLimitText to a refusal of one more entry.
constexpr char kCutText[] =
    "A maximum of 255 images can be distilled at once. File names in excess will be removed from the list.";

void FillList(QListWidget& list, int count) {
    // Entries are /old/0.bmp, /old/1.bmp, and so on; none of them exists.
    for (int i = 0; i < count; ++i)
        list.addItem(QStringLiteral("/old/%1.bmp").arg(i));
}

// A folder of count bitmaps named frame1.bmp ... frameN.bmp.
void FillFolder(const QString& folder, int count) {
    for (int i = 1; i <= count; ++i)
        MakeFile(QStringLiteral("%1/frame%2.bmp").arg(folder).arg(i));
}

// entriesAfter is the smaller of entriesBefore + bitmapsInFolder and 255, and cutMessage is set
// only when that sum exceeds 255.
struct AddFolderCase {
    const char* what;
    int entriesBefore;
    int bitmapsInFolder;
    int entriesAfter;
    bool cutMessage;
};

TEST(AddFolderBitmaps, AppendsTheFolderAndCutsTheListBackTo255) {
    const std::vector<AddFolderCase> cases = {
        {"well below the limit", 10, 20, 30, false},
        {"exactly 255 after adding", 155, 100, 255, false},
        {"one over the limit", 155, 101, 255, true},
        {"far over the limit", 200, 100, 255, true},
        {"an empty folder on a full list", 255, 0, 255, false},
    };
    for (const AddFolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        FillFolder(dir.path(), c.bitmapsInFolder);
        QListWidget list;
        FillList(list, c.entriesBefore);
        CapturedMessages messages;

        // The return value is true exactly when the cut message was shown.
        const bool cut = AddFolderPictures(&list, dir.path());

        EXPECT_EQ(cut, c.cutMessage);
        EXPECT_EQ(list.count(), c.entriesAfter);
        if (c.cutMessage) {
            ASSERT_EQ(messages.boxes.size(), 1u);
            EXPECT_EQ(messages.boxes[0].text, kCutText);
            EXPECT_EQ(messages.boxes[0].type, MsgDlgType::Error);
            EXPECT_EQ(messages.boxes[0].buttons, MsgDlgButtons::OK);
            // Help topic 17 is the one both limit messages carry.
            EXPECT_EQ(messages.boxes[0].helpContext, 17);
        } else {
            EXPECT_TRUE(messages.boxes.empty());
        }
    }
}

TEST(AddFolderBitmaps, ACutKeepsTheOldEntriesAndTheFirstBitmapsOfTheFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FillFolder(dir.path(), 100);
    QListWidget list;
    FillList(list, 200);
    const QStringList old = Texts(&list);
    CapturedMessages messages;

    AddFolderPictures(&list, dir.path());

    QStringList expected = old;
    // 200 old entries plus 55 = 255. Natural order puts frame1 to frame55 first, not frame1,
    // frame10, frame100.
    for (int i = 1; i <= 55; ++i)
        expected.push_back(QStringLiteral("%1/frame%2.bmp").arg(dir.path()).arg(i));
    EXPECT_EQ(Texts(&list), expected);
    EXPECT_EQ(messages.boxes.size(), 1u);
}

// A folder that adds nothing of the chosen type says how many pictures of
// other types it skipped; with any picture of the type, or none of any, it
// adds quietly.
TEST(AddFolderBitmaps, AFolderOfOtherTypesSaysHowManyWereSkipped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"a.png", "b.JPG", "c.tiff", "notes.txt"})
        MakeFile(dir.filePath(name));
    QListWidget list;
    {
        CapturedMessages messages;
        // Here the call returns true without a cut. In these cases it returns true whenever it
        // shows a message, and it shows one because it added nothing.
        EXPECT_TRUE(AddFolderPictures(&list, dir.path(), kBitmapsOnly));
        EXPECT_EQ(list.count(), 0);
        ASSERT_EQ(messages.boxes.size(), 1u);
        EXPECT_EQ(messages.boxes[0].text,
                  QStringLiteral("No pictures of the chosen type are in the folder \"%1\": 3 pictures of other types "
                                 "were skipped. Choose \"All pictures\" as the type to add them.")
                      .arg(dir.path()));
        EXPECT_EQ(messages.boxes[0].type, MsgDlgType::Information);
    }
    {
        CapturedMessages messages;
        // With every picture type chosen the same three files are added and nothing is said.
        EXPECT_FALSE(AddFolderPictures(&list, dir.path(), AllPictureTypes()));
        EXPECT_EQ(list.count(), 3);
        EXPECT_TRUE(messages.boxes.empty());
    }
    // One bitmap in the folder is enough to silence the message. The empty folder has no picture
    // of any kind and is added quietly as well.
    MakeFile(dir.filePath("d.bmp"));
    QTemporaryDir empty;
    for (const QString& folder : {dir.path(), empty.path()}) {
        CapturedMessages messages;
        EXPECT_FALSE(AddFolderPictures(&list, folder, kBitmapsOnly));
        EXPECT_TRUE(messages.boxes.empty());
    }
    // The 3 pictures from before plus d.bmp; the empty folder added nothing.
    EXPECT_EQ(list.count(), 4);
}

TEST(TrimInputList, CutsAnOverfullListAndLeavesOthersAlone) {
    // The counts sit around the limit: below it, at it, just over it and far over it.
    for (const int count : {0, 254, 255, 256, 400}) {
        SCOPED_TRACE(count);
        QListWidget list;
        FillList(list, count);
        const QStringList before = Texts(&list);
        CapturedMessages messages;

        const bool cut = TrimInputList(&list);

        EXPECT_EQ(cut, count > 255);
        // mid(0, 255) returns the whole list when it is shorter, so lists at or under the limit
        // must be left unchanged.
        EXPECT_EQ(Texts(&list), before.mid(0, 255));
        EXPECT_EQ(messages.boxes.size(), count > 255 ? 1u : 0u);
    }
}

TEST(InputListHasRoom, AFullListRefusesWithTheShortMessageAndStaysAsItIs) {
    // At 255 the list is already full, so one more entry is refused.
    for (const int count : {0, 254, 255}) {
        SCOPED_TRACE(count);
        QListWidget list;
        FillList(list, count);
        const QStringList before = Texts(&list);
        CapturedMessages messages;

        const bool room = InputListHasRoom(&list);

        EXPECT_EQ(room, count < 255);
        EXPECT_EQ(Texts(&list), before);
        if (room) {
            EXPECT_TRUE(messages.boxes.empty());
        } else {
            ASSERT_EQ(messages.boxes.size(), 1u);
            EXPECT_EQ(messages.boxes[0].text, kShortLimitText);
            EXPECT_EQ(messages.boxes[0].type, MsgDlgType::Error);
            EXPECT_EQ(messages.boxes[0].helpContext, 17);
        }
    }
}

// ---------------------------------------------------------------------------
// What a drop gives the input list

TEST(DroppedInputs, LocalBitmapsAndFoldersInTheOrderDropped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("frames");
    const QString folderNamedLikeABitmap = dir.filePath("album.bmp");
    MakeFolder(folder);
    MakeFolder(folderNamedLikeABitmap);
    MakeFile(dir.filePath("a.bmp"));
    MakeFile(dir.filePath("B.BmP"));
    MakeFile(dir.filePath("notes.txt"));
    MakeFile(dir.filePath("a.bmp.txt"));

    QMimeData data;
    // These drops must be left out: notes.txt, the remote URL and a.bmp.txt. The folder is given
    // with a trailing slash and must come back without it, while the folder named album.bmp and
    // "/" count as folders. not-there-yet.bmp is kept by its name alone.
    data.setUrls({
        QUrl::fromLocalFile(dir.filePath("notes.txt")),
        QUrl::fromLocalFile(dir.filePath("a.bmp")),
        QUrl::fromLocalFile(folder + "/"),
        QUrl("https://example.org/remote.bmp"),
        QUrl::fromLocalFile(dir.filePath("a.bmp.txt")),
        QUrl::fromLocalFile(folderNamedLikeABitmap),
        QUrl::fromLocalFile(dir.filePath("B.BmP")),
        QUrl::fromLocalFile(dir.filePath("not-there-yet.bmp")),
        QUrl::fromLocalFile("/"),
    });

    const QList<DroppedInput> expected = {
        {dir.filePath("a.bmp"), false},
        {folder, true},
        {folderNamedLikeABitmap, true},
        {dir.filePath("B.BmP"), false},
        {dir.filePath("not-there-yet.bmp"), false},
        {"/", true},
    };
    QList<DroppedInput> taken;
    for (const QUrl& url : data.urls()) {
        const std::optional<QString> name = DraggedName(url);
        // A name is expected for each local URL and for no other URL.
        EXPECT_EQ(name.has_value(), url.isLocalFile()) << url.toString().toStdString();
        // A name that DroppedInputOf rejects adds nothing, so taken keeps only the accepted
        // inputs, in drop order.
        if (const std::optional<DroppedInput> input = name ? DroppedInputOf(*name) : std::nullopt)
            taken.push_back(*input);
    }
    EXPECT_EQ(taken, expected);
}

TEST(DragMayHoldInputs, APictureNameOrAFolderAmongTheNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MakeFolder(dir.filePath("trip.2024"));
    MakeFile(dir.filePath("notes.txt"));
    struct Case {
        const char* what;
        QStringList names;
        bool mayHold;
    };
    const std::vector<Case> cases = {
        {"a picture's name, there or not", {"notes.txt", "later.JPEG"}, true},
        {"a folder whose name has a dot", {"notes.txt", "trip.2024"}, true},
        {"files of other kinds", {"notes.txt", "gone.txt"}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The remote URL opens every case and must never be enough by itself, as the "nothing"
        // case shows.
        QList<QUrl> urls = {QUrl("https://example.org/remote.bmp")};
        for (const QString& name : c.names)
            urls.push_back(QUrl::fromLocalFile(dir.filePath(name)));
        EXPECT_EQ(DragMayHoldInputs(urls), c.mayHold);
    }
}

// ---------------------------------------------------------------------------
// The drives

struct DrivesCase {
    const char* what;
    QList<MountedVolume> volumes;
    // Each expected drive is a mount point with its label, which may be empty.
    QList<Drive> expected;
};

TEST(BrowsableDrives, TheRootAndTheFileSystemsThatHoldFiles) {
    const std::vector<DrivesCase> cases = {
        {"a desktop",
         {
             {"/", "/dev/sda2", "ext4", ""},
             {"/proc", "proc", "proc", ""},
             {"/sys", "sysfs", "sysfs", ""},
             {"/dev", "udev", "devtmpfs", ""},
             {"/dev/pts", "devpts", "devpts", ""},
             {"/run", "tmpfs", "tmpfs", ""},
             {"/sys/fs/cgroup", "cgroup2", "cgroup2", ""},
             {"/boot/efi", "/dev/sda1", "vfat", "EFI"},
             {"/home", "/dev/sda3", "ext4", "home"},
             {"/snap/core22/1033", "/dev/loop3", "squashfs", ""},
             {"/media/anna/STICK", "/dev/sdb1", "vfat", "STICK"},
             {"/media/anna/disk10", "/dev/sdc1", "exfat", ""},
             {"/media/anna/disk9", "/dev/sdd1", "ntfs3", ""},
             {"/mnt/photos", "nas:/export/photos", "nfs4", ""},
             {"/mnt/share", "//server/share", "cifs", ""},
             {"/run/user/1000/doc", "portal", "fuse.portal", ""},
         },
         {
             {"/", ""},
             {"/home", "home"},
             {"/media/anna/disk9", ""},
             {"/media/anna/disk10", ""},
             {"/media/anna/STICK", "STICK"},
             {"/mnt/photos", ""},
             {"/mnt/share", ""},
         }},
        {"a container: the root itself is a pseudo file system",
         {
             {"/", "overlay", "overlay", ""},
             {"/proc", "proc", "proc", ""},
             {"/dev/shm", "shm", "tmpfs", ""},
             {"/work", "/dev/vda", "ext4", ""},
         },
         {{"/", ""}, {"/work", ""}}},
        {"the root is offered even when it is not reported",
         {{"/data", "/dev/sdb1", "xfs", "data"}},
         {{"/", ""}, {"/data", "data"}}},
        {"a mount point mounted over counts once, as its last mount",
         {
             {"/", "/dev/sda1", "ext4", "system"},
             {"/media/cam", "/dev/sdb1", "vfat", "OLD"},
             {"/media/cam/", "/dev/sdc1", "vfat", "NEW"},
         },
         {{"/", "system"}, {"/media/cam", "NEW"}}},
    };
    for (const DrivesCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BrowsableDrives(c.volumes), c.expected);
    }
}

TEST(BrowsableDrives, ThisMachineOffersTheRootFirstAndOnlyFolders) {
    const QList<Drive> drives = MountedDrives();
    ASSERT_FALSE(drives.isEmpty());
    // Whatever this machine mounts, the root is first and every mount point offered must be a
    // folder.
    EXPECT_EQ(drives.front().mountPoint, "/");
    for (const Drive& drive : drives)
        EXPECT_TRUE(QFileInfo(drive.mountPoint).isDir()) << drive.mountPoint.toStdString();
}

TEST(CanOpenFolder, OnlyFoldersThatExist) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MakeFile(dir.filePath("file.bmp"));
    // A file is no folder and a missing path cannot be opened, so both are refused.
    EXPECT_TRUE(CanOpenFolder(dir.path()));
    EXPECT_FALSE(CanOpenFolder(dir.filePath("file.bmp")));
    EXPECT_FALSE(CanOpenFolder(dir.filePath("gone")));
}

// ---------------------------------------------------------------------------
// The folder picker

// Three drives: the root, a good one holding photos, and one that cannot be
// opened. The picker starts in <good>/photos.
class FolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        good_ = scratch_.filePath("drive-a");
        broken_ = scratch_.filePath("drive-b");
        MakeFolder(good_ + "/photos/2024");
        MakeFolder(good_ + "/photos/2023");
        MakeFolder(good_ + "/photos/.cache");
        MakeFolder(good_ + "/photos/Raw");
        MakeFolder(broken_);
        MakeFile(good_ + "/photos/b.bmp");
        MakeFile(good_ + "/photos/a.bmp");
        MakeFile(good_ + "/photos/notes.txt");
        MakeFile(good_ + "/photos/c.PNG");
        MakeFile(good_ + "/photos/d.jpg");
        MakeFile(good_ + "/photos/2024/new.bmp");
        MakeFile(good_ + "/top.bmp");

        // The picker starts in the working folder, so the test sets it to photos and TearDown
        // restores the previous one.
        previousFolder_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(good_ + "/photos"));

        FolderAccess access;
        // The dialog gets its drives and its open check from these lambdas, so each test can
        // change drives_ or refused_ before the next call.
        access.listDrives = [this] { return drives_; };
        access.canOpenFolder = [this](const QString& folder) {
            // broken_ and everything inside it are refused. refused_ adds a second refused folder
            // only when it is set, and every other folder must also pass the real CanOpenFolder.
            return !IsInside(folder, broken_) && (refused_.isEmpty() || !IsInside(folder, refused_)) &&
                   CanOpenFolder(folder);
        };
        drives_ = {{"/", ""}, {good_, "GOOD"}, {broken_, ""}};
        dialog_ = std::make_unique<TFormAddFolder>(nullptr, access);
        drive_ = dialog_->findChild<QComboBox*>("DriveComboBox1");
        folders_ = dialog_->findChild<QListWidget*>("DirectoryListBox1");
        files_ = dialog_->findChild<QListWidget*>("FileListBox1");
        ASSERT_TRUE(drive_ && folders_ && files_);
        dialog_->show();
    }

    void TearDown() override {
        dialog_.reset();
        QDir::setCurrent(previousFolder_);
    }

    static bool IsInside(const QString& path, const QString& folder) {
        // The added "/" keeps a sibling such as drive-b2 from counting as inside drive-b.
        return path == folder || path.startsWith(folder + u'/');
    }

    void ClickFolder(const QString& text) {
        const QList<QListWidgetItem*> found = folders_->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        // A real mouse click on the centre of the item drives the same path a user's click does.
        QTest::mouseClick(folders_->viewport(), Qt::LeftButton, Qt::NoModifier,
                          folders_->visualItemRect(found.front()).center());
    }

    void DoubleClickFolder(const QString& text) {
        const QList<QListWidgetItem*> found = folders_->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        test::DoubleClickItem(folders_, found.front());
    }

    void ExpectShowing(const QString& driveMountPoint, const QString& folder, const QStringList& bitmaps) {
        EXPECT_EQ(dialog_->DriveMountPoint(), driveMountPoint);
        EXPECT_EQ(dialog_->Directory(), folder);
        // Only the file list's names are compared, not full paths.
        EXPECT_EQ(Texts(files_), bitmaps);
    }

    test::TemporaryFolder scratch_;
    QString good_;
    QString broken_;
    QString refused_;  // a folder that cannot be opened either
    QString previousFolder_;
    QList<Drive> drives_;
    std::unique_ptr<TFormAddFolder> dialog_;
    QComboBox* drive_ = nullptr;
    QListWidget* folders_ = nullptr;
    QListWidget* files_ = nullptr;
};

TEST_F(FolderPickerTest, StartsInTheWorkingFolderWithItsAncestorsSubfoldersAndBitmaps) {
    // b.bmp was created before a.bmp but is listed after it. notes.txt, c.PNG and d.jpg do not
    // match the bitmap filter.
    ExpectShowing(good_, good_ + "/photos", {"a.bmp", "b.bmp"});
    // The drive box shows the mount point followed by the label in parentheses.
    EXPECT_EQ(drive_->currentText(), good_ + " (GOOD)");
    // The drive's top, the chain down to the current folder, then its visible subfolders.
    EXPECT_EQ(Texts(folders_), (QStringList{good_, "photos", "2023", "2024", "Raw"}));
    EXPECT_EQ(folders_->currentItem()->text(), "photos");
}

TEST_F(FolderPickerTest, TheFileTypeBoxChoosesWhatIsListedAndAdded) {
    auto* types = dialog_->findChild<QComboBox*>("FilterComboBox1");
    ASSERT_TRUE(types);
    EXPECT_EQ(types->currentText(), "Bitmaps (*.bmp)");
    EXPECT_EQ(dialog_->Types(), kBitmapsOnly);
    types->setCurrentIndex(types->findText(
        "All pictures (*.bmp *.png *.jpg *.jpeg *.dng *.cr2 *.cr3 *.crw *.nef *.nrw *.arw *.orf *.rw2 *.raf *.pef "
        "*.srw *.x3f *.mrw *.3fr *.erf *.iiq *.rwl *.tif *.tiff *.webp *.heic *.heif *.avif *.hif *.fits *.fit "
        "*.fts)"));
    // All pictures adds c.PNG and d.jpg, but notes.txt still stays out.
    ExpectShowing(good_, good_ + "/photos", {"a.bmp", "b.bmp", "c.PNG", "d.jpg"});
    EXPECT_EQ(dialog_->Types(), AllPictureTypes());
    types->setCurrentIndex(types->findText("JPEG Images (*.jpg *.jpeg)"));
    ExpectShowing(good_, good_ + "/photos", {"d.jpg"});
}

TEST_F(FolderPickerTest, DoubleClickEntersASubfolderOrGoesBackUp) {
    DoubleClickFolder("2024");
    // 2024 has no subfolders, so the chain ends with it.
    ExpectShowing(good_, good_ + "/photos/2024", {"new.bmp"});
    EXPECT_EQ(Texts(folders_), (QStringList{good_, "photos", "2024"}));

    // The first item is the drive's top. Going there lists its one subfolder, photos, after it.
    DoubleClickFolder(good_);
    ExpectShowing(good_, good_, {"top.bmp"});
    EXPECT_EQ(Texts(folders_), (QStringList{good_, "photos"}));
}

// The keyboard does what the mouse does: Right, Space or Enter on a folder
// enter it, Backspace goes up to the parent, and Enter on the folder already
// entered is "OK".
TEST_F(FolderPickerTest, TheKeyboardEntersFoldersAndGoesBackUp) {
    const struct {
        Qt::Key key;
        const char* folder;
    } enterings[] = {{Qt::Key_Right, "2024"}, {Qt::Key_Space, "2023"}, {Qt::Key_Return, "Raw"}};
    folders_->setFocus();
    for (const auto& entering : enterings) {
        SCOPED_TRACE(entering.folder);
        folders_->setCurrentItem(folders_->findItems(entering.folder, Qt::MatchExactly).front());
        QTest::keyClick(folders_, entering.key);
        EXPECT_EQ(Texts(folders_).last(), entering.folder);
        EXPECT_EQ(dialog_->Directory(), good_ + "/photos/" + entering.folder);
        // Enter on a folder not yet entered enters it rather than closing the dialog.
        EXPECT_TRUE(dialog_->isVisible());
        QTest::keyClick(folders_, Qt::Key_Backspace);
        ExpectShowing(good_, good_ + "/photos", {"a.bmp", "b.bmp"});
    }
    // Backspace goes from photos up to the drive's top, where a second Backspace has no effect.
    QTest::keyClick(folders_, Qt::Key_Backspace);
    ExpectShowing(good_, good_, {"top.bmp"});
    QTest::keyClick(folders_, Qt::Key_Backspace);
    ExpectShowing(good_, good_, {"top.bmp"});

    // Enter on the folder already entered accepts the dialog with that folder.
    QTest::keyClick(folders_, Qt::Key_Return);
    EXPECT_TRUE(dialog_->WasAccepted());
    EXPECT_EQ(dialog_->Directory(), good_);
}

// A click (or the arrow keys) makes a folder the current one: its bitmaps are
// shown, and "OK" adds it; the folder list stays as it is.
TEST_F(FolderPickerTest, TheHighlightedFolderIsTheOneOKAdds) {
    const QStringList listed = {good_, "photos", "2023", "2024", "Raw"};
    ClickFolder("2024");
    ExpectShowing(good_, good_ + "/photos/2024", {"new.bmp"});
    // A click shows the bitmaps of 2024 without rebuilding the folder list.
    EXPECT_EQ(Texts(folders_), listed);

    folders_->setFocus();
    QTest::keyClick(folders_, Qt::Key_Up);
    // Up moves to 2023, which has no bitmaps, and then to photos.
    ExpectShowing(good_, good_ + "/photos/2023", {});
    QTest::keyClick(folders_, Qt::Key_Up);
    ExpectShowing(good_, good_ + "/photos", {"a.bmp", "b.bmp"});
    QTest::keyClick(folders_, Qt::Key_Down);
    // Two Downs return to 2024, and the OK below adds that folder.
    QTest::keyClick(folders_, Qt::Key_Down);
    EXPECT_EQ(Texts(folders_), listed);

    dialog_->findChild<QPushButton*>("ButtonOK")->click();
    EXPECT_TRUE(dialog_->WasAccepted());
    EXPECT_EQ(dialog_->Directory(), good_ + "/photos/2024");
}

// The first click of a double click already makes the folder current; the
// second enters it, and not whatever folder then stands under the pointer.
TEST_F(FolderPickerTest, ADoubleClickEntersTheFolderClickedAndNoOther) {
    // After 2024 is entered, a and b take the rows below it, so the second click must not reach
    // one of them.
    MakeFolder(good_ + "/photos/2024/a");
    MakeFolder(good_ + "/photos/2024/b");
    DoubleClickFolder("2024");
    ExpectShowing(good_, good_ + "/photos/2024", {"new.bmp"});
    EXPECT_EQ(Texts(folders_), (QStringList{good_, "photos", "2024", "a", "b"}));
    EXPECT_EQ(folders_->currentItem()->text(), "2024");
}

TEST_F(FolderPickerTest, AFolderThatCannotBeOpenedIsNamedAndThePickerStaysOpen) {
    // Set after SetUp; the canOpenFolder lambda reads it on each call, so Raw is refused from here
    // on.
    refused_ = good_ + "/photos/Raw";
    CapturedMessages messages;
    ClickFolder("Raw");
    // A refused folder lists no files.
    EXPECT_TRUE(Texts(files_).isEmpty());

    dialog_->findChild<QPushButton*>("ButtonOK")->click();

    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text, "The folder \"" + refused_ + "\" cannot be opened.");
    EXPECT_EQ(messages.boxes[0].type, MsgDlgType::Error);
    // The refusal leaves the dialog open so another folder can be chosen.
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(dialog_->WasAccepted());

    ClickFolder("2024");
    dialog_->findChild<QPushButton*>("ButtonOK")->click();
    EXPECT_TRUE(dialog_->WasAccepted());
    // The good folder is accepted and brings no second message.
    EXPECT_EQ(messages.boxes.size(), 1u);
}

// A folder whose name is in no valid encoding is listed, shown with U+FFFD
// for the bytes that are no text, and is the folder its bitmaps come from.
TEST_F(FolderPickerTest, AFolderNameInNoValidEncodingIsListedAndCanBeAdded) {
    // The last byte of this name is no text, so the name reaches the file system only as raw
    // bytes.
    const std::filesystem::path odd = LocalPath(good_ + "/photos/") / std::string("odd\xff");
    ASSERT_TRUE(std::filesystem::create_directory(odd));
    ASSERT_TRUE(std::ofstream(odd / "inside.bmp").good());
    CapturedMessages messages;
    // Showing the dialog again lists the folders anew, which picks up the new folder.
    dialog_->hide();
    dialog_->show();

    const QString shown = QStringLiteral("odd") + QChar(QChar::ReplacementCharacter);
    ASSERT_TRUE(Texts(folders_).contains(shown)) << Texts(folders_).join(u' ').toStdString();
    ClickFolder(shown);
    EXPECT_EQ(Texts(files_), QStringList{"inside.bmp"});
    dialog_->findChild<QPushButton*>("ButtonOK")->click();

    EXPECT_TRUE(messages.boxes.empty());
    EXPECT_TRUE(dialog_->WasAccepted());
    // LocalPath turns the shown name back into the original bytes, not the replacement character.
    EXPECT_EQ(LocalPath(dialog_->Directory()), odd);
}

TEST_F(FolderPickerTest, ADriveThatCannotBeOpenedIsRefusedAndThePickerStaysOnTheLastGoodOne) {
    CapturedMessages messages;

    // End selects the last drive, the broken one.
    QTest::keyClick(drive_, Qt::Key_End);  // the broken drive, listed last

    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text, "This drive is not accessible right now.");
    EXPECT_EQ(messages.boxes[0].type, MsgDlgType::Error);
    EXPECT_EQ(messages.boxes[0].buttons, MsgDlgButtons::OK);
    // Unlike the limit messages with topic 17, this one has no help topic.
    EXPECT_EQ(messages.boxes[0].helpContext, 0);
    ExpectShowing(good_, good_ + "/photos", {"a.bmp", "b.bmp"});
    EXPECT_EQ(Texts(folders_), (QStringList{good_, "photos", "2023", "2024", "Raw"}));

    // A good drive still switches, to its top folder.
    QTest::keyClick(drive_, Qt::Key_Home);
    // The root drive opens at its own top folder.
    EXPECT_EQ(dialog_->DriveMountPoint(), "/");
    EXPECT_EQ(dialog_->Directory(), "/");
    QTest::keyClick(drive_, Qt::Key_Down);
    // Down selects the good drive, which opens at its top folder and not at photos, where the
    // picker was before.
    ExpectShowing(good_, good_, {"top.bmp"});
    EXPECT_EQ(messages.boxes.size(), 1u);
}

TEST_F(FolderPickerTest, OKAndCancelSayHowTheDialogWasLeft) {
    struct Way {
        const char* what;
        std::function<void()> leave;
        bool accepted;
    };
    const std::vector<Way> ways = {
        {"OK", [this] { dialog_->findChild<QPushButton*>("ButtonOK")->click(); }, true},
        {"Enter", [this] { QTest::keyClick(folders_, Qt::Key_Return); }, true},
        {"Cancel", [this] { dialog_->findChild<QPushButton*>("ButtonCancel")->click(); }, false},
        {"Esc", [this] { QTest::keyClick(folders_, Qt::Key_Escape); }, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // Each way starts from a freshly shown dialog, and showing it clears the earlier result.
        dialog_->show();
        folders_->setFocus();
        EXPECT_FALSE(dialog_->WasAccepted());

        way.leave();

        EXPECT_FALSE(dialog_->isVisible());
        EXPECT_EQ(dialog_->WasAccepted(), way.accepted);
        // The dialog's result code must match: Accepted for OK and Enter, Rejected for Cancel and
        // Esc.
        EXPECT_EQ(dialog_->result(), way.accepted ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST_F(FolderPickerTest, OpensAgainAtTheFolderOfItsPreviousUse) {
    DoubleClickFolder("2024");
    dialog_->findChild<QPushButton*>("ButtonOK")->click();
    MakeFile(good_ + "/photos/2024/newer.bmp");

    dialog_->show();

    // The folder is listed afresh on reopening, so newer.bmp appears, and the earlier acceptance
    // is cleared.
    ExpectShowing(good_, good_ + "/photos/2024", {"new.bmp", "newer.bmp"});
    EXPECT_FALSE(dialog_->WasAccepted());
}

TEST_F(FolderPickerTest, AFolderGoneSinceThePreviousUseGivesWayToItsNearestParent) {
    DoubleClickFolder("2024");
    // Cancel also keeps the folder for the next opening; the test then deletes it before
    // reopening.
    dialog_->findChild<QPushButton*>("ButtonCancel")->click();
    ASSERT_TRUE(QDir(good_ + "/photos/2024").removeRecursively());

    dialog_->show();

    // The deleted 2024 gives way to photos, its nearest parent that still exists.
    ExpectShowing(good_, good_ + "/photos", {"a.bmp", "b.bmp"});
}

TEST_F(FolderPickerTest, ADriveGoneSinceThePreviousUseLeavesTheRootDrive) {
    dialog_->hide();
    drives_ = {{"/", ""}, {broken_, ""}};

    dialog_->show();

    EXPECT_EQ(drive_->count(), 2);
    EXPECT_EQ(dialog_->DriveMountPoint(), "/");
    // The good drive is gone, but the working folder still lies under "/", so it stays current
    // beneath the root drive.
    EXPECT_EQ(dialog_->Directory(), good_ + "/photos");
    EXPECT_EQ(folders_->item(0)->text(), "/");
}

TEST_F(FolderPickerTest, F1AnywhereInTheDialogAsksForTheFolderPickerTopic) {
    std::vector<int> asked;
    SetHelpContextHandler([&](int context) { asked.push_back(context); });
    const std::vector<QWidget*> focusable = {drive_, folders_, files_, dialog_->findChild<QPushButton*>("ButtonOK")};
    for (QWidget* widget : focusable)
        QTest::keyClick(widget, Qt::Key_F1);
    // Cleared so that no later F1 writes into this test's vector after it is gone.
    SetHelpContextHandler({});

    // F1 on each of the four widgets asks for topic 11.
    EXPECT_EQ(asked, std::vector<int>(focusable.size(), 11));
}

}  // namespace
}  // namespace ombrix
