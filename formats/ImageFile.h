#pragma once

#include <filesystem>
#include <optional>

#include "Bitmap.h"
#include "Picture.h"
#include "PictureMetadata.h"

namespace ombrix {

// What a run's result carries besides its pixels: the first picture's
// metadata, and how many pictures it combines.
struct ResultMetadata {
    PictureMetadata carried;
    int imagesCombined = 0;
};

// The metadata a picture file holds (HoldsMetadata), read by the metadata
// module; nothing when it holds none, or when it cannot be read: a result
// then carries none, and is as good otherwise.
std::optional<PictureMetadata> MetadataOfFile(const std::filesystem::path& path);

// EncodePicture, with a result's metadata written into formats that carry it
// (CarriesMetadata): the carried profile, EXIF data and XMP packet, and the
// facts of the composite (CompositeFacts); the file is then made whole in
// memory before it is given to sink. A result whose first picture carried
// none is written as EncodePicture writes it: loading the metadata module
// would cost more than the rest of a small run.
void EncodeResult(const Bitmap& bitmap, PictureFormat format, const JpegOptions& jpeg, const ResultMetadata& metadata,
                  const ByteSink& sink);

// Writes the bitmap as a picture file of the given format, replacing any file
// of that name only once the new one is complete, or into a named pipe or a
// device (see ReplacingFile, and CheckCanWrite for what is refused); with a
// result's metadata as EncodeResult writes it, when given. Throws BitmapError
// "<path>: cannot be written (<reason>)" on failure.
void SavePicture(const Bitmap& bitmap, const std::filesystem::path& path, PictureFormat format,
                 const JpegOptions& jpeg = {}, const ResultMetadata* metadata = nullptr);

}  // namespace ombrix
