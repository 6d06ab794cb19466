#include "CodecSignatures.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "PictureSource.h"

namespace ombrix {
namespace {

// The major brands of the HEIF images and sequences libheif tells as HEIF
// files; "mif1" alone says nothing of the codec, and is left out.
constexpr std::array<std::string_view, 12> kHeifBrands{"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                       "hevm", "hevs", "msf1", "avif", "avis", "vvic"};

constexpr char kFitsSignature[] = "SIMPLE  = ";

// Raw formats of signatures of their own, at the offset given.
struct RawSignature {
    std::size_t at;
    std::string_view bytes;
};
constexpr RawSignature kOwnRawSignatures[] = {
    {0, "FUJIFILM"},                                    // RAF
    {0, std::string_view("II\x1a\0\0\0HEAPCCDR", 14)},  // CRW
    {0, "IIRO"},
    {0, "IIRS"},
    {0, "MMOR"},                        // ORF
    {0, std::string_view("IIU\0", 4)},  // RW2
    {0, "FOVb"},                        // X3F
    {0, std::string_view("\0MRM", 4)},  // MRW
    {4, "ftypcrx "},                    // CR3
};

constexpr std::uint8_t kTiffLittle[4] = {'I', 'I', 42, 0};
constexpr std::uint8_t kTiffBig[4] = {'M', 'M', 0, 42};

constexpr std::uint16_t kMakeTag = 271;
constexpr std::uint16_t kDngVersionTag = 50706;

bool HasOwnRawSignature(const std::uint8_t* head, std::size_t size) {
    for (const RawSignature& signature : kOwnRawSignatures)
        if (size >= signature.at + signature.bytes.size() &&
            std::memcmp(head + signature.at, signature.bytes.data(), signature.bytes.size()) == 0)
            return true;
    return false;
}

}  // namespace

bool HasHeifSignature(const std::uint8_t* head, std::size_t size) {
    if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return false;
    const std::string_view brand(reinterpret_cast<const char*>(head + 8), 4);
    return std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
}

bool HasFitsSignature(const std::uint8_t* head, std::size_t size) {
    constexpr std::size_t bytes = sizeof kFitsSignature - 1;
    return size >= bytes && std::memcmp(head, kFitsSignature, bytes) == 0;
}

bool HasRawSignature(const std::uint8_t* head, std::size_t size) {
    return HasOwnRawSignature(head, size) ||
           (size >= 4 && (std::memcmp(head, kTiffLittle, 4) == 0 || std::memcmp(head, kTiffBig, 4) == 0));
}

std::vector<TiffEntry> FirstDirectoryEntries(PictureSource& source, int most) {
    std::vector<TiffEntry> entries;
    std::uint8_t header[8] = {};
    const std::optional<std::size_t> size = source.Read(0, header, sizeof header);
    if (!size || *size < sizeof header)
        return entries;
    const bool little = header[0] == 'I';
    const auto u16 = [&](const std::uint8_t* p) {
        return static_cast<std::uint16_t>(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
    };
    const auto u32 = [&](const std::uint8_t* p) {
        return little
                   ? static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24
                   : static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
    };
    const std::uint32_t directory = u32(header + 4);
    std::uint8_t count[2] = {};
    if (source.Read(directory, count, 2).value_or(0) < 2)
        return entries;
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(u16(count), static_cast<std::size_t>(most)) * 12);
    const std::size_t read = source.Read(directory + 2, bytes.data(), bytes.size()).value_or(0);
    for (std::size_t at = 0; at + 12 <= read; at += 12)
        entries.push_back(
            {u16(&bytes[at]), u16(&bytes[at + 8]), u16(&bytes[at + 2]), u32(&bytes[at + 4]), u32(&bytes[at + 8])});
    return entries;
}

RawClaim RawClaimOf(PictureSource& source) {
    std::uint8_t head[16] = {};
    const std::optional<std::size_t> size = source.Read(0, head, sizeof head);
    if (!size)
        return RawClaim::NotRaw;
    if (HasOwnRawSignature(head, *size))
        return RawClaim::Raw;
    // A directory's tags are in increasing order: those sought lie in its
    // first 64 entries in every file seen, and reading no more bounds the
    // cost of a check of every TIFF file.
    bool make = false;
    for (const TiffEntry& entry : FirstDirectoryEntries(source, 64)) {
        if (entry.tag == kDngVersionTag)
            return RawClaim::Raw;
        make = make || entry.tag == kMakeTag;
    }
    return make ? RawClaim::IfLibRawOpensIt : RawClaim::NotRaw;
}

}  // namespace ombrix
