#pragma once

// What every reader of this folder does alike, so that a picture gives the
// same bitmap whichever format it comes in. Not part of the public interface.

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "PictureHeader.h"

namespace ombrix::decode_rules {

// Throws BitmapError("<name>: <reason>").
[[noreturn]] void Fail(const std::string& name, const std::string& reason);

// Refuses, before any pixel memory is taken, a picture with a side of 0 or
// one beyond the limits every picture of the program keeps (kMaxSide,
// kMaxPixels), with the BMP reader's words: "zero width", "image of W × H
// pixels is too large".
void CheckSize(const std::string& name, std::int64_t width, std::int64_t height);

// Refuses, with "changed after it was checked", a picture whose header is not
// the one the request says it was checked by.
void CheckUnchanged(const std::string& name, const PictureHeader& header, const DecodeRequest& request);

// The grey ramp of a grey picture of `bits` bits per sample (1, 2, 4 or 8):
// 2^bits entries, entry i = i * 255 / (2^bits - 1).
std::vector<TColor> GreyTable(int bits);

// The indexed format that holds indexes of `bits` bits (1, 2, 4 or 8): 2-bit
// indexes are held in 4 bits.
PixelFormat IndexedFormat(int bits);

// A bitmap of this size and format (and table), every stored byte zero; throws
// BitmapError naming the picture when it cannot be had. recycled, when it has
// that size and format, is given back with its storage and pixels instead
// (Bitmap::Recycle), for a reader that writes every pixel.
Bitmap NewBitmap(const std::string& name, int width, int height, PixelFormat format, std::vector<TColor> table = {},
                 Bitmap recycled = {});

// Whether table is the grey ramp GreyTable(bits) of the bits its size gives
// (2, 4, 16 or 256 entries): such a picture is written as grey.
bool IsGreyRamp(const std::vector<TColor>& table);

}  // namespace ombrix::decode_rules
