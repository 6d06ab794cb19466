#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Bitmap.h"
#include "FileNames.h"
#include "FolderPictures.h"
#include "ImageFile.h"
#include "Picture.h"
#include "ReplacingFile.h"
#include "TestSupport.h"

// Failed comparisons of listings show their text.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace ombrix {
namespace {

namespace fs = std::filesystem;

// Everything in a folder and below, hidden files too, each entry with what it
// is: "name = bytes" for a file, "name -> where" for a link, "name/" for a
// folder, "name [kind]" for the rest. Two listings that match leave no
// temporary file behind and no link replaced.
QStringList Listing(const QString& folder) {
    QStringList entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(LocalPath(folder))) {
        const QString name = DisplayName(entry.path().lexically_relative(LocalPath(folder)));
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            entries += name + " -> " + DisplayName(fs::read_symlink(entry.path()));
        } else if (fs::is_directory(status)) {
            entries += name + "/";
        } else if (fs::is_regular_file(status)) {
            QFile file(DisplayName(entry.path()));
            entries += name + " = " + (file.open(QIODevice::ReadOnly) ? file.readAll() : "(unreadable)");
        } else {
            entries += name + (fs::is_fifo(status)             ? " [pipe]"
                               : fs::is_socket(status)         ? " [socket]"
                               : fs::is_character_file(status) ? " [character device]"
                                                               : " [other]");
        }
    }
    entries.sort();
    return entries;
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void Link(const QString& link, const char* pointsTo) {
    std::error_code error;
    fs::create_symlink(pointsTo, LocalPath(link), error);
    ASSERT_FALSE(error) << link.toStdString();
}

void Save(const QString& path, const QByteArray& bytes) {
    ReplacingFile file(LocalPath(path));
    file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    file.Commit();
}

// The message of the CannotWriteError that call throws, or "" when it throws none.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CannotWriteError& e) {
        return e.what();
    }
    return {};
}

struct OutputCase {
    const char* what;
    std::function<void(const QString& folder)> arrange;
    const char* output;  // the name saved to, inside the folder
    const char* reason;  // why it is refused, or nullptr when the save goes through
    QStringList after;   // the folder's listing after the save ("new" is what it writes)
    // Whether CheckCanWrite finds the reason before anything is written.
    bool foundBeforeWriting = true;
};

// Each case in a folder of its own: the save writes "new", and the check made
// before a save (CheckCanWrite) refuses what the save refuses, but for what
// only writing can find out.
void RunOutputCases(const std::vector<OutputCase>& cases) {
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        c.arrange(dir.path());
        const QStringList before = Listing(dir.path());
        const QString output = dir.filePath(c.output);
        const std::string expected =
            c.reason ? (output + ": cannot be written (" + c.reason + ")").toStdString() : std::string();

        EXPECT_EQ(ErrorOf([&] { CheckCanWrite(LocalPath(output)); }), c.foundBeforeWriting ? expected : "");
        EXPECT_EQ(Listing(dir.path()), before);
        EXPECT_EQ(ErrorOf([&] { Save(output, "new"); }), expected);
        EXPECT_EQ(Listing(dir.path()), c.reason ? before : c.after);
    }
}

