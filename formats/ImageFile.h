#pragma once

#include <filesystem>

#include "Bitmap.h"
#include "Picture.h"

namespace ombrix {

// Writes the bitmap as a picture file of the given format, replacing any file
// of that name only once the new one is complete, or into a named pipe or a
// device (see ReplacingFile, and CheckCanWrite for what is refused), with
// what the format keeps of facts. Throws BitmapError "<path>: cannot be
// written (<reason>)" on failure.
void SavePicture(const Bitmap& bitmap, const std::filesystem::path& path, PictureFormat format,
                 const JpegOptions& jpeg = {}, const ResultFacts& facts = {});

}  // namespace ombrix
