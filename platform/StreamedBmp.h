#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "BmpCodec.h"

namespace ombrix {

// A BMP file opened and checked by its headers, whose pixel rows are read only
// when they are needed. The file stays open, so the rows read later are those
// of the file that was checked, even if its name is reused meanwhile.
class StreamedBmp {
public:
    // Opens path and reads its headers. Throws BitmapError where loading the file
    // would fail, and for anything but a regular file (a named pipe, a device).
    // Returns nullptr for a file whose pixels cannot be read row by row (RLE
    // data): load that one whole.
    static std::unique_ptr<StreamedBmp> Open(const std::string& path);

    StreamedBmp(const StreamedBmp&) = delete;
    StreamedBmp& operator=(const StreamedBmp&) = delete;
    ~StreamedBmp();

    const BmpLayout& Layout() const { return layout_; }
    // Reads size bytes at offset; bytes past the end of the file read as 0.
    void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const;

private:
    StreamedBmp(int fd, BmpLayout layout) : fd_(fd), layout_(std::move(layout)) {}

    int fd_;
    BmpLayout layout_;
};

}  // namespace ombrix
