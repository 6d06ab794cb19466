#pragma once

// The readers of this folder over a PictureSource: what DecodePng, DecodeJpeg
// and DecodeTiff do with a file image in memory, they do with a file as well,
// reading no more of it than the picture needs. Not part of the public
// interface.

#include "Bitmap.h"
#include "PictureHeader.h"
#include "PictureSource.h"

namespace ombrix {

Bitmap DecodePng(PictureSource& source, Bitmap recycled, const DecodeRequest& request);
PictureHeader ReadPngHeader(PictureSource& source);

Bitmap DecodeJpeg(PictureSource& source, Bitmap recycled, const DecodeRequest& request);
PictureHeader ReadJpegHeader(PictureSource& source);

Bitmap DecodeTiff(PictureSource& source, Bitmap recycled, const DecodeRequest& request);
PictureHeader ReadTiffHeader(PictureSource& source);

}  // namespace ombrix
