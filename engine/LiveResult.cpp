#include "LiveResult.h"

#include <cstring>
#include <utility>

namespace ombrix {

Bitmap BlankOfLayout(const Bitmap& image) {
    Bitmap blank;
    blank.Reset(image.Format(), image.ColorTable());
    blank.Allocate(image.Width(), image.Height());
    return blank;
}

void RowsSoFar::Written(int top, int bottom) {
    if (live_ == nullptr)
        return;
    const std::lock_guard lock(mutex_);
    written_.emplace_back(top, bottom);
    if (!live_->Asked())
        return;
    LiveSnapshot snapshot{BlankOfLayout(result_), images_, 0};
    for (const auto& [from, to] : written_) {
        for (int y = from; y < to; ++y)
            std::memcpy(snapshot.picture.ScanLine(y), result_.ScanLine(y), result_.Stride());
        snapshot.rows += to - from;
    }
    live_->Publish(std::move(snapshot));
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
