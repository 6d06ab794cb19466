// Drives the main window as a user would: its buttons, list and pop-up menu,
// the folder picker, help and drops onto the list, with the message boxes,
// file dialogs and help requests answered through their seams.
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>
#include <QUrl>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "AboutBoxUnit.h"
#include "AlignScenes.h"
#include "BitmapView.h"
#include "BmpFile.h"
#include "DistillerThreadUnit.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "FrameFacts.h"
#include "GuiTestSupport.h"
#include "HelpSystem.h"
#include "ImageFile.h"
#include "InputListBox.h"
#include "JPEGDlgUnit.h"
#include "MainUnit.h"
#include "MessageDlg.h"
#include "RunReport.h"
#include "TestSupport.h"
#include "ThreadStarts.h"
#include "UnitAddFolder.h"

namespace ombrix {
namespace {

using test::ModalAnswer;

const QString kBitmaps = QStringLiteral("Bitmaps (*.bmp)");
const QString kJpegImages = QStringLiteral("JPEG Images (*.jpg)");
const QString kAllPictures = QStringLiteral(
    "All pictures (*.bmp *.png *.jpg *.jpeg *.dng *.cr2 *.cr3 *.crw *.nef *.nrw *.arw *.orf *.rw2 *.raf *.pef *.srw "
    "*.x3f *.mrw *.3fr *.erf *.iiq *.rwl *.tif *.tiff *.webp *.heic *.heif *.avif *.hif *.fits *.fit *.fts)");
const QStringList kRunButtons = {"ButtonSingle", "ButtonFolder", "ButtonClearAll", "ButtonDistill", "ButtonSave"};
const QStringList kAlwaysUsableButtons = {"ButtonAbout", "BitBtnHelp", "ButtonQuit"};
const QString kBegin = QStringLiteral("*** BEGIN DISTILLING PROCESS ***");
const QString kFinished = QStringLiteral("*** PROCESS FINISHED! ***");
const QString kClosingRefused =
    QStringLiteral("Ombrix cannot be closed while the worker thread is still running. Please wait.");
constexpr int kRunTimeoutMs = 60000;

std::string Describe(const MessageRequest& m) {
    static const char* const types[] = {"error", "information", "plain"};
    return std::string(types[static_cast<int>(m.type)]) + (m.buttons == MsgDlgButtons::OK ? " [OK] " : " [Cancel] ") +
           std::to_string(m.helpContext) + ": " + m.text.toStdString();
}

std::vector<std::string> ToStd(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool AllPixelsAre(const QImage& image, QRgb color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != (color & 0xFFFFFF))
                return false;
    return true;
}

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previousMessageHandler_ = SetMessageHandler([this](const MessageRequest& request) {
            messages_.push_back(Describe(request));
            return request.buttons == MsgDlgButtons::OK ? MsgDlgResult::OK : MsgDlgResult::Cancel;
        });
        previousDialogHandler_ = SetFileDialogHandler(
            [this](PictureDialogKind kind, const PictureDialogOptions& options) -> std::optional<PictureDialogChoice> {
                dialogCalls_.emplace_back(kind, options);
                if (dialogAnswers_.empty())
                    return std::nullopt;
                PictureDialogChoice answer = dialogAnswers_.front();
                dialogAnswers_.pop_front();
                return answer;
            });
        previousHelpHandler_ = SetHelpRequestHandler([this](const HelpRequest& request) { help_.push_back(request); });
        form_ = std::make_unique<TMainForm>();
        MainForm = form_.get();
        // The folder picker opens at the working folder of its creation: here
        // the test's own folder.
        const QString workingFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        formAddFolder_ = std::make_unique<TFormAddFolder>();
        FormAddFolder = formAddFolder_.get();
        ASSERT_TRUE(QDir::setCurrent(workingFolder));
        aboutBox_ = std::make_unique<TAboutBox>();
        AboutBox = aboutBox_.get();
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    void TearDown() override {
        aboutBox_.reset();
        AboutBox = nullptr;
        formAddFolder_.reset();
        FormAddFolder = nullptr;
        form_.reset();
        MainForm = nullptr;
        SetHelpContextHandler({});
        SetHelpRequestHandler(previousHelpHandler_);
        SetFileDialogHandler(previousDialogHandler_);
        SetMessageHandler(previousMessageHandler_);
    }

    template <class T>
    T* Child(const char* name) const {
        return test::NamedChild<T>(*form_, name);
    }
    QPushButton* Button(const QString& name) const { return Child<QPushButton>(name.toLatin1().constData()); }
    QListWidget* List() const { return Child<QListWidget>("ListBoxInput"); }
    QPlainTextEdit* Log() const { return Child<QPlainTextEdit>("MemoLog"); }
    QTabWidget* Pages() const { return Child<QTabWidget>("PageControl1"); }
    BitmapView* Image() const { return Child<BitmapView>("Image1"); }
    // What the preview paints.
    QImage Preview() const { return Image()->grab().toImage(); }
    QProgressBar* Progress() const { return Child<QProgressBar>("ProgressBar1"); }
    QComboBox* MethodBox() const { return Child<QComboBox>("ComboBoxMethod"); }
    QLabel* RunSummary() const { return Child<QLabel>("LabelRunSummary"); }

