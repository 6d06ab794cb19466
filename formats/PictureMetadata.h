#pragma once

// The reading and writing of what travels with a picture besides its pixels
// (PictureMetadata, in PictureOptions.h). A result carries the metadata of the
// first picture of its run, marked as a composite of the pictures combined.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PictureFormats.h"

namespace ombrix {

class PictureSource;

// Whether files of the format carry metadata when Ombrix writes them: JPEG,
// PNG and TIFF.
bool CarriesMetadata(PictureFormat format);

// Whether a picture file's own headers hold a colour profile, EXIF data or an
// XMP packet: JPEG APP1 and APP2 segments, PNG iCCP, eXIf and iTXt chunks (and
// the text chunks other programs keep EXIF in), a TIFF file's first directory.
// Read by the program itself, so that the metadata module is loaded only for a
// file that has some. Never throws; false for a file it cannot read.
bool HoldsMetadata(PictureSource& source, PictureFormat format);

// The file's metadata, read by the metadata module. Throws BitmapError
// "<path>: <reason>" when the module cannot be loaded or the file not read.
PictureMetadata ReadPictureMetadata(const std::filesystem::path& path);

// The ExposureTime tag of EXIF data as PictureMetadata::exif holds them, when
// they hold one that is not zero.
std::optional<ExposureTime> ExposureTimeOf(const PictureMetadata& metadata);

// A file's EXIF data as the program reads them itself from its headers, up
// to the image data, so that the exposure time of each of a run's pictures
// costs no metadata module: the payload of a JPEG file's first APP1 segment
// of EXIF data (empty when it has none), a PNG file's eXIf chunk. Nothing for
// other files, and for a PNG file without that chunk, whose EXIF data (a TIFF
// file's directories, the text chunks other programs keep them in) only the
// metadata module reads. Never throws.
std::optional<std::vector<std::uint8_t>> ExifOfHeaders(PictureSource& source, PictureFormat format);

// The JPEG, PNG or TIFF file image of a result of width × height pixels,
// with the metadata it carries (facts.carried) written into it by the
// metadata module, and what it is: Software (facts.program), the pixel
// dimensions, CompositeImage (2, a composite of captured images) and
// SourceImageNumberOfCompositeImage (facts.framesCombined, of which all were
// used), and SourceExposureTimesOfCompositeImage when every picture combined
// has an exposure time (facts.exposureTimes); its pixel data are left as they
// are. Throws BitmapError with the
// reason alone.
std::vector<std::uint8_t> WithMetadata(std::span<const std::uint8_t> file, const ResultFacts& facts, int width,
                                       int height);

}  // namespace ombrix
