#include "ColourProfile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>

#include "BitmapError.h"
#include "CodecModules.h"
#include "CodecSignatures.h"
#include "PictureSource.h"
#include "ReadOnlyFile.h"
#include "StretchDraw.h"

namespace ombrix {
namespace {

// Enough segments, chunks or tags for any file seen; the reading stops there.
constexpr int kMostParts = 4096;
// A profile larger than this is refused rather than allocated: the largest
// in use (printers' device links) stay below 4 MB.
constexpr std::size_t kLargestProfile = 64u << 20;

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

[[noreturn]] void Fail(const std::string& reason) {
    throw BitmapError(std::string("its colour profile cannot be read (") + reason + ")");
}

std::vector<std::uint8_t> ReadBytes(PictureSource& source, std::uint64_t offset, std::size_t size) {
    if (size > kLargestProfile)
        Fail("it is larger than 64 MB");
    std::vector<std::uint8_t> bytes(size);
    if (source.Read(offset, bytes.data(), size).value_or(0) != size)
        Fail("the file ends inside it");
    return bytes;
}

// ICC.1 B.4: the profile in APP2 segments of "ICC_PROFILE\0", each with its
// sequence number (from 1) and the number of segments.
std::vector<std::uint8_t> JpegProfile(PictureSource& source) {
    constexpr std::string_view kSignature("ICC_PROFILE\0", 12);
    std::map<int, std::vector<std::uint8_t>> pieces;
    int announced = 0;
    std::uint64_t at = 2;
    for (int part = 0; part < kMostParts; ++part) {
        std::uint8_t marker[4] = {};
        if (source.Read(at, marker, 2).value_or(0) != 2 || marker[0] != 0xFF)
            break;
        if (marker[1] == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker[1] == 0xDA || marker[1] == 0xD9)  // the image data, or the end
            break;
        if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (source.Read(at + 2, marker + 2, 2).value_or(0) != 2)
            break;
        const std::size_t length = static_cast<std::size_t>(marker[2] << 8 | marker[3]);
        if (length < 2)
            break;
        std::array<std::uint8_t, 14> head{};
        if (marker[1] == 0xE2 && length >= 2 + head.size() &&
            source.Read(at + 4, head.data(), head.size()).value_or(0) == head.size() &&
            std::memcmp(head.data(), kSignature.data(), kSignature.size()) == 0) {
            const int sequence = head[12];
            if (sequence == 0 || (announced != 0 && head[13] != announced) || pieces.contains(sequence))
                Fail("its JPEG segments are numbered wrongly");
            announced = head[13];
            pieces[sequence] = ReadBytes(source, at + 4 + head.size(), length - 2 - head.size());
        }
        at += 2 + length;
    }
    if (pieces.empty())
        return {};
    if (static_cast<int>(pieces.size()) != announced || pieces.rbegin()->first != announced)
        Fail("some of its JPEG segments are missing");
    std::vector<std::uint8_t> profile;
    for (const auto& [sequence, piece] : pieces)
        profile.insert(profile.end(), piece.begin(), piece.end());
    return profile;
}

std::vector<std::uint8_t> Inflated(const std::vector<std::uint8_t>& compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        Fail("zlib cannot start");
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::vector<std::uint8_t> profile;
    std::array<std::uint8_t, 16384> block;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = block.data();
        stream.avail_out = static_cast<uInt>(block.size());
        status = inflate(&stream, Z_NO_FLUSH);
        profile.insert(profile.end(), block.data(), stream.next_out);
        if (profile.size() > kLargestProfile)
            status = Z_MEM_ERROR;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        Fail("its PNG chunk's compressed data are damaged");
    return profile;
}

// PNG 11.3.3.3: iCCP holds a name, a zero byte, the compression method (0)
// and the profile compressed with zlib.
std::vector<std::uint8_t> PngProfile(PictureSource& source) {
    std::uint64_t at = 8;
    for (int part = 0; part < kMostParts; ++part) {
        std::uint8_t chunk[8] = {};
        if (source.Read(at, chunk, sizeof chunk).value_or(0) != sizeof chunk)
            return {};
        const std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "IDAT" || type == "IEND")
            return {};
        const std::uint32_t length = BigEndian32(chunk);
        if (type == "iCCP") {
            const std::vector<std::uint8_t> data = ReadBytes(source, at + 8, length);
            const auto nameEnd = std::find(data.begin(), data.end(), std::uint8_t{0});
            if (nameEnd == data.end() || std::next(nameEnd) == data.end() || *std::next(nameEnd) != 0)
                Fail("its PNG chunk is malformed");
            return Inflated({nameEnd + 2, data.end()});
        }
        at += 12 + std::uint64_t{length};
    }
    return {};
}

// TIFF/EP and TIFF technical note: tag 34675 (InterColorProfile), of type
// UNDEFINED (7) or BYTE (1).
std::vector<std::uint8_t> TiffProfile(PictureSource& source) {
    constexpr std::uint16_t kProfileTag = 34675;
    for (const TiffEntry& entry : FirstDirectoryEntries(source, kMostParts)) {
        if (entry.tag != kProfileTag)
            continue;
        if (entry.type != 7 && entry.type != 1)
            Fail("its TIFF tag has the wrong type");
        if (entry.count < 128)  // shorter than a profile's header
            Fail("its TIFF tag is too short");
        return ReadBytes(source, entry.longValue, entry.count);
    }
    return {};
}

// WebP container: a VP8X chunk first, whose flags say whether an ICCP chunk
// follows it.
std::vector<std::uint8_t> WebpProfile(PictureSource& source) {
    std::uint64_t at = 12;
    for (int part = 0; part < kMostParts; ++part) {
        std::uint8_t chunk[8] = {};
        if (source.Read(at, chunk, sizeof chunk).value_or(0) != sizeof chunk)
            return {};
        const std::string_view type(reinterpret_cast<const char*>(chunk), 4);
        const std::uint32_t length = LittleEndian32(chunk + 4);
        if (type == "ICCP")
            return ReadBytes(source, at + 8, length);
        if (type != "VP8X")  // image data or animation: a profile would have come before
            return {};
        at += 8 + std::uint64_t{length} + (length & 1);
    }
    return {};
}

// Of the text of a 'desc' (ICC v2) or 'mluc' (ICC v4) tag, its plain
// characters; empty when neither.
std::string DescriptionText(const std::uint8_t* tag, std::size_t size) {
    std::string text;
    if (size >= 12 && std::memcmp(tag, "desc", 4) == 0) {
        const std::size_t length = std::min<std::size_t>(BigEndian32(tag + 8), size - 12);
        text.assign(reinterpret_cast<const char*>(tag + 12), length);
    } else if (size >= 28 && std::memcmp(tag, "mluc", 4) == 0 && BigEndian32(tag + 8) > 0) {
        const std::size_t length = BigEndian32(tag + 20);
        const std::size_t offset = BigEndian32(tag + 24);
        if (offset <= size && length <= size - offset)
            for (std::size_t at = offset; at + 1 < offset + length; at += 2)
                text += tag[at] == 0 && tag[at + 1] < 0x80 ? static_cast<char>(tag[at + 1]) : '?';
    }
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c < 0x20 || c == 0x7F; }, ' ');
    return text;
}

}  // namespace