    // The tool tip the work log shows with the pointer at the middle of a line
    // (0 = the first), or an empty string when it shows none.
    QString ToolTipOnLogLine(int line) {
        // A tip fades out some time after it is told to hide.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        QTextCursor cursor(Log()->document()->findBlockByNumber(line));
        const QPoint point = Log()->cursorRect(cursor).center() + QPoint(20, 0);
        QHelpEvent request(QEvent::ToolTip, point, Log()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(Log()->viewport(), &request);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    QAction* RemoveItem() const { return Child<QAction>("RemoveItem1"); }
    QAction* MoveToTop() const { return Child<QAction>("MoveToTop1"); }
    QMenu* ListMenu() const { return Child<QMenu>("PMFileList"); }
    QString CurrentPage() const { return Pages()->currentWidget()->objectName(); }

    void Click(const QString& button) { QTest::mouseClick(Button(button), Qt::LeftButton); }

    void AddFile(const QString& name) {
        dialogAnswers_.push_back({name, kBitmaps});
        Click("ButtonSingle");
    }

    void AddFiles(const QStringList& names) {
        for (const QString& name : names)
            AddFile(name);
    }

    QStringList Entries() const {
        QStringList entries;
        for (int i = 0; i < List()->count(); ++i)
            entries << List()->item(i)->text();
        return entries;
    }

    void RemoveEntry(int row) {
        List()->setCurrentRow(row);
        RemoveItem()->trigger();
    }

    void MoveEntryToTop(int row) {
        List()->setCurrentRow(row);
        MoveToTop()->trigger();
    }

    // Drags entry from onto entry onto (-1: below the last entry), at a
    // fraction of its height, as the list's own drag would drop it there.
    void DragEntry(int from, int onto, double fraction) {
        auto* list = Child<InputListBox>("ListBoxInput");
        const std::unique_ptr<QMimeData> data = list->RowDragData(from);
        QPoint point;
        if (onto < 0) {
            point = list->visualItemRect(list->item(list->count() - 1)).bottomLeft() + QPoint(4, 8);
        } else {
            const QRect entry = list->visualItemRect(list->item(onto));
            point = QPoint(entry.left() + 4, entry.top() + static_cast<int>(entry.height() * fraction));
        }
        QDragEnterEvent enter(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QDropEvent drop(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
    }

    QStringList LogLines() const { return Log()->toPlainText().split(u'\n'); }

    // The run has ended once its notice has been handled: "Distill" is only
    // disabled from the click until then.
    bool WaitForRunEnd() {
        return QTest::qWaitFor([this] { return Button("ButtonDistill")->isEnabled(); }, kRunTimeoutMs);
    }

    void Run(const QStringList& files) {
        ClearList();
        AddFiles(files);
        Click("ButtonDistill");
        ASSERT_TRUE(WaitForRunEnd());
    }

    void ClearList() { Click("ButtonClearAll"); }

    // Saves the result and waits until it has been written: the window is
    // busy from the click until then, as during a run.
    void SaveAs(const QString& name, const QString& filter) {
        dialogAnswers_.push_back({name, filter});
        Click("ButtonSave");
        ASSERT_TRUE(WaitForIdle());
    }

    bool WaitForIdle() {
        return QTest::qWaitFor([this] { return Button("ButtonSingle")->isEnabled(); }, kRunTimeoutMs);
    }

    QString WriteImage(const QString& name, const Bitmap& bitmap) { return test::WriteBmp(dir_, name, bitmap); }

    void FillList(int entries) {
        for (int i = 0; i < entries; ++i)
            List()->addItem(QStringLiteral("/old/%1.bmp").arg(i));
    }

    // A folder of the test's folder holding frame1.bmp ... frame<count>.bmp.
    QString MakeFrames(const QString& name, int count) {
        const QString folder = dir_.filePath(name);
        QDir().mkpath(folder);
        for (int i = 1; i <= count; ++i)
            EXPECT_TRUE(QFile(QStringLiteral("%1/frame%2.bmp").arg(folder).arg(i)).open(QIODevice::WriteOnly));
        return folder;
    }

    static QStringList Frames(const QString& folder, int count) {
        QStringList frames;
        for (int i = 1; i <= count; ++i)
            frames << QStringLiteral("%1/frame%2.bmp").arg(folder).arg(i);
        return frames;
    }

    // The window system's side of a drag from a file manager, which allows
    // the actions given. A drag enters the list, moves over it and then either
    // leaves it or is dropped; only a widget that took the entry sees the rest.
    static constexpr Qt::DropActions kCopyOrMove = Qt::CopyAction | Qt::MoveAction;

    // Whether the list took a drag event; it may only ever take a copy, since
    // with a move the file manager would delete what was dropped.
    static bool TakenAsCopy(const QDropEvent& event) {
        if (event.isAccepted()) {
            EXPECT_EQ(event.dropAction(), Qt::CopyAction);
        }
        return event.isAccepted();
    }

    // True when the list takes the drag.
    bool DragEnter(const QMimeData& data, Qt::DropActions actions) {
        QDragEnterEvent enter(QPoint(20, 20), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List()->viewport(), &enter);
        if (!TakenAsCopy(enter))
            return false;
        QDragMoveEvent move(QPoint(30, 30), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List()->viewport(), &move);
        return TakenAsCopy(move);
    }

    // Drops on the list a drag that has entered it, and lets the window add
    // what it took; true when it took the drop.
    bool DropEntered(const QMimeData& data, Qt::DropActions actions) {
        QDropEvent drop(QPointF(30, 30), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List()->viewport(), &drop);
        QCoreApplication::sendPostedEvents();
        return TakenAsCopy(drop);
    }

    static std::unique_ptr<QMimeData> UrlData(const QList<QUrl>& urls) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        return data;
    }

    // Drags urls over the list and away again; true when the list would take them.
    bool DragOver(const QList<QUrl>& urls, Qt::DropActions actions = kCopyOrMove) {
        const auto data = UrlData(urls);
        const bool taken = DragEnter(*data, actions);
        QDragLeaveEvent leave;
        QApplication::sendEvent(List()->viewport(), &leave);
        return taken;
    }

    // Drags urls onto the list and drops them there; true when the list took them.
    bool Drop(const QList<QUrl>& urls, Qt::DropActions actions = kCopyOrMove) {
        const auto data = UrlData(urls);
        return DragEnter(*data, actions) && DropEntered(*data, actions);
    }

    void ExpectBusy(bool busy) {
        for (const QString& name : kRunButtons)
            EXPECT_EQ(Button(name)->isEnabled(), !busy) << name.toStdString();
        for (const QString& name : kAlwaysUsableButtons)
            EXPECT_TRUE(Button(name)->isEnabled()) << name.toStdString();
        EXPECT_TRUE(List()->isEnabled());
        EXPECT_TRUE(RemoveItem()->isEnabled());
        EXPECT_TRUE(Pages()->isEnabled());
        EXPECT_EQ(Progress()->isVisible(), busy);
    }

    test::TemporaryFolder dir_;
    std::unique_ptr<TAboutBox> aboutBox_;
    std::unique_ptr<TMainForm> form_;
    std::vector<std::string> messages_;
    std::vector<std::pair<PictureDialogKind, PictureDialogOptions>> dialogCalls_;
    std::deque<PictureDialogChoice> dialogAnswers_;
    std::unique_ptr<TFormAddFolder> formAddFolder_;
    std::vector<HelpRequest> help_;

private:
    MessageHandler previousMessageHandler_;
    FileDialogHandler previousDialogHandler_;
    HelpRequestHandler previousHelpHandler_;
};

// Sets the JPEG window as given and closes it with OK or Cancel, through its
// own controls; records the quality it showed when it came up.
struct JpegAnswer {
    JpegAnswer(int quality, bool progressive, bool ok)
        : answer([this, quality, progressive, ok](TFormJPEG& window) {
              auto* slider = window.findChild<QSlider*>("TrackBarQuality");
              qualityShown = slider->value();
              qualityBoxShown = window.findChild<QLineEdit*>("EditQuality")->text();
              slider->setValue(quality);
              qualityBoxAfter = window.findChild<QLineEdit*>("EditQuality")->text();
              auto* box = window.findChild<QCheckBox*>("CheckBoxProgressive");
              if (box->isChecked() != progressive)
                  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(2, box->height() / 2));
              QTest::mouseClick(window.findChild<QPushButton*>(ok ? "OKButton" : "CancelButton"), Qt::LeftButton);
          }) {}

    int qualityShown = 0;
    QString qualityBoxShown;
    QString qualityBoxAfter;
    ModalAnswer<TFormJPEG> answer;
};

TEST_F(MainFormTest, AddFileAppendsTheChosenNameAndCompletesATypedOne) {
    const QString existing = WriteImage("a.bmp", test::SolidBitmap(2, 2, kWhite));
    AddFile(existing);
    AddFile(dir_.filePath("typed-without-suffix"));
    AddFile(existing);
    Click("ButtonSingle");  // cancelled: the handler has no answer left

    EXPECT_EQ(ToStd(Entries()), ToStd({existing, dir_.filePath("typed-without-suffix.bmp"), existing}));
    EXPECT_TRUE(messages_.empty());
    ASSERT_EQ(dialogCalls_.size(), 4u);
    EXPECT_EQ(dialogCalls_[0].first, PictureDialogKind::Open);
    EXPECT_EQ(dialogCalls_[0].second.title, "Add Bitmap");
    EXPECT_EQ(dialogCalls_[0].second.nameFilters,
              QStringList({kBitmaps, kAllPictures, "PNG Images (*.png)", "JPEG Images (*.jpg *.jpeg)",
                           "Camera RAW Images (*.dng *.cr2 *.cr3 *.crw *.nef *.nrw *.arw *.orf *.rw2 *.raf *.pef "
                           "*.srw *.x3f *.mrw *.3fr *.erf *.iiq *.rwl)",
                           "TIFF Images (*.tif *.tiff)", "WebP Images (*.webp)",
                           "HEIF and AVIF Images (*.heic *.heif *.avif *.hif)", "FITS Images (*.fits *.fit *.fts)"}));
    EXPECT_EQ(dialogCalls_[0].second.defaultSuffix, "bmp");
    EXPECT_TRUE(dialogCalls_[0].second.severalFiles);
}

TEST_F(MainFormTest, AddFileTakesSeveralFilesInTheDialogsOrderWithinTheLimit) {
    const QStringList chosen{dir_.filePath("c.png"), dir_.filePath("a.jpg"), dir_.filePath("b.bmp")};
    dialogAnswers_.push_back({chosen.first(), kBitmaps, chosen});
    Click("ButtonSingle");
    EXPECT_EQ(ToStd(Entries()), ToStd(chosen));

    ClearList();
    FillList(253);
    dialogAnswers_.push_back({chosen.first(), kBitmaps, chosen});
    Click("ButtonSingle");
    EXPECT_EQ(List()->count(), 255);
    EXPECT_EQ(ToStd(Entries().mid(253)), ToStd(chosen.mid(0, 2)));
    EXPECT_EQ(messages_, std::vector<std::string>{"error [OK] 17: A maximum of 255 images can be distilled at once."});
}

TEST_F(MainFormTest, AddFileStopsAt255Entries) {
    for (int i = 1; i <= 254; ++i)
        AddFile(QStringLiteral("image%1.bmp").arg(i));
    ASSERT_EQ(List()->count(), 254);

    AddFile(QStringLiteral("image255.bmp"));
    EXPECT_EQ(List()->count(), 255);
    EXPECT_TRUE(messages_.empty());

    AddFile(QStringLiteral("one-too-many.bmp"));
    EXPECT_EQ(List()->count(), 255);
    EXPECT_EQ(List()->item(254)->text(), "image255.bmp");
    EXPECT_EQ(messages_,
              (std::vector<std::string>{"error [OK] 17: A maximum of 255 images can be distilled at once."}));
}

TEST_F(MainFormTest, RemoveItemRemovesTheSelectedEntryOrSaysWhyNot) {
    RemoveItem()->trigger();
    EXPECT_EQ(messages_, (std::vector<std::string>{"error [OK] 15: The List is already empty."}));

    AddFiles({"one.bmp", "two.bmp", "three.bmp"});
    List()->clearSelection();
    messages_.clear();
    RemoveItem()->trigger();
    EXPECT_EQ(messages_, (std::vector<std::string>{
                             "error [OK] 16: No file name is selected. Highlight a file name and try again."}));
    EXPECT_EQ(List()->count(), 3);

    // Through the list's pop-up menu, as the user reaches it.
    messages_.clear();
    List()->setCurrentRow(1);
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(4, 4), List()->viewport()->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(List()->viewport(), &request);
    QMenu* menu = ListMenu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    ASSERT_EQ(menu->actions().size(), 2);
    QAction* removeItem = menu->actions().first();
    EXPECT_EQ(removeItem->text(), "Remove Item");
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(removeItem).center());

    EXPECT_EQ(ToStd(Entries()), ToStd({"one.bmp", "three.bmp"}));
    EXPECT_TRUE(messages_.empty());
}

// After a removal nothing is selected: a second "Remove Item" removes nothing
// the user did not choose, and says so.
TEST_F(MainFormTest, AfterARemovalNothingIsSelected) {
    AddFiles({"one.bmp", "two.bmp", "three.bmp"});
    RemoveEntry(0);
    EXPECT_TRUE(List()->selectedItems().isEmpty());
    EXPECT_EQ(List()->currentItem(), nullptr);

    RemoveItem()->trigger();

    EXPECT_EQ(ToStd(Entries()), ToStd({"two.bmp", "three.bmp"}));
    EXPECT_EQ(messages_, (std::vector<std::string>{
                             "error [OK] 16: No file name is selected. Highlight a file name and try again."}));
}

TEST_F(MainFormTest, DeleteRemovesTheSelectedEntryAndShiftF10OpensTheListsMenu) {
    AddFiles({"one.bmp", "two.bmp", "three.bmp"});
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    List()->setFocus();
    List()->setCurrentRow(1);

    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(ToStd(Entries()), ToStd({"one.bmp", "three.bmp"}));
    EXPECT_TRUE(messages_.empty());
    // Nothing selected now: the same handler, the same message.
    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(List()->count(), 2);
    EXPECT_EQ(messages_, (std::vector<std::string>{
                             "error [OK] 16: No file name is selected. Highlight a file name and try again."}));

    List()->setCurrentRow(1);
    QTest::keyClick(List(), Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = ListMenu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->close();
}

TEST_F(MainFormTest, MoveToTopAndDraggingReorderTheListDuringNoRun) {
    const QStringList files = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"Move to Top on the third entry",
         [this] {
             List()->setCurrentRow(2);
             MoveToTop()->trigger();
         },
         {"c.bmp", "a.bmp", "b.bmp", "d.bmp"}},
        {"Move to Top on the first entry", [this] { MoveEntryToTop(0); }, files},
        {"dragged down into the lower half of the third entry",
         [this] { DragEntry(0, 2, 0.75); },
         {"b.bmp", "c.bmp", "a.bmp", "d.bmp"}},
        {"dragged up into the upper half of the first entry",
         [this] { DragEntry(3, 0, 0.25); },
         {"d.bmp", "a.bmp", "b.bmp", "c.bmp"}},
        {"dragged below the last entry", [this] { DragEntry(1, -1, 0); }, {"a.bmp", "c.bmp", "d.bmp", "b.bmp"}},
        {"dropped onto its own place", [this] { DragEntry(1, 1, 0.25); }, files},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearList();
        AddFiles(files);
        c.act();
        EXPECT_EQ(ToStd(Entries()), ToStd(c.expected));
    }
    EXPECT_TRUE(messages_.empty());

    // Nothing to move: the messages of "Remove Item".
    List()->clearSelection();
    MoveToTop()->trigger();
    ClearList();
    MoveToTop()->trigger();
    EXPECT_EQ(messages_,
              (std::vector<std::string>{"error [OK] 16: No file name is selected. Highlight a file name and try again.",
                                        "error [OK] 15: The List is already empty."}));
}

TEST_F(MainFormTest, ARunFixesTheOrderOfTheListUntilItEnds) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(2, 2, 0));
    const QString b = WriteImage("b.bmp", test::SolidBitmap(2, 2, kWhite));
    AddFiles({a, b});
    Click("ButtonDistill");
    EXPECT_FALSE(MoveToTop()->isEnabled());
    DragEntry(1, 0, 0.25);
    EXPECT_EQ(ToStd(Entries()), ToStd({a, b}));
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_TRUE(MoveToTop()->isEnabled());
    DragEntry(1, 0, 0.25);
    EXPECT_EQ(ToStd(Entries()), ToStd({b, a}));
}

TEST_F(MainFormTest, ClearFileListEmptiesTheListWithoutAsking) {
    Click("ButtonClearAll");
    AddFiles({"one.bmp", "two.bmp"});
    Click("ButtonClearAll");
    EXPECT_EQ(List()->count(), 0);
    EXPECT_TRUE(messages_.empty());
}

const std::string kShortLimit = "error [OK] 17: A maximum of 255 images can be distilled at once.";
const std::string kCutLimit =
    "error [OK] 17: A maximum of 255 images can be distilled at once. File names in excess will be removed from "
    "the list.";

