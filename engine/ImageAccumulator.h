#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "BitmapError.h"
#include "BmpFile.h"
#include "Picture.h"

namespace ombrix {

// A deferred image whose rows could not all be read when they were added (the
// file was cut short after it was checked, or the system reported an error).
class UnreadableImageError : public BitmapError {
public:
    UnreadableImageError(std::size_t image, const std::string& message) : BitmapError(message), image_(image) {}
    // Its place among the images added: 0 for the first.
    std::size_t Image() const { return image_; }

private:
    std::size_t image_;
};

// Of the images of a pass that could not be read, found by threads in any
// order, the first in the list decides where the run ends.
class FirstUnreadable {
public:
    void Record(const UnreadableImageError& error) {
        const std::lock_guard lock(mutex_);
        if (error.Image() < image_) {
            image_ = error.Image();
            message_ = error.what();
        }
    }
    void ThrowIfAny() const {
        if (image_ != std::numeric_limits<std::size_t>::max())
            throw UnreadableImageError(image_, message_);
    }

private:
    std::mutex mutex_;
    std::size_t image_ = std::numeric_limits<std::size_t>::max();
    std::string message_;
};

// What a run gives every image it reads, whatever the method that combines
// them: images are added in list order, at once or deferred (the first, the
// working image itself, always at once), and Finish writes the result. A deferred image that cannot be read when its
// turn to be added comes throws UnreadableImageError (naming its place among the images added) from the next call that
// waits for it; the accumulator is then of no use until Restart.
class ImageAccumulator {
public:
    virtual ~ImageAccumulator() = default;

    // Adds a bitmap of the working image's size and format.
    virtual void AddBitmap(const Bitmap& image) = 0;
    // Adds a bitmap of the working image's size and format later; it must stay
    // as it is until Finish, which may change it and write the result into it.
    virtual void DeferBitmap(const Bitmap& image) = 0;
    // Adds the file later, drawn onto the working image: scaled to its size,
    // its colours converted to its format.
    virtual void Defer(std::unique_ptr<StreamedBmp> image) = 0;
    // Adds the picture later, decoded and drawn onto the working image (as it
    // is, when it has the working image's size, format and table).
    virtual void DeferPicture(std::unique_ptr<DeferredPicture> picture) = 0;
    // Adds every deferred image and writes the result of count images into
    // image (the working image).
    virtual void Finish(Bitmap& image, unsigned count) = 0;
    // Drops every image added or deferred so far and starts again.
    virtual void Restart() = 0;

protected:
    // Adds image at once, drawn onto a bitmap of working's size, format and
    // table (as it is, when it has them already).
    void AddDrawn(const Bitmap& working, const Bitmap& image);
    // Adds the picture at once, decoded and drawn as AddDrawn draws it.
    void AddDecoded(const Bitmap& working, const DeferredPicture& picture);
};

// The rows of a picture of a given height that drawing it onto the working
// image's height samples, when it is taller (a taller picture is decoded with
// those rows only); none, for the whole picture, otherwise.
std::vector<int> RowsDrawnFrom(int pictureHeight, int workingHeight);

}  // namespace ombrix
