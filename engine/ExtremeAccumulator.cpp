#include "ExtremeAccumulator.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "StackLoops.h"

namespace ombrix {
namespace {

// Before the first image: the largest value for a minimum, in every byte of a
// lane of either width; for a maximum, the zero the memory comes with.
void Reset(std::vector<std::uint8_t, LargeAllocator<std::uint8_t>>& extremes, bool smallest) {
    std::fill(extremes.begin(), extremes.end(), smallest ? 0xFF : 0x00);
}

}  // namespace

ExtremeAccumulator::ExtremeAccumulator(const Bitmap& working, CombineMethod method)
    : working_(working),
      smallest_(method == CombineMethod::Min),
      laneBytes_(LaneRowBytes(working)),
      passes_(working, laneBytes_, *this) {
    try {
        extremes_.resize(laneBytes_ * static_cast<std::size_t>(working.Height()));
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory to combine images of " + std::to_string(working.Width()) + " × " +
                          std::to_string(working.Height()) + " pixels");
    }
    if (smallest_)
        Reset(extremes_, smallest_);
}

ExtremeAccumulator::~ExtremeAccumulator() = default;

void ExtremeAccumulator::AddWorking(const Bitmap& working) {
    passes_.AddWorking(working);
}

void ExtremeAccumulator::Add(OpenedPicture image) {
    passes_.Add(std::move(image));
}

void ExtremeAccumulator::AddRows(const BandRows& rows, int top, int bottom) {
    const std::size_t lanes = LanesPerRow(working_);
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* extremes = extremes_.data() + static_cast<std::size_t>(y) * laneBytes_;
        if (IsWide(working_.Format()))
            KeepExtremes(smallest_, reinterpret_cast<std::uint16_t*>(extremes),
                         reinterpret_cast<const std::uint16_t*>(rows.Row(y)), lanes);
        else
            KeepExtremes(smallest_, extremes, rows.Row(y), lanes);
    }
}

// An extreme holds any number of images.
void ExtremeAccumulator::MakeRoom(std::size_t) {}

void ExtremeAccumulator::Finish(Bitmap& image, unsigned count) {
    passes_.WaitForPasses();
    std::vector<std::vector<TColor>> colors(static_cast<std::size_t>(ParallelWorkers()));
    RowsSoFar rowsSoFar(live_.get(), image, static_cast<int>(count));
    const ImagePasses::BandWriter writeExtremes = [&](int top, int bottom, int worker) {
        for (int y = top; y < bottom; ++y)
            WriteLanes(image, y, extremes_.data() + static_cast<std::size_t>(y) * laneBytes_,
                       colors[static_cast<std::size_t>(worker)]);
        rowsSoFar.Written(top, bottom);
    };
    passes_.AddLastPass(&writeExtremes);
}

void ExtremeAccumulator::Restart() {
    passes_.Restart();
    Reset(extremes_, smallest_);
}

void ExtremeAccumulator::ShowProgressTo(std::shared_ptr<LiveResult> live) {
    live_ = std::move(live);
}

void ExtremeAccumulator::Settled(std::size_t images) {
    if (!live_ || !live_->Asked() || images == 0)
        return;
    LiveSnapshot snapshot{BlankOfLayout(working_), static_cast<int>(images), working_.Height()};
    std::vector<std::vector<TColor>> colors(static_cast<std::size_t>(ParallelWorkers()));
    ParallelFor(working_.Height(), [&](int y, int worker) {
        WriteLanes(snapshot.picture, y, extremes_.data() + static_cast<std::size_t>(y) * laneBytes_,
                   colors[static_cast<std::size_t>(worker)]);
    });
    live_->Publish(std::move(snapshot));
}

}  // namespace ombrix
