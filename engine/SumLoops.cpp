#include "SumLoops.h"

#include <cstring>

#include "HotLoop.h"

namespace ombrix {
namespace {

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

// The loop that runs over every stored byte of every image.
OMBRIX_HOT_LOOP void AddBytes(std::uint16_t* sums, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + bytes[i]);
}

// v * 257 has v in both of its bytes, whatever their order.
OMBRIX_HOT_LOOP void WidenBytes(std::uint8_t* __restrict words, const std::uint8_t* __restrict bytes,
                                std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        words[2 * i] = bytes[i];
        words[2 * i + 1] = bytes[i];
    }
}

OMBRIX_HOT_LOOP void AddWords(std::uint32_t* sums, const std::uint8_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t word;
        std::memcpy(&word, words + 2 * i, sizeof word);
        sums[i] += word;
    }
}

// A double's quotient of two integers below 2^32 is never rounded up to the
// next integer (their quotient is at least 1 / n below it, far more than half
// a unit in its last place), so that truncating it gives the integer one.
OMBRIX_HOT_LOOP void WideMeans(std::uint8_t* __restrict means, const std::uint32_t* __restrict wide,
                               const std::uint16_t* __restrict narrow, std::size_t count, unsigned n) {
    const double divisor = n;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t sum = wide[i] + (narrow ? 257u * narrow[i] : 0u);
        // Through a signed value, which the vector instructions convert.
        const double exact = static_cast<std::int32_t>(sum ^ 0x80000000u) + 2147483648.0;
        const auto mean = static_cast<std::int32_t>(exact / divisor);
        means[2 * i] = static_cast<std::uint8_t>(mean);
        means[2 * i + 1] = static_cast<std::uint8_t>(mean >> 8);
    }
}

OMBRIX_HOT_LOOP void WideFloatMeans(float* __restrict means, const std::uint32_t* __restrict wide,
                                    const std::uint16_t* __restrict narrow, std::size_t count, unsigned n) {
    for (std::size_t i = 0; i < count; ++i)
        means[i] = FloatOfQuotient(wide[i] + (narrow ? 257u * narrow[i] : 0u), n);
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
