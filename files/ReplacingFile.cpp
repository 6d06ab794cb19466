#include "ReplacingFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>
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
// The pieces a file overwritten in place is held in until it is written.
constexpr std::size_t kHeldPiece = std::size_t{1} << 20;

std::atomic<bool> unnamedFilesRefused{false};
// What the tests let writes take before they fail, and how many fail then.
std::atomic<std::size_t> bytesBeforeFailures{0};
std::atomic<int> failuresLeft{0};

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

// Writes all size bytes at offset (where the file stands, for -1); returns 0,
// or why not.
int WriteAll(int descriptor, const void* data, std::size_t size, off_t offset = -1) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        std::size_t most = size;
        if (failuresLeft > 0) {
            if (bytesBeforeFailures == 0) {
                --failuresLeft;
                return ENOSPC;
            }
            most = std::min<std::size_t>(most, bytesBeforeFailures);
        }
        const ssize_t written =
            offset < 0 ? ::write(descriptor, bytes, most) : ::pwrite(descriptor, bytes, most, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (failuresLeft > 0)
            bytesBeforeFailures -= static_cast<std::size_t>(written);
        bytes += written;
        size -= static_cast<std::size_t>(written);
        if (offset >= 0)
            offset += written;
    }
    return 0;
}

// A file about to be overwritten in place, as it was.
struct OldFile {
    off_t size = 0;
    std::vector<std::uint8_t> bytes;  // empty when it may not be read
};

// Copies the file, to be put back if overwriting it fails; returns 0, or why not.
int CopyOldFile(int descriptor, bool readable, OldFile& old) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return errno;
    old.size = status.st_size;
    if (!readable)
        return 0;
    try {
        old.bytes.resize(static_cast<std::size_t>(status.st_size));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    for (std::size_t done = 0; done < old.bytes.size();) {
        const ssize_t read =
            ::pread(descriptor, old.bytes.data() + done, old.bytes.size() - done, static_cast<off_t>(done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return errno;
        if (read == 0)  // shortened meanwhile by another program
            old.bytes.resize(done);
        done += static_cast<std::size_t>(read);
    }
    old.size = static_cast<off_t>(old.bytes.size());
    return 0;
}

// Writes the held file image of size bytes over the file, its room on the
// disk reserved first; returns 0, or why not. touched says whether any byte
// may have gone to the file.
int WriteInPlace(int descriptor, const std::vector<std::vector<std::uint8_t>>& held, std::size_t size, bool& touched) {
    if (size > 0) {
        int error;
        do
            error = ::posix_fallocate(descriptor, 0, static_cast<off_t>(size));
        while (error == EINTR);
        if (error != 0)
            return error;
    }
    touched = true;
    off_t offset = 0;
    for (const std::vector<std::uint8_t>& piece : held) {
        if (const int error = WriteAll(descriptor, piece.data(), piece.size(), offset))
            return error;
        offset += static_cast<off_t>(piece.size());
    }
    if (::ftruncate(descriptor, static_cast<off_t>(size)) != 0)
        return errno;
    return ::fdatasync(descriptor) == 0 ? 0 : errno;
}

// Puts the old file back after overwriting it failed; returns 0, or why not.
int PutBack(int descriptor, const OldFile& old, bool touched) {
    if (touched) {
        if (old.bytes.size() != static_cast<std::size_t>(old.size))
            return EACCES;  // never read, so never copied
        if (const int error = WriteAll(descriptor, old.bytes.data(), old.bytes.size(), 0))
            return error;
    }
    // The reservation may have made the file longer, and the new one did.
    if (::ftruncate(descriptor, old.size) != 0)
        return errno;
    return !touched || ::fdatasync(descriptor) == 0 ? 0 : errno;
}

}  // namespace

void RefuseUnnamedFilesForTesting(bool refuse) {
    unnamedFilesRefused = refuse;
}

void FailWritesForTesting(std::size_t after, int failures) {
    bytesBeforeFailures = after;
    failuresLeft = failures;
}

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
    if (unnamedFilesRefused) {
        descriptor_ = -1;
        errno = EOPNOTSUPP;
    } else {
        descriptor_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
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
            way_ = Way::Overwrite;
            descriptor_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
            readable_ = descriptor_ >= 0;
            if (!readable_ && errno == EACCES)
                descriptor_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (descriptor_ < 0)
                Fail(errno);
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
        temporaryRemovedOnSignal_.Make(temporary_, [this] {
            descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return descriptor_ >= 0;
        });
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
        if (temporaryRemovedOnSignal_.Make(name, [&] {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            })) {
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
    temporaryRemovedOnSignal_.Forget();
}

void ReplacingFile::Write(const void* data, std::size_t size) {
    if (way_ == Way::Overwrite)
        return Hold(static_cast<const std::uint8_t*>(data), size);
    std::optional<PipeSignalBlocked> pipeSignalBlocked;
    if (way_ == Way::Stream)
        pipeSignalBlocked.emplace();
    if (const int error = WriteAll(descriptor_, data, size))
        Fail(error);
}

void ReplacingFile::Hold(const std::uint8_t* bytes, std::size_t size) {
    try {
        while (size > 0) {
            if (held_.empty() || held_.back().size() == held_.back().capacity()) {
                held_.emplace_back();
                held_.back().reserve(kHeldPiece);
            }
            std::vector<std::uint8_t>& piece = held_.back();
            const std::size_t taken = std::min(size, piece.capacity() - piece.size());
            piece.insert(piece.end(), bytes, bytes + taken);
            bytes += taken;
            size -= taken;
            heldSize_ += taken;
        }
    } catch (const std::bad_alloc&) {
        Fail(ENOMEM);
    }
}

void ReplacingFile::Commit() {
    if (way_ == Way::Overwrite)
        OverwriteInPlace();
    if (way_ == Way::Replace && ::fdatasync(descriptor_) != 0)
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
    temporaryRemovedOnSignal_.Forget();
}

void ReplacingFile::OverwriteInPlace() {
    OldFile old;
    if (const int error = CopyOldFile(descriptor_, readable_, old))
        Fail(error);
    bool touched = false;
    const int error = WriteInPlace(descriptor_, held_, heldSize_, touched);
    if (error == 0)
        return;
    if (const int putBackError = PutBack(descriptor_, old, touched))
        throw CannotWriteError(path_,
                               Reason(error) + ", and the old file could not be put back: " + Reason(putBackError));
    Fail(error);
}

void ReplacingFile::Fail(int error) const {
    throw CannotWriteError(path_, Reason(error));
}

}  // namespace ombrix
