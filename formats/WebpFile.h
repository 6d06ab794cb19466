#pragma once

#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

// Whether the first size bytes of a file are a WebP file's ("RIFF", a size,
// "WEBP").
bool HasWebpSignature(const std::uint8_t* head, std::size_t size);

// Decodes a still WebP file image, lossy or lossless, through libwebp into an
// Rgb24 bitmap (libwebp's default, "fancy", upsampling of a lossy picture's
// colours, as its own tools decode it); alpha is ignored. The file is read
// whole, as far as its RIFF size says (libwebp decodes from memory). Throws
// BitmapError("<name>: <reason>") for anything it does not read, an animated
// file among them. recycled and request as for every reader
// (DecodeRequest).
Bitmap DecodeWebp(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// What DecodeWebp would give, from the file's first chunks.
PictureHeader ReadWebpHeader(PictureSource& source);

}  // namespace ombrix