// Leaves the folder picker through its own controls: a single click on
// subfolder of the folder it shows, unless it already shows it, then OK or
// Cancel.
void AnswerFolderPicker(TFormAddFolder& dialog, const QString& subfolder, bool ok) {
    if (QFileInfo(dialog.Directory()).fileName() != subfolder) {
        auto* folders = dialog.findChild<QListWidget*>("DirectoryListBox1");
        const QList<QListWidgetItem*> found = folders->findItems(subfolder, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << subfolder.toStdString();
        QTest::mouseClick(folders->viewport(), Qt::LeftButton, Qt::NoModifier,
                          folders->visualItemRect(found.front()).center());
    }
    QTest::mouseClick(dialog.findChild<QPushButton*>(ok ? "ButtonOK" : "ButtonCancel"), Qt::LeftButton);
}

TEST_F(MainFormTest, AddAllInFolderAppendsTheChosenFolderWithinTheLimit) {
    const QString frames = MakeFrames("frames", 100);
    // Beside the folder, where the picker starts: must not be taken.
    WriteImage("stray.bmp", test::SolidBitmap(1, 1, 0));

    struct Case {
        const char* what;
        int entriesBefore;
        bool ok;
        int framesKept;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"200 entries and 100 bitmaps: cut back to the first 255", 200, true, 55, {kCutLimit}},
        {"exactly 255 after adding", 155, true, 100, {}},
        {"a full list takes nothing", 255, true, 0, {kShortLimit}},
        {"cancelled", 10, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearList();
        FillList(c.entriesBefore);
        const QStringList before = Entries();
        messages_.clear();
        ModalAnswer<TFormAddFolder> answer([&](TFormAddFolder& dialog) { AnswerFolderPicker(dialog, "frames", c.ok); });

        Click("ButtonFolder");

        EXPECT_TRUE(answer.Answered());
        EXPECT_FALSE(formAddFolder_->isVisible());
        EXPECT_EQ(formAddFolder_->Directory(), frames);
        EXPECT_EQ(ToStd(Entries()), ToStd(before + Frames(frames, c.framesKept)));
        EXPECT_EQ(messages_, c.messages);
    }
}

TEST_F(MainFormTest, HelpOpensTheContentsAndF1OnEveryPageAndControlItsTopic) {
    Click("BitBtnHelp");
    ASSERT_EQ(help_.size(), 1u);
    EXPECT_EQ(help_[0].helpContext, kHelpContents);
    EXPECT_EQ(help_[0].helpFile, HelpFilePath());

    InstallHelpSystem();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    const std::vector<std::pair<const char*, int>> controls = {{"ButtonSingle", 8},
                                                               {"ButtonFolder", 8},
                                                               {"ButtonClearAll", 8},
                                                               {"ButtonDistill", 8},
                                                               {"ComboBoxMethod", 22},
                                                               {"ListBoxInput", 8},
                                                               {"MemoLog", 25},
                                                               {"ScrollBox1", 26},
                                                               {"ComboBoxDepth", 28},
                                                               {"CheckBoxAlign", 29},
                                                               {"CheckBoxConvertProfiles", 30}};
    for (const auto& [name, topic] : controls) {
        SCOPED_TRACE(name);
        help_.clear();
        for (QWidget* page = Child<QWidget>(name); page != nullptr; page = page->parentWidget())
            if (page->parentWidget() && page->parentWidget()->parentWidget() == Pages())
                Pages()->setCurrentWidget(page);
        Child<QWidget>(name)->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), Child<QWidget>(name));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);

        ASSERT_EQ(help_.size(), 1u);
        EXPECT_EQ(help_[0].helpContext, topic);
        EXPECT_EQ(help_[0].helpFile, HelpFilePath());
    }
    // F1 asked for help and did nothing else.
    EXPECT_EQ(List()->count(), 0);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(dialogCalls_.empty());
}

TEST_F(MainFormTest, DroppedBitmapsAndFoldersAreAddedInTheOrderDropped) {
    const QString frames = MakeFrames("frames", 3);
    const QString a = WriteImage("a.bmp", test::SolidBitmap(1, 1, 0));
    const QString upper = WriteImage("UPPER.BMP", test::SolidBitmap(1, 1, 0));
    const QString png = dir_.filePath("photo.PNG");
    const QString jpeg = dir_.filePath("photo.jpeg");
    const QString notes = dir_.filePath("frames/notes.txt");
    ASSERT_TRUE(QFile(notes).open(QIODevice::WriteOnly));
    List()->addItem("first.bmp");
    // A folder as file managers drag it, with a trailing separator; a text
    // file and a remote picture, which the list leaves out.
    const QList<QUrl> urls = {QUrl::fromLocalFile(a),
                              QUrl::fromLocalFile(notes),
                              QUrl("https://example.org/remote.bmp"),
                              QUrl::fromLocalFile(frames + "/"),
                              QUrl::fromLocalFile(upper),
                              QUrl::fromLocalFile(png),
                              QUrl::fromLocalFile(jpeg)};

    EXPECT_TRUE(DragOver(urls));
    EXPECT_TRUE(Drop(urls));

    EXPECT_EQ(ToStd(Entries()), ToStd(QStringList{"first.bmp", a} + Frames(frames, 3) + QStringList{upper, png, jpeg}));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFormTest, ADropWithNothingForTheListIsRefused) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(1, 1, 0));
    const QString notes = dir_.filePath("notes.txt");
    ASSERT_TRUE(QFile(notes).open(QIODevice::WriteOnly));
    struct Case {
        const char* what;
        QList<QUrl> urls;
        Qt::DropActions actions;
    };
    const std::vector<Case> cases = {
        {"files that are not bitmaps", {QUrl::fromLocalFile(notes)}, Qt::CopyAction | Qt::MoveAction},
        {"remote pictures", {QUrl("https://example.org/remote.bmp")}, Qt::CopyAction},
        {"no urls at all", {}, Qt::CopyAction},
        {"a drag that can only move the file away", {QUrl::fromLocalFile(a)}, Qt::MoveAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DragOver(c.urls, c.actions));
        EXPECT_FALSE(Drop(c.urls, c.actions));
        EXPECT_EQ(List()->count(), 0);
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFormTest, DropsKeepTheLimitAndShowOneMessageAtMost) {
    const QString frames = MakeFrames("frames", 100);
    const QString x = WriteImage("x.bmp", test::SolidBitmap(1, 1, 0));
    const QString y = WriteImage("y.bmp", test::SolidBitmap(1, 1, 0));
    const QString z = WriteImage("z.bmp", test::SolidBitmap(1, 1, 0));
    struct Case {
        const char* what;
        int entriesBefore;
        QStringList dropped;
        QStringList added;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"files up to the limit, then the short message", 253, {x, y, z}, {x, y}, {kShortLimit}},
        {"a folder on a full list", 255, {frames}, {}, {kShortLimit}},
        {"a folder cut back ends the drop", 200, {frames, x}, Frames(frames, 55), {kCutLimit}},
        {"a folder filling the list exactly, then a file", 155, {frames, x}, Frames(frames, 100), {kShortLimit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearList();
        FillList(c.entriesBefore);
        const QStringList before = Entries();
        messages_.clear();
        QList<QUrl> urls;
        for (const QString& path : c.dropped)
            urls << QUrl::fromLocalFile(path);

        EXPECT_TRUE(Drop(urls));

        EXPECT_EQ(ToStd(Entries()), ToStd(before + c.added));
        EXPECT_EQ(messages_, c.messages);
    }
}

TEST_F(MainFormTest, DropsAreRefusedDuringARun) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(2, 2, 0));
    const QString frames = MakeFrames("frames", 2);
    AddFiles({a, a});
    const QList<QUrl> urls = {QUrl::fromLocalFile(a), QUrl::fromLocalFile(frames)};

    // One drag entered before the run and is dropped during it; one starts during the run.
    const auto early = UrlData(urls);
    ASSERT_TRUE(DragEnter(*early, kCopyOrMove));
    Click("ButtonDistill");
    EXPECT_FALSE(DropEntered(*early, kCopyOrMove));
    EXPECT_FALSE(DragOver(urls));
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(ToStd(Entries()), ToStd({a, a}));
    EXPECT_TRUE(DragOver(urls));
    EXPECT_TRUE(messages_.empty());
}

// While it lives, the folder at path holds two bitmaps and cannot be listed
// from this thread: it has no permissions, and the superuser's power to read
// any folder is set aside for this thread meanwhile.
class UnlistableFolder {
public:
    explicit UnlistableFolder(const QString& path) : path_(LocalPath(path)) {
        std::filesystem::create_directory(path_);
        for (const char* name : {"frame1.bmp", "frame2.bmp"})
            SavePicture(test::SolidBitmap(1, 1, 0), path_ / name, PictureFormat::Bmp);
        ::chmod(path_.c_str(), 0);
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
        capabilitiesLowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~UnlistableFolder() {
        if (capabilitiesLowered_)
            ::syscall(SYS_capset, &header_, saved_);
        ::chmod(path_.c_str(), 0755);
    }
    UnlistableFolder(const UnlistableFolder&) = delete;
    UnlistableFolder& operator=(const UnlistableFolder&) = delete;

    bool Unlistable() const {
        std::error_code error;
        std::filesystem::directory_iterator(path_, error);
        return static_cast<bool>(error);
    }

private:
    std::filesystem::path path_;
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool capabilitiesLowered_ = false;
};

TEST_F(MainFormTest, AFolderThatCannotBeListedIsNamedInAMessage) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(1, 1, 0));
    const QString closed = dir_.filePath("closed");
    const UnlistableFolder folder(closed);
    if (!folder.Unlistable())
        GTEST_SKIP() << "this thread lists folders whatever their permissions";
    const std::vector<std::string> refused = {"error [OK] 0: The folder \"" + closed.toStdString() +
                                              "\" cannot be opened: Permission denied."};

    // Dropped before a file: the drop ends at the folder, as at any message.
    EXPECT_TRUE(Drop({QUrl::fromLocalFile(closed), QUrl::fromLocalFile(a)}));
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(messages_, refused);

    // Chosen in the folder picker, and closed before it is listed: the picker
    // here takes every folder for one that opens.
    messages_.clear();
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    FolderAccess access;
    access.canOpenFolder = [](const QString&) { return true; };
    TFormAddFolder picker(nullptr, access);
    ASSERT_TRUE(QDir::setCurrent(workingFolder));
    FormAddFolder = &picker;
    ModalAnswer<TFormAddFolder> answer([](TFormAddFolder& dialog) { AnswerFolderPicker(dialog, "closed", true); });
    Click("ButtonFolder");
    FormAddFolder = formAddFolder_.get();

    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(messages_, refused);
}

// A name's bytes that are not UTF-8 come through a drop as they are, for a
// file and for a folder.
TEST_F(MainFormTest, DroppedNamesKeepTheirOwnBytes) {
    const std::filesystem::path odd = LocalPath(dir_.path()) / std::string("odd\xff.bmp");
    const std::filesystem::path album = LocalPath(dir_.path()) / std::string("album\xfe");
    ASSERT_TRUE(std::filesystem::create_directory(album));
    ASSERT_NO_THROW(SavePicture(test::SolidBitmap(1, 1, 0), odd, PictureFormat::Bmp));
    ASSERT_NO_THROW(SavePicture(test::SolidBitmap(1, 1, 0), album / "frame1.bmp", PictureFormat::Bmp));
    // As a file manager sends them: the bytes percent-encoded.
    const auto url = [](const std::filesystem::path& path) {
        return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path.native()).toPercentEncoding("/"));
    };

    EXPECT_TRUE(Drop({url(odd), url(album)}));

    EXPECT_EQ(ToStd(Entries()), ToStd({DisplayName(odd), DisplayName(album / "frame1.bmp")}));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFormTest, DistillNeedsAtLeastTwoEntries) {
    for (int entries = 0; entries < 2; ++entries) {
        SCOPED_TRACE(entries);
        messages_.clear();
        Click("ButtonDistill");
        EXPECT_EQ(messages_, (std::vector<std::string>{"error [OK] 14: There must be at least two input bitmaps."}));
        EXPECT_EQ(CurrentPage(), "TSInputFiles");
        EXPECT_TRUE(Log()->toPlainText().isEmpty());
        EXPECT_TRUE(Button("ButtonDistill")->isEnabled());
        AddFile("only.bmp");
    }
}

