#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Bitmap.h"
#include "Color.h"
#include "PixelFormat.h"

namespace ombrix {

// What a picture file's header says of the bitmap its reader would give: the
// size, the format and the colour table, exactly as decoding would make them.
struct PictureHeader {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::Rgb24;
    std::vector<TColor> table;
    // What decoding takes in memory besides the bitmap, as far as it may be
    // large: the coefficients a JPEG file of several scans is held in until its
    // last scan (128 bytes a block of each component), the tile of a tiled
    // TIFF file.
    std::uint64_t decodingBytes = 0;

    bool operator==(const PictureHeader&) const = default;
};

// What a reader is asked for beyond the picture itself.
struct DecodeRequest {
    // The header the picture was checked by when its turn came: a file whose
    // header says otherwise now has changed since, and is refused before any
    // memory is taken for its pixels.
    const PictureHeader* checked = nullptr;
    // The rows of the picture the bitmap is to hold, in increasing order: row i
    // of the bitmap is row rows[i] of the picture, of the picture's width,
    // format and table. Every row when empty. The picture is decoded row by
    // row all the same; the others are dropped as they come.
    std::span<const int> rows;
};

}  // namespace ombrix
