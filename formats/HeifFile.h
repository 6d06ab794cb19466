#pragma once

#include "Bitmap.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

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