TEST_F(MainFormTest, RunHoldsTheFiveButtonsAndTheWindowUntilItsNoticeArrives) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(3, 3, kWhite));
    AddFiles({a, a, a});
    Log()->setPlainText(QStringLiteral("left over from before"));
    EXPECT_FALSE(Button("ButtonSave")->isEnabled());  // until the first run has ended

    Click("ButtonDistill");
    // The worker cannot get past its first log line before this thread serves
    // it, so everything here sees the window at the very start of the run.
    ExpectBusy(true);
    EXPECT_EQ(CurrentPage(), "TSLog");
    EXPECT_TRUE(Log()->toPlainText().isEmpty());
    EXPECT_EQ(Progress()->value(), 0);
    EXPECT_EQ(Progress()->maximum(), 3);

    Click("ButtonQuit");
    EXPECT_FALSE(form_->close());
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_.get(), Qt::Key_Escape);
    const std::string refused = "information [Cancel] 0: " + kClosingRefused.toStdString();
    EXPECT_EQ(messages_, (std::vector<std::string>{refused, refused, refused}));
    EXPECT_TRUE(form_->isVisible());

    // A notice from any other worker leaves the run as it is.
    TDistillDoneEvent stale(0);
    QApplication::sendEvent(form_.get(), &stale);
    ExpectBusy(true);
    EXPECT_EQ(CurrentPage(), "TSLog");

    ASSERT_TRUE(WaitForRunEnd());
    ExpectBusy(false);
    EXPECT_EQ(CurrentPage(), "TSPreviewSave");
    messages_.clear();
    EXPECT_TRUE(form_->close());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFormTest, RunLogsEveryStepShowsTheResultAndCountsTheImagesRead) {
    const QString black = WriteImage("black.bmp", test::SolidBitmap(4, 3, 0));
    const QString white = WriteImage("white.bmp", test::SolidBitmap(4, 3, kWhite));
    std::vector<std::pair<int, int>> progress;
    QObject::connect(Progress(), &QProgressBar::valueChanged,
                     [&](int value) { progress.emplace_back(value, Progress()->maximum()); });

    Run({black, white});
    EXPECT_EQ(ToStd(LogLines()), ToStd({kBegin, "Reading " + black, "Reading " + white, "Distilling...", kFinished}));
    EXPECT_EQ(CurrentPage(), "TSPreviewSave");
    EXPECT_TRUE(Button("ButtonSave")->isEnabled());
    EXPECT_FALSE(Progress()->isVisible());
    // The bar catches up with the run a few times a second: whatever steps it
    // showed, they only go up, and it ends at every image read.
    const auto expectProgressUpTo = [&progress](int count) {
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), std::make_pair(count, count));
        for (const auto& [value, maximum] : progress)
            EXPECT_EQ(maximum, count);
    };
    expectProgressUpTo(2);
    QImage preview = Preview();
    EXPECT_EQ(preview.size(), QSize(4, 3));
    EXPECT_EQ(Image()->size(), QSize(4, 3));
    EXPECT_TRUE(AllPixelsAre(preview, qRgb(127, 127, 127)));

    // A second run starts from an empty log and replaces the preview.
    progress.clear();
    const QString big = WriteImage("big.bmp", test::SolidBitmap(400, 300, kWhite));
    Run({big, white, white});
    EXPECT_EQ(ToStd(LogLines()),
              ToStd({kBegin, "Reading " + big, "Reading " + white, "Reading " + white, "Distilling...", kFinished}));
    EXPECT_EQ(progress.front(), std::make_pair(0, 3));
    expectProgressUpTo(3);
    preview = Preview();
    EXPECT_EQ(preview.size(), QSize(400, 300));
    EXPECT_TRUE(AllPixelsAre(preview, qRgb(255, 255, 255)));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFormTest, EntriesRemovedDuringARunAreNotRead) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(2, 2, 0));
    const QString b = WriteImage("b.bmp", test::SolidBitmap(2, 2, kWhite));
    const QString c = WriteImage("c.bmp", test::SolidBitmap(2, 2, MakeColor(10, 20, 30)));
    AddFiles({a, b, c});

    Click("ButtonDistill");
    RemoveEntry(2);
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(ToStd(LogLines()), ToStd({kBegin, "Reading " + a, "Reading " + b, "Distilling...", kFinished}));
    EXPECT_TRUE(AllPixelsAre(Preview(), qRgb(127, 127, 127)));
    EXPECT_TRUE(messages_.empty());
}

// An entry cut short by the box shows its whole name in its tool tip.
TEST_F(MainFormTest, AnEntrysToolTipIsItsWholeName) {
    const QString deep = QStringLiteral("/photos/") + QString(200, u'x') + QStringLiteral("/frame 1.bmp");
    AddFiles({deep, "short.bmp"});
    for (int row : {0, 1}) {
        QToolTip::hideText();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QPoint point = List()->visualItemRect(List()->item(row)).center();
        QHelpEvent request(QEvent::ToolTip, point, List()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(List()->viewport(), &request);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), List()->item(row)->text());
    }
}

// Down after a removal selects the entry that followed the removed one, Up the
// one before it: the arrows go on from there, not from the top.
TEST_F(MainFormTest, AfterARemovalTheArrowsGoOnFromWhereTheEntryStood) {
    for (const auto& [key, selected] : {std::pair{Qt::Key_Down, "d.bmp"}, std::pair{Qt::Key_Up, "b.bmp"}}) {
        SCOPED_TRACE(selected);
        ClearList();
        AddFiles({"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"});
        List()->setFocus();
        RemoveEntry(2);
        ASSERT_TRUE(List()->selectedItems().isEmpty());
        QTest::keyClick(List(), key);
        ASSERT_EQ(List()->selectedItems().size(), 1);
        EXPECT_EQ(List()->selectedItems().front()->text(), selected);
    }
}

TEST_F(MainFormTest, ANoticeWithoutARunChangesNothing) {
    for (ThreadId id : {ThreadId{0}, ThreadId{1}, ~ThreadId{0}}) {
        TDistillDoneEvent notice(id);
        QApplication::sendEvent(form_.get(), &notice);
    }
    EXPECT_EQ(CurrentPage(), "TSInputFiles");
    EXPECT_FALSE(Button("ButtonSave")->isEnabled());
    EXPECT_EQ(Image()->Picture().Width(), 0);
    EXPECT_EQ(Image()->size(), QSize(129, 129));
}

TEST_F(MainFormTest, SaveAsWritesABitmapFileAndReplacesAnOldOne) {
    Run({WriteImage("black.bmp", test::SolidBitmap(4, 3, 0)),
         WriteImage("white.bmp", test::SolidBitmap(4, 3, kWhite))});
    const QString old = dir_.filePath("old.bmp");
    {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    ModalAnswer<TFormJPEG> noJpegWindow([](TFormJPEG& window) { window.reject(); });

    for (const QString& name : {dir_.filePath("result"), old}) {
        SCOPED_TRACE(name.toStdString());
        SaveAs(name, kBitmaps);
        const QString written = QFileInfo(name).suffix().isEmpty() ? name + ".bmp" : name;
        const Bitmap saved = LoadBmpFile(LocalPath(written));
        EXPECT_TRUE(ReadAll(written).startsWith("BM"));
        EXPECT_EQ(saved, test::SolidBitmap(4, 3, MakeColor(127, 127, 127)));
    }
    EXPECT_FALSE(noJpegWindow.Answered());
    EXPECT_TRUE(messages_.empty());
    ASSERT_FALSE(dialogCalls_.empty());
    EXPECT_EQ(dialogCalls_.back().first, PictureDialogKind::Save);
    EXPECT_EQ(dialogCalls_.back().second.title, "Save Image");
    // The two first, bitmaps chosen at start; then the other formats.
    EXPECT_EQ(dialogCalls_.back().second.nameFilters.mid(0, 2), (QStringList{kBitmaps, kJpegImages}));
    EXPECT_EQ(dialogCalls_.back().second.defaultSuffix, "bmp");
}

TEST_F(MainFormTest, SaveAsJpegTakesItsOptionsFromTheJpegWindow) {
    std::mt19937 random(4);
    Run({WriteImage("noise1.bmp", test::RandomBitmap(random, 64, 64, PixelFormat::Rgb24)),
         WriteImage("noise2.bmp", test::RandomBitmap(random, 64, 64, PixelFormat::Rgb24))});

    struct Case {
        QString typed;
        QString filter;
        QString written;
        int quality;
        bool progressive;
    };
    const std::vector<Case> cases = {
        {"low", kJpegImages, "low.jpg", 10, false},
        {"high.JPEG", kBitmaps, "high.JPEG", 95, false},
        {"progressive.jpg", kJpegImages, "progressive.jpg", 95, true},
    };
    int previousQuality = 75;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        JpegAnswer answer(c.quality, c.progressive, true);
        SaveAs(dir_.filePath(c.typed), c.filter);
        ASSERT_TRUE(answer.answer.Answered());
        // One window for the whole session: it comes up with the last choice.
        EXPECT_EQ(answer.qualityShown, previousQuality);
        EXPECT_EQ(answer.qualityBoxShown, QString::number(previousQuality));
        EXPECT_EQ(answer.qualityBoxAfter, QString::number(c.quality));
        previousQuality = c.quality;
        const QByteArray bytes = ReadAll(dir_.filePath(c.written));
        EXPECT_TRUE(bytes.startsWith("\xFF\xD8\xFF"));
        // Start of frame: progressive (C2) or baseline (C0).
        EXPECT_EQ(bytes.contains("\xFF\xC2"), c.progressive);
        EXPECT_EQ(bytes.contains("\xFF\xC0"), !c.progressive);
    }
    EXPECT_GT(QFileInfo(dir_.filePath("high.JPEG")).size(), QFileInfo(dir_.filePath("low.jpg")).size());

    JpegAnswer cancel(50, false, false);
    SaveAs(dir_.filePath("cancelled.jpg"), kJpegImages);
    EXPECT_TRUE(cancel.answer.Answered());
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("cancelled.jpg")));
    EXPECT_TRUE(messages_.empty());
}

// A name's known extension decides the format; the filter decides, and gives
// its extension, only for a name without one.
TEST_F(MainFormTest, SaveAsWritesTheFormatTheNameNamesOrElseTheFilters) {
    Run({WriteImage("one.bmp", test::SolidBitmap(8, 8, kWhite)), WriteImage("two.bmp", test::SolidBitmap(8, 8, 0))});
    struct Case {
        QString typed;
        QString filter;
        QString written;
        QByteArray signature;
    };
    const std::vector<Case> cases = {
        {"a.png", kBitmaps, "a.png", "\x89PNG"},
        {"b", "PNG Images (*.png)", "b.png", "\x89PNG"},
        {"c.TIFF", kBitmaps, "c.TIFF", "II*"},
        {"d", "TIFF Images (*.tif)", "d.tif", "II*"},
        {"e.bmp", kJpegImages, "e.bmp", "BM"},
        {"f.bmp", "PNG Images (*.png)", "f.bmp", "BM"},
        {"g.unknown", "PNG Images (*.png)", "g.unknown", "\x89PNG"},
    };
    ModalAnswer<TFormJPEG> noJpegWindow([](TFormJPEG& window) { window.reject(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        SaveAs(dir_.filePath(c.typed), c.filter);
        EXPECT_TRUE(ReadAll(dir_.filePath(c.written)).startsWith(c.signature));
        // A name that does not name its format is told which one it got.
        EXPECT_EQ(RunSummary()->text(),
                  "Saved to " + c.written + (c.typed == "g.unknown" ? QStringLiteral(" as PNG") : QString()));
        EXPECT_EQ(RunSummary()->toolTip(), dir_.filePath(c.written));
        EXPECT_TRUE(RunSummary()->isVisible());
    }
    EXPECT_FALSE(noJpegWindow.Answered());
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(dialogCalls_.back().second.nameFilters, QStringList({kBitmaps, kJpegImages, "PNG Images (*.png)",
                                                                   "TIFF Images (*.tif)", "FITS Images (*.fits)"}));
}

TEST_F(MainFormTest, AFailedSaveSaysSoAndLeavesWhatWasThere) {
    Run({WriteImage("a.bmp", test::SolidBitmap(2, 2, 0)), WriteImage("b.bmp", test::SolidBitmap(2, 2, kWhite))});
    const QString regularFile = WriteImage("plain.bmp", test::SolidBitmap(1, 1, 0));
    const QString folder = dir_.filePath("folder.bmp");
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.bmp"));

    // The message says why, on a line of its own.
    const struct {
        QString target;
        std::string reason;
    } cases[] = {{regularFile + "/inside.bmp", "Not a directory"}, {folder, "Is a directory"}};
    for (const auto& [target, reason] : cases) {
        SCOPED_TRACE(target.toStdString());
        messages_.clear();
        SaveAs(target, kBitmaps);
        EXPECT_EQ(messages_, (std::vector<std::string>{"error [OK] 0: Unfortunately, the file: " +
                                                       target.toStdString() + " could not be saved here and now.\n" +
                                                       target.toStdString() + ": cannot be written (" + reason + ")"}));
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(regularFile).isFile());
}

// A run that ends without a result (its entries removed before it fetched
// the first) leaves nothing to preview or save, not the last run's result.
TEST_F(MainFormTest, ARunWithoutAResultEmptiesThePreviewAndDisablesSave) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(40, 30, kWhite));
    Run({a, a});
    ASSERT_EQ(Image()->size(), QSize(40, 30));
    ASSERT_TRUE(Button("ButtonSave")->isEnabled());

    Click("ButtonDistill");
    RemoveEntry(0);
    RemoveEntry(0);
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(ToStd(LogLines()), ToStd({kBegin, "-->ERROR: List index out of bounds (0)", kFinished}));
    EXPECT_EQ(CurrentPage(), "TSPreviewSave");
    EXPECT_FALSE(Button("ButtonSave")->isEnabled());
    EXPECT_EQ(Image()->Picture().Width(), 0);
    EXPECT_EQ(Image()->size(), QSize(129, 129));
    EXPECT_TRUE(RunSummary()->isVisible());
    EXPECT_EQ(RunSummary()->text(), "<a href=\"#log\">No result — List index out of bounds (0)</a>");
    EXPECT_TRUE(messages_.empty());

    // The next run that gives a result can be saved again.
    Run({a, a});
    EXPECT_TRUE(Button("ButtonSave")->isEnabled());
    EXPECT_FALSE(RunSummary()->isVisible());
}

