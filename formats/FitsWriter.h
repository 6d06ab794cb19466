#pragma once

// The program's own writer of FITS results: a picture and a few keywords
// need no library, and CFITSIO brings some thirty libraries with it (a
// network stack among them) whose loading cost a run that writes FITS more
// than writing the file did.

#include "Bitmap.h"
#include "ByteSink.h"
#include "PictureOptions.h"

namespace ombrix {

// Writes the FITS file of bitmap to sink, byte for byte the file CFITSIO
// writes of it (EncodeFits in FitsFile.h, which the tests hold it to): Rgb48
// and Grey16 as unsigned 16-bit samples (BITPIX 16, BZERO 32768), RgbFloat and
// GreyFloat as 32-bit floats (BITPIX -32), any other format as 8-bit samples;
// one plane when every pixel is grey, otherwise three, red, green and blue;
// bottom row first; CREATOR names the program (facts.program, else "Ombrix"),
// NCOMBINE the number of images combined and COMBMETH the method, when facts
// tell them. Throws BitmapError with the reason alone when the picture cannot
// be written; an exception of the sink passes through.
void WriteFits(const Bitmap& bitmap, const ResultFacts& facts, const ByteSink& sink);

}  // namespace ombrix
