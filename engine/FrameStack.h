#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CombineMethod.h"
#include "ImageAccumulator.h"
#include "ScratchFile.h"
#include "StackLoops.h"

namespace ombrix {

// Combines the images of a run by a method that needs every image's value of
// a channel at once (median, minimum, maximum, clipped mean), band by band of
// the result, so that what it holds does not grow with the images' size times
// their count. The values are those the mean would add: each image drawn onto
// the working image, its colours as the working image holds them.
//
// Files of the working image's size stored as the working image's 24-bit rows
// are read where they lie, when their band's turn comes (as many as open files
// allow). Every other image is drawn onto the working image when it is added
// and its values kept in a scratch file until then.
//
// On the plain path, images are kept whole and every pixel's values gathered
// through Pixel(), sorted and combined by the methods' definitions.
class FrameStack : public ImageAccumulator {
public:
    enum class Path { Fast, Plain };

    FrameStack(const Bitmap& working, const CombineOptions& options, Path path = Path::Fast);
    ~FrameStack() override;

    void AddBitmap(const Bitmap& image) override;
    void Defer(std::unique_ptr<StreamedBmp> image) override;
    void DeferFirstImage(std::unique_ptr<StreamedBmp> image) override;
    void DeferPicture(std::unique_ptr<DeferredPicture> picture) override;
    void Finish(Bitmap& image, unsigned count) override;
    void Restart() override;

private:
    // One image's values: rows of a file read where they lie, or rows kept in
    // the scratch file.
    struct Frame {
        std::unique_ptr<StreamedBmp> file;
        std::uint64_t scratchOffset = 0;
        std::size_t image = 0;  // its place among the images added
    };
    template <typename Lane>
    void CombineBands(Bitmap& image);
    template <typename Lane>
    void ReadBand(const Frame& frame, int top, int bottom, std::uint8_t* into, Lane** rows) const;
    void AddDrawn(const Bitmap& image);
    // The image drawn onto the working image's size, format and table.
    Bitmap Drawn(const Bitmap& image) const;
    void FinishPlainly(Bitmap& image) const;
    bool ReadsWhereItLies(const BmpLayout& layout) const;

    const Bitmap& working_;
    CombineOptions options_;
    Path path_;
    bool wide_;
    std::size_t laneBytes_;  // of a row of values: 3 or 6 bytes a pixel
    std::vector<Frame> frames_;
    std::unique_ptr<ScratchFile> scratch_;
    std::vector<Bitmap> plainImages_;
    std::size_t openFiles_ = 0;
};

}  // namespace ombrix