// Each file that could not be read says why: beside its error line, which
// the summary in the bottom bar leads to.
TEST_F(MainFormTest, AFailedFileShowsItsReasonAndTheBarSumsTheRunUp) {
    const QString good = WriteImage("good.bmp", test::SolidBitmap(4, 4, kWhite));
    const QString missing = dir_.filePath("missing.bmp");
    const QString notAPicture = dir_.filePath("notes.bmp");
    {
        QFile file(notAPicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("just some words");
    }
    struct Case {
        const char* what;
        QStringList files;
        QStringList log;
        QString summary;
        QString failedFile;  // named by the first error line, and by its reason
    };
    const std::vector<Case> cases = {
        {"a later file that is not there ends the run",
         {good, good, missing, good},
         {kBegin, "Reading " + good, "Reading " + good, "-->ERROR processing file " + missing, "Distilling...",
          kFinished},
         "2 of 4 images averaged — 1 could not be read",
         missing},
        {"a first file that is not a picture gives way to a blank one",
         {notAPicture, good, good},
         {kBegin, "-->BIG ERROR processing first file: " + notAPicture,
          "-->Using default size. You won't like the results. ", "Reading " + good, "Reading " + good, "Distilling...",
          kFinished},
         "2 of 3 images averaged — 1 could not be read",
         notAPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.files);
        ASSERT_EQ(ToStd(LogLines()), ToStd(c.log));
        EXPECT_EQ(CurrentPage(), "TSPreviewSave");
        ASSERT_TRUE(RunSummary()->isVisible());
        EXPECT_EQ(RunSummary()->text(), "<a href=\"#log\">" + c.summary + "</a>");
        EXPECT_TRUE(RunSummary()->toolTip().contains(c.failedFile)) << RunSummary()->toolTip().toStdString();

        // The pointer on the error line shows its reason; elsewhere nothing.
        const int errorLine = static_cast<int>(c.log.indexOf(QRegularExpression("-->.*ERROR.*")));
        const QString reason = ToolTipOnLogLine(errorLine);
        EXPECT_TRUE(reason.contains(c.failedFile)) << reason.toStdString();
        EXPECT_NE(reason, c.log[errorLine]);
        EXPECT_TRUE(ToolTipOnLogLine(0).isEmpty());

        // The summary leads to that line.
        Pages()->setCurrentWidget(Child<QWidget>("TSInputFiles"));
        emit RunSummary()->linkActivated(QStringLiteral("#log"));
        EXPECT_EQ(CurrentPage(), "TSLog");
        EXPECT_EQ(Log()->textCursor().blockNumber(), errorLine);
        EXPECT_EQ(Log()->textCursor().selectedText(), c.log[errorLine]);
    }
    EXPECT_TRUE(messages_.empty());

    // A run without failures leaves the bar as it was before any run.
    Run({good, good});
    EXPECT_FALSE(RunSummary()->isVisible());
    EXPECT_TRUE(ToolTipOnLogLine(1).isEmpty());
}

// Saving is done off the window's thread: from the click until the file is
// written the window is busy, as during a run, and it keeps answering.
TEST_F(MainFormTest, SavingHoldsTheButtonsUntilTheFileIsWritten) {
    Run({WriteImage("a.bmp", test::SolidBitmap(64, 64, kWhite)), WriteImage("b.bmp", test::SolidBitmap(64, 64, 0))});
    const QString target = dir_.filePath("result.bmp");
    dialogAnswers_.push_back({target, kBitmaps});

    Click("ButtonSave");
    ExpectBusy(true);

    ASSERT_TRUE(WaitForIdle());
    ExpectBusy(false);
    EXPECT_EQ(LoadBmpFile(LocalPath(target)), test::SolidBitmap(64, 64, MakeColor(127, 127, 127)));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFormTest, FileDialogsReopenInTheFolderLastUsed) {
    const QString first = dir_.filePath("first/a.bmp");
    const QString second = dir_.filePath("second/b.bmp");
    AddFile(first);
    AddFile(second);
    Run({WriteImage("c.bmp", test::SolidBitmap(2, 2, 0)), WriteImage("d.bmp", test::SolidBitmap(2, 2, 0))});
    QDir().mkpath(dir_.filePath("saved"));
    SaveAs(dir_.filePath("saved/result.bmp"), kBitmaps);
    Click("ButtonSingle");  // cancelled

    ASSERT_EQ(dialogCalls_.size(), 6u);
    EXPECT_EQ(dialogCalls_[1].second.folder, dir_.filePath("first"));
    EXPECT_EQ(dialogCalls_[2].second.folder, dir_.filePath("second"));
    EXPECT_EQ(dialogCalls_[4].first, PictureDialogKind::Save);
    EXPECT_EQ(dialogCalls_[4].second.folder, dir_.path());
    EXPECT_EQ(dialogCalls_[5].second.folder, dir_.filePath("saved"));
}

TEST_F(MainFormTest, TheListLogPreviewAndProgressBarHaveAccessibleNames) {
    for (const char* name : {"ListBoxInput", "MemoLog", "Image1", "ProgressBar1"}) {
        SCOPED_TRACE(name);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Child<QWidget>(name));
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty());
    }
}

// A file name in no valid encoding is shown with U+FFFD, in the list and in
// the log, and the run reads the file of that name.
TEST_F(MainFormTest, ANameInNoValidEncodingIsShownWithAStandInAndReadAsItIs) {
    const std::filesystem::path odd = LocalPath(dir_.path()) / std::string("odd\xff.bmp");
    ASSERT_NO_THROW(SavePicture(test::SolidBitmap(2, 2, kWhite), odd, PictureFormat::Bmp));
    const QString shown = dir_.filePath(QStringLiteral("odd") + QChar(QChar::ReplacementCharacter) + ".bmp");

    form_->AddInputFiles({DisplayName(odd), DisplayName(odd)});
    ASSERT_EQ(List()->count(), 2);
    const auto* delegate = qobject_cast<const QStyledItemDelegate*>(List()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->displayText(List()->item(0)->text(), QLocale()), shown);
    Click("ButtonDistill");
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(ToStd(LogLines()), ToStd({kBegin, "Reading " + shown, "Reading " + shown, "Distilling...", kFinished}));
    EXPECT_TRUE(AllPixelsAre(Preview(), qRgb(255, 255, 255)));
}

TEST_F(MainFormTest, FilesAndFoldersNamedAtStartUpAreAddedAsADropAddsThem) {
    const QString frames = MakeFrames("frames", 2);
    const QString a = WriteImage("a.bmp", test::SolidBitmap(1, 1, 0));
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    form_->AddInputFiles({"a.bmp", "frames/", "./notes.txt", dir_.filePath("gone.png")});
    ASSERT_TRUE(QDir::setCurrent(workingFolder));

    EXPECT_EQ(ToStd(Entries()), ToStd(QStringList{a} + Frames(frames, 2) +
                                      QStringList{dir_.filePath("notes.txt"), dir_.filePath("gone.png")}));
    EXPECT_TRUE(messages_.empty());

    ClearList();
    FillList(253);
    messages_.clear();
    form_->AddInputFiles({a, frames});
    EXPECT_EQ(List()->count(), 255);
    EXPECT_EQ(messages_, std::vector<std::string>{kCutLimit});
}

TEST_F(MainFormTest, ClosingTheWindowDuringARunWaitsForTheRunToFinish) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(200, 200, kWhite));
    AddFiles({a, a, a, a});
    QStringList logSeen;
    QObject context;
    QObject::connect(Log(), &QPlainTextEdit::textChanged, &context,
                     [&, log = Log()] { logSeen = log->toPlainText().split(u'\n'); });

    Click("ButtonDistill");
    form_.reset();

    // The whole run went through the window's log while it was being destroyed.
    EXPECT_EQ(ToStd(logSeen), ToStd({kBegin, "Reading " + a, "Reading " + a, "Reading " + a, "Reading " + a,
                                     "Distilling...", kFinished}));
    // Its completion notice went away with the window.
    QCoreApplication::sendPostedEvents();
}

TEST_F(MainFormTest, TheMethodBoxListsTheMethodsAndTheChosenOneReachesTheRun) {
    EXPECT_EQ(MethodBox()->currentText(), "Mean");
    QStringList listed;
    for (int i = 0; i < MethodBox()->count(); ++i)
        listed << MethodBox()->itemText(i);
    EXPECT_EQ(ToStd(listed), ToStd({"Mean", "Median", "Minimum (darken)", "Maximum (lighten)", "Clipped mean"}));
    auto* kappa = Child<QDoubleSpinBox>("EditKappa");
    auto* iterations = Child<QSpinBox>("EditIterations");
    EXPECT_TRUE(kappa->isHidden());
    EXPECT_TRUE(iterations->isHidden());

    std::mt19937 random(12);
    const Bitmap a = test::RandomBitmap(random, 8, 6, PixelFormat::Rgb24);
    const Bitmap b = test::RandomBitmap(random, 8, 6, PixelFormat::Rgb24);
    Bitmap lightest = a;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TColor p = a.Pixel(x, y);
            const TColor q = b.Pixel(x, y);
            lightest.SetPixel(x, y,
                              MakeColor(std::max(RedOf(p), RedOf(q)), std::max(GreenOf(p), GreenOf(q)),
                                        std::max(BlueOf(p), BlueOf(q))));
        }
    const QString fileA = WriteImage("a.bmp", a);
    const QString fileB = WriteImage("b.bmp", b);

    MethodBox()->setCurrentText("Maximum (lighten)");
    EXPECT_TRUE(kappa->isHidden());
    AddFiles({fileA, fileB});
    Click("ButtonDistill");
    EXPECT_FALSE(MethodBox()->isEnabled());
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(MethodBox()->isEnabled());
    EXPECT_EQ(ToStd(LogLines()),
              ToStd({kBegin, "Method: max", "Reading " + fileA, "Reading " + fileB, "Distilling...", kFinished}));
    EXPECT_EQ(Image()->Picture(), lightest);

    // The clipped mean takes its kappa from the fields beside the box: of
    // black, black and white, kappa 1.00 rejects the white, 3.00 keeps it.
    const QString black = WriteImage("black.bmp", test::SolidBitmap(2, 2, 0));
    const QString white = WriteImage("white.bmp", test::SolidBitmap(2, 2, kWhite));
    MethodBox()->setCurrentText("Clipped mean");
    ASSERT_FALSE(kappa->isHidden());
    ASSERT_FALSE(iterations->isHidden());
    EXPECT_EQ(kappa->value(), 3.0);
    EXPECT_EQ(iterations->value(), 5);
    struct Case {
        double kappa;
        TColor result;
    };
    for (const Case& c : {Case{3.0, MakeColor(85, 85, 85)}, Case{1.0, 0}}) {
        SCOPED_TRACE(c.kappa);
        kappa->setValue(c.kappa);
        Run({black, black, white});
        EXPECT_EQ(LogLines().value(1),
                  QStringLiteral("Method: clipped, kappa %1, iterations 5").arg(c.kappa, 0, 'f', 2));
        EXPECT_EQ(Image()->Picture(), test::SolidBitmap(2, 2, c.result));
    }
    EXPECT_TRUE(messages_.empty());
}

