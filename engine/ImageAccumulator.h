#pragma once

#include <memory>

#include "Bitmap.h"
#include "LiveResult.h"
#include "Picture.h"
#include "UnreadableImage.h"

namespace ombrix {

// What a run gives every image it reads, whatever the method that combines
// them: the working image first, then every other image in list order as it
// was opened at its turn; Finish writes the result. An image may be read,
// decoded or drawn later than it is added; one that cannot be read when its
// turn to be combined comes throws UnreadableImageError (naming its place
// among the images added) from the next call that waits for it, and the
// accumulator is then of no use until Restart.
class ImageAccumulator {
public:
    virtual ~ImageAccumulator() = default;

    // The first image, which every other is drawn onto. It must stay as it is
    // until Finish, which may change it and writes the result into it.
    virtual void AddWorking(const Bitmap& working) = 0;
    // A later image: its rows (read where they lie), its picture (decoded) or
    // its bitmap, drawn onto the working image: scaled to its size, its
    // colours converted to its format.
    virtual void Add(OpenedPicture image) = 0;
    // Combines every image added and writes the result of count images into
    // image: the working image, or, for a result of floating point
    // (ResultDepth::Float), a bitmap of its size in the float format of as
    // many channels (GreyFloat for Grey16, RgbFloat for Rgb48).
    virtual void Finish(Bitmap& image, unsigned count) = 0;
    // Drops every image added so far and starts again.
    virtual void Restart() = 0;
    // Where to hand the result so far when it is asked for. A method that
    // combines every image at once at the end has none to hand.
    virtual void ShowProgressTo(std::shared_ptr<LiveResult>) {}
};

}  // namespace ombrix
