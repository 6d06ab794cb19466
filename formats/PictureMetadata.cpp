#include "PictureMetadata.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "CodecModules.h"
#include "CodecSignatures.h"
#include "PictureSource.h"

namespace ombrix {
namespace {

// Enough segments, chunks or tags for any file seen; a file of more is taken
// to hold none, rather than read on and on.
constexpr int kMostParts = 4096;

// Reads exactly size bytes at offset; false when the file holds fewer.
bool ReadExactly(PictureSource& source, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    return source.Read(offset, into, size).value_or(0) == size;
}

bool StartsWith(const std::uint8_t* bytes, std::size_t size, std::string_view prefix) {
    return size >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool JpegHoldsMetadata(PictureSource& source) {
    constexpr std::string_view kSignatures[] = {std::string_view("Exif\0\0", 6),
                                                std::string_view("http://ns.adobe.com/xap/1.0/\0", 29),
                                                std::string_view("ICC_PROFILE\0", 12)};
    std::uint64_t at = 2;
    for (int part = 0; part < kMostParts; ++part) {
        std::uint8_t marker[4] = {};
        if (!ReadExactly(source, at, marker, 2) || marker[0] != 0xFF)
            return false;
        if (marker[1] == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker[1] == 0xDA || marker[1] == 0xD9)  // the image data, or the end
            return false;
        if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (!ReadExactly(source, at + 2, marker + 2, 2))
            return false;
        const std::size_t length = static_cast<std::size_t>(marker[2] << 8 | marker[3]);
        if (length < 2)
            return false;
        if (marker[1] == 0xE1 || marker[1] == 0xE2) {
            std::array<std::uint8_t, 29> payload{};
            const std::size_t read =
                source.Read(at + 4, payload.data(), std::min(payload.size(), length - 2)).value_or(0);
            for (std::string_view signature : kSignatures)
                if (StartsWith(payload.data(), read, signature))
                    return true;
        }
        at += 2 + length;
    }
    return false;
}

bool PngHoldsMetadata(PictureSource& source) {
    // Text chunks other programs keep EXIF data, XMP packets and profiles in.
    constexpr std::string_view kTextKeywords[] = {
        std::string_view("XML:com.adobe.xmp\0", 18), std::string_view("Raw profile type exif\0", 22),
        std::string_view("Raw profile type APP1\0", 22), std::string_view("Raw profile type xmp\0", 21),
        std::string_view("Raw profile type icc\0", 21)};
    std::uint64_t at = 8;
    for (int part = 0; part < kMostParts; ++part) {
        std::uint8_t chunk[8] = {};
        if (!ReadExactly(source, at, chunk, sizeof chunk))
            return false;
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "IDAT" || type == "IEND")
            return false;
        if (type == "iCCP" || type == "eXIf")
            return true;
        const std::uint32_t length = BigEndian32(chunk);
        if (type == "iTXt" || type == "tEXt" || type == "zTXt") {
            std::array<std::uint8_t, 22> keyword{};
            const std::size_t read =
                source.Read(at + 8, keyword.data(), std::min<std::size_t>(keyword.size(), length)).value_or(0);
            for (std::string_view expected : kTextKeywords)
                if (StartsWith(keyword.data(), read, expected))
                    return true;
        }
        at += 12 + std::uint64_t{length};
    }
    return false;
}

// Tags of a TIFF file's first directory that are metadata rather than the
// description of its own image data (size, layout, compression, resolution).
bool IsMetadataTag(std::uint16_t tag) {
    constexpr std::uint16_t kMetadataTags[] = {
        269,    // DocumentName
        270,    // ImageDescription
        271,    // Make
        272,    // Model
        305,    // Software
        306,    // DateTime
        315,    // Artist
        700,    // XMP packet
        33432,  // Copyright
        34665,  // EXIF directory
        34675,  // ICC profile
        34853,  // GPS directory
    };
    return std::find(std::begin(kMetadataTags), std::end(kMetadataTags), tag) != std::end(kMetadataTags);
}

bool TiffHoldsMetadata(PictureSource& source) {
    constexpr std::uint16_t kOrientation = 274;
    for (const TiffEntry& entry : FirstDirectoryEntries(source, kMostParts))
        // Every picture Ombrix writes says it is upright; only another
        // orientation is worth carrying.
        if (IsMetadataTag(entry.tag) || (entry.tag == kOrientation && entry.shortValue != 1))
            return true;
    return false;
}

// EXIF data are TIFF data: the largest APP1 segment holds them whole.
constexpr std::string_view kExifSignature("Exif\0\0", 6);

std::vector<std::uint8_t> JpegExif(PictureSource& source) {
    std::uint64_t at = 2;
    for (int part = 0; part < kMostParts; ++part) {
        std::uint8_t marker[4] = {};
        if (!ReadExactly(source, at, marker, 2) || marker[0] != 0xFF)
            return {};
        if (marker[1] == 0xFF) {
            ++at;
            continue;
        }
        if (marker[1] == 0xDA || marker[1] == 0xD9)
            return {};
        if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {
            at += 2;
            continue;
        }
        if (!ReadExactly(source, at + 2, marker + 2, 2))
            return {};
        const std::size_t length = static_cast<std::size_t>(marker[2] << 8 | marker[3]);
        if (length < 2)
            return {};
        if (marker[1] == 0xE1 && length - 2 > kExifSignature.size()) {
            std::vector<std::uint8_t> payload(length - 2);
            if (!ReadExactly(source, at + 4, payload.data(), payload.size()))
                return {};
            if (StartsWith(payload.data(), payload.size(), kExifSignature)) {
                payload.erase(payload.begin(), payload.begin() + kExifSignature.size());
                return payload;
            }
        }
        at += 2 + length;
    }
    return {};
}

// The eXIf chunk's data; nothing when the file has none before its image data.
std::optional<std::vector<std::uint8_t>> PngExif(PictureSource& source) {
    // Larger EXIF data than a JPEG segment holds are left to the module.
    constexpr std::uint32_t kMostExifBytes = 1 << 16;
    std::uint64_t at = 8;
    for (int part = 0; part < kMostParts; ++part) {
        std::uint8_t chunk[8] = {};
        if (!ReadExactly(source, at, chunk, sizeof chunk))
            return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "IDAT" || type == "IEND")
            return std::nullopt;
        const std::uint32_t length = BigEndian32(chunk);
        if (type == "eXIf") {
            if (length > kMostExifBytes)
                return std::nullopt;
            std::vector<std::uint8_t> data(length);
            if (!ReadExactly(source, at + 8, data.data(), data.size()))
                return std::nullopt;
            return data;
        }
        at += 12 + std::uint64_t{length};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ExifOfHeaders(PictureSource& source, PictureFormat format) {
    try {
        if (format == PictureFormat::Jpeg)
            return JpegExif(source);
        if (format == PictureFormat::Png)
            return PngExif(source);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::nullopt;
}

bool CarriesMetadata(PictureFormat format) {
    return format == PictureFormat::Jpeg || format == PictureFormat::Png || format == PictureFormat::Tiff;
}

bool HoldsMetadata(PictureSource& source, PictureFormat format) {
    switch (format) {
    case PictureFormat::Jpeg:
        return JpegHoldsMetadata(source);
    case PictureFormat::Png:
        return PngHoldsMetadata(source);
    case PictureFormat::Tiff:
        return TiffHoldsMetadata(source);
    default:
        return false;
    }
}

PictureMetadata ReadPictureMetadata(const std::filesystem::path& path) {
    return LoadedMetadataModule(path.string()).read(path);
}

std::vector<std::uint8_t> WithMetadata(std::span<const std::uint8_t> file, const ResultFacts& facts, int width,
                                       int height) {
    return LoadedMetadataModule({}).write(file, facts, width, height);
}

namespace {

// An offset or count read from EXIF data, refused when it lies outside them.
class ExifReader {
public:
    explicit ExifReader(const std::vector<std::uint8_t>& bytes)
        : bytes_(bytes), big_(bytes.size() >= 2 && bytes[0] == 'M') {}

    std::optional<std::uint32_t> U16(std::size_t at) const {
        if (at + 2 > bytes_.size())
            return std::nullopt;
        return big_ ? bytes_[at] << 8 | bytes_[at + 1] : bytes_[at + 1] << 8 | bytes_[at];
    }
    std::optional<std::uint32_t> U32(std::size_t at) const {
        const std::optional<std::uint32_t> first = U16(at);
        const std::optional<std::uint32_t> second = U16(at + 2);
        if (!first || !second)
            return std::nullopt;
        return big_ ? *first << 16 | *second : *second << 16 | *first;
    }
    // The entry of the directory at `directory` for tag: where its value
    // lies (its offset field).
    std::optional<std::size_t> Entry(std::size_t directory, std::uint16_t tag) const {
        const std::optional<std::uint32_t> count = U16(directory);
        for (std::uint32_t entry = 0; count && entry < *count && entry < kMostParts; ++entry) {
            const std::size_t at = directory + 2 + entry * std::size_t{12};
            if (U16(at) == tag)
                return at + 8;
        }
        return std::nullopt;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    bool big_;
};

}  // namespace

std::optional<ExposureTime> ExposureTimeOf(const PictureMetadata& metadata) {
    constexpr std::uint16_t kExifDirectory = 0x8769;
    constexpr std::uint16_t kExposureTime = 0x829A;
    const ExifReader exif(metadata.exif);
    const std::optional<std::uint32_t> first = exif.U32(4);
    const std::optional<std::size_t> pointer = first ? exif.Entry(*first, kExifDirectory) : std::nullopt;
    const std::optional<std::uint32_t> directory = pointer ? exif.U32(*pointer) : std::nullopt;
    const std::optional<std::size_t> entry = directory ? exif.Entry(*directory, kExposureTime) : std::nullopt;
    // A RATIONAL (type 5) of one value, which lies where the entry says.
    if (!entry || exif.U16(*entry - 6) != 5u || exif.U32(*entry - 4) != 1u)
        return std::nullopt;
    const std::optional<std::uint32_t> at = exif.U32(*entry);
    const std::optional<std::uint32_t> numerator = at ? exif.U32(*at) : std::nullopt;
    const std::optional<std::uint32_t> denominator = at ? exif.U32(*at + 4) : std::nullopt;
    if (!numerator || !denominator || *numerator == 0 || *denominator == 0)
        return std::nullopt;
    return ExposureTime{*numerator, *denominator};
}

}  // namespace ombrix
