#include "PictureFormats.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "BitmapError.h"
#include "BmpCodec.h"
#include "BmpFile.h"
#include "JpegFile.h"
#include "PngFile.h"
#include "TiffFile.h"

namespace ombrix {
namespace {

// "BA" too: the BMP reader says why it refuses an OS/2 bitmap array.
bool HasBmpSignature(const std::uint8_t* head, std::size_t size) {
    return size >= 2 && head[0] == 'B' && (head[1] == 'M' || head[1] == 'A');
}

constexpr std::array<std::string_view, 1> kBmpExtensions{".bmp"};
constexpr std::array<std::string_view, 1> kPngExtensions{".png"};
constexpr std::array<std::string_view, 2> kJpegExtensions{".jpg", ".jpeg"};
constexpr std::array<std::string_view, 2> kTiffExtensions{".tif", ".tiff"};

const std::array<PictureFormatEntry, 4> kFormats{{
    {PictureFormat::Bmp, "BMP", "Bitmaps", kBmpExtensions, 0, HasBmpSignature, nullptr, DecodeBmpPicture,
     [](const Bitmap& bitmap, const JpegOptions&, const ByteSink& sink) { WriteBmp(bitmap, sink); }},
    {PictureFormat::Png, "PNG", "PNG Images", kPngExtensions, 2, HasPngSignature, ReadPngHeader, DecodePng,
     [](const Bitmap& bitmap, const JpegOptions&, const ByteSink& sink) { EncodePng(bitmap, sink); }},
    {PictureFormat::Jpeg, "JPEG", "JPEG Images", kJpegExtensions, 1, HasJpegSignature, ReadJpegHeader, DecodeJpeg,
     EncodeJpeg},
    {PictureFormat::Tiff, "TIFF", "TIFF Images", kTiffExtensions, 3, HasTiffSignature, ReadTiffHeader, DecodeTiff,
     [](const Bitmap& bitmap, const JpegOptions&, const ByteSink& sink) { EncodeTiff(bitmap, sink); }},
}};

bool EndsWithNoCase(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

// "a, b or c".
template <typename Each>
std::string ListText(Each each) {
    std::vector<std::string> items;
    for (const PictureFormatEntry& entry : kFormats)
        each(entry, items);
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

std::span<const PictureFormatEntry> PictureFormats() {
    return kFormats;
}

const PictureFormatEntry& EntryOf(PictureFormat format) {
    for (const PictureFormatEntry& entry : kFormats)
        if (entry.format == format)
            return entry;
    throw BitmapError("a picture format missing from the table of formats");
}

std::optional<PictureFormat> FormatOfContents(const std::uint8_t* head, std::size_t size) {
    for (const PictureFormatEntry& entry : kFormats)
        if (entry.hasSignature(head, size))
            return entry.format;
    return std::nullopt;
}

std::optional<PictureFormat> FormatOfName(const std::filesystem::path& path) {
    for (const PictureFormatEntry& entry : kFormats)
        for (std::string_view extension : entry.extensions)
            if (EndsWithNoCase(path.native(), extension))
                return entry.format;
    return std::nullopt;
}

std::string FormatNamesText() {
    return ListText(
        [](const PictureFormatEntry& entry, std::vector<std::string>& items) { items.emplace_back(entry.name); });
}

std::string ExtensionsText() {
    return ListText([](const PictureFormatEntry& entry, std::vector<std::string>& items) {
        for (std::string_view extension : entry.extensions)
            items.emplace_back(extension);
    });
}

}  // namespace ombrix
