#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "BmpFile.h"
#include "ColorSumGrid.h"
#include "ImageAccumulator.h"
#include "NearestColor.h"
#include "ParallelFor.h"
#include "Picture.h"

namespace ombrix {

// Adds images into the run's sum grid exactly as drawing each onto the working
// image and reading its pixels back would, but fast: files are read in pieces
// that stay in the processor's cache, several images at a time, band by band of
// the grid, on every processor core. Adding is modulo 2^16 per component, so
// the order in which the images go in does not change the sums; a run of more
// images than 16 bits can sum moves the grid's sums into sums of 32 bits
// before they would overflow.
//
// On the plain path, images are added and means written pixel by pixel
// through Pixel() and SetPixel(), the definition the fast path is held to.
//
// Compressed pictures are decoded in the same passes, several at a time, one
// per processor core as far as memory allows. Passes keep to the files the
// system lets the program keep open; where it lets it keep none, images are
// added at once.
//
// A working image of 16 bits a channel has sums of its own, 32 bits a
// channel, and takes its images through AddBitmap and DeferPicture.
class SumAccumulator : public ImageAccumulator {
public:
    enum class Path { Fast, Plain };

    // grid has working's size; working gives the format and table every image is
    // converted to before it is added.
    SumAccumulator(TColorSumGrid& grid, const Bitmap& working, Path path = Path::Fast);
    ~SumAccumulator() override;

    // Adds the pixels of a bitmap of the working image's size and format at once.
    void AddBitmap(const Bitmap& image) override;

    // Adds them with the next pass, band by band; the bitmap is read until
    // then, and Finish may write the means into it.
    void DeferBitmap(const Bitmap& image) override;

    // Adds the image later (at the latest by Finish), drawn onto the working
    // image: scaled to the grid's size, its colours converted to the working
    // image's format.
    void Defer(std::unique_ptr<StreamedBmp> image) override;

    // Adds the picture later, decoded and drawn onto the working image as
    // Defer draws a file (a picture of the working image's size, format and
    // table is added as it is decoded).
    void DeferPicture(std::unique_ptr<DeferredPicture> picture) override;

    // Adds every deferred image, then writes every pixel of image (the working
    // image) as the sums divided by count, each component an integer division
    // that truncates. The last images and the means are done band by band, each
    // band's means while its sums are still in the cache.
    //
    // Deferred images are added in passes over the grid, each pass on threads of
    // its own while the run goes on checking the next files; at most one pass at
    // a time, since passes add into the same sums. A pass that meets an image it
    // cannot read throws UnreadableImageError from the next call that waits for
    // it (AddBitmap, Defer or Finish); the sums are then of no use until Restart.
    void Finish(Bitmap& image, unsigned count) override;

    // Drops every image added or deferred so far (waiting for the pass under way,
    // whatever its outcome) and starts again from zero sums.
    void Restart() override;

private:
    struct Pending;
    struct PendingPicture {
        std::unique_ptr<DeferredPicture> picture;
        std::size_t image;  // its place among the images added
    };
    struct Pass {
        std::vector<const Bitmap*> bitmaps;
        std::vector<std::unique_ptr<Pending>> files;
        std::vector<PendingPicture> pictures;
        std::size_t Size() const { return bitmaps.size() + files.size() + pictures.size(); }
    };
    struct RowConverter;
    struct MeansTarget;
    struct WorkerScratch;

    void StartPassIfFull();
    void AddPass(const Pass& images, const MeansTarget* means = nullptr);
    void AddFiles(const Pass& pass, const MeansTarget* means, FirstUnreadable& unreadable);
    void AddPictures(const std::vector<PendingPicture>& pictures, FirstUnreadable& unreadable);
    int BandRows() const;
    void AddPassBand(const Pass& pass, int top, int bottom, WorkerScratch& scratch);
    void AddImageRow(const Bitmap& image, int y, std::vector<TColor>& colors);
    void WriteMeanRows(const MeansTarget& means, int top, int bottom, std::vector<TColor>& colors) const;
    void AddBitmapPlainly(const Bitmap& image);
    void MakeRoomInGrid(std::size_t images);
    void FoldGrid();
    void WriteFoldedMeans(Bitmap& image, unsigned count) const;
    void WriteWideMeans(Bitmap& image, unsigned count) const;
    void WriteMeansPlainly(Bitmap& image, unsigned count) const;

    void AddFileRow(const Pending& image, const std::uint8_t* stored, TColorSum* sums,
                    std::unique_ptr<RowConverter>& converter) const;

    TColorSumGrid& grid_;
    const Bitmap& working_;
    Path path_;
    // Images added in one pass; none are deferred when no file may be kept open.
    std::size_t imagesPerPass_;
    // For an indexed working image: the table entry nearest to each colour,
    // shared by every pass.
    std::unique_ptr<NearestColorMap> nearestColors_;
    // For a working image of 16 bits a channel, or one of 8 bits once the grid
    // has been folded: blue, green and red sums of each pixel in row order.
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> wideSums_;
    std::size_t imagesAdded_ = 0;   // added or deferred, in order
    std::size_t imagesInGrid_ = 0;  // added, or in a pass started, since the grid was last folded
    bool folded_ = false;
    Pass pending_;
    Pass passImages_;  // the images of the pass under way
    // What each decoder of a pass keeps for the next: its last picture's bitmap.
    std::vector<Bitmap> decodedSpares_;
    BackgroundTask pass_;
};

}  // namespace ombrix