TEST(ReplacingFile, SavesWhereTheNameLeadsAndRefusesWhatIsNoFile) {
    const auto nothing = [](const QString&) {};
    const auto oldFile = [](const QString& folder) { Put(folder + "/out.bmp", "old"); };
    RunOutputCases({
        {"a new file", nothing, "out.bmp", nullptr, {"out.bmp = new"}},
        {"a file replaced", oldFile, "out.bmp", nullptr, {"out.bmp = new"}},
        {"a link to a file: the file is replaced, the link stays",
         [](const QString& folder) {
             Put(folder + "/c.bmp", "old");
             Link(folder + "/a.bmp", "c.bmp");
         },
         "a.bmp",
         nullptr,
         {"a.bmp -> c.bmp", "c.bmp = new"}},
        {"a link to a link to a file, each relative to its own folder",
         [](const QString& folder) {
             test::MakeFolder(folder + "/sub");
             Put(folder + "/sub/c.bmp", "old");
             Link(folder + "/sub/b.bmp", "c.bmp");
             Link(folder + "/a.bmp", "sub/b.bmp");
         },
         "a.bmp",
         nullptr,
         {"a.bmp -> sub/b.bmp", "sub/", "sub/b.bmp -> c.bmp", "sub/c.bmp = new"}},
        {"a link to nothing: the file it names is made",
         [](const QString& folder) { Link(folder + "/a.bmp", "made.bmp"); },
         "a.bmp",
         nullptr,
         {"a.bmp -> made.bmp", "made.bmp = new"}},
        {"links in a loop",
         [](const QString& folder) {
             Link(folder + "/a.bmp", "b.bmp");
             Link(folder + "/b.bmp", "a.bmp");
         },
         "a.bmp",
         "Too many levels of symbolic links",
         {}},
        {"a read-only file, refused even to the superuser",
         [](const QString& folder) {
             Put(folder + "/ro.bmp", "old");
             ASSERT_TRUE(QFile::setPermissions(folder + "/ro.bmp", QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                                                       QFileDevice::ReadOther));
         },
         "ro.bmp",
         "Permission denied",
         {}},
        {"a link to a read-only file",
         [](const QString& folder) {
             Put(folder + "/ro.bmp", "old");
             ASSERT_TRUE(QFile::setPermissions(folder + "/ro.bmp", QFileDevice::ReadOwner));
             Link(folder + "/a.bmp", "ro.bmp");
         },
         "a.bmp",
         "Permission denied",
         {}},
        {"a folder",
         [](const QString& folder) { test::MakeFolder(folder + "/out.bmp"); },
         "out.bmp",
         "Is a directory",
         {}},
        {"a socket",
         [](const QString& folder) {
             const std::string path = LocalPath(folder + "/out.bmp").native();
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.size(), sizeof address.sun_path);
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(listening);
         },
         "out.bmp",
         "Is a socket",
         {}},
        {"a folder that does not exist", nothing, "no/such.bmp", "No such file or directory", {}},
        {"a file taken for a folder", oldFile, "out.bmp/inside.bmp", "Not a directory", {}},
    });
}

// Creates a device node like the system's /dev/null (1, 3) or /dev/full (1, 7).
bool MakeDevice(const QString& path, unsigned minor) {
    return ::mknod(LocalPath(path).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

TEST(ReplacingFile, ADeviceIsWrittenDirectlyAndNeverReplaced) {
    QTemporaryDir probe;
    ASSERT_TRUE(probe.isValid());
    if (!MakeDevice(probe.filePath("null"), 3))
        GTEST_SKIP() << "device nodes cannot be made here (" << std::strerror(errno) << ")";
    RunOutputCases({
        {"a device that takes everything",
         [](const QString& folder) { MakeDevice(folder + "/out.bmp", 3); },
         "out.bmp",
         nullptr,
         {"out.bmp [character device]"}},
        // A disk that is full, as a device that always is.
        {"a device that is always full",
         [](const QString& folder) { MakeDevice(folder + "/out.bmp", 7); },
         "out.bmp",
         "No space left on device",
         {},
         false},
    });
}

TEST(ReplacingFile, ANamedPipeIsWrittenDirectlyAndAReaderThatGoesAwayIsAFailure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath("out.bmp");
    ASSERT_EQ(::mkfifo(LocalPath(pipe).c_str(), 0644), 0);

    QByteArray received;
    std::thread reader([&] {
        QFile file(pipe);
        if (file.open(QIODevice::ReadOnly))
            received = file.readAll();
    });
    Save(pipe, "new");
    reader.join();
    EXPECT_EQ(received, "new");
    EXPECT_EQ(Listing(dir.path()), QStringList{"out.bmp [pipe]"});

    // The bytes reach the reader as they are written, before the save ends.
    const int early = ::open(LocalPath(pipe).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(early, 0);
    {
        ReplacingFile streamed(LocalPath(pipe));
        streamed.Write("first", 5);
        char got[8] = {};
        EXPECT_EQ(::read(early, got, sizeof got), 5);
        EXPECT_STREQ(got, "first");
        streamed.Commit();
    }
    ::close(early);

    // More than a pipe holds, to a reader that takes one byte and leaves: the
    // save fails instead of the program ending on the signal.
    std::thread leaver([&] {
        const int descriptor = ::open(LocalPath(pipe).c_str(), O_RDONLY);
        char first;
        EXPECT_EQ(::read(descriptor, &first, 1), 1);
        ::close(descriptor);
    });
    const std::string error = ErrorOf([&] { Save(pipe, QByteArray(4 << 20, 'x')); });
    leaver.join();
    EXPECT_EQ(error, (pipe + ": cannot be written (Broken pipe)").toStdString());
    EXPECT_EQ(Listing(dir.path()), QStringList{"out.bmp [pipe]"});
}

TEST(ReplacingFile, AReplacedFileKeepsItsPermissions) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("new.bmp");
    Save(path, "first");
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(path, ownerOnly));
    Save(path, "second, longer");
    EXPECT_EQ(Read(path), "second, longer");
    const QFileDevice::Permissions currentUser = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(path) & ~currentUser, ownerOnly);
    EXPECT_EQ(Listing(dir.path()), QStringList{"new.bmp = second, longer"});
}

