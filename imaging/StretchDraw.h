#pragma once

#include <cstdint>
#include <vector>

#include "Bitmap.h"

namespace ombrix {

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive
    int bottom = 0;  // exclusive
};

// The source index that target index `target` of a stretch to destSize takes
// from sourceSize: floor((2 * target + 1) * sourceSize / (2 * destSize)), the
// pixel under the target pixel's centre.
inline int CentreSample(std::int64_t target, std::int64_t destSize, int sourceSize) {
    return static_cast<int>((2 * target + 1) * sourceSize / (2 * destSize));
}

// The source index each of destSize target indexes takes from sourceSize
// (CentreSample): ascending, and distinct when destSize <= sourceSize.
std::vector<int> CentreSamples(int destSize, int sourceSize);

// Draws src scaled onto dest of target (clipped to target) by dropping or
// repeating whole pixels: target column x takes source column
// CentreSample(x - dest.left, dest width, src width), rows likewise. The
// colours are converted to target's format as SetPixel() would store them.
void StretchDraw(Bitmap& target, const Rect& dest, const Bitmap& src);

}  // namespace ombrix
