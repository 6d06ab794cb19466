#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "ByteSink.h"

namespace ombrix {

class BmpChannel;

// How the pixels of a BMP file are stored, read from its headers and colour
// table alone, so that its rows can be read from the file as they are needed.
class BmpLayout {
public:
    // How many bytes from the start of the file Read needs (or all of a shorter
    // file): the largest headers and colour table there are, never the gap a
    // file may leave before its pixel data.
    static constexpr std::size_t kHeadBytes = 2048;

    // Reads the headers from head (the first kHeadBytes of the file) and checks that
    // a file of fileSize bytes holds every pixel row. Throws BitmapError exactly
    // where DecodeBmp would for a header, a table or a size it refuses.
    static BmpLayout Read(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                          const std::string& name);

    int Width() const { return width_; }
    int Height() const { return height_; }
    PixelFormat Format() const { return format_; }
    const std::vector<TColor>& ColorTable() const { return colorTable_; }

    // RLE data can only be decoded as a whole, with DecodeBmp.
    bool IsRle() const { return rle_; }
    std::uint64_t PixelOffset() const { return pixelOffset_; }

    // For uncompressed data: where image row y (0 = top) starts in the file, and
    // how many bytes of it DecodeRow reads.
    std::uint64_t FileRowOffset(int y) const {
        const auto stored = static_cast<std::uint64_t>(topDown_ ? y : height_ - 1 - y);
        return pixelOffset_ + stored * fileStride_;
    }
    std::size_t FileRowBytes() const { return fileRowBytes_; }

    // The bytes of the file that hold image rows first to last (in either
    // order), whichever way up the rows are stored: one read brings them all.
    struct Span {
        std::uint64_t offset;
        std::size_t size;
    };
    Span RowsSpan(int first, int last) const {
        const std::uint64_t a = FileRowOffset(first);
        const std::uint64_t b = FileRowOffset(last);
        const std::uint64_t low = a < b ? a : b;
        const std::uint64_t high = a < b ? b : a;
        return {low, static_cast<std::size_t>(high - low) + fileRowBytes_};
    }

    // 3 or 4 when every stored pixel is that many bytes whose first three are its
    // blue, green and red; 0 otherwise.
    int StoredBgrPixelBytes() const;

    // Turns one stored row into the row of a bitmap of Format() (as ScanLine lays it out).
    void DecodeRow(const std::uint8_t* fileRow, std::uint8_t* bitmapRow) const;

    // An empty bitmap of this size, format and colour table, for the rows to go into.
    Bitmap NewBitmap() const;

private:
    friend class BmpReader;
    enum class RowConversion { Copy, Widen2To4, Clear555, Clear32, Masks16, Masks32 };

    std::string name_;
    int width_ = 0;
    int height_ = 0;
    bool topDown_ = false;
    PixelFormat format_ = PixelFormat::Rgb24;
    std::vector<TColor> colorTable_;
    bool rle_ = false;
    std::uint64_t pixelOffset_ = 0;
    std::uint64_t fileStride_ = 0;
    std::size_t fileRowBytes_ = 0;
    unsigned unusedBits_ = 0;
    RowConversion conversion_ = RowConversion::Copy;
    std::shared_ptr<const BmpChannel> red_;
    std::shared_ptr<const BmpChannel> green_;
    std::shared_ptr<const BmpChannel> blue_;
};

// Decodes a BMP file image. Throws BitmapError, whose message names `name`
// and the reason, for anything it does not read.
Bitmap DecodeBmp(const std::uint8_t* data, std::size_t size, const std::string& name);

// Writes the BMP file image of a bitmap (as EncodeBmp gives it) to sink, in
// pieces. A bitmap of 16 bits a channel is written as 24 bits.
void WriteBmp(const Bitmap& bitmap, const ByteSink& sink);

// The BMP file image of a bitmap in its own format and colour table:
// uncompressed, bottom-up, 40-byte info header (bit-field masks for 5-6-5).
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

}  // namespace ombrix
