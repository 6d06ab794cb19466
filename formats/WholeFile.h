#pragma once

// A picture file held whole in memory, for this folder's readers whose
// libraries take nothing else (WebP, HEIF, FITS, camera RAW).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Bitmap.h"
#include "DecodeRules.h"
#include "PictureHeader.h"
#include "PictureSource.h"

namespace ombrix {

// The most a file read whole may hold: a picture of the largest size the
// program takes, kMaxPixels, in the densest of these formats (FITS floats of
// 64 bits, three planes) fits in 6 GiB; a file far larger than its picture
// could make the program reserve memory for nothing.
inline constexpr std::uint64_t kMostWholeFileBytes = std::uint64_t{6} << 30;

// The first size bytes of a source (all of it when it is shorter): a file
// image in memory as it is, a file read into memory of its own.
class WholeFile {
public:
    // Throws BitmapError naming the file: "the file is larger than 6 GiB, the
    // most Ombrix reads of such a file", or why it could not be read.
    WholeFile(PictureSource& source, std::uint64_t size);

    std::span<const std::uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> bytes_;
};

// Decodes the picture of a reader that takes its file whole: Picture(bytes,
// name) reads the file's header and throws what the format refuses, Header()
// says what the bitmap will be, and Decode(rows) writes the rows kept.
template <typename Picture>
Bitmap DecodeWholeFile(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    const WholeFile file(source, source.Size());
    Picture picture(file.Bytes(), source.Name());
    const PictureHeader& header = picture.Header();
    decode_rules::CheckUnchanged(source.Name(), header, request);
    Bitmap bitmap =
        decode_rules::NewBitmap(source.Name(), header.width, decode_rules::KeptHeight(header.height, request),
                                header.format, {}, std::move(recycled));
    decode_rules::PictureRows rows(bitmap, header.height, request.rows);
    picture.Decode(rows);
    return bitmap;
}

}  // namespace ombrix
