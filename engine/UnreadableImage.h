#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <string>

#include "BitmapError.h"

namespace ombrix {

// An image left for later whose rows or picture could not all be read when
// its turn to be combined came (the file was cut short or changed after it
// was checked, or the system reported an error).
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

}  // namespace ombrix