// Files past a size limit cannot grow, as on a full disk: writes fail.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        const rlimit limited{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// Runs save in a child process as a user who is not the superuser (the child
// of a superuser becomes "nobody"): "" when it returns, the message of the
// CannotWriteError it throws, or how the child ended otherwise; nothing when
// no such user can be taken on.
std::optional<std::string> ErrorAsOrdinaryUser(const std::function<void()>& save) {
    int channel[2];
    if (::pipe(channel) != 0)
        return std::string("no pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        const std::string error = ErrorOf(save);
        ::_exit(::write(channel[1], error.data(), error.size()) == static_cast<ssize_t>(error.size()) ? 0 : 101);
    }
    ::close(channel[1]);
    std::string error;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return std::string("no child: ") + std::strerror(errno);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 100)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status);
    return error;
}

// A folder that takes no new file, holding out.bmp, which the user that
// ErrorAsOrdinaryUser saves as may write: a save onto it overwrites it in place.
class OverwriteInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        test::MakeFolder(folder_);
        Put(path_, "");
        if (::geteuid() == 0) {
            // The superuser may write in any folder: saves are made as
            // "nobody", who may write the file but not the folder.
            ASSERT_EQ(::chmod(LocalPath(dir_.path()).c_str(), 0755), 0);
            ASSERT_EQ(::chown(LocalPath(path_).c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(LocalPath(folder_).c_str(), 0555), 0);
    }
    void TearDown() override { ::chmod(LocalPath(folder_).c_str(), 0755); }

    static std::string Refusal(const QString& path, const std::string& reason) {
        return (path + ": cannot be written (").toStdString() + reason + ")";
    }

    QTemporaryDir dir_;
    const QString folder_ = dir_.filePath("locked");
    const QString path_ = folder_ + "/out.bmp";
};

