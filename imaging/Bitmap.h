#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BitmapError.h"
#include "Color.h"
#include "LargeAllocator.h"
#include "PixelFormat.h"

namespace ombrix {

// An in-memory image in one of the pixel formats, with value semantics:
// copies are deep and independent.
class Bitmap {
public:
    Bitmap();  // empty (0 x 0), 24 bits per pixel

    int Width() const { return width_; }
    int Height() const { return height_; }
    PixelFormat Format() const { return format_; }
    // The colour table of an indexed format (1 to 2^bpp entries); empty otherwise.
    const std::vector<TColor>& ColorTable() const { return colorTable_; }

    // Changes the size, keeping the pixels that remain inside it; the area that
    // grows is white, or the table's nearest colour to white. A negative side
    // counts as 0. Throws BitmapError for a size beyond kMaxSide or kMaxPixels,
    // or when the memory cannot be had.
    void SetSize(int width, int height);

    // Gives the bitmap this size with every stored byte zero (index 0, or black),
    // keeping nothing: for a picture that is about to be written whole, it costs
    // no pass over the memory. Throws BitmapError like SetSize.
    void Allocate(int width, int height);

    // Empties the bitmap and gives it a new format (and colour table, for an
    // indexed format; entries beyond 2^bpp are dropped, an empty table becomes
    // black and white). The size becomes 0 x 0.
    void Reset(PixelFormat format, std::vector<TColor> colorTable = {});
    // As Reset then Allocate, but a bitmap that has this format and size
    // already, in a format of whole bytes a pixel, keeps its storage and its
    // pixels, for a caller that writes every pixel over: a picture decoded into
    // a bitmap of the last one's size takes no new memory, which the system
    // would have to clear first. (Pixels of fewer bits are written by setting
    // bits in zeroed bytes.)
    void Recycle(PixelFormat format, std::vector<TColor> colorTable, int width, int height);

    // Black outside the bitmap.
    TColor Pixel(int x, int y) const;
    // Stores the nearest colour the format and table can hold; does nothing
    // outside the bitmap.
    void SetPixel(int x, int y, TColor color);

    // Row y (0 = top) in the layout of Format(). The bits after a row's last
    // pixel are zero, and whoever writes through ScanLine() keeps them so, for
    // operator== compares them.
    std::uint8_t* ScanLine(int y) { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }
    const std::uint8_t* ScanLine(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }
    std::size_t Stride() const { return stride_; }

    // The colours of row y (0 <= y < Height()), as Pixel() reads them, into out[0 .. Width()-1].
    void ReadRow(int y, TColor* out) const;
    // Writes row y from in[0 .. Width()-1], as SetPixel() stores them.
    void WriteRow(int y, const TColor* in);

    bool operator==(const Bitmap& other) const = default;

private:
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::Rgb24;
    std::vector<TColor> colorTable_;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> pixels_;
};

// Replaces each colour by the one a bitmap of that format and table would hold
// after SetPixel() of it: what Pixel() would then read.
void HeldColors(PixelFormat format, const std::vector<TColor>& table, TColor* colors, std::size_t count);

}  // namespace ombrix
