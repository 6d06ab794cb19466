#pragma once

#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

// Whether the first size bytes of a file may be a camera raw file's: the
// signatures of the raw formats of their own, and TIFF's, which most raw
// formats (DNG among them) share; ClaimsRaw then decides.
bool HasRawSignature(const std::uint8_t* head, std::size_t size);

// Whether the file is a camera raw file, as LibRaw's own opening of it tells:
// a TIFF file is one only when its first directory says it is a DNG file or
// names a camera maker and LibRaw opens it; a file of another raw signature
// always is (LibRaw then says why it cannot read it, if it cannot).
bool ClaimsRaw(PictureSource& source);

// Decodes a camera raw file image through LibRaw as its dcraw_emu tool does
// with "-4 -w -t 0": linear 16-bit samples (no gamma curve, no automatic
// brightening), the camera's white balance where the file has one, AHD
// interpolation, sRGB primaries, orientation as stored (the file's own
// ignored), into Rgb48. The file is read whole into memory. Throws
// BitmapError("<name>: <reason>") for anything it does not read. recycled
// and request as for every reader (DecodeRequest).
Bitmap DecodeRaw(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// What DecodeRaw would give, from LibRaw's reading of the file's headers.
PictureHeader ReadRawHeader(PictureSource& source);

}  // namespace ombrix
