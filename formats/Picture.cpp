#include "Picture.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "BitmapError.h"
#include "BmpCodec.h"
#include "BmpFile.h"
#include "DecodeRules.h"
#include "JpegFile.h"
#include "PictureSource.h"
#include "PngFile.h"
#include "ReadOnlyFile.h"
#include "SourceReaders.h"
#include "TiffFile.h"

namespace ombrix {
namespace {

// Enough for every signature the readers look for.
constexpr std::size_t kSignatureBytes = 16;

// The format of a file by its first bytes: BMP for a BMP file, and for one of
// no format the program reads, which the BMP reader refuses as "not a BMP
// file".
PictureFormat FormatOfFile(const ReadOnlyFile& file) {
    std::uint8_t head[kSignatureBytes];
    return FormatOfContents(head, file.ReadUpTo(0, head, sizeof head)).value_or(PictureFormat::Bmp);
}

// The compressed formats' readers take their bytes from the file as they go,
// and stop where the picture ends: what a file holds beyond its picture (data
// after its end, segments of other programs' data) is not read.
Bitmap DecodeCompressed(PictureSource& source, PictureFormat format, Bitmap recycled, const DecodeRequest& request) {
    switch (format) {
    case PictureFormat::Png:
        return DecodePng(source, std::move(recycled), request);
    case PictureFormat::Jpeg:
        return DecodeJpeg(source, std::move(recycled), request);
    case PictureFormat::Tiff:
        return DecodeTiff(source, std::move(recycled), request);
    case PictureFormat::Bmp:
        break;
    }
    throw BitmapError(source.Name() + ": not a compressed picture");
}

// The header of a compressed picture, read from the file as far as its reader
// needs, wherever in the file that is: a header judged on a part of the file
// might be judged otherwise than on the whole (libtiff takes tags cut short
// for missing ones).
PictureHeader ReadHeader(const ReadOnlyFile& file, PictureFormat format) {
    PictureSource source(file);
    switch (format) {
    case PictureFormat::Png:
        return ReadPngHeader(source);
    case PictureFormat::Jpeg:
        return ReadJpegHeader(source);
    case PictureFormat::Tiff:
        return ReadTiffHeader(source);
    case PictureFormat::Bmp:
        break;
    }
    throw BitmapError(source.Name() + ": not a compressed picture");
}

bool EndsWithNoCase(const std::string& name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

}  // namespace

std::optional<PictureFormat> FormatOfContents(const std::uint8_t* head, std::size_t size) {
    // "BA" too: the BMP reader says why it refuses an OS/2 bitmap array.
    if (size >= 2 && head[0] == 'B' && (head[1] == 'M' || head[1] == 'A'))
        return PictureFormat::Bmp;
    if (HasPngSignature(head, size))
        return PictureFormat::Png;
    if (HasJpegSignature(head, size))
        return PictureFormat::Jpeg;
    if (HasTiffSignature(head, size))
        return PictureFormat::Tiff;
    return std::nullopt;
}

std::optional<PictureFormat> FormatOfName(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (EndsWithNoCase(name, ".bmp"))
        return PictureFormat::Bmp;
    if (EndsWithNoCase(name, ".png"))
        return PictureFormat::Png;
    if (EndsWithNoCase(name, ".jpg") || EndsWithNoCase(name, ".jpeg"))
        return PictureFormat::Jpeg;
    if (EndsWithNoCase(name, ".tif") || EndsWithNoCase(name, ".tiff"))
        return PictureFormat::Tiff;
    return std::nullopt;
}

Bitmap DecodePicture(const std::uint8_t* data, std::size_t size, const std::string& name, Bitmap recycled,
                     const DecodeRequest& request) {
    const PictureFormat format = FormatOfContents(data, size).value_or(PictureFormat::Bmp);
    if (format != PictureFormat::Bmp) {
        PictureSource source(data, size, name);
        return DecodeCompressed(source, format, std::move(recycled), request);
    }
    // A compressed picture checked at its turn that is now a BMP file (or of
    // no known format) has changed since.
    if (request.checked)
        decode_rules::Fail(name, "changed after it was checked");
    // Also what a file of no known format gets: the BMP reader's "not a BMP file".
    Bitmap whole = DecodeBmp(data, size, name);
    if (request.rows.empty())
        return whole;
    Bitmap kept = decode_rules::NewBitmap(name, whole.Width(), decode_rules::KeptHeight(whole.Height(), request),
                                          whole.Format(), whole.ColorTable());
    decode_rules::PictureRows rows(kept, whole.Height(), request.rows);
    for (int y = 0; y < whole.Height(); ++y)
        if (std::uint8_t* row = rows.Kept(y))
            std::copy_n(whole.ScanLine(y), whole.Stride(), row);
    return kept;
}

Bitmap LoadPicture(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    const PictureFormat format = FormatOfFile(file);
    if (format == PictureFormat::Bmp)
        return LoadBmpFile(file);
    PictureSource source(file);
    return DecodeCompressed(source, format, {}, {});
}

Bitmap DeferredPicture::Decode(Bitmap recycled, std::span<const int> rows) const {
    const PictureFormat format = FormatOfFile(file_);
    // Now a BMP file (or of no known format), it has changed since its check.
    if (format == PictureFormat::Bmp)
        file_.Fail("changed after it was checked");
    PictureSource source(file_);
    return DecodeCompressed(source, format, std::move(recycled), {&header_, rows});
}

OpenedPicture OpenPicture(const std::filesystem::path& path) {
    ReadOnlyFile file(path);
    const PictureFormat format = FormatOfFile(file);
    if (format != PictureFormat::Bmp) {
        // Read twice, at its turn and when decoded, rather than held meanwhile:
        // a compressed file is read far faster than it is decoded.
        PictureHeader header = ReadHeader(file, format);
        return {nullptr, std::make_unique<DeferredPicture>(std::move(file), std::move(header)), {}};
    }
    if (std::unique_ptr<StreamedBmp> rows = StreamedBmp::Open(std::move(file)))
        return {std::move(rows), nullptr, {}};
    // RLE data, decoded whole; rare enough to open the file again for it.
    return {nullptr, nullptr, LoadBmpFile(path)};
}

void EncodePicture(const Bitmap& bitmap, PictureFormat format, const JpegOptions& jpeg, const ByteSink& sink) {
    switch (format) {
    case PictureFormat::Bmp:
        return WriteBmp(bitmap, sink);
    case PictureFormat::Png:
        return EncodePng(bitmap, sink);
    case PictureFormat::Jpeg:
        return EncodeJpeg(bitmap, jpeg, sink);
    case PictureFormat::Tiff:
        return EncodeTiff(bitmap, sink);
    }
}

}  // namespace ombrix
