#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "BandSource.h"
#include "Bitmap.h"
#include "ColorSumGrid.h"
#include "ImageAccumulator.h"
#include "LargeAllocator.h"
#include "ParallelFor.h"
#include "PictureDecoders.h"

namespace ombrix {

// Adds images into the run's sum grid exactly as drawing each onto the working
// image and reading its pixels back would, but fast: files are read in pieces
// that stay in the processor's cache, several images at a time, band by band of
// the grid, on every processor core. Adding is modulo 2^16 per component, so
// the order in which the images go in does not change the sums; a run of more
// images than 16 bits can sum moves the grid's sums into sums of 32 bits
// before they would overflow.
//
// Compressed pictures are decoded in the same passes, several at a time, one
// per processor core as far as memory allows. Passes keep to the files the
// system lets the program keep open; where it lets it keep none, images are
// added at once.
//
// A working image of 16 bits a channel has sums of its own, 32 bits a
// channel; files joining it are read whole when they are added.
class SumAccumulator : public ImageAccumulator {
public:
    // grid has working's size; working gives the format and table every image is
    // converted to before it is added.
    SumAccumulator(TColorSumGrid& grid, const Bitmap& working);
    ~SumAccumulator() override;

    // Adds the working image with the next pass, band by band; Finish writes
    // the means into it.
    void AddWorking(const Bitmap& working) override;

    // Adds the image later (at the latest by Finish): its rows are read where
    // they lie, and its picture is decoded, in the passes; a bitmap is added now.
    void Add(OpenedPicture image) override;

    // Adds every image left, then writes every pixel of image (the working
    // image) as the sums divided by count, each component an integer division
    // that truncates. The last images and the means are done band by band, each
    // band's means while its sums are still in the cache.
    //
    // Images are added in passes over the grid, each pass on threads of its own
    // while the run goes on checking the next files; at most one pass at a
    // time, since passes add into the same sums. A pass that meets an image it
    // cannot read throws UnreadableImageError from the next call that waits for
    // it (Add or Finish); the sums are then of no use until Restart.
    void Finish(Bitmap& image, unsigned count) override;

    // Drops every image added so far (waiting for the pass under way, whatever
    // its outcome) and starts again from zero sums.
    void Restart() override;

private:
    struct Pass {
        std::vector<BandImage> images;
        std::vector<PendingPicture> pictures;
        std::size_t Size() const { return images.size() + pictures.size(); }
    };
    struct MeansTarget;

    void AddNow(const Bitmap& image);
    void StartPassIfFull();
    void AddPass(const Pass& images, const MeansTarget* means = nullptr);
    void AddImages(const Pass& pass, const MeansTarget* means, FirstUnreadable& unreadable);
    void AddPictures(const std::vector<PendingPicture>& pictures, FirstUnreadable& unreadable);
    int RowsPerBand() const;
    void AddRows(const BandRows& rows, int top, int bottom);
    void WriteMeanRows(const MeansTarget& means, int top, int bottom, std::vector<TColor>& colors) const;
    void MakeRoomInGrid(std::size_t images);
    void FoldGrid();
    void WriteFoldedMeans(Bitmap& image, unsigned count) const;
    void WriteWideMeans(Bitmap& image, unsigned count) const;

    TColorSumGrid& grid_;
    const Bitmap& working_;
    BandSource source_;
    PictureDecoders decoders_;
    // Images added in one pass; none are left for later when no file may be
    // kept open.
    std::size_t imagesPerPass_;
    // For a working image of 16 bits a channel, or one of 8 bits once the grid
    // has been folded: blue, green and red sums of each pixel in row order.
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> wideSums_;
    std::size_t imagesAdded_ = 0;   // added or left for a pass, in order
    std::size_t imagesInGrid_ = 0;  // added, or in a pass started, since the grid was last folded
    bool folded_ = false;
    Pass pending_;
    Pass passImages_;  // the images of the pass under way
    // What the run's thread draws a bitmap onto.
    Bitmap canvas_;
    BackgroundTask pass_;
};

}  // namespace ombrix
