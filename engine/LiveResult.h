#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Bitmap.h"

namespace ombrix {

// The result of a run so far, as a front end shows it while the run goes on.
struct LiveSnapshot {
    // In the working image's size, format and colour table (a result of
    // floating point shows as the 16 bits it is summed in).
    Bitmap picture;
    // How many images it combines.
    int images = 0;
    // How many of its rows hold them: all, or, while the run writes its
    // result band by band, the rows written so far (the others are blank).
    int rows = 0;
};

// A bitmap of image's size, format and colour table, every byte zero: what a
// snapshot is written into.
Bitmap BlankOfLayout(const Bitmap& image);

class LiveResult;

// The rows of a run's result written so far, band by band on any thread:
// asked for, it hands out a snapshot of the result with those rows, the others
// blank.
class RowsSoFar {
public:
    // live may be null: nothing is then handed out.
    RowsSoFar(LiveResult* live, const Bitmap& result, int images) : live_(live), result_(result), images_(images) {}
    // Rows [top, bottom) of the result are written and no longer change.
    void Written(int top, int bottom);

private:
    LiveResult* live_;
    const Bitmap& result_;
    int images_;
    std::mutex mutex_;
    std::vector<std::pair<int, int>> written_;
};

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
