#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "BandSource.h"
#include "CombineMethod.h"
#include "ImageAccumulator.h"
#include "PictureDecoders.h"
#include "ScratchFile.h"

namespace ombrix {

// Combines the images of a run by a method that needs every image's value of
// a channel at once (the median, the clipped mean), band by band of
// the result, so that what it holds does not grow with the images' size times
// their count. The values are those the mean would add: each image drawn onto
// the working image, its colours as the working image holds them.
//
// The working image and files are read where they lie when their band's turn
// comes (as many files as the system lets the program keep open). Every other
// image is drawn onto the working image when it is added and its values kept
// in a scratch file until then; a scratch file that fails throws StorageError.
class FrameStack : public ImageAccumulator {
public:
    FrameStack(const Bitmap& working, const CombineOptions& options);
    ~FrameStack() override;

    void AddWorking(const Bitmap& working) override;
    void Add(OpenedPicture image) override;
    void Finish(Bitmap& image, unsigned count) override;
    void Restart() override;

private:
    template <typename Lane, typename Result>
    void CombineBands(Bitmap& image);
    void AddToScratch(const Bitmap& image);
    std::size_t Images() const { return bandImages_.size() + scratchOffsets_.size(); }

    const Bitmap& working_;
    CombineOptions options_;
    BandSource source_;
    PictureDecoders decoders_;
    // Images read where they lie, and where in the scratch file each other
    // image's rows of values start.
    std::vector<BandImage> bandImages_;
    std::vector<std::uint64_t> scratchOffsets_;
    std::unique_ptr<ScratchFile> scratch_;
    Bitmap canvas_;
    std::size_t openFileBudget_;
    std::size_t openFiles_ = 0;
};

}  // namespace ombrix
