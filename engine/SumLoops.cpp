#include "SumLoops.h"

#include <cstring>

#include "HotLoop.h"

namespace ombrix {
namespace {

template <int PixelBytes>
void AddBgrPixelsAs(TColorSum* sums, const std::uint8_t* pixels, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = pixels + PixelBytes * x;
        sums[x].R = static_cast<std::uint16_t>(sums[x].R + p[2]);
        sums[x].G = static_cast<std::uint16_t>(sums[x].G + p[1]);
        sums[x].B = static_cast<std::uint16_t>(sums[x].B + p[0]);
    }
}

// Each move spills a byte that the next overwrites, and the last past the row,
// into the slack both buffers have.
template <int PixelBytes>
void GatherBgrAs(std::uint8_t* row, const std::uint8_t* pixels, const int* columns, int width) {
    for (int x = 0; x < width; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, pixels + PixelBytes * (columns ? columns[x] : x), sizeof pixel);
        std::memcpy(row + 3 * x, &pixel, sizeof pixel);
    }
}

template <int PixelBytes>
void WriteMeanBgrPixelsAs(std::uint8_t* pixel, const TColorSum* sums, const std::uint8_t* quotient, int width) {
    for (int x = 0; x < width; ++x, pixel += PixelBytes) {
        pixel[0] = quotient[sums[x].B];
        pixel[1] = quotient[sums[x].G];
        pixel[2] = quotient[sums[x].R];
        if constexpr (PixelBytes == 4)
            pixel[3] = 0;
    }
}

}  // namespace

void AddColors(TColorSum* sums, const TColor* colors, int width) {
    for (int x = 0; x < width; ++x) {
        sums[x].R = static_cast<std::uint16_t>(sums[x].R + RedOf(colors[x]));
        sums[x].G = static_cast<std::uint16_t>(sums[x].G + GreenOf(colors[x]));
        sums[x].B = static_cast<std::uint16_t>(sums[x].B + BlueOf(colors[x]));
    }
}

void AddBgrPixels(TColorSum* sums, const std::uint8_t* pixels, int pixelBytes, int width) {
    if (pixelBytes == 4)
        AddBgrPixelsAs<4>(sums, pixels, width);
    else
        AddBgrPixelsAs<3>(sums, pixels, width);
}

// The loop that runs over every stored byte of every image.
OMBRIX_HOT_LOOP void AddBytes(std::uint16_t* sums, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + bytes[i]);
}

void AddEntries(TColorSum* sums, const std::uint8_t* indices, const std::vector<TColor>& table, int width) {
    for (int x = 0; x < width; ++x) {
        const TColor entry = table[indices[x]];
        sums[x].R = static_cast<std::uint16_t>(sums[x].R + RedOf(entry));
        sums[x].G = static_cast<std::uint16_t>(sums[x].G + GreenOf(entry));
        sums[x].B = static_cast<std::uint16_t>(sums[x].B + BlueOf(entry));
    }
}

void GatherBgr(std::uint8_t* row, const std::uint8_t* pixels, int pixelBytes, const int* columns, int width) {
    if (pixelBytes == 4)
        GatherBgrAs<4>(row, pixels, columns, width);
    else
        GatherBgrAs<3>(row, pixels, columns, width);
}

void WriteMeanBgrPixels(std::uint8_t* pixels, int pixelBytes, const TColorSum* sums, const std::uint8_t* quotient,
                        int width) {
    if (pixelBytes == 4)
        WriteMeanBgrPixelsAs<4>(pixels, sums, quotient, width);
    else
        WriteMeanBgrPixelsAs<3>(pixels, sums, quotient, width);
}

void MeanColors(TColor* colors, const TColorSum* sums, const std::uint8_t* quotient, int width) {
    for (int x = 0; x < width; ++x)
        colors[x] = MakeColor(quotient[sums[x].R], quotient[sums[x].G], quotient[sums[x].B]);
}

}  // namespace ombrix
