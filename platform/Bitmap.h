#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LargeAllocator.h"

namespace ombrix {

// A colour value: red in bits 0-7, green in bits 8-15, blue in bits 16-23 (0x00BBGGRR).
using TColor = std::uint32_t;

constexpr std::uint8_t RedOf(TColor c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t GreenOf(TColor c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t BlueOf(TColor c) { return static_cast<std::uint8_t>(c >> 16); }
constexpr TColor MakeColor(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

constexpr TColor kWhite = 0x00FFFFFF;

// The largest image the program takes on: each side at most kMaxSide pixels and
// at most kMaxPixels pixels in all, so that even at 32 bits per pixel an image
// stays within 1 GiB.
constexpr int kMaxSide = 65535;
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// How a bitmap stores its pixels. Rows are laid out as in a BMP file: each pixel
// occupies BitsPerPixel() bits, sub-byte pixels are packed most significant bit
// first, multi-byte pixels are little-endian, and every row is padded to a
// multiple of four bytes.
enum class PixelFormat {
    Indexed1,  // index into the colour table
    Indexed4,
    Indexed8,
    Rgb555,    // 16 bits: x RRRRR GGGGG BBBBB
    Rgb565,    // 16 bits: RRRRR GGGGGG BBBBB
    Rgb24,     // bytes B, G, R
    Rgb32,     // bytes B, G, R, unused (read as ignored, written as 0)
};

int BitsPerPixel(PixelFormat format);
bool IsIndexed(PixelFormat format);
// 3 or 4 for the formats whose stored bytes 0, 1, 2 of each pixel are its blue,
// green and red (they hold every colour as it is); 0 for the others.
int BgrPixelBytes(PixelFormat format);

// A failure to read, write or allocate a bitmap. The message names the file
// (where there is one) and the reason.
class BitmapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive
    int bottom = 0;  // exclusive
};

// An in-memory image in one of the pixel formats above, with value semantics:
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

    // Draws src scaled onto dest (clipped to this bitmap) by dropping or
    // repeating whole pixels: target column x takes source column
    // floor((2*x + 1) * srcWidth / (2 * destWidth)), rows likewise. The colours
    // are converted to this bitmap's format as SetPixel() would store them.
    void StretchDraw(const Rect& dest, const Bitmap& src);

    // Reads a BMP file, replacing the contents only on success.
    void LoadFromFile(const std::string& path);
    // Decodes BMP data already in memory; name is used in error messages.
    void LoadFromMemory(const std::uint8_t* data, std::size_t size, const std::string& name);
    // The BMP file image of this bitmap: its own format and table, uncompressed, bottom-up.
    std::vector<std::uint8_t> EncodeBmp() const;
    // Writes EncodeBmp() to path (atomically: an existing file is replaced only
    // once the new one is complete).
    void SaveToFile(const std::string& path) const;

    bool operator==(const Bitmap& other) const = default;

private:
    void LoadWholeFile(const std::string& path);

    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::Rgb24;
    std::vector<TColor> colorTable_;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> pixels_;
};

// The source index that target index `target` of a stretch to destSize takes
// from sourceSize: floor((2 * target + 1) * sourceSize / (2 * destSize)), the
// pixel under the target pixel's centre.
inline int CentreSample(std::int64_t target, std::int64_t destSize, int sourceSize) {
    return static_cast<int>((2 * target + 1) * sourceSize / (2 * destSize));
}

// Replaces each colour by the one a bitmap of that format and table would hold
// after SetPixel() of it: what Pixel() would then read.
void HeldColors(PixelFormat format, const std::vector<TColor>& table, TColor* colors, std::size_t count);

// Each bit of an 8-bit value moved to three times its place.
constexpr std::array<std::uint32_t, 256> SpreadBits() {
    std::array<std::uint32_t, 256> spread{};
    for (std::uint32_t value = 0; value < 256; ++value)
        for (int bit = 0; bit < 8; ++bit)
            spread[value] |= ((value >> bit) & 1u) << (3 * bit);
    return spread;
}

// NearestColorIndex() for every colour of the RGB cube and one table, worked
// out a small cell of the cube at a time the first time a colour of the cell is
// asked for, and kept: for converting many pictures onto the same table. Safe to
// use from several threads at once.
class NearestColorMap {
public:
    explicit NearestColorMap(std::vector<TColor> table);
    NearestColorMap(const NearestColorMap&) = delete;
    NearestColorMap& operator=(const NearestColorMap&) = delete;
    ~NearestColorMap();

    const std::vector<TColor>& Table() const { return table_; }
    std::uint8_t IndexOf(int red, int green, int blue) {
        const std::size_t number = ColorNumber(red, green, blue);
        const std::size_t cell = number / kLineBytes;
        const std::uint32_t state = std::atomic_ref<std::uint32_t>(cellStates_[cell]).load(std::memory_order_acquire);
        if (state == kUnknownCell || state == kCellBeingFilled)
            return IndexOfUnfilled(cell, red, green, blue);
        return lines_[kLineBytes * (state - 1) + number % kLineBytes];
    }
    std::uint8_t IndexOf(TColor color) { return IndexOf(RedOf(color), GreenOf(color), BlueOf(color)); }
    // IndexOf() of count pixels whose first three bytes are blue, green and red,
    // pixelBytes (3 or 4) apart: pixel i, or pixel columns[i] when columns is
    // given. Many at once go faster than one by one.
    void IndicesOfBgr(const std::uint8_t* pixels, int pixelBytes, const int* columns, std::size_t count,
                      std::uint8_t* indices);
    // Replaces each colour by its nearest table entry's colour.
    void Snap(TColor* colors, std::size_t count);

private:
    struct Cells;

    // The 64 colours of a small cell have their indices in one line of lines_:
    // a cell's state is 0 while not yet known, kCellBeingFilled while a thread
    // works it out, then that line's number + 1. The first lines each hold one
    // entry's index throughout.
    static constexpr std::uint32_t kUnknownCell = 0;
    static constexpr std::uint32_t kCellBeingFilled = 0xFFFFFFFF;
    static constexpr std::size_t kLineBytes = 64;
    static constexpr std::size_t kSharedLines = 256;

    static constexpr std::array<std::uint32_t, 256> kSpreadBits = SpreadBits();

    // Colours are numbered in Morton order (the bits of red, green and blue
    // interleaved): the 64 colours of a small cell are numbers cell * 64 ..
    // cell * 64 + 63, and cells near each other in colour have states near each
    // other in memory, where colour order would scatter a picture's neighbouring
    // pixels, a little apart in colour, over the same cache sets.
    static std::size_t ColorNumber(int red, int green, int blue) {
        return kSpreadBits[static_cast<std::size_t>(red)] << 2 | kSpreadBits[static_cast<std::size_t>(green)] << 1 |
               kSpreadBits[static_cast<std::size_t>(blue)];
    }

    std::uint8_t IndexOfUnfilled(std::size_t cell, int red, int green, int blue);
    void FillCell(std::size_t cell, int red, int green, int blue);
    template <int PixelBytes>
    void IndicesOfBgrAs(const std::uint8_t* pixels, const int* columns, std::size_t count, std::uint8_t* indices);

    std::vector<TColor> table_;
    std::unique_ptr<Cells> cells_;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> cellStates_;
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> lines_;  // room for every cell; pages used as handed out
    std::atomic<std::uint32_t> linesHandedOut_{0};
};

// The index of the table entry nearest to color (smallest squared distance over
// R, G and B; a tie goes to the lowest index). 0 for an empty table.
int NearestColorIndex(const std::vector<TColor>& table, TColor color);

}  // namespace ombrix
