#pragma once

// What every reader of this folder does alike, so that a picture gives the
// same bitmap whichever format it comes in. Not part of the public interface.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "PictureHeader.h"

namespace ombrix {
class PictureSource;
}

namespace ombrix::decode_rules {

// Throws BitmapError("<name>: <reason>").
[[noreturn]] void Fail(const std::string& name, const std::string& reason);

// Reads the first `bytes` bytes of source (at most 64) and refuses a file
// they are not the signature of: endsEarly when it holds fewer than `least`,
// else notThisFormat; and the reason a read failed when it did.
void CheckSignature(PictureSource& source, bool (*hasSignature)(const std::uint8_t* head, std::size_t size),
                    std::size_t bytes, std::size_t least, const char* endsEarly, const char* notThisFormat);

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

// Where the rows of a picture go as they are decoded, into a bitmap of the
// rows a request keeps (DecodeRequest::rows): a kept row into its own row of
// the bitmap, any other into a scratch row, dropped.
class PictureRows {
public:
    PictureRows(Bitmap& bitmap, int height, std::span<const int> kept);

    // The bitmap's row for picture row y; nullptr for a row not kept.
    std::uint8_t* Kept(int y) {
        const int row = bitmapRows_.empty() ? y : bitmapRows_[static_cast<std::size_t>(y)];
        return row >= 0 ? bitmap_.ScanLine(row) : nullptr;
    }
    // Where a reader that writes whole rows puts picture row y: its row of
    // the bitmap, or the scratch row (of the bitmap's stride).
    std::uint8_t* Target(int y) {
        std::uint8_t* kept = Kept(y);
        return kept ? kept : scratch_.data();
    }

private:
    Bitmap& bitmap_;
    std::vector<int> bitmapRows_;  // for each picture row, its bitmap row or -1; empty: every row, the same
    std::vector<std::uint8_t> scratch_;
};

// The height of the bitmap a request gives of a picture of this height.
int KeptHeight(int height, const DecodeRequest& request);

// Whether table is the grey ramp GreyTable(bits) of the bits its size gives
// (2, 4, 16 or 256 entries): such a picture is written as grey.
bool IsGreyRamp(const std::vector<TColor>& table);

}  // namespace ombrix::decode_rules
