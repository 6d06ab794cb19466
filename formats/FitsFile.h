#pragma once

#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PictureHeader.h"
#include "PictureOptions.h"

namespace ombrix {

class PictureSource;

// Decodes the first image of a FITS file image that holds one (the first
// header and data unit of two or more axes, tile-compressed ones included)
// through CFITSIO: one plane as grey, three (NAXIS3 = 3) as red, green and
// blue. Samples are taken at their value after BZERO and BSCALE: those of 8
// bits, clamped to 0...255, give an 8-bit grey bitmap (Indexed8 with a grey
// ramp) or Rgb24; those of 16 bits, clamped to 0...65535, give Grey16 or
// Rgb48 (so unsigned 16-bit data as stored); those of 32 bits, clamped to
// 0...4294967295, give Grey16 or Rgb48 of round(v * 65535 / 4294967295);
// floats, taken to lie in 0...1 and clamped to it, give Grey16 or Rgb48 of
// round(v * 65535); undefined
// samples (NaN, BLANK) are 0. The first row of the data is the picture's
// bottom row, unless ROWORDER says 'TOP-DOWN'. The file is read whole into
// memory. Throws BitmapError("<name>: <reason>") for anything it does not
// read. recycled and request as for every reader (DecodeRequest).
Bitmap DecodeFits(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// What DecodeFits would give, from the file's headers.
PictureHeader ReadFitsHeader(PictureSource& source);

// CFITSIO's writing of the file WriteFits (FitsWriter.h) writes, which the
// program writes without CFITSIO: the reference the tests hold that writer
// to, byte for byte. Writes the FITS file image of bitmap to sink: Rgb48 and
// Grey16 as unsigned
// 16-bit samples (BITPIX 16, BZERO 32768), RgbFloat and GreyFloat as 32-bit
// floats (BITPIX -32), any other format as 8-bit samples; one plane when
// every pixel is grey, otherwise three, red, green and blue; bottom row
// first; CREATOR names the program (facts.program, else "Ombrix"), NCOMBINE
// the number of images combined and COMBMETH the method, when facts tell
// them. Throws BitmapError with the reason alone when the picture cannot be
// written; an exception of the sink passes through.
void EncodeFits(const Bitmap& bitmap, const ResultFacts& facts, const ByteSink& sink);

}  // namespace ombrix
