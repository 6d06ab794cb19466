#pragma once

// Pictures in every format the program reads and writes, whichever that is:
// the format of a file is found from its first bytes, never from its name;
// the format a picture is written in, from the name it is saved under.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Bitmap.h"
#include "BmpFile.h"
#include "ByteSink.h"
#include "PictureHeader.h"
#include "PictureOptions.h"
#include "ReadOnlyFile.h"

namespace ombrix {

enum class PictureFormat { Bmp, Png, Jpeg, Tiff };

// The format whose signature the first size bytes of a file hold; nothing for a
// file of no format the program reads.
std::optional<PictureFormat> FormatOfContents(const std::uint8_t* head, std::size_t size);

// The format a file name's extension names (.bmp, .png, .jpg, .jpeg, .tif,
// .tiff, in any letter case); nothing for any other name.
std::optional<PictureFormat> FormatOfName(const std::filesystem::path& path);

// Decodes a picture file image of any format the program reads. Throws
// BitmapError, whose message names `name` and the reason, for anything it does
// not read. recycled, when it has the picture's size and format, lends its
// storage to a PNG, JPEG or TIFF picture; request says what else is asked of
// one (DecodeRequest): a request that names a checked header refuses any other
// file, a BMP one among them.
Bitmap DecodePicture(const std::uint8_t* data, std::size_t size, const std::string& name, Bitmap recycled = {},
                     const DecodeRequest& request = {});

// Reads a picture file: the whole of a BMP file's rows, and of a compressed
// picture's file as much as its picture takes. Throws BitmapError naming the
// file and the reason.
Bitmap LoadPicture(const std::filesystem::path& path);

// A compressed picture file (PNG, JPEG, TIFF) checked by its header, to be
// decoded whole later. The file stays open; it is read again to be decoded,
// a piece at a time, never held whole.
class DeferredPicture {
public:
    DeferredPicture(ReadOnlyFile file, PictureHeader header) : file_(std::move(file)), header_(std::move(header)) {}

    // The bitmap Decode gives has this size, format and table.
    const PictureHeader& Header() const { return header_; }
    // Throws BitmapError naming the file and the reason, as LoadPicture would,
    // and "changed after it was checked" when the file's header no longer says
    // what Header() does: the bitmap always has the header's size, format and
    // table. recycled, when it has the picture's size and format, lends its
    // storage. rows, when given, are the only rows the bitmap holds, in
    // increasing order (DecodeRequest::rows): a picture drawn smaller needs
    // only those its drawing samples.
    Bitmap Decode(Bitmap recycled, std::span<const int> rows = {}) const;

private:
    ReadOnlyFile file_;
    PictureHeader header_;
};

// A picture file opened at its turn in a run: a BMP file checked by its
// headers, whose rows are read as they are needed; a compressed picture
// checked by its header, decoded later; or an RLE bitmap read whole.
struct OpenedPicture {
    std::unique_ptr<StreamedBmp> rows;
    std::unique_ptr<DeferredPicture> later;
    Bitmap whole;  // when there is neither
};

// Opens path, reading no more than OpenedPicture says. Throws BitmapError
// where LoadPicture would for anything found in the file's headers.
OpenedPicture OpenPicture(const std::filesystem::path& path);

// Writes the file image of bitmap in format to sink, piece by piece (JPEG
// options only for JPEG). Throws BitmapError with the reason alone when the
// format cannot hold the picture.
void EncodePicture(const Bitmap& bitmap, PictureFormat format, const JpegOptions& jpeg, const ByteSink& sink);

}  // namespace ombrix
