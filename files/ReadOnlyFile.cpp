/*
 * Opens a regular file once and reads it with pread at given offsets, so reads share no file
 * position, and the size is fixed when the file is opened. ReadAt and ReadAll build on ReadUpTo,
 * and every failure goes through Fail, which throws BitmapError with the path in front.
 */
#include "ReadOnlyFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BitmapError.h"

namespace ombrix {

ReadOnlyFile::ReadOnlyFile(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The system's own words say which of the usual reasons it is: no such
    // file, no permission, too many open files.
    if (fd_ < 0)
        Fail(std::string("cannot open file (") + std::strerror(errno) + ')');
    struct stat status {};
    // Checking the open descriptor rather than the path tests the very file that was opened; if
    // fstat fails, the zeroed status makes the message "not a file".
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd_);
        // A throwing constructor runs no destructor, so the descriptor is closed here.
        fd_ = -1;
        Fail(S_ISDIR(status.st_mode) ? "not a file (a folder)" : "not a file");
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void ReadOnlyFile::Fail(const std::string& reason) const {
    throw BitmapError(path_.string() + ": " + reason);
}

std::size_t ReadOnlyFile::ReadUpTo(std::uint64_t offset, std::uint8_t* into, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(std::string("cannot read file (") + std::strerror(errno) + ')');
        // A zero-byte read means the file ends here, so fewer than size bytes are returned.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void ReadOnlyFile::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const {
    if (ReadUpTo(offset, into, size) != size)
        Fail("the file ended early: it was cut short after it was checked");
}

std::vector<std::uint8_t> ReadOnlyFile::ReadAll() const {
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(size_));
    } catch (const std::bad_alloc&) {
        Fail("not enough memory to read the file");
    }
    // If the file has shrunk since it was opened, ReadAt throws rather than returning a short
    // vector.
    ReadAt(0, data.data(), data.size());
    return data;
}

}  // namespace ombrix