TEST_F(OverwriteInPlace, AWritableFileInAFolderClosedToNewFilesIsOverwritten) {
    Put(path_, "the old file, longer than the new one");
    struct stat before {};
    ASSERT_EQ(::stat(LocalPath(path_).c_str(), &before), 0);

    const std::optional<std::string> saved = ErrorAsOrdinaryUser([&] {
        CheckCanWrite(LocalPath(path_));
        Save(path_, "new");
    });
    const QString another = folder_ + "/another.bmp";
    const std::optional<std::string> refused = ErrorAsOrdinaryUser([&] { Save(another, "new"); });
    if (!saved)
        GTEST_SKIP() << "no ordinary user to save as";

    EXPECT_EQ(*saved, "");
    EXPECT_EQ(refused, Refusal(another, "Permission denied"));
    struct stat after {};
    ASSERT_EQ(::stat(LocalPath(path_).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Listing(folder_), QStringList{"out.bmp = new"});
}

// Nothing goes to a file overwritten in place before the whole new file is
// known and its room on the disk reserved, and a write that fails after all
// puts the old file back.
TEST_F(OverwriteInPlace, ASaveThatFailsLeavesTheOldFileAsItWas) {
    QByteArray old;
    while (old.size() < 3000)
        old += "the old file, which the new one must not harm; ";
    std::mt19937 random(7);
    // Every format's file of it is larger than the size limit below.
    const Bitmap noise = test::RandomBitmap(random, 100, 100, PixelFormat::Rgb24);
    struct FailedSave {
        std::string what;
        std::function<void()> save;
        std::string reason;  // "": the save is given up without an error
    };
    std::vector<FailedSave> cases = {{"a save given up after its first bytes",
                                      [&] {
                                          ReplacingFile abandoned(LocalPath(path_));
                                          abandoned.Write("the start of a new file", 23);
                                      },
                                      ""}};
    for (const auto& [format, name] : {std::pair{PictureFormat::Bmp, "BMP"},
                                       {PictureFormat::Png, "PNG"},
                                       {PictureFormat::Jpeg, "JPEG"},
                                       {PictureFormat::Tiff, "TIFF"}}) {
        cases.push_back({std::string("a disk too small for the new file, ") + name,
                         [&, format = format] {
                             const FileSizeLimit full(4096);
                             SavePicture(noise, LocalPath(path_), format);
                         },
                         "File too large"});
        cases.push_back({std::string("a disk that fills up after the first 1000 bytes, ") + name,
                         [&, format = format] {
                             FailWritesForTesting(1000, 1);
                             SavePicture(noise, LocalPath(path_), format);
                         },
                         "No space left on device"});
    }
    for (const FailedSave& c : cases) {
        SCOPED_TRACE(c.what);
        Put(path_, old);
        struct stat before {};
        ASSERT_EQ(::stat(LocalPath(path_).c_str(), &before), 0);
        const std::optional<std::string> error = ErrorAsOrdinaryUser(c.save);
        if (!error)
            GTEST_SKIP() << "no ordinary user to save as";
        EXPECT_EQ(*error, c.reason.empty() ? "" : Refusal(path_, c.reason));
        struct stat after {};
        ASSERT_EQ(::stat(LocalPath(path_).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"out.bmp"});
        const QByteArray now = Read(path_);
        EXPECT_TRUE(now == old) << "the old file now holds " << now.size() << " bytes, from "
                                << now.left(16).toHex().toStdString();
    }

    // A disk that stays full: the old file cannot be put back, and the
    // message says so.
    Put(path_, old);
    EXPECT_EQ(ErrorAsOrdinaryUser([&] {
                  FailWritesForTesting(1000, std::numeric_limits<int>::max());
                  SavePicture(noise, LocalPath(path_), PictureFormat::Bmp);
              }),
              Refusal(path_,
                      "No space left on device, and the old file could not be put back: "
                      "No space left on device"));
}

TEST(ReplacingFile, AFullDiskOrAFolderGoneFailsAndLeavesWhatWasThere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Put(dir.filePath("kept.bmp"), "the good one");
    const QByteArray large(64 * 1024, 'x');
    {
        const FileSizeLimit full(4096);
        for (const char* name : {"kept.bmp", "new.bmp"}) {
            const QString path = dir.filePath(name);
            EXPECT_EQ(ErrorOf([&] { Save(path, large); }),
                      (path + ": cannot be written (File too large)").toStdString());
        }
    }
    EXPECT_EQ(Listing(dir.path()), QStringList{"kept.bmp = the good one"});

    // Checked while the folder was there, saved once it is gone.
    test::MakeFolder(dir.filePath("gone"));
    const QString inGone = dir.filePath("gone/out.bmp");
    EXPECT_EQ(ErrorOf([&] { CheckCanWrite(LocalPath(inGone)); }), "");
    ASSERT_TRUE(QDir(dir.filePath("gone")).removeRecursively());
    EXPECT_EQ(ErrorOf([&] { Save(inGone, "new"); }),
              (inGone + ": cannot be written (No such file or directory)").toStdString());
    EXPECT_EQ(Listing(dir.path()), QStringList{"kept.bmp = the good one"});
}

TEST(ReplacingFile, AnyNameTheFileSystemTakesCanBeSaved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 244 bytes of UTF-8 in 84 characters: the temporary name must be cut by
    // bytes, or it grows past the 255 bytes a name may have.
    const QString longName = QString(80, QChar(0x5199)) + ".bmp";
    ASSERT_EQ(longName.toUtf8().size(), 244);
    Save(dir.filePath(longName), "first");
    Save(dir.filePath(longName), "second");
    EXPECT_EQ(Listing(dir.path()), QStringList{longName + " = second"});
}

TEST(ReplacingFile, AnUncommittedSaveLeavesWhatWasThere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Put(dir.filePath("kept.bmp"), "the good one");
    {
        ReplacingFile abandoned(LocalPath(dir.filePath("kept.bmp")));
        abandoned.Write("half", 4);
    }
    EXPECT_EQ(Listing(dir.path()), QStringList{"kept.bmp = the good one"});
}

// A save cut short where no destructor runs (a signal, a crash) leaves no
// hidden file behind, new file or replacement alike.
TEST(ReplacingFile, ASaveCutShortByASignalLeavesNothingBehind) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        Put(dir.filePath("kept.bmp"), "the good one");
        for (const char* name : {"kept.bmp", "new.bmp"}) {
            const std::string path = LocalPath(dir.filePath(name)).native();
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ReplacingFile file(path);
                file.Write("half", 4);
                ::kill(::getpid(), signal);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status));
        }
        EXPECT_EQ(Listing(dir.path()), QStringList{"kept.bmp = the good one"}) << "signal " << signal;
    }
}

