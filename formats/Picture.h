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
#include "PictureFormats.h"
#include "PictureHeader.h"
#include "PictureOptions.h"
#include "ReadOnlyFile.h"

namespace ombrix {

// Decodes a picture file image of any format the program reads, found from
// its first bytes (a file image of none is refused as "not a picture file that
// Ombrix reads (BMP, PNG, ...)").
// Throws BitmapError, whose message names `name` and the reason, for anything
// it does not read. recycled, when it has the picture's size and format,
// lends its storage to a PNG, JPEG or TIFF picture; request says what else is
// asked of one (DecodeRequest): a request that names a checked header refuses
// any other file, a BMP one among them.
Bitmap DecodePicture(const std::uint8_t* data, std::size_t size, const std::string& name, Bitmap recycled = {},
                     const DecodeRequest& request = {});

// The same by the reader of the format given, whatever the first bytes say.
Bitmap DecodePictureAs(PictureFormat format, const std::uint8_t* data, std::size_t size, const std::string& name,
                       Bitmap recycled = {}, const DecodeRequest& request = {});

// What DecodePictureAs would give, from the file image's header alone; throws
// what it would for the header. Not for BMP, whose files are read row by row.
PictureHeader ReadPictureHeaderAs(PictureFormat format, const std::uint8_t* data, std::size_t size,
                                  const std::string& name);

// The format of a picture file, found from its first bytes as every reader
// finds it; nothing for a file of no format the program reads. Throws
// BitmapError naming the file when it cannot be opened or read.
std::optional<PictureFormat> FormatOfPictureFile(const std::filesystem::path& path);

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

// Opens path to be loaded whole at once, as LoadPicture loads it: a BMP file
// of uncompressed rows comes back unread (rows), so that the caller can read
// its rows on several threads; any other picture comes back decoded (whole).
OpenedPicture OpenPictureToLoad(const std::filesystem::path& path);

// Writes the file image of bitmap in format to sink, piece by piece (JPEG
// options only for JPEG), with what the format keeps of facts; a JPEG, PNG or
// TIFF file that carries metadata (facts.carried, see WithMetadata) is made
// whole in memory first. Throws
// BitmapError with the reason alone when the format cannot hold the picture
// (FloatRefusal for one of floating point), or is one the program only reads.
void EncodePicture(const Bitmap& bitmap, PictureFormat format, const JpegOptions& jpeg, const ByteSink& sink,
                   const ResultFacts& facts = {});

// Why a picture of floating point is not written in format, naming those
// that hold it: "... cannot be saved as PNG; TIFF or FITS can hold it".
std::string FloatRefusal(PictureFormat format);

}  // namespace ombrix
