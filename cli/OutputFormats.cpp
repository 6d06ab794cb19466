#include "OutputFormats.h"

#include <algorithm>
#include <array>

namespace ombrix {

namespace {

constexpr std::array<std::string_view, 1> kBmpExtensions{"bmp"};
constexpr std::array<std::string_view, 1> kPngExtensions{"png"};
constexpr std::array<std::string_view, 2> kJpegExtensions{"jpg", "jpeg"};
constexpr std::array<std::string_view, 2> kTiffExtensions{"tif", "tiff"};

constexpr std::array<OutputFormatInfo, 4> kOutputFormats{{
    {PictureFormat::Bmp, "bmp", kBmpExtensions},
    {PictureFormat::Png, "png", kPngExtensions},
    {PictureFormat::Jpeg, "jpeg", kJpegExtensions},
    {PictureFormat::Tiff, "tiff", kTiffExtensions},
}};

// ASCII only: the program sets the user's locale, in which std::tolower would
// fold other bytes too.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace

std::span<const OutputFormatInfo> OutputFormats() {
    return kOutputFormats;
}

std::optional<PictureFormat> OutputFormatOfExtension(std::string_view extension) {
    for (const OutputFormatInfo& info : kOutputFormats)
        if (std::ranges::any_of(info.extensions, [&](std::string_view known) { return SameLetters(known, extension); }))
            return info.format;
    return std::nullopt;
}

std::optional<PictureFormat> OutputFormatOfName(std::string_view name) {
    for (const OutputFormatInfo& info : kOutputFormats)
        if (SameLetters(info.name, name))
            return info.format;
    return OutputFormatOfExtension(name);
}

}  // namespace ombrix
