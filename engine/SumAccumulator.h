#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "BmpCodec.h"
#include "ColorSumGrid.h"
#include "StreamedBmp.h"

namespace ombrix {

// Adds images into the run's sum grid exactly as drawing each onto the working
// image and reading its pixels back would, but fast: files are read in pieces
// that stay in the processor's cache, several images at a time, band by band of
// the grid, on both processor cores. Adding is modulo 2^16 per component, so
// the order in which the images go in does not change the sums.
class SumAccumulator {
public:
    // grid has working's size; working gives the format and table every image is
    // converted to before it is added.
    SumAccumulator(TColorSumGrid& grid, const Bitmap& working);
    ~SumAccumulator();

    // Adds the pixels of a bitmap of the working image's size and format at once.
    void AddBitmap(const Bitmap& image);

    // Adds the image later (at the latest by Flush), drawn onto the working
    // image: scaled to the grid's size, its colours converted to the working
    // image's format.
    void Defer(std::unique_ptr<StreamedBmp> image);

    // Adds later the image the working image was made from (same size, format
    // and table), with its pixels as they are stored, as a copy would hold them.
    void DeferFirstImage(std::unique_ptr<StreamedBmp> image);

    // Adds every deferred image, then writes every pixel of image (the working
    // image) as the sums divided by count, each component an integer division
    // that truncates. The last images and the means are done band by band, each
    // band's means while its sums are still in the cache.
    void Finish(Bitmap& image, unsigned count);

    // Deferred images are added in passes over the grid, each pass on threads of
    // its own while the run goes on checking the next files; at most one pass at
    // a time, since passes add into the same sums.

private:
    struct Pending;
    struct RowConverter;
    struct MeansTarget;
    using Pass = std::vector<std::unique_ptr<Pending>>;

    void DeferPending(std::unique_ptr<StreamedBmp> image, bool copied);
    void StartPass();
    void WaitForPass();
    void AddPass(const Pass& images, const MeansTarget* means = nullptr);
    void WriteMeanRows(const MeansTarget& means, int top, int bottom, std::vector<TColor>& colors) const;

    void AddFileRow(const Pending& image, const std::uint8_t* stored, TColorSum* sums,
                    std::unique_ptr<RowConverter>& converter) const;

    TColorSumGrid& grid_;
    const Bitmap& working_;
    // For an indexed working image: the table entry nearest to each colour,
    // shared by every pass.
    std::unique_ptr<NearestColorMap> nearestColors_;
    Pass pending_;
    std::future<void> passUnderWay_;
};

}  // namespace ombrix
