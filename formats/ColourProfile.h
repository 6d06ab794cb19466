#pragma once

// The colour profile a picture file embeds, read by the program itself from
// the file's headers: a run compares each picture's profile with the first's,
// and reading it must cost no more than a few small reads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "PictureFormats.h"

namespace ombrix {

class PictureSource;

// The ICC profile, byte for byte as the file embeds it (a PNG file's
// decompressed), from a JPEG file's APP2 segments, a PNG file's iCCP chunk, a
// TIFF file's first directory or a WebP file's ICCP chunk; empty when the file
// holds none, or is of another format. Throws BitmapError "<reason>" when the
// profile the headers announce cannot be read.
std::vector<std::uint8_t> ColourProfileOf(PictureSource& source, PictureFormat format);

// Of a file by its name; throws BitmapError "<path>: <reason>".
std::vector<std::uint8_t> ColourProfileOfFile(const std::filesystem::path& path);

// How a note names a profile: its description ("sRGB IEC61966-2.1") and size,
// as "“sRGB IEC61966-2.1”, 3144 bytes", the size alone when it has no
// description that can be read.
std::string DescribeProfile(const std::vector<std::uint8_t>& profile);

// The picture with its colours converted from the profile `from` into the
// profile `to` (an empty one being sRGB) by the colour module: drawn first at
// 16 bits a channel (Rgb48, by StretchDraw's rules: a colour table's entries,
// grey as red = green = blue, 8-bit values as v · 257), then transformed as
// ConvertWithLcms (ColourConversion.h) defines it. Throws BitmapError
// "<fileName>: its colours cannot be converted (<reason>)", or the module's
// own error when it cannot be loaded.
Bitmap ConvertedColours(const Bitmap& picture, const std::vector<std::uint8_t>& from,
                        const std::vector<std::uint8_t>& to, bool perPixel, const std::string& fileName);

}  // namespace ombrix
