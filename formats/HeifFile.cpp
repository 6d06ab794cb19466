#include "HeifFile.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "BitmapError.h"
#include "CodecSignatures.h"
#include "DecodeRules.h"
#include "PictureSource.h"
#include "WholeFile.h"

namespace ombrix {
namespace {

using decode_rules::Fail;

// What HasHeifSignature needs to tell a file.
constexpr std::size_t kSignatureBytes = 12;

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

[[noreturn]] void FailHeif(const std::string& name, const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error)
        Fail(name, "not enough memory");
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype ||
        error.code == heif_error_Decoder_plugin_error)
        Fail(name, std::string("a HEIF feature Ombrix does not read (") + error.message + ")");
    Fail(name, std::string("the HEIF file is damaged (") + error.message + ")");
}

// The primary image of a HEIF file image, and what decoding it gives.
class HeifPicture {
public:
    HeifPicture(std::span<const std::uint8_t> bytes, const std::string& name) : name_(name) {
        context_.reset(heif_context_alloc());
        if (!context_)
            Fail(name, "not enough memory");
        Check(heif_context_read_from_memory_without_copy(context_.get(), bytes.data(), bytes.size(), nullptr));
        heif_image_handle* handle = nullptr;
        Check(heif_context_get_primary_image_handle(context_.get(), &handle));
        handle_.reset(handle);
        const int width = heif_image_handle_get_ispe_width(handle);
        const int height = heif_image_handle_get_ispe_height(handle);
        decode_rules::CheckSize(name, width, height);
        bits_ = heif_image_handle_get_luma_bits_per_pixel(handle);
        if (bits_ < 1 || bits_ > 16)
            Fail(name, "a HEIF image of " + std::to_string(bits_) + " bits a sample");
        header_ = {width, height, bits_ > 8 ? PixelFormat::Rgb48 : PixelFormat::Rgb24, {}};
        // The file, held whole; the decoder's picture and libheif's copy of
        // it, up to three samples a pixel each; and their conversion to RGB.
        const std::uint64_t sampleBytes = bits_ > 8 ? 2 : 1;
        header_.decodingBytes =
            bytes.size() + 9 * sampleBytes * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    }

    const PictureHeader& Header() const { return header_; }

    void Decode(decode_rules::PictureRows& rows) {
        const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
        if (!options)
            Fail(name_, "not enough memory");
        options->ignore_transformations = 1;
        const bool wide = header_.format == PixelFormat::Rgb48;
        heif_image* decoded = nullptr;
        Check(heif_decode_image(handle_.get(), &decoded, heif_colorspace_RGB,
                                wide ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, options.get()));
        const std::unique_ptr<heif_image, ImageFree> image(decoded);
        int stride = 0;
        const std::uint8_t* pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
        if (!pixels || heif_image_get_width(decoded, heif_channel_interleaved) != header_.width ||
            heif_image_get_height(decoded, heif_channel_interleaved) != header_.height)
            Fail(name_, "the decoded image is not of the size its file gives");
        const std::uint64_t top = (std::uint64_t{1} << bits_) - 1;
        for (int y = 0; y < header_.height; ++y) {
            std::uint8_t* kept = rows.Kept(y);
            if (!kept)
                continue;
            const std::uint8_t* from = pixels + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
            for (int x = 0; x < header_.width; ++x) {
                if (!wide) {
                    kept[3 * x] = from[3 * x + 2];
                    kept[3 * x + 1] = from[3 * x + 1];
                    kept[3 * x + 2] = from[3 * x];
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    const std::uint64_t v = std::min<std::uint64_t>(
                        static_cast<std::uint64_t>(from[6 * x + 2 * c] | from[6 * x + 2 * c + 1] << 8), top);
                    const auto scaled = static_cast<std::uint16_t>((2 * v * 65535 + top) / (2 * top));
                    kept[6 * x + 2 * (2 - c)] = static_cast<std::uint8_t>(scaled);
                    kept[6 * x + 2 * (2 - c) + 1] = static_cast<std::uint8_t>(scaled >> 8);
                }
            }
        }
    }

private:
    void Check(const heif_error& error) const {
        if (error.code != heif_error_Ok)
            FailHeif(name_, error);
    }

    const std::string& name_;
    std::unique_ptr<heif_context, ContextFree> context_;
    std::unique_ptr<heif_image_handle, HandleFree> handle_;
    int bits_ = 8;
    PictureHeader header_;
};

void CheckSignature(PictureSource& source) {
    decode_rules::CheckSignature(source, HasHeifSignature, kSignatureBytes, kSignatureBytes,
                                 "the file ends inside its header", "not a HEIF file");
}

}  // namespace

PictureHeader ReadHeifHeader(PictureSource& source) {
    CheckSignature(source);
    const WholeFile file(source, source.Size());
    return HeifPicture(file.Bytes(), source.Name()).Header();
}

Bitmap DecodeHeif(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    CheckSignature(source);
    return DecodeWholeFile<HeifPicture>(source, std::move(recycled), request);
}

}  // namespace ombrix
