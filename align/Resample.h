#pragma once

// Resampling an aligned image onto the working image's grid row by row: the
// fast path of SampleAt and Bilinear (FrameTransform.h), giving the same
// values.

#include <cstddef>
#include <cstdint>

#include "FrameTransform.h"

namespace ombrix {

// An image's lanes: blue, green and red of each pixel (or its grey alone, of
// one channel), one Sample each, rows stride samples apart.
template <typename Sample>
struct LaneImage {
    const Sample* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    int channels = 3;  // 3 or 1
};

// Writes the lanes of row y of a working image width pixels wide, sampled
// from image, into lanes (image.channels a pixel), and for each pixel whether
// image covers it (1) or not (0, its lanes then left as they were) into
// covered.
template <typename Sample>
void ResampleRow(const LaneImage<Sample>& image, const FixedTransform& transform, int y, int width, Sample* lanes,
                 std::uint8_t* covered);

extern template void ResampleRow(const LaneImage<std::uint8_t>&, const FixedTransform&, int, int, std::uint8_t*,
                                 std::uint8_t*);
extern template void ResampleRow(const LaneImage<std::uint16_t>&, const FixedTransform&, int, int, std::uint16_t*,
                                 std::uint8_t*);

}  // namespace ombrix
