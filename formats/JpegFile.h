#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PictureHeader.h"
#include "PictureOptions.h"

namespace ombrix {

class PictureSource;

// Whether the first size bytes of a file are the JPEG signature (FF D8 FF).
bool HasJpegSignature(const std::uint8_t* head, std::size_t size);

// Decodes a JPEG file image, baseline or progressive, to the pixels libjpeg
// gives at its default settings: a grey picture as Indexed8 indexes into the
// grey ramp, a colour one (YCbCr or RGB) as Rgb24. Throws
// BitmapError("<name>: <reason>") for anything it does not read: CMYK and
// other colour spaces, a file that ends before its end marker, image data that
// the library reports damaged, a picture beyond the size limits, a file of
// more than 1000 scans or of more scans × pixels than 2^33.
// recycled, when it has the picture's size and format, lends its storage
// (Bitmap::Recycle); request says what else is asked (DecodeRequest).
Bitmap DecodeJpeg(PictureSource& source, Bitmap recycled, const DecodeRequest& request);

// What DecodeJpeg would give, from the markers before the first scan alone;
// throws what DecodeJpeg would for them.
PictureHeader ReadJpegHeader(PictureSource& source);

// For tests: the most scans × pixels a file may have, lowered so that a small
// file can show what a large one would do; 0 gives back the program's own.
void LimitJpegScansForTesting(std::uint64_t scanPixels);

// Writes the JPEG file image of bitmap to sink, in pieces of 64 KiB, as colour
// at options.quality (held to 1..100), progressive if asked. Throws
// BitmapError (the reason alone) when the picture cannot be written: an empty
// one, or a side beyond the 65500 pixels JPEG files may have. What the sink
// throws comes through unchanged.
void EncodeJpeg(const Bitmap& bitmap, const JpegOptions& options, const ByteSink& sink);

}  // namespace ombrix
