#include "DecodeRules.h"

#include <algorithm>
#include <array>
#include <optional>

#include "BitmapError.h"
#include "PictureSource.h"

namespace ombrix::decode_rules {

void Fail(const std::string& name, const std::string& reason) {
    throw BitmapError(name + ": " + reason);
}

void CheckSignature(PictureSource& source, bool (*hasSignature)(const std::uint8_t* head, std::size_t size),
                    std::size_t bytes, std::size_t least, const char* endsEarly, const char* notThisFormat) {
    std::array<std::uint8_t, 64> head{};
    const std::optional<std::size_t> size = source.Read(0, head.data(), std::min(bytes, head.size()));
    if (!size)
        throw BitmapError(source.Failure());
    if (!hasSignature(head.data(), *size))
        Fail(source.Name(), *size < least ? endsEarly : notThisFormat);
}

void CheckSize(const std::string& name, std::int64_t width, std::int64_t height) {
    if (width <= 0)
        Fail(name, "zero width");
    if (height <= 0)
        Fail(name, "zero height");
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        Fail(name, "image of " + std::to_string(width) + " \u00D7 " + std::to_string(height) + " pixels is too large");
}

void CheckUnchanged(const std::string& name, const PictureHeader& header, const DecodeRequest& request) {
    if (request.checked && header != *request.checked)
        Fail(name, "changed after it was checked");
}

std::vector<TColor> GreyTable(int bits) {
    const int levels = 1 << bits;
    std::vector<TColor> table(static_cast<std::size_t>(levels));
    for (int i = 0; i < levels; ++i) {
        const auto v = static_cast<std::uint32_t>(i * 255 / (levels - 1));
        table[static_cast<std::size_t>(i)] = MakeColor(v, v, v);
    }
    return table;
}

PixelFormat IndexedFormat(int bits) {
    switch (bits) {
    case 1:
        return PixelFormat::Indexed1;
    case 2:
    case 4:
        return PixelFormat::Indexed4;
    default:
        return PixelFormat::Indexed8;
    }
}

Bitmap NewBitmap(const std::string& name, int width, int height, PixelFormat format, std::vector<TColor> table,
                 Bitmap recycled) {
    Bitmap bitmap = std::move(recycled);
    try {
        bitmap.Recycle(format, std::move(table), width, height);
    } catch (const BitmapError& error) {
        Fail(name, error.what());
    }
    return bitmap;
}

PictureRows::PictureRows(Bitmap& bitmap, int height, std::span<const int> kept) : bitmap_(bitmap) {
    if (kept.empty())
        return;
    bitmapRows_.assign(static_cast<std::size_t>(height), -1);
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i] >= 0 && kept[i] < height)
            bitmapRows_[static_cast<std::size_t>(kept[i])] = static_cast<int>(i);
    scratch_.resize(bitmap.Stride());
}

int KeptHeight(int height, const DecodeRequest& request) {
    return request.rows.empty() ? height : static_cast<int>(request.rows.size());
}

bool IsGreyRamp(const std::vector<TColor>& table) {
    for (const int bits : {1, 2, 4, 8})
        if (table.size() == (std::size_t{1} << bits))
            return table == GreyTable(bits);
    return false;
}

}  // namespace ombrix::decode_rules
