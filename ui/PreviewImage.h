#pragma once

#include <QImage>
#include <QSize>

#include <filesystem>

namespace ombrix {

// A picture file seen small, for the preview pane of a file dialog.
struct PreviewImage {
    QImage image;       // at most side × side pixels; null when the file is not read
    QSize pictureSize;  // the picture's own size
};

// Reads a picture file for a preview of at most side × side pixels (never
// enlarged), checked the way a run checks it, so that a file the run cannot
// read shows no preview either. From a BMP file it reads the headers and only
// the rows it shows, one at a time, so that a picture of any size costs a few
// of its rows; a compressed picture is decoded whole. Never throws.
PreviewImage ReadPreviewImage(const std::filesystem::path& path, int side);

}  // namespace ombrix
