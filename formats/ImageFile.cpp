#include "ImageFile.h"

#include <utility>
#include <vector>

#include "PictureSource.h"
#include "ReadOnlyFile.h"
#include "ReplacingFile.h"

namespace ombrix {

std::optional<PictureMetadata> MetadataOfFile(const std::filesystem::path& path) {
    try {
        const ReadOnlyFile file(path);
        PictureSource source(file);
        const std::optional<PictureFormat> format = FormatOfSource(source);
        if (!format || !HoldsMetadata(source, *format))
            return std::nullopt;
        return ReadPictureMetadata(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ExposureTime> ExposureTimeOfFile(const std::filesystem::path& path) {
    try {
        const ReadOnlyFile file(path);
        PictureSource source(file);
        const std::optional<PictureFormat> format = FormatOfSource(source);
        if (!format)
            return std::nullopt;
        if (std::optional<std::vector<std::uint8_t>> exif = ExifOfHeaders(source, *format)) {
            PictureMetadata metadata;
            metadata.exif = std::move(*exif);
            return ExposureTimeOf(metadata);
        }
        if (!HoldsMetadata(source, *format))
            return std::nullopt;
        return ExposureTimeOf(ReadPictureMetadata(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SavePicture(const Bitmap& bitmap, const std::filesystem::path& path, PictureFormat format, const JpegOptions& jpeg,
                 const ResultFacts& facts) {
    // Refused before the file is touched.
    if (!CanHold(format, bitmap.Format()))
        throw CannotWriteError(path, FloatRefusal(format));
    ReplacingFile file(path);
    try {
        EncodePicture(
            bitmap, format, jpeg, [&](const std::uint8_t* data, std::size_t size) { file.Write(data, size); }, facts);
    } catch (const CannotWriteError&) {
        throw;
    } catch (const BitmapError& error) {
        // The encoder's own reason, such as a picture the format cannot hold.
        throw CannotWriteError(path, error.what());
    }
    file.Commit();
}

}  // namespace ombrix