// How a child process ended: "exit N" or "signal N".
std::string Ending(int status) {
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
}

// Runs the save of tests/SaveUntilSignalled.cpp onto path, with what it does
// about the signals first (its second argument), and sends it signal once it
// has written part of the file, after calling midSave; how it ended.
std::string SaveCutShort(const std::string& path, const char* arrangement, int signal,
                         const std::function<void()>& midSave) {
    // One socket both ways, so that the byte sent to a child the signal has
    // ended fails without a SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return std::string("no socket pair: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], STDIN_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::execl(OMBRIX_SAVE_UNTIL_SIGNALLED, OMBRIX_SAVE_UNTIL_SIGNALLED, path.c_str(), arrangement, nullptr);
        ::_exit(127);
    }
    ::close(ends[1]);
    char byte = 0;
    if (::read(ends[0], &byte, 1) == 1) {
        midSave();
        ::kill(child, signal);
        (void)::send(ends[0], &byte, 1, MSG_NOSIGNAL);
    }
    ::close(ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return std::string("no child: ") + std::strerror(errno);
    return Ending(status);
}

// Where the file system keeps no unnamed files, the new file has a hidden name
// from the start: a signal that ends the program removes it, whether the
// program ends by the signal's default action or by a handler of its own; a
// signal the program ignores does not stop the save.
TEST(ReplacingFile, ASignalThatEndsTheProgramRemovesANamedTemporaryFile) {
    const struct {
        const char* arrangement;
        int signal;
        std::string ending;
        bool saved;
    } cases[] = {
        {"as-is", SIGTERM, "signal " + std::to_string(SIGTERM), false},
        {"as-is", SIGINT, "signal " + std::to_string(SIGINT), false},
        {"as-is", SIGHUP, "signal " + std::to_string(SIGHUP), false},
        {"own-handler", SIGTERM, "exit 3", false},
        {"ignored", SIGINT, "exit 0", true},
    };
    for (const auto& c : cases) {
        for (const char* name : {"kept.bmp", "new.bmp"}) {
            SCOPED_TRACE(std::string(c.arrangement) + ", signal " + std::to_string(c.signal) + ", " + name);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            Put(dir.filePath("kept.bmp"), "the good one");
            QStringList midSave;
            EXPECT_EQ(SaveCutShort(LocalPath(dir.filePath(name)).native(), c.arrangement, c.signal,
                                   [&] { midSave = Listing(dir.path()); }),
                      c.ending);
            const QRegularExpression temporary(QStringLiteral("^\\.%1\\.[0-9a-z]+\\.tmp = half$").arg(name));
            EXPECT_EQ(midSave.filter(temporary).size(), 1) << midSave.join(", ").toStdString();
            const QString saved = QString(name) + " = half, then whole";
            const QStringList after = !c.saved                   ? QStringList{"kept.bmp = the good one"}
                                      : saved.startsWith("kept") ? QStringList{saved}
                                                                 : QStringList{"kept.bmp = the good one", saved};
            EXPECT_EQ(Listing(dir.path()), after);
        }
    }
}

// Which start-of-frame marker a JPEG file has: 0xC0 baseline, 0xC2 progressive.
int FrameKind(const QByteArray& jpeg) {
    for (qsizetype i = 2; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (jpeg[i + 1] == '\xC0' || jpeg[i + 1] == '\xC2'))
            return static_cast<unsigned char>(jpeg[i + 1]);
    return 0;
}

