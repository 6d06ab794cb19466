#pragma once

#include <filesystem>

#include "Bitmap.h"

namespace ombrix {

struct JpegOptions {
    int quality = 75;  // 1 to 100
    bool progressive = false;
};

// True for names ending in ".jpg" or ".jpeg", in any letter case.
bool IsJpegFileName(const std::filesystem::path& path);

// Writes the bitmap as a BMP file in its own format, replacing any file of that
// name only once the new one is complete (see ReplacingFile). Throws
// BitmapError on failure.
void SaveBmpFile(const Bitmap& bitmap, const std::filesystem::path& path);

// Writes the bitmap as a JPEG file, atomically like SaveBmpFile.
void SaveJpegFile(const Bitmap& bitmap, const std::filesystem::path& path, const JpegOptions& options);

}  // namespace ombrix
