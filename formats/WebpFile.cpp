#include "WebpFile.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BitmapError.h"
#include "DecodeRules.h"
#include "PictureSource.h"
#include "WholeFile.h"

namespace ombrix {
namespace {

using decode_rules::Fail;

// "RIFF", the size of what follows it (little endian), "WEBP".
constexpr std::size_t kRiffHeaderBytes = 12;

// Enough for the chunks before the image data of any usual file; a file whose
// first chunks (a colour profile, say) are longer is read whole for them.
constexpr std::uint64_t kHeadBytes = 64 * 1024;

std::string StatusText(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "not enough memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "a WebP feature Ombrix does not read";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the file ends inside its image data";
    default:
        return "the image data is damaged";
    }
}

// How far the picture goes: the RIFF size says, and what follows is not read.
std::uint64_t PictureBytes(PictureSource& source) {
    std::uint8_t head[kRiffHeaderBytes] = {};
    const std::optional<std::size_t> size = source.Read(0, head, sizeof head);
    if (!size)
        throw BitmapError(source.Failure());
    if (!HasWebpSignature(head, *size))
        Fail(source.Name(), *size < kRiffHeaderBytes ? "the file ends inside its header" : "not a WebP file");
    const std::uint32_t riffSize = static_cast<std::uint32_t>(head[4]) | static_cast<std::uint32_t>(head[5]) << 8 |
                                   static_cast<std::uint32_t>(head[6]) << 16 |
                                   static_cast<std::uint32_t>(head[7]) << 24;
    return 8 + std::uint64_t{riffSize} + (riffSize & 1);
}

// The header of the picture whose file begins with bytes; nothing when they
// end before the image data's header and more of the file is to be had.
std::optional<PictureHeader> HeaderOf(std::span<const std::uint8_t> bytes, bool whole, const std::string& name,
                                      std::uint64_t pictureBytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA && !whole)
        return std::nullopt;
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        Fail(name, "the file ends inside its header");
    if (status != VP8_STATUS_OK)
        Fail(name, "the file's header is damaged");
    if (features.has_animation)
        Fail(name, "an animated WebP file");
    decode_rules::CheckSize(name, features.width, features.height);
    PictureHeader header{features.width, features.height, PixelFormat::Rgb24, {}};
    // The file, held whole; the picture as 4-byte pixels, as libwebp decodes
    // lossless data; and the whole picture, which it decodes before the rows
    // asked for are kept.
    header.decodingBytes = pictureBytes + std::uint64_t{7} * static_cast<std::uint64_t>(features.width) *
                                              static_cast<std::uint64_t>(features.height);
    return header;
}

// Decodes into rows of this stride at pixels, as many as the picture has.
void DecodeInto(std::span<const std::uint8_t> bytes, std::uint8_t* pixels, std::size_t stride, int height,
                const std::string& name) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        Fail(name, "the WebP library is not the one Ombrix was built with");
    config.output.colorspace = MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * static_cast<std::size_t>(height);
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        Fail(name, StatusText(status));
}

}  // namespace

bool HasWebpSignature(const std::uint8_t* head, std::size_t size) {
    return size >= kRiffHeaderBytes && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

PictureHeader ReadWebpHeader(PictureSource& source) {
    const std::uint64_t pictureBytes = PictureBytes(source);
    if (pictureBytes > kHeadBytes) {
        const WholeFile head(source, kHeadBytes);
        if (const std::optional<PictureHeader> header = HeaderOf(head.Bytes(), false, source.Name(), pictureBytes))
            return *header;
    }
    const WholeFile file(source, pictureBytes);
    return *HeaderOf(file.Bytes(), true, source.Name(), pictureBytes);
}

Bitmap DecodeWebp(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    const std::uint64_t pictureBytes = PictureBytes(source);
    const WholeFile file(source, pictureBytes);
    PictureHeader header = *HeaderOf(file.Bytes(), true, source.Name(), pictureBytes);
    decode_rules::CheckUnchanged(source.Name(), header, request);
    Bitmap bitmap =
        decode_rules::NewBitmap(source.Name(), header.width, decode_rules::KeptHeight(header.height, request),
                                header.format, {}, std::move(recycled));
    if (request.rows.empty()) {
        DecodeInto(file.Bytes(), bitmap.ScanLine(0), bitmap.Stride(), header.height, source.Name());
        return bitmap;
    }
    const std::size_t rowBytes = std::size_t{3} * static_cast<std::size_t>(header.width);
    std::vector<std::uint8_t> whole;
    try {
        whole.resize(rowBytes * static_cast<std::size_t>(header.height));
    } catch (const std::bad_alloc&) {
        Fail(source.Name(), "not enough memory");
    }
    DecodeInto(file.Bytes(), whole.data(), rowBytes, header.height, source.Name());
    for (std::size_t i = 0; i < request.rows.size(); ++i)
        if (request.rows[i] >= 0 && request.rows[i] < header.height)
            std::memcpy(bitmap.ScanLine(static_cast<int>(i)),
                        whole.data() + rowBytes * static_cast<std::size_t>(request.rows[i]), rowBytes);
    return bitmap;
}

}  // namespace ombrix
