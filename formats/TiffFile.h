#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

// Whether the first size bytes of a file are the TIFF signature (classic or
// BigTIFF, either byte order).
bool HasTiffSignature(const std::uint8_t* head, std::size_t size);

// Decodes the first image of a TIFF file image: grey, palette, RGB(A) or
// JPEG-compressed YCbCr, of unsigned samples (1, 2, 4, 8 or 16 bits), in
// strips or tiles. 16-bit grey and RGB(A) keep their samples in an Rgb48
// bitmap (grey in all three channels, MinIsWhite as 65535 - v). Throws
// BitmapError("<name>: <reason>") for anything it does not read.
// recycled, when it has the picture's size and format, lends its storage
// (Bitmap::Recycle); request says what else is asked (DecodeRequest).
Bitmap DecodeTiff(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// What DecodeTiff would give, from the file's directory alone; throws what
// DecodeTiff would for it.
PictureHeader ReadTiffHeader(PictureSource& source);

// Writes the TIFF file image of bitmap to sink, Deflate-compressed: an indexed
// bitmap as grey when its table is a grey ramp, else with its palette; an
// Rgb48 bitmap as RGB of its 16-bit samples; any other as 8-bit RGB. Throws
// BitmapError (the reason alone) when the picture cannot be written.
void EncodeTiff(const Bitmap& bitmap, const ByteSink& sink);

}  // namespace ombrix
