#include "PictureFormats.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "BitmapError.h"
#include "BmpCodec.h"
#include "BmpFile.h"
#include "CodecModules.h"
#include "CodecSignatures.h"
#include "FitsReader.h"
#include "FitsWriter.h"
#include "JpegFile.h"
#include "PictureSource.h"
#include "PngFile.h"
#include "TiffFile.h"
#include "WebpFile.h"

namespace ombrix {
namespace {

// "BA" too: the BMP reader says why it refuses an OS/2 bitmap array.
bool HasBmpSignature(const std::uint8_t* head, std::size_t size) {
    return size >= 2 && head[0] == 'B' && (head[1] == 'M' || head[1] == 'A');
}

constexpr std::array<std::string_view, 1> kBmpExtensions{".bmp"};
constexpr std::array<std::string_view, 1> kPngExtensions{".png"};
constexpr std::array<std::string_view, 2> kJpegExtensions{".jpg", ".jpeg"};
constexpr std::array<std::string_view, 18> kRawExtensions{".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw",
                                                          ".arw", ".orf", ".rw2", ".raf", ".pef", ".srw",
                                                          ".x3f", ".mrw", ".3fr", ".erf", ".iiq", ".rwl"};
constexpr std::array<std::string_view, 2> kTiffExtensions{".tif", ".tiff"};
constexpr std::array<std::string_view, 1> kWebpExtensions{".webp"};
constexpr std::array<std::string_view, 4> kHeifExtensions{".heic", ".heif", ".avif", ".hif"};
constexpr std::array<std::string_view, 3> kFitsExtensions{".fits", ".fit", ".fts"};

// The reading of a format whose codec is a module, loaded on its first file.
template <CodecModule module>
PictureHeader ReadHeaderWith(PictureSource& source) {
    return LoadedCodec(module, source.Name()).readHeader(source);
}
template <CodecModule module>
Bitmap DecodeWith(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    return LoadedCodec(module, source.Name()).decode(source, std::move(recycled), request);
}

// A TIFF file that names a camera maker is a camera raw file when LibRaw
// opens it; a file its module cannot be loaded for is left to the TIFF reader.
bool ClaimsRaw(PictureSource& source) {
    switch (RawClaimOf(source)) {
    case RawClaim::Raw:
        return true;
    case RawClaim::NotRaw:
        return false;
    case RawClaim::IfLibRawOpensIt:
        try {
            return LoadedCodec(CodecModule::Raw, source.Name()).opens(source);
        } catch (const BitmapError&) {
            return false;
        }
    }
    return false;
}

// Camera raw files before TIFF, whose signature most of them share.
const std::array<PictureFormatEntry, 8> kFormats{{
    {PictureFormat::Bmp, "BMP", "Bitmaps", kBmpExtensions, 0, HasBmpSignature, nullptr, nullptr, DecodeBmpPicture,
     [](const Bitmap& bitmap, const JpegOptions&, const ResultFacts&, const ByteSink& sink) { WriteBmp(bitmap, sink); },
     false},
    {PictureFormat::Png, "PNG", "PNG Images", kPngExtensions, 2, HasPngSignature, nullptr, ReadPngHeader, DecodePng,
     [](const Bitmap& bitmap, const JpegOptions&, const ResultFacts&, const ByteSink& sink) {
         EncodePng(bitmap, sink);
     },
     false},
    {PictureFormat::Jpeg, "JPEG", "JPEG Images", kJpegExtensions, 1, HasJpegSignature, nullptr, ReadJpegHeader,
     DecodeJpeg,
     [](const Bitmap& bitmap, const JpegOptions& jpeg, const ResultFacts&, const ByteSink& sink) {
         EncodeJpeg(bitmap, jpeg, sink);
     },
     false},
    {PictureFormat::Raw, "RAW", "Camera RAW Images", kRawExtensions, 7, HasRawSignature, ClaimsRaw,
     ReadHeaderWith<CodecModule::Raw>, DecodeWith<CodecModule::Raw>, nullptr, false},
    {PictureFormat::Tiff, "TIFF", "TIFF Images", kTiffExtensions, 3, HasTiffSignature, nullptr, ReadTiffHeader,
     DecodeTiff,
     [](const Bitmap& bitmap, const JpegOptions&, const ResultFacts&, const ByteSink& sink) {
         EncodeTiff(bitmap, sink);
     },
     true},
    {PictureFormat::Webp, "WebP", "WebP Images", kWebpExtensions, 5, HasWebpSignature, nullptr, ReadWebpHeader,
     DecodeWebp, nullptr, false},
    {PictureFormat::Heif, "HEIF", "HEIF and AVIF Images", kHeifExtensions, 6, HasHeifSignature, nullptr,
     ReadHeaderWith<CodecModule::Heif>, DecodeWith<CodecModule::Heif>, nullptr, false},
    {PictureFormat::Fits, "FITS", "FITS Images", kFitsExtensions, 4, HasFitsSignature, nullptr, ReadFitsPictureHeader,
     DecodeFitsPicture,
     [](const Bitmap& bitmap, const JpegOptions&, const ResultFacts& facts, const ByteSink& sink) {
         WriteFits(bitmap, facts, sink);
     },
     true},
}};

// Enough for every signature the table holds.
constexpr std::size_t kSignatureBytes = 16;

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

std::optional<PictureFormat> FormatOfSource(PictureSource& source) {
    std::uint8_t head[kSignatureBytes];
    const std::size_t size = source.Read(0, head, sizeof head).value_or(0);
    for (const PictureFormatEntry& entry : kFormats)
        if (entry.hasSignature(head, size) && (entry.claims == nullptr || entry.claims(source)))
            return entry.format;
    return std::nullopt;
}

std::optional<PictureFormat> FormatOfContents(const std::uint8_t* data, std::size_t size) {
    PictureSource source(data, size, {});
    return FormatOfSource(source);
}

std::optional<PictureFormat> FormatOfName(const std::filesystem::path& path) {
    for (const PictureFormatEntry& entry : kFormats)
        for (std::string_view extension : entry.extensions)
            if (EndsWithNoCase(path.native(), extension))
                return entry.format;
    return std::nullopt;
}

std::optional<PictureFormat> SavingFormatOfName(const std::filesystem::path& path) {
    const std::optional<PictureFormat> format = FormatOfName(path);
    if (format && EntryOf(*format).encode == nullptr)
        return std::nullopt;
    return format;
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

std::string SavingExtensionsText() {
    return ListText([](const PictureFormatEntry& entry, std::vector<std::string>& items) {
        if (entry.encode != nullptr)
            for (std::string_view extension : entry.extensions)
                items.emplace_back(extension);
    });
}

bool CanHold(PictureFormat format, PixelFormat pixels) {
    return !IsFloat(pixels) || EntryOf(format).keepsFloat;
}

std::string FloatFormatNamesText() {
    return ListText([](const PictureFormatEntry& entry, std::vector<std::string>& items) {
        if (entry.encode != nullptr && entry.keepsFloat)
            items.emplace_back(entry.name);
    });
}

}  // namespace ombrix
