/*
 * Creates an unnamed file in the temporary folder, appends byte blocks to it and reads them back
 * by offset. Append writes with pwrite at the running size_ and ReadAt uses pread, so neither
 * depends on the descriptor's file position. Every failure throws StorageError with errno's text.
 */
#include "ScratchFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BitmapError.h"

namespace ombrix {
namespace {

// Reads errno, so it must run before any other call can change it.
[[noreturn]] void Fail(const std::string& what) {
    throw StorageError("scratch file: " + what + " (" + std::strerror(errno) + ")");
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

}  // namespace

ScratchFile::ScratchFile() {
    const std::string folder = TemporaryFolder();
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/ombrix-scratch-XXXXXX";
    // mkostemp replaces the XXXXXX inside name in place, so name must be a writable copy.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0)
        Fail("cannot create a file in " + folder);
    ::unlink(name.c_str());
}

ScratchFile::~ScratchFile() {
    ::close(fd_);
}

std::uint64_t ScratchFile::Append(const void* data, std::size_t size) {
    // After appending 10 and then 6 bytes, the next Append returns offset 16.
    const std::uint64_t offset = size_;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write sets no errno, so ENOSPC gives the message a reason.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            Fail("cannot write");
        done += static_cast<std::size_t>(n);
    }
    // size_ grows only once every byte is written, so a failed Append leaves the next offset
    // unchanged.
    size_ += size;
    return offset;
}

void ScratchFile::ReadAt(std::uint64_t offset, void* into, std::size_t size) const {
    auto* bytes = static_cast<std::uint8_t*>(into);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte read means the range runs past the end of the file, and errno is set to EIO
        // to give the message a reason.
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            Fail("cannot read");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace ombrix
