#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix {

// How a picture is written as JPEG.
struct JpegOptions {
    int quality = 75;  // 1 to 100
    bool progressive = false;
};

// What travels with a picture besides its pixels: its colour profile, its
// EXIF data and its XMP packet (PictureMetadata.h reads and writes them).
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

// An exposure time in seconds, as EXIF keeps it: numerator / denominator.
struct ExposureTime {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
    bool operator==(const ExposureTime&) const = default;
};

// What is known of a result beyond its pixels, for the writers whose formats
// can keep it. Its depth is the bitmap's own pixel format.
struct ResultFacts {
    int framesCombined = 0;  // 0: not known to be a run's result
    std::string method;      // as the work log names it: "clipped, kappa 3.00, iterations 5"
    std::string program;     // the program and its version
    // The first picture's metadata, which JPEG, PNG and TIFF results carry.
    PictureMetadata carried;
    // The exposure time of every picture combined, in their order; empty
    // unless every one of them has one.
    std::vector<ExposureTime> exposureTimes;
};

}  // namespace ombrix
