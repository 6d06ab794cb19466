#include "BmpFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix {
namespace {

// Enough for the headers and colour table of nearly every file.
constexpr std::size_t kProbeBytes = 64 * 1024;

// Loading reads a file's pixel rows in pieces of about this size.
constexpr std::size_t kReadPieceBytes = 256 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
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

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& reason) {
    throw BitmapError(path.string() + ": " + reason);
}

// A short or failed read is never filled in: a picture averaged from bytes the
// file did not give would be a wrong result that looks right.
void ReadFully(int fd, const std::filesystem::path& path, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(path, std::string("cannot read file (") + std::strerror(errno) + ')');
        if (n == 0)
            Fail(path, "the file ended early: it was cut short after it was checked");
        done += static_cast<std::size_t>(n);
    }
}

// For data that can only be decoded as a whole (RLE).
Bitmap LoadWholeFile(int fd, const std::filesystem::path& path, std::uint64_t fileSize) {
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(fileSize));
    } catch (const std::bad_alloc&) {
        Fail(path, "not enough memory to read the file");
    }
    ReadFully(fd, path, 0, data.data(), data.size());
    return DecodeBmp(data.data(), data.size(), path.string());
}

// Opens path for reading and checks that it is a regular file; its size goes to fileSize.
FileDescriptor OpenRegularFile(const std::filesystem::path& path, std::uint64_t& fileSize) {
    // Not blocking: opening a named pipe would otherwise wait for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        Fail(path, "cannot open file");
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        Fail(path, "not a file");
    fileSize = static_cast<std::uint64_t>(status.st_size);
    return fd;
}

}  // namespace

std::unique_ptr<StreamedBmp> StreamedBmp::Open(const std::filesystem::path& path) {
    std::uint64_t fileSize = 0;
    FileDescriptor fd = OpenRegularFile(path, fileSize);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kProbeBytes)));
    ReadFully(fd.Get(), path, 0, head.data(), head.size());
    const std::uint64_t headBytes = BmpLayout::HeadBytes(head.data(), head.size(), fileSize);
    if (headBytes > head.size()) {
        const std::size_t probed = head.size();
        head.resize(static_cast<std::size_t>(headBytes));
        ReadFully(fd.Get(), path, probed, head.data() + probed, head.size() - probed);
    }
    BmpLayout layout = BmpLayout::Read(head.data(), head.size(), fileSize, path.string());
    if (layout.IsRle())
        return nullptr;
    return std::unique_ptr<StreamedBmp>(new StreamedBmp(fd.Release(), path, std::move(layout)));
}

StreamedBmp::~StreamedBmp() {
    ::close(fd_);
}

void StreamedBmp::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const {
    ReadFully(fd_, path_, offset, into, size);
}

Bitmap LoadBmpFile(const std::filesystem::path& path) {
    const std::unique_ptr<StreamedBmp> file = StreamedBmp::Open(path);
    if (!file) {
        std::uint64_t fileSize = 0;
        const FileDescriptor fd = OpenRegularFile(path, fileSize);
        return LoadWholeFile(fd.Get(), path, fileSize);
    }
    // Read straight into the new bitmap's rows, a piece of the file at a time.
    const BmpLayout& layout = file->Layout();
    Bitmap loaded;
    loaded.Reset(layout.Format(), layout.ColorTable());
    try {
        loaded.Allocate(layout.Width(), layout.Height());
    } catch (const BitmapError& error) {
        Fail(path, error.what());
    }
    const int rowsPerPiece = std::max<int>(1, static_cast<int>(kReadPieceBytes / layout.FileRowBytes()));
    std::vector<std::uint8_t> piece;
    for (int top = 0; top < loaded.Height(); top += rowsPerPiece) {
        const int bottom = std::min(loaded.Height(), top + rowsPerPiece);
        const BmpLayout::Span span = layout.RowsSpan(top, bottom - 1);
        piece.resize(span.size);
        file->ReadAt(span.offset, piece.data(), piece.size());
        for (int y = top; y < bottom; ++y)
            layout.DecodeRow(piece.data() + (layout.FileRowOffset(y) - span.offset), loaded.ScanLine(y));
    }
    return loaded;
}

}  // namespace ombrix
