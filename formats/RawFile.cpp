#include "RawFile.h"

#include <libraw/libraw.h>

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

// LibRaw takes 16 bytes a pixel to decode a picture, so that a small file
// claiming a large one could make it reserve gigabytes for nothing: a file
// may claim 2^20 pixels, and 64 more for each of its bytes. Raw data takes
// about a byte a pixel even compressed; a flat picture compressed losslessly,
// a tenth of that.
constexpr std::uint64_t kFreePixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kPixelsPerByte = 64;

// The file image as LibRaw reads it, which notes a read that the file ends
// before while the image data is being read: LibRaw's loaders of
// uncompressed data go on without a word.
class WatchedStream : public LibRaw_buffer_datastream {
public:
    WatchedStream(std::span<std::uint8_t> bytes) : LibRaw_buffer_datastream(bytes.data(), bytes.size()) {}

    int read(void* into, std::size_t size, std::size_t count) override {
        const INT64 start = tell();
        const int result = LibRaw_buffer_datastream::read(into, size, count);
        if (watching && static_cast<std::size_t>(tell() - start) < size * count)
            endedEarly = true;
        return result;
    }

    bool watching = false;
    bool endedEarly = false;
};

// The whole of LibRaw's work on one file: its processing settings are those
// of "dcraw_emu -4 -w -t 0".
class RawPicture {
public:
    RawPicture(std::span<const std::uint8_t> bytes, const std::string& name)
        : raw_(std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE)),
          // LibRaw reads the file image; it writes nothing into it.
          bytes_(const_cast<std::uint8_t*>(bytes.data()), bytes.size()),
          name_(name) {
        libraw_output_params_t& params = raw_->imgdata.params;
        params.output_bps = 16;
        params.gamm[0] = 1;
        params.gamm[1] = 1;
        params.no_auto_bright = 1;
        params.use_camera_wb = 1;
        params.user_flip = 0;
        // LibRaw reports data it could not read (a file cut short, damaged
        // compressed data) here, and goes on; the picture is refused after.
        raw_->set_dataerror_handler(OnDataError, this);
        Open();
        const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
        decode_rules::CheckSize(name, sizes.raw_width, sizes.raw_height);
        const auto rawPixels = static_cast<std::uint64_t>(sizes.raw_width) * sizes.raw_height;
        if (rawPixels > kFreePixels + kPixelsPerByte * bytes.size())
            Fail(name, "the file is too small for a picture of " + std::to_string(sizes.raw_width) + " \u00D7 " +
                           std::to_string(sizes.raw_height) + " pixels");
        Check(raw_->adjust_sizes_info_only(), "the file ends inside its headers");
        decode_rules::CheckSize(name, sizes.width, sizes.height);
        header_ = {sizes.width, sizes.height, PixelFormat::Rgb48, {}};
        // The file, held whole; the raw samples (2 bytes each); LibRaw's
        // image of four 16-bit samples a pixel; the picture made of it.
        const auto pixels = static_cast<std::uint64_t>(sizes.width) * static_cast<std::uint64_t>(sizes.height);
        header_.decodingBytes = bytes.size() + 2 * rawPixels + 8 * pixels + 6 * pixels;
    }

    const PictureHeader& Header() const { return header_; }

    void Decode(decode_rules::PictureRows& rows) {
        // adjust_sizes_info_only leaves the sizes changed: LibRaw opens the
        // file again before unpacking it.
        Open();
        stream_->watching = true;
        Check(raw_->unpack());
        if (dataError_ || stream_->endedEarly)
            Fail(name_, "the file ends inside its image data, or its image data is damaged");
        Check(raw_->dcraw_process());
        int error = 0;
        const std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
            raw_->dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
        if (!image)
            Check(error == 0 ? LIBRAW_UNSPECIFIED_ERROR : error);
        if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 || (image->colors != 1 && image->colors != 3) ||
            image->width != header_.width || image->height != header_.height)
            Fail(name_, "LibRaw made another picture than its reading of the file's headers said");
        const auto width = static_cast<std::size_t>(header_.width);
        const auto* samples = reinterpret_cast<const std::uint16_t*>(image->data);
        for (int y = 0; y < header_.height; ++y) {
            std::uint8_t* kept = rows.Kept(y);
            if (!kept)
                continue;
            const std::uint16_t* row = samples + static_cast<std::size_t>(y) * width * image->colors;
            for (std::size_t x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint16_t v = row[x * image->colors + (image->colors == 3 ? c : 0)];
                    kept[6 * x + 2 * (2 - c)] = static_cast<std::uint8_t>(v);
                    kept[6 * x + 2 * (2 - c) + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            }
        }
    }

private:
    void Open() {
        stream_ = std::make_unique<WatchedStream>(bytes_);
        Check(raw_->open_datastream(stream_.get()), "the file ends inside its headers");
    }

    static void OnDataError(void* picture, const char*, int) { static_cast<RawPicture*>(picture)->dataError_ = true; }

    void Check(int result, const char* endedEarly = "the file ends inside its image data") const {
        if (result == LIBRAW_SUCCESS)
            return;
        if (result == LIBRAW_FILE_UNSUPPORTED)
            Fail(name_, "not a camera raw file that LibRaw reads");
        if (result == LIBRAW_UNSUFFICIENT_MEMORY)
            Fail(name_, "not enough memory");
        if (result == LIBRAW_IO_ERROR)
            Fail(name_, endedEarly);
        Fail(name_, std::string("the raw file is damaged (") + libraw_strerror(result) + ")");
    }

    std::unique_ptr<LibRaw> raw_;
    std::span<std::uint8_t> bytes_;
    std::unique_ptr<WatchedStream> stream_;
    const std::string& name_;
    bool dataError_ = false;
    PictureHeader header_;
};

void CheckSignature(PictureSource& source) {
    decode_rules::CheckSignature(source, HasRawSignature, 16, 8, "the file ends inside its header",
                                 "not a camera raw file");
}

}  // namespace

bool OpensAsRaw(PictureSource& source) {
    try {
        const WholeFile file(source, source.Size());
        RawPicture picture(file.Bytes(), source.Name());
        return true;
    } catch (const BitmapError&) {
        return false;
    }
}

PictureHeader ReadRawHeader(PictureSource& source) {
    CheckSignature(source);
    const WholeFile file(source, source.Size());
    return RawPicture(file.Bytes(), source.Name()).Header();
}

Bitmap DecodeRaw(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    CheckSignature(source);
    return DecodeWholeFile<RawPicture>(source, std::move(recycled), request);
}

}  // namespace ombrix
