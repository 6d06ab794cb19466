#include "SumLoops.h"

#include <bit>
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

// Whatever the bytes' order, v · 257 has v in both.
OMBRIX_HOT_LOOP bool AllWidened(const std::uint8_t* words, std::size_t count) {
    std::uint8_t differ = 0;
    for (std::size_t i = 0; i < count; ++i)
        differ |= static_cast<std::uint8_t>(words[2 * i] ^ words[2 * i + 1]);
    return differ == 0;
}

OMBRIX_HOT_LOOP void AddWidenedWords(std::uint16_t* __restrict sums, const std::uint8_t* __restrict words,
                                     std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + words[2 * i]);
}

// Calls store(i, sum) for each of count sums, held as 32-bit sums (wide), as
// 16-bit sums of values that were all v · 257, kept as the sums of v
// (narrow), or as both, added.
template <typename Store>
[[gnu::always_inline]] inline void ForEachSum(const std::uint32_t* __restrict wide,
                                              const std::uint16_t* __restrict narrow, std::size_t count,
                                              const Store& store) {
    if (wide && narrow) {
        for (std::size_t i = 0; i < count; ++i)
            store(i, wide[i] + 257u * narrow[i]);
    } else if (wide) {
        for (std::size_t i = 0; i < count; ++i)
            store(i, wide[i]);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            store(i, 257u * narrow[i]);
    }
}

// A double's quotient of two integers below 2^32 is never rounded up to the
// next integer (their quotient is at least 1 / n below it, far more than half
// a unit in its last place), so that truncating it gives the integer one.
OMBRIX_HOT_LOOP void WideMeans(std::uint8_t* __restrict means, const std::uint32_t* __restrict wide,
                               const std::uint16_t* __restrict narrow, std::size_t count, unsigned n) {
    const double divisor = n;
    const auto store = [means, divisor](std::size_t i, std::uint32_t sum) {
        // Through a signed value, which the vector instructions convert.
        const double exact = static_cast<std::int32_t>(sum ^ 0x80000000u) + 2147483648.0;
        const auto mean = static_cast<std::int32_t>(exact / divisor);
        means[2 * i] = static_cast<std::uint8_t>(mean);
        means[2 * i + 1] = static_cast<std::uint8_t>(mean >> 8);
    };
    ForEachSum(wide, narrow, count, store);
}

// FloatOfQuotient, its division and rounding as they are, of sums that fit 32
// bits: converted through signed values, which the vector instructions
// convert, and stored as the little-endian floats a result holds.
OMBRIX_HOT_LOOP void WideFloatMeans(std::uint8_t* __restrict means, const std::uint32_t* __restrict wide,
                                    const std::uint16_t* __restrict narrow, std::size_t count, unsigned n) {
    const double divisor = static_cast<double>(n) * 65535.0;
    const auto store = [means, divisor](std::size_t i, std::uint32_t sum) {
        const double exact = static_cast<std::int32_t>(sum ^ 0x80000000u) + 2147483648.0;
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(exact / divisor));
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(means + 4 * i, &bits, sizeof bits);
        } else {
            for (int b = 0; b < 4; ++b)
                means[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    };
    ForEachSum(wide, narrow, count, store);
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
