#include "ReplacingFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <random>
#include <system_error>

namespace ombrix {
namespace {

// At most this many bytes of the target's name go into the temporary name, so
// that a name near the file system's limit of 255 bytes still leaves room for
// the temporary name's additions (at most 14 bytes).
constexpr std::size_t kNameKeptInTemporary = 200;
constexpr int kNameAttempts = 100;
// As many links as the system itself follows in one path before it gives up.
constexpr int kMostLinks = 40;

// The first bytes of a name, not cutting a UTF-8 character in two.
std::string NameStart(const std::string& name, std::size_t most) {
    if (name.size() <= most)
        return name;
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

std::string RandomPart() {
    static thread_local std::mt19937 random{std::random_device{}()};
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string part;
    for (std::uint32_t value = random(); value != 0 || part.empty(); value /= 36)
        part += kDigits[value % 36];
    return part;
}

std::string Reason(int error) {
    return std::generic_category().message(error);
}

[[noreturn]] void Refuse(const std::filesystem::path& path, int error) {
    throw CannotWriteError(path, Reason(error));
}

enum class Existing { None, RegularFile, Stream };

// Where a save to a path writes, once its links are followed.
struct Target {
    std::filesystem::path file;
    Existing existing = Existing::None;
    unsigned mode = 0;  // an existing file's permissions
};

// 0 when the existing file at file may be written, else why not.
int WriteDenied(const std::filesystem::path& file, mode_t mode) {
    if ((mode & 0222) == 0)
        return EACCES;
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Refuses what no picture may be written into (path is the name given, for
// the message); returns whether it is written directly rather than replaced.
bool CheckKind(const std::filesystem::path& path, const std::filesystem::path& file, const struct stat& status) {
    if (S_ISDIR(status.st_mode))
        Refuse(path, EISDIR);
    if (S_ISSOCK(status.st_mode))
        throw CannotWriteError(path, "Is a socket");
    // A picture written over a disk would destroy it.
    if (S_ISBLK(status.st_mode))
        throw CannotWriteError(path, "Is a block device");
    if (const int denied = WriteDenied(file, status.st_mode))
        Refuse(path, denied);
    return !S_ISREG(status.st_mode);
}

void CheckFolderTakesNewFile(const std::filesystem::path& path, const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        Refuse(path, errno);
    if (!S_ISDIR(status.st_mode))
        Refuse(path, ENOTDIR);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        Refuse(path, errno);
}

Target FindTarget(const std::filesystem::path& path) {
    // Whatever is not a regular file is written through the name as given:
    // the links of /dev/stdout lead to names such as "pipe:[1234]" that only
    // opening the link itself reaches.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        CheckKind(path, path, status);
        return {path, Existing::Stream, 0};
    }
    // A regular file, or none yet: the link chain leads to the name that the
    // new file is renamed to, in the folder that takes the temporary file.
    std::filesystem::path current = path;
    for (int links = 0;; ++links) {
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT)
                Refuse(path, errno);
            CheckFolderTakesNewFile(path, current);
            return {current, Existing::None, 0};
        }
        if (!S_ISLNK(status.st_mode)) {
            const bool stream = CheckKind(path, current, status);
            return {current, stream ? Existing::Stream : Existing::RegularFile, status.st_mode & 0777u};
        }
        if (links == kMostLinks)
            Refuse(path, ELOOP);
        std::error_code error;
        const std::filesystem::path pointsTo = std::filesystem::read_symlink(current, error);
        if (error)
            throw CannotWriteError(path, error.message());
        current = pointsTo.is_absolute() ? pointsTo : current.parent_path() / pointsTo;
    }
}

int OpenForWriting(const std::filesystem::path& file) {
    // Waits for a reader on a named pipe, as a shell's redirection does.
    int descriptor;
    do
        descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the
// program. Blocked, the signal stays pending and the write fails with EPIPE,
// which is reported like any other failure; the pending signal is then taken
// off unless it was pending before.
class PipeSignalBlocked {
public:
    PipeSignalBlocked() {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
    }
    PipeSignalBlocked(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;
    ~PipeSignalBlocked() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec noWait{};
            sigtimedwait(&pipeSignal_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t pipeSignal_;
    sigset_t previous_;
    bool wasPending_ = false;
};

}  // namespace

void CheckCanWrite(const std::filesystem::path& path) {
    FindTarget(path);
}

ReplacingFile::ReplacingFile(const std::filesystem::path& path) : path_(path) {
    const Target target = FindTarget(path);
    target_ = target.file;
    switch (target.existing) {
    case Existing::Stream:
        way_ = Way::Stream;
        descriptor_ = OpenForWriting(target_);
        if (descriptor_ < 0)
            Fail(errno);
        break;
    case Existing::None:
        way_ = Way::NewFile;
        OpenTemporary(0);
        break;
    case Existing::RegularFile:
        way_ = Way::Replace;
        OpenTemporary(target.mode);
        break;
    }
}

void ReplacingFile::OpenTemporary(unsigned existingMode) {
    std::error_code error;
    folder_ = std::filesystem::absolute(target_, error).parent_path();
    descriptor_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = descriptor_ >= 0;
    // File systems that keep no unnamed files say so in several ways; a folder
    // closed to new files refuses both kinds alike.
    if (!unnamed_ && errno != EACCES && errno != EPERM)
        OpenNamedTemporary();
    if (descriptor_ < 0) {
        const int openError = errno;
        // A folder closed to new files does not stop a save onto a file the
        // user may write.
        if (way_ == Way::Replace && (openError == EACCES || openError == EPERM)) {
            descriptor_ = OpenForWriting(target_);
            if (descriptor_ < 0)
                Fail(errno);
            way_ = Way::Overwrite;
            return;
        }
        Fail(openError);
    }
    // The new file takes the old one's permissions; if that is not allowed, it
    // keeps the ones every new file gets.
    if (way_ == Way::Replace)
        (void)::fchmod(descriptor_, existingMode);
}

// A new file under a hidden name of its own beside the target; on failure,
// none, with errno saying why.
void ReplacingFile::OpenNamedTemporary() {
    const std::string kept = NameStart(target_.filename().native(), kNameKeptInTemporary);
    for (int attempt = 1; descriptor_ < 0; ++attempt) {
        temporary_ = folder_ / ("." + kept + "." + RandomPart() + ".tmp");
        descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ >= 0 || (errno == EEXIST && attempt < kNameAttempts))
            continue;
        const int openError = errno;
        temporary_.clear();
        errno = openError;
        return;
    }
}

// Gives the complete unnamed file a hidden name beside the target, which the
// rename then moves onto the target's.
void ReplacingFile::NameTemporary() {
    const std::string kept = NameStart(target_.filename().native(), kNameKeptInTemporary);
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    for (int attempt = 1;; ++attempt) {
        const std::filesystem::path name = folder_ / ("." + kept + "." + RandomPart() + ".tmp");
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = name;
            return;
        }
        if (errno != EEXIST || attempt == kNameAttempts)
            Fail(errno);
    }
}

ReplacingFile::~ReplacingFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void ReplacingFile::Write(const void* data, std::size_t size) {
    std::optional<PipeSignalBlocked> pipeSignalBlocked;
    if (way_ == Way::Stream)
        pipeSignalBlocked.emplace();
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        written_ += static_cast<std::size_t>(written);
    }
}

void ReplacingFile::Commit() {
    // An overwritten file was opened as it was, so that a save that fails
    // before its first byte leaves it whole; what the new one does not cover
    // goes now.
    if (way_ == Way::Overwrite && ::ftruncate(descriptor_, static_cast<off_t>(written_)) != 0)
        Fail(errno);
    if ((way_ == Way::Replace || way_ == Way::Overwrite) && ::fdatasync(descriptor_) != 0)
        Fail(errno);
    if (unnamed_)
        NameTemporary();
    const int closed = ::close(descriptor_);
    descriptor_ = -1;
    if (closed != 0)
        Fail(errno);
    if (temporary_.empty())
        return;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        Fail(errno);
    temporary_.clear();
}

void ReplacingFile::Fail(int error) const {
    throw CannotWriteError(path_, Reason(error));
}

}  // namespace ombrix
