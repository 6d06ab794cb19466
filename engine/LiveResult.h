#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "Bitmap.h"

namespace ombrix {

// The result of a run so far, as a front end shows it while the run goes on.
struct LiveSnapshot {
    // In the working image's size, format and colour table (a result of
    // floating point shows as the 16 bits it is summed in).
    Bitmap picture;
    // How many images it combines.
    int images = 0;
};

// A bitmap of image's size, format and colour table, every byte zero: what a
// snapshot is written into.
Bitmap BlankOfLayout(const Bitmap& image);

// Hands a run's result so far from the run's threads to whoever shows it.
// Nothing is made until it is asked for, so that a run nobody watches pays
// nothing; once asked, the run makes one snapshot at its next moment when
// its values are whole (between two passes), and forgets the request.
// Methods that combine every image at once at the end (the median, the
// clipped mean) and aligned runs make none: their result shows at the end.
class LiveResult {
public:
    // Any thread.
    void Ask() { asked_.store(true, std::memory_order_relaxed); }
    bool Asked() const { return asked_.load(std::memory_order_relaxed); }

    // The run's side: the snapshot that answers the request.
    void Publish(LiveSnapshot snapshot);

    // The newest snapshot not taken yet, if any.
    std::optional<LiveSnapshot> Take();

private:
    std::atomic<bool> asked_{false};
    std::mutex mutex_;
    std::optional<LiveSnapshot> newest_;
};

}  // namespace ombrix
