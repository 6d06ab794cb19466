#include "ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace ombrix {
namespace {

// At most this many bytes of the target's name go into the temporary name, so
// that a name near the file system's limit of 255 bytes still leaves room for
// the temporary name's additions (at most 14 bytes).
constexpr std::size_t kNameKeptInTemporary = 200;
constexpr int kNameAttempts = 100;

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

}  // namespace

ReplacingFile::ReplacingFile(const std::filesystem::path& path) : path_(path), target_(path) {
    std::error_code error;
    if (std::filesystem::is_symlink(path, error)) {
        const std::filesystem::path pointsTo = std::filesystem::read_symlink(path, error);
        if (!error)
            target_ = pointsTo.is_absolute() ? pointsTo : path.parent_path() / pointsTo;
    }
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            Fail(EISDIR);
        replaces_ = true;
    }
    const std::filesystem::path folder = std::filesystem::absolute(target_, error).parent_path();
    const std::string kept = NameStart(target_.filename().native(), kNameKeptInTemporary);
    for (int attempt = 1; descriptor_ < 0; ++attempt) {
        temporary_ = folder / ("." + kept + "." + RandomPart() + ".tmp");
        descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ < 0 && (errno != EEXIST || attempt == kNameAttempts)) {
            const int openError = errno;
            temporary_.clear();
            Fail(openError);
        }
    }
    // The new file takes the old one's permissions; if that is not allowed, it
    // keeps the ones every new file gets.
    if (replaces_)
        (void)::fchmod(descriptor_, existing.st_mode & 0777);
}

ReplacingFile::~ReplacingFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void ReplacingFile::Write(const void* data, std::size_t size) {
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
    }
}

void ReplacingFile::Commit() {
    if (replaces_ && ::fdatasync(descriptor_) != 0)
        Fail(errno);
    const int closed = ::close(descriptor_);
    descriptor_ = -1;
    if (closed != 0)
        Fail(errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        Fail(errno);
    temporary_.clear();
}

void ReplacingFile::Fail(int error) const {
    throw CannotWriteError(path_, std::generic_category().message(error));
}

}  // namespace ombrix
