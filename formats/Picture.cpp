#include "Picture.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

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

// Whether the BMP reader takes the file: a BMP file, or one of no format the
// program reads, which it refuses as "not a BMP file".
bool ReadsAsBmp(const ReadOnlyFile& file) {
    std::uint8_t head[kSignatureBytes];
    const std::optional<PictureFormat> format = FormatOfContents(head, file.ReadUpTo(0, head, sizeof head));
    return !format || *format == PictureFormat::Bmp;
}

// The other formats are compressed: the whole file is far smaller than its
// picture, and their readers take it from memory.
Bitmap DecodeWhole(const ReadOnlyFile& file) {
    const std::vector<std::uint8_t> data = file.ReadAll();
    return DecodePicture(data.data(), data.size(), file.Path().string());
}

// Most files' headers lie in their first bytes.
constexpr std::size_t kHeaderProbeBytes = 64 * 1024;

PictureHeader ReadHeaderFrom(const std::vector<std::uint8_t>& data, const std::string& name) {
    switch (FormatOfContents(data.data(), data.size()).value_or(PictureFormat::Bmp)) {
    case PictureFormat::Png:
        return ReadPngHeader(data.data(), data.size(), name);
    case PictureFormat::Jpeg:
        return ReadJpegHeader(data.data(), data.size(), name);
    case PictureFormat::Tiff:
        return ReadTiffHeader(data.data(), data.size(), name);
    case PictureFormat::Bmp:
        break;
    }
    throw BitmapError(name + ": not a compressed picture");
}

// The header of a file of one of the compressed formats, from its first bytes
// where they hold it; a header they do not hold (or cut short, or damaged) is
// read again from the whole file, so that the verdict is the whole file's.
// libtiff would take a directory whose tags lie past the first bytes (a
// colour map, say) for one without them, and judge the picture otherwise: a
// TIFF file's directory is read where it lies.
PictureHeader ReadHeader(const ReadOnlyFile& file) {
    const std::string name = file.Path().string();
    std::uint8_t head[kSignatureBytes];
    if (FormatOfContents(head, file.ReadUpTo(0, head, sizeof head)) == PictureFormat::Tiff) {
        PictureSource source(file);
        return ReadTiffHeader(source);
    }
    if (file.Size() > kHeaderProbeBytes) {
        std::vector<std::uint8_t> head(kHeaderProbeBytes);
        file.ReadAt(0, head.data(), head.size());
        try {
            return ReadHeaderFrom(head, name);
        } catch (const BitmapError&) {
            // Judged on the whole file below.
        }
    }
    return ReadHeaderFrom(file.ReadAll(), name);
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
    switch (FormatOfContents(data, size).value_or(PictureFormat::Bmp)) {
    case PictureFormat::Png:
        return DecodePng(data, size, name, std::move(recycled), request);
    case PictureFormat::Jpeg:
        return DecodeJpeg(data, size, name, std::move(recycled), request);
    case PictureFormat::Tiff:
        return DecodeTiff(data, size, name, std::move(recycled), request);
    case PictureFormat::Bmp:
        break;
    }
    // A compressed picture checked at its turn that is now a BMP file (or of
    // no known format) has changed since.
    if (request.checked)
        decode_rules::Fail(name, "changed after it was checked");
    // Also what a file of no known format gets: the BMP reader's "not a BMP file".
    return DecodeBmp(data, size, name);
}

Bitmap LoadPicture(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    if (ReadsAsBmp(file))
        return LoadBmpFile(file);
    return DecodeWhole(file);
}

Bitmap DeferredPicture::Decode(Bitmap recycled, std::vector<std::uint8_t>& data) const {
    file_.ReadAll(data);
    return DecodePicture(data.data(), data.size(), file_.Path().string(), std::move(recycled), {&header_});
}

OpenedPicture OpenPicture(const std::filesystem::path& path) {
    ReadOnlyFile file(path);
    if (!ReadsAsBmp(file)) {
        // Read twice, at its turn and when decoded, rather than held meanwhile:
        // a compressed file is read far faster than it is decoded.
        PictureHeader header = ReadHeader(file);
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
