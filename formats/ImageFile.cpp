#include "ImageFile.h"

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

void EncodeResult(const Bitmap& bitmap, PictureFormat format, const JpegOptions& jpeg, const ResultMetadata& metadata,
                  const ByteSink& sink) {
    if (!CarriesMetadata(format) || metadata.carried.Empty()) {
        EncodePicture(bitmap, format, jpeg, sink);
        return;
    }
    std::vector<std::uint8_t> file;
    EncodePicture(bitmap, format, jpeg,
                  [&file](const std::uint8_t* data, std::size_t size) { file.insert(file.end(), data, data + size); });
    const std::vector<std::uint8_t> written =
        WithMetadata(file, metadata.carried, {bitmap.Width(), bitmap.Height(), metadata.imagesCombined});
    sink(written.data(), written.size());
}

void SavePicture(const Bitmap& bitmap, const std::filesystem::path& path, PictureFormat format, const JpegOptions& jpeg,
                 const ResultMetadata* metadata) {
    ReplacingFile file(path);
    const ByteSink sink = [&](const std::uint8_t* data, std::size_t size) { file.Write(data, size); };
    try {
        if (metadata)
            EncodeResult(bitmap, format, jpeg, *metadata, sink);
        else
            EncodePicture(bitmap, format, jpeg, sink);
    } catch (const CannotWriteError&) {
        throw;
    } catch (const BitmapError& error) {
        // The encoder's own reason, such as a picture the format cannot hold.
        throw CannotWriteError(path, error.what());
    }
    file.Commit();
}

}  // namespace ombrix
