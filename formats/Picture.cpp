#include "Picture.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BitmapError.h"
#include "BmpFile.h"
#include "DecodeRules.h"
#include "PictureMetadata.h"
#include "PictureSource.h"
#include "ReadOnlyFile.h"

namespace ombrix {
namespace {

std::optional<PictureFormat> FormatOfFile(const ReadOnlyFile& file) {
    PictureSource source(file);
    return FormatOfSource(source);
}

[[noreturn]] void FailUnknown(const std::string& name) {
    throw BitmapError(name + ": not a picture file that Ombrix reads (" + FormatNamesText() + ")");
}

const PictureFormatEntry& EntryOfFile(const ReadOnlyFile& file) {
    const std::optional<PictureFormat> format = FormatOfFile(file);
    if (!format)
        FailUnknown(file.Path().string());
    return EntryOf(*format);
}

const PictureFormatEntry& CompressedEntry(PictureFormat format, const std::string& name) {
    const PictureFormatEntry& entry = EntryOf(format);
    if (entry.readHeader == nullptr)
        throw BitmapError(name + ": not a compressed picture");
    return entry;
}

// A BMP file whose rows are read later, or an RLE one decoded whole now.
OpenedPicture OpenBmp(ReadOnlyFile file, const std::filesystem::path& path) {
    if (std::unique_ptr<StreamedBmp> rows = StreamedBmp::Open(std::move(file)))
        return {std::move(rows), nullptr, {}};
    // RLE data, decoded whole; rare enough to open the file again for it.
    return {nullptr, nullptr, LoadBmpFile(path)};
}

}  // namespace

Bitmap DecodePicture(const std::uint8_t* data, std::size_t size, const std::string& name, Bitmap recycled,
                     const DecodeRequest& request) {
    const std::optional<PictureFormat> format = FormatOfContents(data, size);
    if (!format)
        FailUnknown(name);
    return DecodePictureAs(*format, data, size, name, std::move(recycled), request);
}

Bitmap DecodePictureAs(PictureFormat format, const std::uint8_t* data, std::size_t size, const std::string& name,
                       Bitmap recycled, const DecodeRequest& request) {
    PictureSource source(data, size, name);
    return EntryOf(format).decode(source, std::move(recycled), request);
}

PictureHeader ReadPictureHeaderAs(PictureFormat format, const std::uint8_t* data, std::size_t size,
                                  const std::string& name) {
    PictureSource source(data, size, name);
    return CompressedEntry(format, name).readHeader(source);
}

std::optional<PictureFormat> FormatOfPictureFile(const std::filesystem::path& path) {
    return FormatOfFile(ReadOnlyFile(path));
}

// The compressed formats' readers take their bytes from the file as they go,
// and stop where the picture ends: what a file holds beyond its picture (data
// after its end, segments of other programs' data) is not read.
Bitmap LoadPicture(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    PictureSource source(file);
    return EntryOfFile(file).decode(source, {}, {});
}

Bitmap DeferredPicture::Decode(Bitmap recycled, std::span<const int> rows) const {
    PictureSource source(file_);
    // Now a BMP file, or of no format the program reads, it has changed since
    // its check: the BMP reader refuses what names a checked header.
    const std::optional<PictureFormat> format = FormatOfFile(file_);
    if (!format)
        decode_rules::Fail(source.Name(), "changed after it was checked");
    return EntryOf(*format).decode(source, std::move(recycled), {&header_, rows});
}

OpenedPicture OpenPicture(const std::filesystem::path& path) {
    ReadOnlyFile file(path);
    const PictureFormatEntry& entry = EntryOfFile(file);
    if (entry.readHeader != nullptr) {
        // Read twice, at its turn and when decoded, rather than held meanwhile:
        // a compressed file is read far faster than it is decoded. The header
        // is read from the file as far as its reader needs, wherever in the
        // file that is: a header judged on a part of the file might be judged
        // otherwise than on the whole (libtiff takes tags cut short for
        // missing ones).
        PictureSource source(file);
        PictureHeader header = entry.readHeader(source);
        return {nullptr, std::make_unique<DeferredPicture>(std::move(file), std::move(header)), {}};
    }
    return OpenBmp(std::move(file), path);
}

OpenedPicture OpenPictureToLoad(const std::filesystem::path& path) {
    ReadOnlyFile file(path);
    const PictureFormatEntry& entry = EntryOfFile(file);
    if (entry.format != PictureFormat::Bmp) {
        PictureSource source(file);
        return {nullptr, nullptr, entry.decode(source, {}, {})};
    }
    return OpenBmp(std::move(file), path);
}

void EncodePicture(const Bitmap& bitmap, PictureFormat format, const JpegOptions& jpeg, const ByteSink& sink,
                   const ResultFacts& facts) {
    const PictureFormatEntry& entry = EntryOf(format);
    if (entry.encode == nullptr)
        throw BitmapError("Ombrix does not write " + std::string(entry.name) + " files");
    if (!CanHold(format, bitmap.Format()))
        throw BitmapError(FloatRefusal(format));
    if (!CarriesMetadata(format) || facts.carried.Empty()) {
        entry.encode(bitmap, jpeg, facts, sink);
        return;
    }
    // The metadata is written into the whole file.
    std::vector<std::uint8_t> file;
    entry.encode(bitmap, jpeg, facts,
                 [&file](const std::uint8_t* data, std::size_t size) { file.insert(file.end(), data, data + size); });
    const std::vector<std::uint8_t> written = WithMetadata(file, facts, bitmap.Width(), bitmap.Height());
    sink(written.data(), written.size());
}

std::string FloatRefusal(PictureFormat format) {
    return "a result of floating point cannot be saved as " + std::string(EntryOf(format).name) + "; " +
           FloatFormatNamesText() + " can hold it";
}

}  // namespace ombrix
