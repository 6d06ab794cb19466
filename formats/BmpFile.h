#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "Bitmap.h"
#include "BmpCodec.h"
#include "PictureHeader.h"
#include "ReadOnlyFile.h"

namespace ombrix {

class PictureSource;

// Reads a BMP file whole. Throws BitmapError naming the file and the reason.
Bitmap LoadBmpFile(const std::filesystem::path& path);
// The same for a file already open.
Bitmap LoadBmpFile(const ReadOnlyFile& file);

// Decodes the BMP file image or file of source, as the program's other readers
// decode theirs (a file of no format it reads is refused as "not a BMP
// file"). A BMP file is never what a request with a checked header asks for:
// that picture was found to be of another format when it was checked.
Bitmap DecodeBmpPicture(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// A BMP file opened and checked by its headers, whose pixel rows are read only
// when they are needed. The file stays open, so the rows read later are those
// of the file that was checked, even if its name is reused meanwhile.
class StreamedBmp {
public:
    // Opens path and reads its headers. Throws BitmapError where loading the file
    // would fail, and for anything but a regular file (a named pipe, a device).
    // Returns nullptr for a file whose pixels cannot be read row by row (RLE
    // data): load that one whole.
    static std::unique_ptr<StreamedBmp> Open(const std::filesystem::path& path);
    // The same for a file already open.
    static std::unique_ptr<StreamedBmp> Open(ReadOnlyFile file);

    StreamedBmp(const StreamedBmp&) = delete;
    StreamedBmp& operator=(const StreamedBmp&) = delete;

    const BmpLayout& Layout() const { return layout_; }
    // Every row, as LoadBmpFile reads them. Throws BitmapError naming the file.
    Bitmap Load() const;
    // The same in parts: a bitmap of the file's size, format and colour
    // table, then its rows top ... bottom - 1, read into it. Threads may load
    // different rows of one bitmap at once.
    Bitmap Allocate() const;
    void LoadRows(Bitmap& loaded, int top, int bottom) const;
    // Reads size bytes at offset. Throws BitmapError naming the file when they
    // cannot all be read: the file was cut short after it was checked, or the
    // system reports an error.
    void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const;

private:
    StreamedBmp(ReadOnlyFile file, BmpLayout layout) : file_(std::move(file)), layout_(std::move(layout)) {}

    ReadOnlyFile file_;
    BmpLayout layout_;
};

}  // namespace ombrix
