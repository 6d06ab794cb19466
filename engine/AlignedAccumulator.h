#pragma once

#include <memory>

#include "Bitmap.h"
#include "CombineMethod.h"
#include "FrameTransform.h"

namespace ombrix {

// What an aligning run gives every image it combines: the working image
// first, which covers every pixel, then each image registered to it, drawn
// onto its size and format, with the transform that takes the working
// image's pixels into it. Each pixel of the result combines, by the run's
// method, the values of the images that cover it (FrameTransform.h): the
// working image's own, and each other image's sampled where the pixel lies in
// it.
class AlignedAccumulator {
public:
    virtual ~AlignedAccumulator() = default;

    // The working image must stay as it is until Finish, which writes the
    // result into image: the working image, or at ResultDepth::Float a result
    // of floating point of its size, grey when it is grey.
    virtual void AddWorking(const Bitmap& working) = 0;
    virtual void Add(const Bitmap& image, const FixedTransform& transform) = 0;
    virtual void Finish(Bitmap& image) = 0;
};

// The fast path, holding per pixel only what the method needs (sums and
// counts, extremes), or, for the median and the clipped mean, each image's
// resampled values in a scratch file until Finish.
std::unique_ptr<AlignedAccumulator> MakeAlignedAccumulator(const Bitmap& working, const CombineOptions& options);

}  // namespace ombrix
