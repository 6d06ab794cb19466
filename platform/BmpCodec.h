#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"

namespace ombrix {

// Decodes a BMP file image. Throws BitmapError, whose message names `name`
// and the reason, for anything it does not read.
Bitmap DecodeBmp(const std::uint8_t* data, std::size_t size, const std::string& name);

// The BMP file image of a bitmap in its own format and colour table:
// uncompressed, bottom-up, 40-byte info header (bit-field masks for 5-6-5).
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

}  // namespace ombrix
