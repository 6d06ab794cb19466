#include "Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "NearestColor.h"
#include "PixelRows.h"

namespace ombrix {

using namespace pixel_rows;

namespace {

constexpr TColor kColorBits = 0x00FFFFFF;

std::size_t RowStride(int width, PixelFormat format) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(BitsPerPixel(format)) + 31) / 32 * 4;
}

std::string SizeText(int width, int height) {
    return "image of " + std::to_string(width) + " × " + std::to_string(height) + " pixels";
}

// A row of width white pixels, or of the table's nearest colour to white.
std::vector<std::uint8_t> WhiteRow(PixelFormat format, const std::vector<TColor>& table, int width,
                                   std::size_t stride) {
    std::vector<std::uint8_t> row(stride);
    const std::vector<TColor> whites(static_cast<std::size_t>(width), kWhite);
    if (IsIndexed(format)) {
        const auto whiteIndex = static_cast<std::uint8_t>(NearestColorIndex(table, kWhite));
        StoreIndexed(format, row.data(), 0, width, whites.data(), [whiteIndex](TColor) { return whiteIndex; });
    } else {
        StoreDirect(format, row.data(), 0, width, whites.data());
    }
    return row;
}

}  // namespace

Bitmap::Bitmap() = default;

namespace {

void CheckSize(int width, int height) {
    if (width > kMaxSide || height > kMaxSide || std::int64_t{width} * height > kMaxPixels)
        throw BitmapError(SizeText(width, height) + " is too large");
}

template <typename Pixels>
Pixels ZeroPixels(std::size_t size, int width, int height) {
    try {
        return Pixels(size);
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory for an " + SizeText(width, height));
    }
}

}  // namespace

void Bitmap::Allocate(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    CheckSize(width, height);
    const std::size_t stride = RowStride(width, format_);
    pixels_ = ZeroPixels<decltype(pixels_)>(stride * static_cast<std::size_t>(height), width, height);
    width_ = width;
    height_ = height;
    stride_ = stride;
}

void Bitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    CheckSize(width, height);
    if (width == width_ && height == height_)
        return;

    const std::size_t stride = RowStride(width, format_);
    auto pixels = ZeroPixels<decltype(pixels_)>(stride * static_cast<std::size_t>(height), width, height);
    std::vector<std::uint8_t> whiteRow;
    try {
        whiteRow = WhiteRow(format_, colorTable_, width, stride);
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory for an " + SizeText(width, height));
    }

    const int keptWidth = std::min(width, width_);
    const int keptHeight = std::min(height, height_);
    if (width > 0) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * stride;
            std::memcpy(row, whiteRow.data(), stride);
            if (y < keptHeight && keptWidth > 0)
                CopyPixels(format_, row, ScanLine(y), keptWidth);
        }
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
    pixels_ = std::move(pixels);
}

void Bitmap::Reset(PixelFormat format, std::vector<TColor> colorTable) {
    if (IsIndexed(format)) {
        const std::size_t capacity = std::size_t{1} << BitsPerPixel(format);
        if (colorTable.size() > capacity)
            colorTable.resize(capacity);
        if (colorTable.empty())
            colorTable = {MakeColor(0, 0, 0), kWhite};
        for (TColor& entry : colorTable)
            entry &= kColorBits;
    } else {
        colorTable.clear();
    }
    width_ = 0;
    height_ = 0;
    format_ = format;
    colorTable_ = std::move(colorTable);
    stride_ = 0;
    pixels_.clear();
    pixels_.shrink_to_fit();
}

void Bitmap::Recycle(PixelFormat format, std::vector<TColor> colorTable, int width, int height) {
    if (format == format_ && width == width_ && height == height_ && width > 0 && height > 0 &&
        BitsPerPixel(format) >= 8) {
        Bitmap tabled;
        tabled.Reset(format, std::move(colorTable));
        colorTable_ = std::move(tabled.colorTable_);
        return;
    }
    Reset(format, std::move(colorTable));
    Allocate(width, height);
}

TColor Bitmap::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    TColor color = 0;
    LoadPixels(format_, colorTable_, ScanLine(y), Consecutive{x}, 1, &color);
    return color;
}

void Bitmap::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    if (IsIndexed(format_))
        StoreIndexed(format_, ScanLine(y), x, 1, &color,
                     [this](TColor c) { return static_cast<std::uint8_t>(NearestColorIndex(colorTable_, c)); });
    else
        StoreDirect(format_, ScanLine(y), x, 1, &color);
}

void Bitmap::ReadRow(int y, TColor* out) const {
    LoadPixels(format_, colorTable_, ScanLine(y), Consecutive{0}, width_, out);
}

void Bitmap::WriteRow(int y, const TColor* in) {
    StoreConverted(format_, colorTable_, ScanLine(y), 0, width_, in);
}

void HeldColors(PixelFormat format, const std::vector<TColor>& table, TColor* colors, std::size_t count) {
    switch (format) {
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed4:
    case PixelFormat::Indexed8: {
        if (table.empty()) {
            std::fill(colors, colors + count, TColor{0});
            return;
        }
        NearestIndexCache& cache = NearestIndexCache::ForThisThread(table);
        for (std::size_t i = 0; i < count; ++i)
            colors[i] = table[cache.IndexOf(colors[i])];
        return;
    }
    case PixelFormat::Rgb555:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t stored[2];
            Rgb555Pixel::Encode(stored, colors[i]);
            colors[i] = Rgb555Pixel::Decode(stored);
        }
        return;
    case PixelFormat::Rgb565:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t stored[2];
            Rgb565Pixel::Encode(stored, colors[i]);
            colors[i] = Rgb565Pixel::Decode(stored);
        }
        return;
    case PixelFormat::Rgb24:
    case PixelFormat::Rgb32:
    case PixelFormat::Rgb48:
    case PixelFormat::RgbFloat:
        for (std::size_t i = 0; i < count; ++i)
            colors[i] &= 0x00FFFFFF;
        return;
    case PixelFormat::Grey16:
    case PixelFormat::GreyFloat:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t stored[2];
            Grey16Pixel::Encode(stored, colors[i]);
            colors[i] = Grey16Pixel::Decode(stored);
        }
        return;
    }
}

}  // namespace ombrix