std::vector<std::uint8_t> ColourProfileOf(PictureSource& source, PictureFormat format) {
    switch (format) {
    case PictureFormat::Jpeg:
        return JpegProfile(source);
    case PictureFormat::Png:
        return PngProfile(source);
    case PictureFormat::Tiff:
        return TiffProfile(source);
    case PictureFormat::Webp:
        return WebpProfile(source);
    default:
        return {};
    }
}

std::vector<std::uint8_t> ColourProfileOfFile(const std::filesystem::path& path) {
    try {
        const ReadOnlyFile file(path);
        PictureSource source(file);
        const std::optional<PictureFormat> format = FormatOfSource(source);
        return format ? ColourProfileOf(source, *format) : std::vector<std::uint8_t>{};
    } catch (const BitmapError& error) {
        throw BitmapError(path.string() + ": " + error.what());
    }
}

std::string DescribeProfile(const std::vector<std::uint8_t>& profile) {
    const std::string size = std::to_string(profile.size()) + " bytes";
    // ICC.1 7.3: a header of 128 bytes, then the tag count and the tags'
    // signatures, offsets and sizes.
    if (profile.size() < 132)
        return size;
    const std::uint32_t tags = BigEndian32(&profile[128]);
    for (std::uint32_t tag = 0; tag < tags && 132 + (tag + 1) * std::size_t{12} <= profile.size(); ++tag) {
        const std::uint8_t* entry = &profile[132 + tag * std::size_t{12}];
        const std::uint32_t offset = BigEndian32(entry + 4);
        const std::uint32_t length = BigEndian32(entry + 8);
        if (std::memcmp(entry, "desc", 4) != 0 || offset > profile.size() || length > profile.size() - offset)
            continue;
        const std::string text = DescriptionText(&profile[offset], length);
        if (!text.empty()) {
            std::string described("\u201C");
            described += text;
            described += "\u201D, ";
            return described + size;
        }
    }
    return size;
}

Bitmap ConvertedColours(const Bitmap& picture, const std::vector<std::uint8_t>& from,
                        const std::vector<std::uint8_t>& to, bool perPixel, const std::string& fileName) {
    const ColourEntryPoints& module = LoadedColourModule(fileName);
    Bitmap wide;
    wide.Reset(PixelFormat::Rgb48);
    wide.Allocate(picture.Width(), picture.Height());
    StretchDraw(wide, {0, 0, picture.Width(), picture.Height()}, picture);
    try {
        module.convert(wide, from, to, perPixel);
    } catch (const BitmapError& error) {
        throw BitmapError(fileName + ": its colours cannot be converted (" + error.what() + ")");
    }
    return wide;
}

}  // namespace ombrix
