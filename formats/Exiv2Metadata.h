#pragma once

// The reading and writing of metadata through Exiv2, which the metadata
// module holds (PictureMetadata.h has the program's side).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "PictureMetadata.h"

namespace ombrix {

// Throws BitmapError "<path>: <reason>".
PictureMetadata ReadMetadataWithExiv2(const std::filesystem::path& path);

// The value of the EXIF tag SourceExposureTimesOfCompositeImage (0xA462, of
// type UNDEFINED) for a composite of pictures of these exposure times, all
// used, taken as one sequence, in the byte order given (big-endian or not),
// as EXIF 2.32 lays it out: seven RATIONALs (the time from the first
// exposure's start to the last one's end, which is not known and written as
// 0/1; the sum of the times of all source pictures, then of those used; the
// longest time of all, then of those used; the shortest of all, then of those
// used), the number of sequences (1, a SHORT), the number of pictures in the
// sequence (a SHORT) and each one's time (a RATIONAL): 60 + 8 n bytes. Sums are
// exact when they fit 32 bits, and otherwise the nearest number of
// microseconds.
std::vector<std::uint8_t> SourceExposureTimes(const std::vector<ExposureTime>& times, bool bigEndian);

// Throws BitmapError with the reason alone.
std::vector<std::uint8_t> WriteMetadataWithExiv2(std::span<const std::uint8_t> file, const ResultFacts& facts,
                                                 int width, int height);

}  // namespace ombrix
