#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BandSource.h"
#include "Bitmap.h"
#include "CombineMethod.h"
#include "ImageAccumulator.h"
#include "ImagePasses.h"
#include "LargeAllocator.h"

namespace ombrix {

// The minimum or the maximum of every pixel's channel, kept as the images are
// added pass by pass (ImagePasses), as the mean keeps its sums: each value is
// one the working image holds for one of the images, so that the result is
// the one combining every image's values at once would give.
class ExtremeAccumulator : public ImageAccumulator, private PassTarget {
public:
    // method: CombineMethod::Min or CombineMethod::Max.
    ExtremeAccumulator(const Bitmap& working, CombineMethod method);
    ~ExtremeAccumulator() override;

    void AddWorking(const Bitmap& working) override;
    void Add(OpenedPicture image) override;
    // Adds every image left and writes the extremes into image (the working
    // image), each band once its last images are in.
    void Finish(Bitmap& image, unsigned count) override;
    void Restart() override;
    // The extremes of the images so far, written as Finish writes them.
    void ShowProgressTo(std::shared_ptr<LiveResult> live) override;

private:
    void AddRows(const BandRows& rows, int top, int bottom) override;
    void MakeRoom(std::size_t images) override;
    void Settled(std::size_t images) override;

    const Bitmap& working_;
    bool smallest_;
    std::size_t laneBytes_;
    // Every row's lanes: the extreme of each value so far.
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> extremes_;
    std::shared_ptr<LiveResult> live_;
    // Last: no pass outlives the extremes it keeps.
    ImagePasses passes_;
};

}  // namespace ombrix
