#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

// Whether the first size bytes of a file are the PNG signature.
bool HasPngSignature(const std::uint8_t* head, std::size_t size);

// Decodes a PNG file image of any colour type, bit depth and interlacing:
// palette pictures into indexed bitmaps with the palette as table, grey ones
// into indexed bitmaps with a grey ramp, colour ones into Rgb24, and those of
// 16-bit samples, grey or colour, into Rgb48 with the samples as stored (grey
// in all three channels); alpha, gamma, transparency and colour profiles are
// ignored. Throws BitmapError("<name>: <reason>") for anything it does not
// read.
// recycled, when it has the picture's size and format, lends its storage
// (Bitmap::Recycle); request says what else is asked (DecodeRequest).
Bitmap DecodePng(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// What DecodePng would give, from the chunks before the image data alone;
// throws what DecodePng would for them.
PictureHeader ReadPngHeader(PictureSource& source);

// Writes the PNG file image of bitmap to sink: an indexed bitmap as a palette
// picture of its table (as grey when the table is a grey ramp), an Rgb48 one
// as 16-bit RGB of its samples as stored, any other as 8-bit RGB. Throws
// BitmapError (the reason alone) when the picture cannot be written; an
// exception of the sink passes through.
void EncodePng(const Bitmap& bitmap, const ByteSink& sink);

}  // namespace ombrix
