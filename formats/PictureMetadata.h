#pragma once

// What travels with a picture besides its pixels: its colour profile, its
// EXIF data and its XMP packet. A result carries those of the first picture
// of its run, marked as a composite of the pictures combined.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "PictureFormats.h"

namespace ombrix {

class PictureSource;

struct PictureMetadata {
    // The ICC profile, byte for byte as the file embeds it.
    std::vector<std::uint8_t> iccProfile;
    // The EXIF data, as a TIFF structure of its own (as a JPEG file's APP1
    // segment holds it after "Exif\0\0"), without the tags that describe a
    // file's own image data (its size, strips, compression) or its thumbnail.
    std::vector<std::uint8_t> exif;
    // The XMP packet.
    std::string xmp;

    bool Empty() const { return iccProfile.empty() && exif.empty() && xmp.empty(); }
    bool operator==(const PictureMetadata&) const = default;
};

// What a result says of itself in the EXIF data it carries: Software, the
// pixel dimensions, CompositeImage (2, a composite of captured images) and
// SourceImageNumberOfCompositeImage (imagesCombined, of which all were used).
struct CompositeFacts {
    int width = 0;
    int height = 0;
    int imagesCombined = 0;
};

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

// The JPEG, PNG or TIFF file image with metadata and facts written into it,
// by the metadata module; its pixel data are left as they are. Throws
// BitmapError with the reason alone.
std::vector<std::uint8_t> WithMetadata(std::span<const std::uint8_t> file, const PictureMetadata& metadata,
                                       const CompositeFacts& facts);

}  // namespace ombrix
