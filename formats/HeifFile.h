#pragma once

#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

// Whether the first size bytes of a file are a HEIF file's (HEIC, AVIF and
// the other brands libheif knows), as libheif tells them.
bool HasHeifSignature(const std::uint8_t* head, std::size_t size);

// Decodes the primary image of a HEIF or AVIF file image through libheif,
// as stored (rotation, mirroring and cropping properties ignored), alpha
// ignored: 8-bit files into Rgb24, files of n > 8 bits into Rgb48 of
// round(v * 65535 / (2^n - 1)). The file is read whole into memory. Throws
// BitmapError("<name>: <reason>") for anything it does not read. recycled
// and request as for every reader (DecodeRequest).
Bitmap DecodeHeif(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// What DecodeHeif would give, from the file's boxes alone.
PictureHeader ReadHeifHeader(PictureSource& source);

}  // namespace ombrix
