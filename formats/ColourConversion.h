#pragma once

// The conversion of a picture's colours from one ICC profile to another with
// Little CMS 2, which the colour module holds (ColourProfile.h has the
// program's side).

#include <cstdint>
#include <span>

#include "Bitmap.h"

namespace ombrix {

// Converts an Rgb48 bitmap, in place, from the profile `from` to the profile
// `to` (each an RGB profile; empty stands for sRGB): every pixel becomes what
// lcms2's transform from TYPE_BGR_16 to TYPE_BGR_16 gives it, with the
// relative colorimetric intent and no flags (no black point compensation;
// lcms2 may precalculate the transform, and both paths use the same one).
// perPixel transforms one pixel a call, the plain definition the whole-picture
// call is held to. Throws BitmapError with the reason alone when a profile
// cannot be read or is not an RGB one.
void ConvertWithLcms(Bitmap& rgb48, std::span<const std::uint8_t> from, std::span<const std::uint8_t> to,
                     bool perPixel);

}  // namespace ombrix
