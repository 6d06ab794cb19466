#pragma once

#include <filesystem>
#include <optional>

#include "Bitmap.h"
#include "Picture.h"
#include "PictureMetadata.h"

namespace ombrix {

// The metadata a picture file holds (HoldsMetadata), read by the metadata
// module; nothing when it holds none, or when it cannot be read: a result
// then carries none, and is as good otherwise.
std::optional<PictureMetadata> MetadataOfFile(const std::filesystem::path& path);

// The exposure time of a picture file's EXIF data (ExposureTimeOf), read by
// the program itself where it can (ExifOfHeaders), else by the metadata
// module; nothing when it has none or it cannot be read.
std::optional<ExposureTime> ExposureTimeOfFile(const std::filesystem::path& path);

// Writes the bitmap as a picture file of the given format, replacing any file
// of that name only once the new one is complete, or into a named pipe or a
// device (see ReplacingFile, and CheckCanWrite for what is refused), with
// what the format keeps of facts. Throws BitmapError "<path>: cannot be
// written (<reason>)" on failure.
void SavePicture(const Bitmap& bitmap, const std::filesystem::path& path, PictureFormat format,
                 const JpegOptions& jpeg = {}, const ResultFacts& facts = {});

}  // namespace ombrix
