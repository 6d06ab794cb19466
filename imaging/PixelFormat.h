#pragma once

#include <cstdint>

namespace ombrix {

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
    Rgb555,  // 16 bits: x RRRRR GGGGG BBBBB
    Rgb565,  // 16 bits: RRRRR GGGGGG BBBBB
    Rgb24,   // bytes B, G, R
    Rgb32,   // bytes B, G, R, unused (read as ignored, written as 0)
    Rgb48,   // 16 bits a channel: blue, green, red, each little-endian
    Grey16,  // one 16-bit grey value, little-endian
    // Results of floating point only, never a file's pixels: IEEE single
    // precision, little-endian, 0 black and 1 white.
    RgbFloat,   // blue, green, red
    GreyFloat,  // one grey value
};

int BitsPerPixel(PixelFormat format);
bool IsIndexed(PixelFormat format);
// Whether the format holds 16 bits a channel. Its pixels read as 8-bit colours
// through EightBitsOf; 8-bit colours are stored in it as v * 257 (in Grey16,
// their 8-bit grey, GreyOf, so).
bool IsWide(PixelFormat format);
// Whether the format holds a float a channel.
bool IsFloat(PixelFormat format);
// Whether the format holds one grey value a pixel, not three channels.
bool IsGrey(PixelFormat format);
// 3 or 4 for the formats whose stored bytes 0, 1, 2 of each pixel are its blue,
// green and red (they hold every colour as it is); 0 for the others.
int BgrPixelBytes(PixelFormat format);

}  // namespace ombrix