// The Result depth box sits in the column of the buttons, between "Clear File
// List" and "Distill", touching neither; the chosen depth reaches the run and
// the preview shows its result; a result of floating point saved as PNG is
// refused with the formats that hold it and nothing written, while TIFF
// takes it.
TEST_F(MainFormTest, TheResultDepthBoxReachesTheRunAndSavingSaysWhatHoldsAFloat) {
    auto* depth = Child<QComboBox>("ComboBoxDepth");
    EXPECT_EQ(depth->currentText(), "As the first image");
    QStringList listed;
    for (int i = 0; i < depth->count(); ++i)
        listed << depth->itemText(i);
    EXPECT_EQ(ToStd(listed), ToStd({"As the first image", "16 bits", "Floating point"}));
    EXPECT_EQ(depth->accessibleName(), "Result depth");
    EXPECT_EQ(Child<QLabel>("LabelDepth")->text(), "Result depth");
    for (QWidget* control : std::initializer_list<QWidget*>{depth, Child<QLabel>("LabelDepth")})
        for (const QString& button : {QStringLiteral("ButtonClearAll"), QStringLiteral("ButtonDistill")})
            EXPECT_FALSE(control->geometry().intersects(Button(button)->geometry()))
                << control->objectName().toStdString() << " on " << button.toStdString();

    const QString dark = WriteImage("dark.bmp", test::SolidBitmap(3, 2, MakeColor(100, 100, 100)));
    const QString light = WriteImage("light.bmp", test::SolidBitmap(3, 2, MakeColor(102, 102, 102)));
    depth->setCurrentText("Floating point");
    AddFiles({dark, light});
    Click("ButtonDistill");
    EXPECT_FALSE(depth->isEnabled());
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(depth->isEnabled());
    EXPECT_EQ(LogLines().value(1), "Result depth: float");
    const Bitmap& result = Image()->Picture();
    ASSERT_EQ(result.Format(), PixelFormat::RgbFloat);
    float red;
    std::memcpy(&red, result.ScanLine(0) + 8, sizeof red);
    EXPECT_EQ(red, static_cast<float>(202.0 * 257 / (2 * 65535.0)));
    EXPECT_EQ(Preview().pixel(1, 1), qRgb(101, 101, 101));

    messages_.clear();
    const QString png = dir_.filePath("float.png");
    SaveAs(png, kBitmaps);
    EXPECT_EQ(messages_, (std::vector<std::string>{"error [OK] 28: Unfortunately, the file: " + png.toStdString() +
                                                   " could not be saved here and now.\na result of floating point "
                                                   "cannot be saved as PNG; TIFF or FITS can hold it"}));
    EXPECT_FALSE(QFile::exists(png));
    messages_.clear();
    const QString tiff = dir_.filePath("float.tif");
    SaveAs(tiff, kBitmaps);
    EXPECT_TRUE(messages_.empty());
    QFile saved(tiff);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.read(4) == QByteArray("II*\0", 4));
    EXPECT_EQ(RunSummary()->text(), "Saved to float.tif");
}

// The align box is off at first; ticked, the run aligns by the model chosen
// beside it, and an image that cannot be aligned is counted in the bottom bar.
TEST_F(MainFormTest, TheAlignBoxAlignsTheRunByTheModelBesideIt) {
    auto* align = Child<QCheckBox>("CheckBoxAlign");
    auto* model = Child<QComboBox>("ComboBoxAlignModel");
    EXPECT_FALSE(align->isChecked());
    EXPECT_FALSE(model->isEnabled());
    QStringList models;
    for (int i = 0; i < model->count(); ++i)
        models << model->itemText(i);
    EXPECT_EQ(ToStd(models), ToStd({"Shift", "Rigid", "Similar", "Homography"}));
    EXPECT_EQ(model->currentText(), "Rigid");

    const test::TexturedScene scene(5, 200, 150);
    std::mt19937 random(9);
    const QString first = WriteImage("first.bmp", test::SceneFrame(scene, 200, 150, {}, 8, random));
    const QString moved =
        WriteImage("moved.bmp", test::SceneFrame(scene, 200, 150, test::Moved(200, 150, 3, -2, 0), 8, random));
    const QString flat = WriteImage("flat.bmp", test::SolidBitmap(200, 150, 0x404040));

    QTest::mouseClick(align, Qt::LeftButton, {}, QPoint(8, align->height() / 2));
    ASSERT_TRUE(align->isChecked());
    EXPECT_TRUE(model->isEnabled());
    model->setCurrentText("Shift");
    Run({first, moved, flat});
    const QStringList log = LogLines();
    EXPECT_EQ(log.value(2).toStdString(), "Aligning: shift, by features");
    EXPECT_EQ(log.filter(QRegularExpression("^Aligned " + QRegularExpression::escape(moved) +
                                            R"(: shift 3\.\d\d, -[12]\.\d\d px, rotation -?0\.000 degrees$)"))
                  .size(),
              1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("-->ERROR aligning file " + flat + ", left out: too few features").size(), 1);
    EXPECT_EQ(RunSummary()->text(), "<a href=\"#log\">2 of 3 images averaged — 1 could not be aligned</a>");
    EXPECT_TRUE(align->isEnabled());

    QTest::mouseClick(align, Qt::LeftButton, {}, QPoint(8, align->height() / 2));
    EXPECT_FALSE(model->isEnabled());
    Run({first, moved});
    EXPECT_TRUE(LogLines().filter("Align").isEmpty());
    EXPECT_TRUE(messages_.empty());
}

// The convert box, off at first, reaches the run: an image whose profile is
// not the first image's is told and combined as it is, or, ticked, converted
// (here it fails, as a profile that is not one cannot be converted).
TEST_F(MainFormTest, TheConvertBoxReachesTheRun) {
    auto* convert = Child<QCheckBox>("CheckBoxConvertProfiles");
    EXPECT_FALSE(convert->isChecked());
    EXPECT_EQ(convert->text(), "C&onvert colours to the first image's profile");
    EXPECT_TRUE(convert->parentWidget()->rect().contains(convert->geometry()));
    EXPECT_LE(convert->sizeHint().width(), convert->width());
    EXPECT_LE(convert->sizeHint().height(), convert->height());

    const std::vector<std::uint8_t> jpeg = test::Encoded(test::SolidBitmap(4, 4, 0x336699), PictureFormat::Jpeg);
    const QString first = dir_.filePath("first.jpg");
    const QString tagged = dir_.filePath("tagged.jpg");
    std::vector<std::uint8_t> withProfile(jpeg.begin(), jpeg.begin() + 2);
    const std::string segment("\xFF\xE2\x00\x20ICC_PROFILE\0\x01\x01not a profile 16", 34);
    withProfile.insert(withProfile.end(), segment.begin(), segment.end());
    withProfile.insert(withProfile.end(), jpeg.begin() + 2, jpeg.end());
    for (const auto& [name, bytes] : {std::pair{first, jpeg}, std::pair{tagged, withProfile}}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }

    Run({first, tagged});
    EXPECT_EQ(LogLines()
                  .filter("-->NOTE " + tagged +
                          ": its colour profile (16 bytes) is not the first image's, "
                          "which has none")
                  .size(),
              1)
        << LogLines().join('\n').toStdString();
    EXPECT_EQ(RunSummary()->text(), "<a href=\"#log\">2 of 2 images averaged — 1 with another colour profile</a>");

    QTest::mouseClick(convert, Qt::LeftButton, {}, QPoint(8, convert->height() / 2));
    ASSERT_TRUE(convert->isChecked());
    Run({first, tagged});
    EXPECT_EQ(LogLines().filter("-->ERROR processing file " + tagged).size(), 1);
    EXPECT_EQ(RunSummary()->text(), "<a href=\"#log\">1 of 2 images averaged — 1 could not be read</a>");
    EXPECT_TRUE(messages_.empty());
}

// Calls onFetched, once armed, when the run fetches its name: the run has
// then read every entry before it.
class WatchedEntry : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    QVariant data(int role) const override {
        if (role == Qt::DisplayRole && onFetched)
            std::exchange(onFetched, {})();
        return QListWidgetItem::data(role);
    }
    mutable std::function<void()> onFetched;
};

// During a run, an entry it has fetched cannot be removed: every later one
// would move up into a place already passed and never be read. One not yet
// fetched can, and is not read.
TEST_F(MainFormTest, DuringARunOnlyEntriesNotYetReadCanBeRemoved) {
    QStringList files;
    for (int i = 0; i < 6; ++i)
        files << WriteImage(QStringLiteral("f%1.bmp").arg(i), test::SolidBitmap(2, 2, i % 2 ? kWhite : 0));
    AddFile(files[0]);
    auto* second = new WatchedEntry(files[1]);
    List()->addItem(second);
    AddFiles(files.mid(2));

    Click("ButtonDistill");
    second->onFetched = [this] {
        RemoveEntry(0);
        RemoveEntry(5);
    };
    ASSERT_TRUE(WaitForRunEnd());

    EXPECT_EQ(messages_, (std::vector<std::string>{"error [OK] 0: \"" + files[0].toStdString() +
                                                   "\" has been read by the run already; it can be removed when "
                                                   "the run ends."}));
    EXPECT_EQ(ToStd(Entries()), ToStd(files.mid(0, 5)));
    QStringList expected{kBegin};
    for (const QString& file : files.mid(0, 5))
        expected << "Reading " + file;
    expected << "Distilling..." << kFinished;
    EXPECT_EQ(ToStd(LogLines()), ToStd(expected));
}

TEST_F(MainFormTest, StopEndsTheRunAfterTheImageBeingReadWithTheImagesReadSoFar) {
    const QString black = WriteImage("black.bmp", test::SolidBitmap(3, 2, 0));
    const QString white = WriteImage("white.bmp", test::SolidBitmap(3, 2, kWhite));
    const QString red = WriteImage("red.bmp", test::SolidBitmap(3, 2, MakeColor(255, 0, 0)));
    QPushButton* stop = Button("ButtonStop");
    EXPECT_FALSE(stop->isVisible());
    AddFile(black);
    auto* second = new WatchedEntry(white);
    List()->addItem(second);
    AddFiles({red, red});

    Click("ButtonDistill");
    EXPECT_TRUE(stop->isVisible());
    EXPECT_TRUE(stop->isEnabled());
    bool stopTaken = false;
    bool closedWhileStopping = true;
    second->onFetched = [&] {
        QTest::mouseClick(stop, Qt::LeftButton);
        stopTaken = !stop->isEnabled();
        // Stopping is not closing: the window waits for the run's end all the same.
        closedWhileStopping = form_->close();
    };
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(stopTaken);
    EXPECT_FALSE(closedWhileStopping);
    EXPECT_EQ(messages_, std::vector<std::string>{"information [Cancel] 0: " + kClosingRefused.toStdString()});

    EXPECT_EQ(ToStd(LogLines()), ToStd({kBegin, "Reading " + black, "Reading " + white, "-->Stopped after 2 images",
                                        "Distilling...", kFinished}));
    EXPECT_EQ(Image()->Picture(), test::SolidBitmap(3, 2, MakeColor(127, 127, 127)));
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(Button("ButtonSave")->isEnabled());
    EXPECT_EQ(RunSummary()->text(), "<a href=\"#log\">Stopped — 2 of 4 images averaged</a>");

    // The next run is not stopped by the last one's request.
    Run({black, white, red});
    EXPECT_EQ(LogLines().filter("Stopped").size(), 0);
    EXPECT_FALSE(RunSummary()->isVisible());
}

// Lifts a limit on thread starts however the test ends.
struct ThreadStartLimit {
    explicit ThreadStartLimit(int starts) { LimitThreadStartsForTesting(starts); }
    ~ThreadStartLimit() { LimitThreadStartsForTesting(-1); }
};

