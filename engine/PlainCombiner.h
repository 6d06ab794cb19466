#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "AlignedAccumulator.h"
#include "Bitmap.h"
#include "CombineMethod.h"
#include "ImageAccumulator.h"
#include "PictureDecoders.h"

namespace ombrix {

// The plain per-pixel path of every method, the definition the fast paths are
// held to: each image read whole when it is added and drawn onto the working
// image, every pixel's values of each channel gathered through Pixel() (or,
// at 16 bits a channel, from the stored words: one a pixel in Grey16) and
// combined by the method's plain definition in the method table, the result
// stored through SetPixel() (or as words, or as the floats of the method's
// plain definition for a result of floating point).
// It keeps every image whole until Finish.
class PlainCombiner : public ImageAccumulator {
public:
    PlainCombiner(const Bitmap& working, const CombineOptions& options);

    void AddWorking(const Bitmap& working) override;
    void Add(OpenedPicture image) override;
    void Finish(Bitmap& image, unsigned count) override;
    void Restart() override;

private:
    const Bitmap& working_;
    CombineOptions options_;
    PictureDecoders decoders_;
    std::vector<Bitmap> images_;
};

// The plain path of an aligning run, the definition the fast one is held to:
// every image kept whole with its transform; each pixel's values gathered from
// the working image, and from each other image that covers it (SampleAt),
// interpolated (Bilinear) from its four pixels read through Pixel() (or the
// stored words), then combined as PlainCombiner combines them.
class PlainAlignedCombiner : public AlignedAccumulator {
public:
    explicit PlainAlignedCombiner(const CombineOptions& options);

    void AddWorking(const Bitmap& working) override;
    void Add(const Bitmap& image, const FixedTransform& transform) override;
    void Finish(Bitmap& image) override;

private:
    CombineOptions options_;
    std::vector<std::pair<Bitmap, std::optional<FixedTransform>>> images_;
};

}  // namespace ombrix
