#pragma once

// FITS files, read by the program itself where their image is stored plainly:
// samples of BITPIX 8, 16, 32, -32 or -64 in the primary unit or in an IMAGE
// extension after units without an image, under headers of the usual form.
// Any other file (a tile-compressed image, random groups, tables before the
// image, keywords written in unusual ways) is read by the FITS codec module
// (FitsFile.h), which reads every FITS file: either way a file gives the same
// picture, and is refused for the same reason.

#include <optional>

#include "Bitmap.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

// What the module's ReadFitsHeader gives. Throws BitmapError("<name>:
// <reason>") for a file either reader refuses.
PictureHeader ReadFitsPictureHeader(PictureSource& source);

// What the module's DecodeFits gives, as a reader of the table of formats.
Bitmap DecodeFitsPicture(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// The header of the picture of a file that the program reads itself; nothing
// for one it leaves to the module. What it takes besides the bitmap
// (decodingBytes) is the rows of every plane it reads at once.
std::optional<PictureHeader> ReadOwnFitsHeader(PictureSource& source);

}  // namespace ombrix