TEST_F(MainFormTest, AWorkerThatCannotStartIsReportedAndTheWindowStaysUsable) {
    const QString a = WriteImage("a.bmp", test::SolidBitmap(2, 2, kWhite));
    Run({a, a});
    const Bitmap lastResult = Image()->Picture();
    {
        ThreadStartLimit noThreads(0);
        Click("ButtonDistill");
    }
    EXPECT_EQ(messages_, std::vector<std::string>{
                             "error [OK] 0: The worker thread could not be started: " +
                             std::make_error_code(std::errc::resource_unavailable_try_again).message() + "."});
    ExpectBusy(false);
    EXPECT_FALSE(Button("ButtonStop")->isVisible());
    EXPECT_TRUE(MethodBox()->isEnabled());
    EXPECT_TRUE(MoveToTop()->isEnabled());
    EXPECT_EQ(CurrentPage(), "TSInputFiles");
    // Nothing ran: the last result is still there to save.
    EXPECT_EQ(Image()->Picture(), lastResult);

    // No run is waited for: the window closes, and the next "Distill" runs.
    messages_.clear();
    EXPECT_TRUE(form_->close());
    form_->show();
    Click("ButtonDistill");
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(LogLines().back(), kFinished);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFormTest, EscAndQuitCloseTheIdleWindow) {
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_.get(), Qt::Key_Escape);
    EXPECT_FALSE(form_->isVisible());

    form_->show();
    Click("ButtonQuit");
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(messages_.empty());
}

TEST_F(MainFormTest, AboutShowsTheAboutBoxModally) {
    ModalAnswer<TAboutBox> answer(
        [](TAboutBox& box) { QTest::mouseClick(box.findChild<QPushButton*>("OKButton"), Qt::LeftButton); });
    Click("ButtonAbout");
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(aboutBox_->result(), QDialog::Accepted);
    EXPECT_FALSE(aboutBox_->isVisible());
}

// Where each control stood when the window was laid out by hand, within the
// page or bar that holds it: the window opens the same.
struct Placed {
    const char* name;
    QRect where;
};

TEST_F(MainFormTest, TheWindowOpensAtItsSizeWithEveryControlWhereItStood) {
    EXPECT_EQ(form_->size(), QSize(592, 353));
    // The controls that show only now and then, shown to be placed.
    MethodBox()->setCurrentText("Clipped mean");
    for (const char* shownLater : {"ProgressBar1", "ButtonStop", "LabelRunSummary"})
        Child<QWidget>(shownLater)->show();
    for (QLayout* layout : {form_->layout(), Child<QWidget>("Panel1")->layout()})
        layout->activate();
    const std::vector<Placed> controls = {
        {"PageControl1", {0, 0, 592, 312}},
        {"Panel1", {0, 312, 592, 41}},
        {"ListBoxInput", {8, 8, 457, 217}},
        {"ButtonSingle", {472, 8, 105, 25}},
        {"ButtonFolder", {472, 40, 105, 25}},
        {"ButtonClearAll", {472, 72, 105, 25}},
        {"LabelDepth", {472, 99, 105, 13}},
        {"ComboBoxDepth", {472, 113, 105, 22}},
        {"ButtonDistill", {472, 136, 105, 25}},
        {"LabelMethod", {472, 172, 105, 13}},
        {"ComboBoxMethod", {472, 188, 105, 22}},
        {"LabelKappa", {472, 220, 45, 22}},
        {"EditKappa", {520, 220, 57, 22}},
        {"LabelIterations", {472, 248, 45, 22}},
        {"EditIterations", {520, 248, 57, 22}},
        {"CheckBoxAlign", {8, 230, 180, 22}},
        {"ComboBoxAlignModel", {192, 230, 105, 22}},
        {"CheckBoxConvertProfiles", {8, 252, 457, 22}},
        {"ButtonSave", {496, 256, 81, 25}},
        {"ButtonAbout", {8, 8, 75, 25}},
        {"BitBtnHelp", {88, 8, 75, 25}},
        {"ProgressBar1", {176, 10, 249, 21}},
        {"LabelRunSummary", {176, 10, 321, 21}},
        {"ButtonStop", {432, 8, 72, 25}},
        {"ButtonQuit", {512, 8, 75, 25}},
    };
    for (const Placed& control : controls) {
        SCOPED_TRACE(control.name);
        QWidget* widget = Child<QWidget>(control.name);
        // The pages are laid out when they are first shown.
        for (int page = 0; page < Pages()->count(); ++page)
            if (Pages()->widget(page)->isAncestorOf(widget))
                Pages()->setCurrentIndex(page);
        EXPECT_EQ(widget->geometry(), control.where);
    }
    EXPECT_EQ(Child<QWidget>("ScrollBox1")->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(Child<QWidget>("ScrollBox1")->height(), 249);
}

// Enlarged, the window gives the room to the list, the log and the preview;
// every button stays whole inside it and answers; the size outlasts a run.
TEST_F(MainFormTest, EnlargingTheWindowGrowsTheListTheLogAndThePreview) {
    const QSize opening = form_->size();
    std::map<std::string, QSize> before;
    const char* const growing[] = {"ListBoxInput", "MemoLog", "ScrollBox1"};
    for (int page = 0; page < Pages()->count(); ++page)
        Pages()->setCurrentIndex(page);
    for (const char* name : growing)
        before[name] = Child<QWidget>(name)->size();

    const QSize larger = opening + QSize(400, 300);
    form_->resize(larger);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->size() == larger; }));
    for (int page = 0; page < Pages()->count(); ++page) {
        Pages()->setCurrentIndex(page);
        form_->layout()->activate();
        for (QPushButton* button : Pages()->widget(page)->findChildren<QPushButton*>()) {
            SCOPED_TRACE(button->objectName().toStdString());
            const QRect inWindow(button->mapTo(form_.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(form_->rect().contains(inWindow));
            EXPECT_GE(button->width(), button->minimumSizeHint().width());
        }
    }
    for (const char* name : growing) {
        SCOPED_TRACE(name);
        Pages()->setCurrentWidget(Pages()->widget(name == std::string("ListBoxInput") ? 0
                                                  : name == std::string("MemoLog")    ? 1
                                                                                      : 2));
        EXPECT_EQ(Child<QWidget>(name)->width(), before[name].width() + 400);
        EXPECT_EQ(Child<QWidget>(name)->height(), before[name].height() + 300);
    }
    for (const QString& button : kAlwaysUsableButtons) {
        const QRect inWindow(Button(button)->mapTo(form_.get(), QPoint(0, 0)), Button(button)->size());
        EXPECT_TRUE(form_->rect().contains(inWindow)) << button.toStdString();
    }
    // Quit keeps to the window's right edge, as it stood at the opening size.
    EXPECT_EQ(form_->width() - Button("ButtonQuit")->mapTo(form_.get(), QPoint(0, 0)).x(), 80);

    Pages()->setCurrentIndex(0);
    AddFile("added.bmp");
    EXPECT_EQ(List()->count(), 1);
    Run({WriteImage("a.bmp", test::SolidBitmap(2, 2, 0)), WriteImage("b.bmp", test::SolidBitmap(2, 2, kWhite))});
    EXPECT_EQ(form_->size(), larger);
}

// The list shows each frame's size, format and depth from its headers, and a
// small picture of it, read in the background; a file that cannot be read
// says why in its row.
TEST_F(MainFormTest, TheListIsATableOfFramesFilledInTheBackground) {
    auto* table = Child<InputListBox>("ListBoxInput");
    QStringList sections;
    for (int column = 0; column < table->Header()->count(); ++column)
        sections << table->Header()->model()->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(ToStd(sections), ToStd({"Name", "Size", "Format", "Depth"}));
    EXPECT_TRUE(table->Header()->isVisible());

    const QString red = WriteImage("red.bmp", test::SolidBitmap(40, 30, MakeColor(255, 0, 0)));
    const QString grey = dir_.filePath("grey.png");
    ASSERT_NO_THROW(SavePicture(test::SolidBitmap(5, 7, 0, PixelFormat::Grey16), LocalPath(grey), PictureFormat::Png));
    const QString text = dir_.filePath("notes.bmp");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture");
    }
    const QString missing = dir_.filePath("missing.bmp");
    AddFiles({red, grey, text, missing});
    EXPECT_EQ(Child<QLabel>("LabelEntries")->text(), "4 entries");
    ASSERT_TRUE(QTest::qWaitFor([table] { return table->BackgroundIdle(); }, kRunTimeoutMs));

    struct Row {
        QString file;
        QSize size;
        QString format;
        int bits;
        bool failed;
    };
    const std::vector<Row> rows = {{red, {40, 30}, "BMP", 24, false},
                                   {grey, {5, 7}, "PNG", 16, false},
                                   {text, {}, {}, 0, true},
                                   {missing, {}, {}, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        const FrameFacts* facts = table->FactsOf(row.file);
        ASSERT_NE(facts, nullptr);
        EXPECT_EQ(facts->size, row.size);
        EXPECT_EQ(facts->format, row.format);
        EXPECT_EQ(facts->bitsPerPixel, row.bits);
        EXPECT_EQ(!facts->failure.isEmpty(), row.failed);
        if (row.failed) {
            EXPECT_TRUE(facts->failure.contains(row.file)) << facts->failure.toStdString();
        }
        EXPECT_EQ(table->ThumbnailOf(row.file).isNull(), row.failed);
    }
    // The small picture of the red frame is painted in its row.
    const QImage painted = table->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect firstRow = table->visualItemRect(table->item(0));
    int redPixels = 0;
    for (int y = firstRow.top(); y <= firstRow.bottom(); ++y)
        for (int x = firstRow.left(); x < firstRow.left() + 40; ++x)
            redPixels += painted.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(redPixels, 100);

    RemoveEntry(3);
    EXPECT_EQ(Child<QLabel>("LabelEntries")->text(), "3 entries");
    ClearList();
    EXPECT_EQ(Child<QLabel>("LabelEntries")->text(), "0 entries");
}

TEST_F(MainFormTest, SeveralSelectedEntriesAreRemovedAtOnceExceptThoseARunHasRead) {
    AddFiles({"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"});
    List()->item(1)->setSelected(true);
    List()->item(3)->setSelected(true);
    RemoveItem()->trigger();
    EXPECT_EQ(ToStd(Entries()), ToStd({"a.bmp", "c.bmp", "e.bmp"}));
    EXPECT_TRUE(messages_.empty());
    // Down goes on from where the first of them stood.
    List()->setFocus();
    QTest::keyClick(List(), Qt::Key_Down);
    ASSERT_EQ(List()->selectedItems().size(), 1);
    EXPECT_EQ(List()->selectedItems().front()->text(), "c.bmp");

    // Move to Top takes them all, in their order.
    List()->clearSelection();
    List()->item(1)->setSelected(true);
    List()->item(2)->setSelected(true);
    MoveToTop()->trigger();
    EXPECT_EQ(ToStd(Entries()), ToStd({"c.bmp", "e.bmp", "a.bmp"}));

    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << WriteImage(QStringLiteral("f%1.bmp").arg(i), test::SolidBitmap(2, 2, i % 2 ? kWhite : 0));
    ClearList();
    AddFile(files[0]);
    auto* second = new WatchedEntry(files[1]);
    List()->addItem(second);
    AddFiles(files.mid(2));
    Click("ButtonDistill");
    second->onFetched = [this] {
        List()->clearSelection();
        List()->item(0)->setSelected(true);
        List()->item(3)->setSelected(true);
        RemoveItem()->trigger();
    };
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(messages_, (std::vector<std::string>{"error [OK] 0: \"" + files[0].toStdString() +
                                                   "\" has been read by the run already; it can be removed when "
                                                   "the run ends."}));
    EXPECT_EQ(ToStd(Entries()), ToStd(files));
}

TEST_F(MainFormTest, SortPutsTheEntriesInOrderOfNameOrOfDateAndNotDuringARun) {
    const QString early = MakeFrames("early", 2);
    const QString late = MakeFrames("late", 10);
    const QString frame10 = late + "/frame10.bmp";
    const QString frame2 = late + "/frame2.bmp";
    const QString early1 = early + "/frame1.bmp";
    const QString late1 = late + "/frame1.bmp";
    const QString missing = dir_.filePath("missing.bmp");
    const auto setTime = [](const QString& file, int minutes) {
        std::filesystem::last_write_time(LocalPath(file),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutes));
    };
    setTime(frame10, 30);
    setTime(frame2, 10);
    setTime(early1, 20);
    setTime(late1, 40);
    struct Case {
        const char* command;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"SortByName1", {early1, late1, frame2, frame10, missing}},
        {"SortByDate1", {late1, frame10, early1, frame2, missing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ClearList();
        AddFiles({missing, frame10, early1, frame2, late1});
        Child<QAction>(c.command)->trigger();
        EXPECT_EQ(ToStd(Entries()), ToStd(c.expected));
    }
    auto* sortButton = Button("ButtonSort");
    ASSERT_NE(sortButton->menu(), nullptr);
    EXPECT_EQ(sortButton->menu()->actions(),
              (QList<QAction*>{Child<QAction>("SortByName1"), Child<QAction>("SortByDate1")}));

    Run({WriteImage("a.bmp", test::SolidBitmap(2, 2, 0)), WriteImage("b.bmp", test::SolidBitmap(2, 2, kWhite))});
    Click("ButtonDistill");
    EXPECT_FALSE(sortButton->isEnabled());
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(sortButton->isEnabled());
}

// Each button and page has a key of its own (Alt and its underlined letter),
// none two on one page, and Tab reaches every control.
TEST_F(MainFormTest, EveryButtonAndPageHasAKeyAndTabReachesEveryControl) {
    const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
    const auto keyOf = [&](const QString& text) {
        const QRegularExpressionMatch match = mnemonic.match(text);
        return match.hasMatch() ? match.captured(1).toLower() : QString();
    };
    QStringList windowKeys;
    for (int page = 0; page < Pages()->count(); ++page)
        windowKeys << keyOf(Pages()->tabText(page));
    for (QPushButton* button : Child<QWidget>("Panel1")->findChildren<QPushButton*>())
        windowKeys << keyOf(button->text());
    for (int page = 0; page < Pages()->count(); ++page) {
        SCOPED_TRACE(Pages()->tabText(page).toStdString());
        QStringList keys = windowKeys;
        for (QAbstractButton* button : Pages()->widget(page)->findChildren<QAbstractButton*>())
            keys << keyOf(button->text());
        EXPECT_FALSE(keys.contains(QString()));
        keys.removeDuplicates();
        EXPECT_EQ(keys.size(), windowKeys.size() + Pages()->widget(page)->findChildren<QAbstractButton*>().size());
    }

    // Alt+D on the Input Files page is "Distill".
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_.get(), Qt::Key_D, Qt::AltModifier);
    // A key clicks its button as the mouse does, after showing it pressed.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !messages_.empty(); }));
    EXPECT_EQ(messages_, (std::vector<std::string>{"error [OK] 14: There must be at least two input bitmaps."}));
    QTest::keyClick(form_.get(), Qt::Key_W, Qt::AltModifier);
    EXPECT_EQ(CurrentPage(), "TSLog");
    QTest::keyClick(form_.get(), Qt::Key_I, Qt::AltModifier);
    EXPECT_EQ(CurrentPage(), "TSInputFiles");

    MethodBox()->setCurrentText("Clipped mean");
    Child<QCheckBox>("CheckBoxAlign")->setChecked(true);
    std::set<QWidget*> reachable;
    for (QWidget* control : form_->findChildren<QWidget*>()) {
        if (control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus) &&
            !control->focusProxy() && Pages()->currentWidget()->isAncestorOf(control))
            reachable.insert(control);
    }
    ASSERT_FALSE(reachable.empty());
    List()->setFocus();
    std::set<QWidget*> reached;
    for (int step = 0; step < 100; ++step) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget* control : reachable)
        EXPECT_TRUE(reached.count(control) || reached.count(control->focusProxy()))
            << control->objectName().toStdString();
}

