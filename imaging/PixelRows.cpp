#include "PixelRows.h"

#include <cstring>

#include "NearestColor.h"

namespace ombrix::pixel_rows {
namespace {

template <int Bits>
void CopyIndexedAs(const std::uint8_t* from, const int* columns, int count, std::uint8_t* to, int first,
                   const std::array<std::uint8_t, 256>& remap) {
    for (int i = 0; i < count; ++i)
        SetIndexAt<Bits>(to, first + i, remap[IndexAt<Bits>(from, columns[i])]);
}

template <class Pixel>
void CopyDirectAs(const std::uint8_t* from, const int* columns, int count, std::uint8_t* to, int first) {
    std::uint8_t* p = to + static_cast<std::size_t>(first) * Pixel::kBytes;
    for (int i = 0; i < count; ++i, p += Pixel::kBytes)
        Pixel::Copy(p, from + static_cast<std::size_t>(columns[i]) * Pixel::kBytes);
}

}  // namespace

void StoreConverted(PixelFormat format, const std::vector<TColor>& table, std::uint8_t* row, int first, int count,
                    const TColor* in) {
    if (IsIndexed(format)) {
        NearestIndexCache& cache = NearestIndexCache::ForThisThread(table);
        StoreIndexed(format, row, first, count, in, [&cache](TColor color) { return cache.IndexOf(color); });
    } else {
        StoreDirect(format, row, first, count, in);
    }
}

void StoreWideConverted(PixelFormat from, const std::uint8_t* source, const int* columns, int count, PixelFormat to,
                        std::uint8_t* row, int first) {
    const bool fromGrey = from == PixelFormat::Grey16;
    const bool toGrey = to == PixelFormat::Grey16;
    const int sourceBytes = fromGrey ? 2 : 6;
    const int targetBytes = toGrey ? 2 : 6;
    std::uint8_t* target = row + static_cast<std::size_t>(first) * static_cast<std::size_t>(targetBytes);
    for (int i = 0; i < count; ++i, target += targetBytes) {
        const std::uint8_t* pixel =
            source + static_cast<std::size_t>(columns[i]) * static_cast<std::size_t>(sourceBytes);
        if (fromGrey == toGrey) {
            std::memcpy(target, pixel, static_cast<std::size_t>(targetBytes));
        } else if (toGrey) {
            PutWord(target, GreyOf(WordAt(pixel), WordAt(pixel + 2), WordAt(pixel + 4)));
        } else {
            for (int c = 0; c < 3; ++c)
                std::memcpy(target + 2 * c, pixel, 2);
        }
    }
}

void WidenBgr(const std::uint8_t* source, int pixelBytes, const int* columns, int count, std::uint8_t* row, int first) {
    std::uint8_t* target = row + 6 * static_cast<std::size_t>(first);
    if (columns == nullptr && pixelBytes == 3) {
        // A row of bytes as they lie: a loop the compiler makes wide.
        const std::size_t bytes = 3 * static_cast<std::size_t>(count);
        for (std::size_t i = 0; i < bytes; ++i) {
            target[2 * i] = source[i];
            target[2 * i + 1] = source[i];
        }
        return;
    }
    for (int i = 0; i < count; ++i, target += 6) {
        const std::uint8_t* pixel =
            source + static_cast<std::size_t>(columns ? columns[i] : i) * static_cast<std::size_t>(pixelBytes);
        // v * 257 is v in both bytes of the word.
        for (int c = 0; c < 3; ++c) {
            target[2 * c] = pixel[c];
            target[2 * c + 1] = pixel[c];
        }
    }
}

void CopyPixels(PixelFormat format, std::uint8_t* to, const std::uint8_t* from, int count) {
    const std::size_t bits = static_cast<std::size_t>(count) * static_cast<std::size_t>(BitsPerPixel(format));
    const std::size_t wholeBytes = bits / 8;
    std::memcpy(to, from, wholeBytes);
    if (const std::size_t restBits = bits % 8) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - restBits));
        to[wholeBytes] = static_cast<std::uint8_t>((to[wholeBytes] & ~mask) | (from[wholeBytes] & mask));
    }
}

void CopyPickedPixels(PixelFormat format, const std::uint8_t* from, const int* columns, int count, std::uint8_t* to,
                      int first, const std::array<std::uint8_t, 256>& remap) {
    switch (format) {
    case PixelFormat::Indexed1:
        return CopyIndexedAs<1>(from, columns, count, to, first, remap);
    case PixelFormat::Indexed4:
        return CopyIndexedAs<4>(from, columns, count, to, first, remap);
    case PixelFormat::Indexed8:
        return CopyIndexedAs<8>(from, columns, count, to, first, remap);
    case PixelFormat::Rgb555:
        return CopyDirectAs<Rgb555Pixel>(from, columns, count, to, first);
    case PixelFormat::Rgb565:
        return CopyDirectAs<Rgb565Pixel>(from, columns, count, to, first);
    case PixelFormat::Rgb24:
        return CopyDirectAs<Rgb24Pixel>(from, columns, count, to, first);
    case PixelFormat::Rgb32:
        return CopyDirectAs<Rgb32Pixel>(from, columns, count, to, first);
    case PixelFormat::Rgb48:
        return CopyDirectAs<Rgb48Pixel>(from, columns, count, to, first);
    case PixelFormat::Grey16:
        return CopyDirectAs<Grey16Pixel>(from, columns, count, to, first);
    case PixelFormat::RgbFloat:
        return CopyDirectAs<RgbFloatPixel>(from, columns, count, to, first);
    case PixelFormat::GreyFloat:
        return CopyDirectAs<GreyFloatPixel>(from, columns, count, to, first);
    }
}

}  // namespace ombrix::pixel_rows
