#include "LiveResult.h"

#include <utility>

namespace ombrix {

Bitmap BlankOfLayout(const Bitmap& image) {
    Bitmap blank;
    blank.Reset(image.Format(), image.ColorTable());
    blank.Allocate(image.Width(), image.Height());
    return blank;
}

void LiveResult::Publish(LiveSnapshot snapshot) {
    asked_.store(false, std::memory_order_relaxed);
    const std::lock_guard lock(mutex_);
    newest_ = std::move(snapshot);
}

std::optional<LiveSnapshot> LiveResult::Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(newest_, std::nullopt);
}

}  // namespace ombrix