// The folder picker enters a folder typed in its path box with Enter, and
// says why of a name that is no folder; Enter there is not "OK".
TEST_F(MainFormTest, TheFolderPickersPathBoxEntersTheFolderTyped) {
    const QString frames = MakeFrames("typed/frames", 3);
    const QString notes = dir_.filePath("notes.bmp");
    ASSERT_TRUE(QFile(notes).open(QIODevice::WriteOnly));
    struct Case {
        QString typed;
        QString entered;  // empty: stays where it was, and says why
    };
    const std::vector<Case> cases = {{frames, frames},
                                     {dir_.filePath("typed") + "/./frames/../frames/", frames},
                                     {notes, QString()},
                                     {dir_.filePath("nowhere"), QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        messages_.clear();
        QString entered;
        bool stillOpen = false;
        ModalAnswer<TFormAddFolder> answer([&](TFormAddFolder& dialog) {
            const QString before = dialog.Directory();
            auto* path = dialog.findChild<QLineEdit*>("EditPath");
            path->setFocus();
            path->selectAll();
            QTest::keyClicks(path, c.typed);
            QTest::keyClick(path, Qt::Key_Return);
            stillOpen = dialog.isVisible();
            entered = dialog.Directory();
            if (c.entered.isEmpty()) {
                EXPECT_EQ(dialog.Directory(), before);
            }
            dialog.reject();
        });
        Click("ButtonFolder");
        ASSERT_TRUE(answer.Answered());
        EXPECT_TRUE(stillOpen);
        if (!c.entered.isEmpty()) {
            EXPECT_EQ(entered, c.entered);
            EXPECT_TRUE(messages_.empty());
        } else {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_NE(messages_[0].find("is not a folder"), std::string::npos) << messages_[0];
        }
    }
    EXPECT_EQ(List()->count(), 0);
}

// The run's time shows beside its summary, which says what it said before,
// and alone after a run that has none; a new run or a save takes it away.
TEST_F(MainFormTest, TheRunsTimeShowsBesideItsSummary) {
    Run({WriteImage("a.bmp", test::SolidBitmap(2, 2, 0)), dir_.filePath("missing.bmp")});
    auto* time = Child<QLabel>("LabelRunTime");
    EXPECT_TRUE(RunSummary()->isVisible());
    EXPECT_TRUE(time->isVisible());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^in \\d+\\.\\d\\d? s$")).match(time->text()).hasMatch())
        << time->text().toStdString();
    EXPECT_FALSE(RunSummary()->geometry().intersects(time->geometry()));
    // Right after the summary's text, not at the far end of the bar.
    EXPECT_LE(time->x(),
              RunSummary()->x() +
                  RunSummary()->fontMetrics().horizontalAdvance("1 of 2 images averaged — 1 could not be read") + 20);
    EXPECT_TRUE(RunSummary()->text().startsWith("<a href=\"#log\">1 of 2 images"))
        << RunSummary()->text().toStdString();

    SaveAs(dir_.filePath("result.bmp"), kBitmaps);
    EXPECT_FALSE(time->isVisible());
    EXPECT_EQ(RunSummary()->text(), "Saved to result.bmp");

    // A run without a summary shows its time alone, where the summary stands.
    const QString good = WriteImage("b.bmp", test::SolidBitmap(2, 2, kWhite));
    Run({good, good});
    EXPECT_FALSE(RunSummary()->isVisible());
    EXPECT_TRUE(time->isVisible());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Finished in \\d+\\.\\d\\d? s$")).match(time->text()).hasMatch())
        << time->text().toStdString();
    EXPECT_EQ(time->mapTo(form_.get(), QPoint(0, 0)).x(), 176);
    Click("ButtonDistill");
    EXPECT_FALSE(time->isVisible());
    ASSERT_TRUE(WaitForRunEnd());
}

// The run's calls and events on the window, as a run over names makes them:
// "name" read, "name-" fetched only, "name?" failing at its turn, "!N" the
// file at place N found unreadable afterwards, "first?" the first file
// failing. The run ends where a failure ends it.
void Feed(RunReport& report, const QStringList& steps) {
    int place = 0;
    RunFinished finished;
    int endedAt = -1;
    auto fail = [&](int at, const QString& name, const QString& line, const QString& reason) {
        report.LineLogged(line);
        report.EventHappened(FileFailed{at, name, reason});
        endedAt = endedAt < 0 ? at : std::min(endedAt, at);
    };
    for (const QString& step : steps) {
        if (step.startsWith(u'!')) {
            const int at = step.mid(1).toInt();
            fail(at, steps[at], "-->ERROR processing file " + steps[at], steps[at] + ": cut short");
        } else if (step == "first?") {
            report.LineLogged("-->BIG ERROR processing first file: " + step);
            report.EventHappened(FileFailed{place++, step, step + ": not a picture"});
            report.LineLogged("-->Using default size. You won't like the results. ");
            report.ImageAdded(report.InputCount());
            finished.blankFirst = true;
            ++finished.images;
        } else if (step.endsWith(u'-')) {
            ++place;
        } else if (step.endsWith(u'?')) {
            fail(place, step, "-->ERROR processing file " + step, step + ": cannot open file");
            ++place;
        } else {
            report.LineLogged("Reading " + step);
            report.EventHappened(ImageRead{place++, step});
            report.ImageAdded(report.InputCount());
            ++finished.images;
        }
    }
    if (endedAt >= 0)
        finished.images = endedAt;
    report.LineLogged("Distilling...");
    report.EventHappened(finished);
}

TEST(RunReport, SumsUpWhatWentIntoTheResultAndWhatCouldNotBeRead) {
    struct Case {
        const char* what;
        int inputs;
        QStringList steps;
        QString summary;
    };
    const std::vector<Case> cases = {
        {"all went well", 4, {"a", "b", "c", "d"}, ""},
        {"a file at its turn ends the run", 4, {"a", "b", "c?"}, "2 of 4 images averaged — 1 could not be read"},
        {"a blank picture stands in for the first file",
         4,
         {"first?", "b", "c", "d"},
         "3 of 4 images averaged — 1 could not be read"},
        {"an earlier file found cut short at the end",
         4,
         {"a", "b", "c", "d", "!1"},
         "1 of 4 images averaged — 1 could not be read"},
        {"an earlier file found cut short while the next opens",
         4,
         {"a", "b", "c-", "!1"},
         "1 of 4 images averaged — 1 could not be read"},
        {"the first file and a later one", 4, {"first?", "b", "c?"}, "1 of 4 images averaged — 2 could not be read"},
        // The copy that failed is told by its place, not found by its name.
        {"a file listed twice, its second copy cut short",
         6,
         {"a", "x", "b", "x", "c", "d", "!3"},
         "3 of 6 images averaged — 1 could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunReport report;
        report.Start(c.inputs);
        report.LineLogged("*** BEGIN DISTILLING PROCESS ***");
        Feed(report, c.steps);
        EXPECT_EQ(report.Summary(true).toStdString(), c.summary.toStdString());
        // Every failure's reason stands beside the error line that reported it.
        for (const RunReport::Failure& failure : report.Failures()) {
            EXPECT_FALSE(failure.reason.isEmpty());
            EXPECT_EQ(report.ReasonOfLine(failure.line), failure.reason);
        }
        EXPECT_EQ(report.Failures().size(), c.steps.filter(QRegularExpression("[?!]")).size());
        EXPECT_TRUE(report.ReasonOfLine(0).isEmpty());
    }
}

TEST(RunReport, ARunWithoutAResultSaysWhy) {
    RunReport report;
    report.Start(2);
    report.LineLogged("*** BEGIN DISTILLING PROCESS ***");
    report.LineLogged("-->ERROR: List index out of bounds (0)");
    report.EventHappened(RunFailed{"List index out of bounds (0)"});
    EXPECT_EQ(report.Summary(false), "No result — List index out of bounds (0)");
    EXPECT_EQ(report.ReasonOfLine(1), "List index out of bounds (0)");

    // A new run forgets the last.
    report.Start(3);
    EXPECT_TRUE(report.Failures().isEmpty());
    EXPECT_EQ(report.InputCount(), 3);
    EXPECT_EQ(report.ImagesRead(), 0);
}

}  // namespace
}  // namespace ombrix
