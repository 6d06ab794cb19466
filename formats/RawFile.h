#pragma once

#include "Bitmap.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

// Whether LibRaw opens the file: what tells a TIFF file that names a camera
// maker (RawClaimOf in CodecSignatures.h) from a camera raw file.
bool OpensAsRaw(PictureSource& source);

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
