#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BandSource.h"
#include "Bitmap.h"
#include "ColorSumGrid.h"
#include "ImageAccumulator.h"
#include "ImagePasses.h"
#include "LargeAllocator.h"

namespace ombrix {

// Adds images into the run's sum grid exactly as drawing each onto the working
// image and reading its pixels back would, but fast: pass by pass
// (ImagePasses). Adding is modulo 2^16 per component, so the order in which
// the images go in does not change the sums; a run of more images than 16
// bits can sum moves the grid's sums into sums of 32 bits before they would
// overflow.
//
// A working image of 16 bits a channel has sums of its own, 32 bits a
// channel (one a pixel in Grey16), for the images of 16 bits. In Rgb48, the
// files of 8-bit colours (most pictures) go into the grid as they are, their
// 8-bit values summed as a working image of 8 bits sums them, and the mean
// takes 257 times the grid's sums: the sum of the values v · 257 that the
// images' pixels stand for, exactly, at the cost of summing bytes. So do the
// rows of 16-bit pictures whose every value is some v · 257 (the working
// image made of an 8-bit first image, 8-bit pictures drawn at 16 bits): a
// row of the wide sums is touched only once a row of other values comes, so
// that a run of 8-bit pictures never writes or reads them. A run of more
// images folds the grid, times 257, into the wide sums.
class SumAccumulator : public ImageAccumulator, private PassTarget {
public:
    // grid has working's size (none for a Grey16 working image); working gives
    // the format and table every image is converted to before it is added.
    SumAccumulator(TColorSumGrid& grid, const Bitmap& working);
    ~SumAccumulator() override;

    void AddWorking(const Bitmap& working) override;
    void Add(OpenedPicture image) override;

    // Adds every image left, then writes every pixel of image (the working
    // image) as the sums divided by count, each component an integer division
    // that truncates. The last images and the means are done band by band, each
    // band's means while its sums are still in the cache.
    void Finish(Bitmap& image, unsigned count) override;

    // Drops every image added so far and starts again from zero sums.
    void Restart() override;

    // The mean of the images summed so far, written as Finish writes it.
    void ShowProgressTo(std::shared_ptr<LiveResult> live) override;

private:
    struct MeansTarget;

    void AddRows(const BandRows& rows, int top, int bottom) override;
    void MakeRoom(std::size_t images) override;
    void Settled(std::size_t images) override;
    void WriteMeanRows(const MeansTarget& means, int top, int bottom, std::vector<TColor>& colors) const;
    void FoldGrid();
    void WriteFoldedMeans(Bitmap& image, unsigned count) const;
    void WriteWideMeanRows(Bitmap& image, unsigned count, int top, int bottom) const;
    const std::uint32_t* WideRow(int y) const;

    TColorSumGrid& grid_;
    const Bitmap& working_;
    // For a working image of 16 bits a channel, or one of 8 bits once the grid
    // has been folded: blue, green and red sums of each pixel in row order.
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> wideSums_;
    // Whether the grid takes narrow rows (BandRows::Narrow) of a working image
    // of 16 bits a channel.
    bool narrowRows_;
    // With narrow rows: whether each row of the wide sums holds any sum (the
    // rows of a band are only changed by the one thread adding into it).
    std::vector<std::uint8_t> wideRows_;
    std::size_t imagesInGrid_ = 0;  // added, or in a pass started, since the grid was last folded
    bool folded_ = false;
    std::shared_ptr<LiveResult> live_;
    // Last: no pass outlives the sums it adds into.
    ImagePasses passes_;
};

}  // namespace ombrix
