#pragma once

#include <memory>
#include <stdexcept>

#include "AlignOptions.h"
#include "Bitmap.h"
#include "FrameTransform.h"

namespace ombrix {

class FrameRegistrar;

// An image that could not be aligned to the reference: the reason, without
// the file's name.
class FrameNotAlignedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registers images onto a reference (a run's working image). Only reduced grey
// copies are kept, the reference's for the run and the image's while it is
// registered, so that what aligning holds does not grow with the images'
// count.
class FrameAligner {
public:
    // Loads the registration module; throws BitmapError when it cannot be
    // loaded.
    FrameAligner(const Bitmap& reference, const AlignOptions& options);
    ~FrameAligner();

    // image, drawn onto the reference's size, onto the reference's pixels:
    // where each reference pixel lies in image. Throws FrameNotAlignedError.
    FrameTransform Align(const Bitmap& image) const;
    // Features or stars, as chosen for the reference.
    AlignBy By() const;

private:
    int width_;
    int height_;
    int reduction_;
    std::unique_ptr<FrameRegistrar> registrar_;
};

// The grey copy registration works on: (blue + 2 green + red) / 4 of each
// pixel, averaged over blocks of reduction × reduction pixels (a part block
// at the right or bottom edge dropped).
struct GreyImage;
GreyImage ReducedGrey(const Bitmap& image, int reduction);

// The reduction an image of that size is registered at: the least that
// brings its longer side to at most kRegisteredSide pixels.
inline constexpr int kRegisteredSide = 1280;
int RegistrationReduction(int width, int height);

}  // namespace ombrix