TEST(JpegSaving, JpegFilesShowThePictureInEveryFormat) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Four flat quarters, which JPEG keeps within a few levels at top quality.
    const TColor quarters[4] = {MakeColor(200, 30, 40), MakeColor(20, 180, 60), MakeColor(10, 20, 220),
                                MakeColor(240, 240, 240)};
    for (const PixelFormat format : test::kAllFormats) {
        Bitmap bitmap = test::SolidBitmap(32, 32, 0, format);
        if (IsIndexed(format)) {
            bitmap.Reset(format, {quarters[0], quarters[1], quarters[2], quarters[3]});
            bitmap.SetSize(32, 32);
        }
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                bitmap.SetPixel(x, y, quarters[(y / 16) * 2 + x / 16]);
        for (const bool progressive : {false, true}) {
            const QString path = dir.filePath("out.jpg");
            SavePicture(bitmap, LocalPath(path), PictureFormat::Jpeg, JpegOptions{100, progressive});
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(FrameKind(file.readAll()), progressive ? 0xC2 : 0xC0);
            const QImage loaded(path);
            ASSERT_EQ(loaded.size(), QSize(32, 32)) << static_cast<int>(format);
            for (int q = 0; q < 4; ++q) {
                const TColor expected = bitmap.Pixel((q % 2) * 16 + 8, (q / 2) * 16 + 8);
                const QRgb found = loaded.pixel((q % 2) * 16 + 8, (q / 2) * 16 + 8);
                EXPECT_LE(std::abs(qRed(found) - RedOf(expected)) + std::abs(qGreen(found) - GreenOf(expected)) +
                              std::abs(qBlue(found) - BlueOf(expected)),
                          12)
                    << "format " << static_cast<int>(format) << " quarter " << q;
            }
        }
    }
}

TEST(JpegSaving, PicturesJpegCannotHoldAreRefusedAndLeaveNoFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(SavePicture(Bitmap(), LocalPath(dir.filePath("empty.jpg")), PictureFormat::Jpeg, JpegOptions{}),
                 BitmapError);
    // Wider than the JPEG encoder takes: its own error comes back as the reason.
    const QString wide = dir.filePath("wide.jpg");
    try {
        SavePicture(test::SolidBitmap(65501, 1, kWhite), LocalPath(wide), PictureFormat::Jpeg, JpegOptions{});
        ADD_FAILURE() << "no error";
    } catch (const BitmapError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(wide.toStdString() + ": cannot be written (", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("65500"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A name is bytes: whatever they are, the name the program keeps for them
// leads back to them, and the window shows the bytes that are not UTF-8 as
// U+FFFD.
TEST(FileNames, EveryNameComesBackToItsOwnBytes) {
    const struct {
        const char* bytes;
        const char16_t* shown;
    } names[] = {
        {"plain.bmp", u"plain.bmp"},
        {"caf\xC3\xA9.bmp", u"caf\u00E9.bmp"},
        {"\xE5\x86\x99\xF0\x9F\x93\xB7.bmp", u"\u5199\U0001F4F7.bmp"},
        {"a\xFF.bmp", u"a\uFFFD.bmp"},
        {"\xC3\x28.bmp", u"\uFFFD(.bmp"},
        {"\xC0\xAF.bmp", u"\uFFFD\uFFFD.bmp"},
        {"\xED\xB2\x80.bmp", u"\uFFFD\uFFFD\uFFFD.bmp"},
        {"\xF0\x9F\x93.bmp", u"\uFFFD\uFFFD\uFFFD.bmp"},
        {"end\xE5\x86", u"end\uFFFD\uFFFD"},
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.bytes);
        const QString kept = DisplayName(name.bytes);
        EXPECT_EQ(LocalPath(kept).native(), name.bytes);
        EXPECT_EQ(ShownName(kept), QString::fromUtf16(name.shown));
    }
}

// Such a file is listed, opened and written under its own name.
TEST(FileNames, AFileWhoseNameIsNotUtf8IsListedReadAndWritten) {
    test::TemporaryFolder dir;
    const std::filesystem::path folder = LocalPath(dir.path());
    const std::filesystem::path odd = folder / "a\xFF.bmp";
    SavePicture(test::SolidBitmap(2, 2, MakeColor(1, 2, 3)), odd, PictureFormat::Bmp);
    SavePicture(test::SolidBitmap(2, 2, MakeColor(1, 2, 3)), folder / "b.bmp", PictureFormat::Bmp);
    ASSERT_TRUE(std::filesystem::exists(odd));
    const std::vector<std::filesystem::path> listed = ListFolderPictures(folder, AllPictureTypes());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], odd);
    const QString kept = DisplayName(listed[0]);
    EXPECT_EQ(LoadPicture(LocalPath(kept)), test::SolidBitmap(2, 2, MakeColor(1, 2, 3)));
}

}  // namespace
}  // namespace ombrix
