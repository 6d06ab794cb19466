/*
 * Opens a BMP file, checks its headers once, and keeps the file open so that pixel rows can be
 * read later at given offsets. Open reads a probe of the first bytes and asks BmpLayout::HeadBytes
 * how many bytes the headers need. When they need more, it reads the rest, and BmpLayout::Read
 * then parses and checks them. FileDescriptor owns the descriptor until Open hands it to the
 * finished object, so every throw or early return in Open closes it. Reads go through ReadFully,
 * which uses absolute offsets and fills with zeros whatever the file no longer holds.
 */
#include "StreamedBmp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {
namespace {

// Enough for the headers and colour table of nearly every file.
constexpr std::size_t kProbeBytes = 64 * 1024;

// Owns a descriptor during Open: it closes the descriptor on any exit unless Release has handed it
// on.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void ReadFully(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // pread takes its own offset and leaves the file position alone, so reads at different
        // offsets never depend on each other's order.
        const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file (0) or a real error ends the loop; the zero fill below covers the rest.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // A file cut short since its headers were read gives what it still has.
    std::memset(into + done, 0, size - done);
}

}  // namespace

std::unique_ptr<StreamedBmp> StreamedBmp::Open(const std::string& path) {
    // Not blocking: opening a named pipe would otherwise wait for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        throw BitmapError(path + ": cannot open file");
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw BitmapError(path + ": not a file");
    // The size is taken once. Growth of the file after this point is not seen, and shrinking shows
    // up as zero bytes.
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);

    // A 10 KB file is probed whole (10240 bytes); a 1 MB file gives 65536 bytes.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kProbeBytes)));
    ReadFully(fd.Get(), 0, head.data(), head.size());
    const std::uint64_t headBytes = BmpLayout::HeadBytes(head.data(), head.size(), fileSize);
    // Only headers larger than the probe, such as a long colour table, cost a second read, which
    // starts where the probe stopped.
    if (headBytes > head.size()) {
        const std::size_t probed = head.size();
        head.resize(static_cast<std::size_t>(headBytes));
        ReadFully(fd.Get(), probed, head.data() + probed, head.size() - probed);
    }
    BmpLayout layout = BmpLayout::Read(head.data(), head.size(), fileSize, path);
    // The descriptor closes here with fd, and the caller loads the file whole instead.
    if (layout.IsRle())
        return nullptr;
    // The constructor is private, so the object is built with new; Release passes ownership of the
    // descriptor to it.
    return std::unique_ptr<StreamedBmp>(new StreamedBmp(fd.Release(), std::move(layout)));
}

StreamedBmp::~StreamedBmp() {
    ::close(fd_);
}

void StreamedBmp::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const {
    ReadFully(fd_, offset, into, size);
}

}  // namespace ombrix
