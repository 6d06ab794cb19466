#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "BandSource.h"
#include "Bitmap.h"
#include "ParallelFor.h"
#include "Picture.h"
#include "PictureDecoders.h"
#include "UnreadableImage.h"

namespace ombrix {

// What the images of a run are added into, pass by pass: values kept for
// every pixel (sums, running extremes).
class PassTarget {
public:
    virtual ~PassTarget() = default;
    // Adds rows [top, bottom) of an image's lanes. Called on any thread, but
    // never for overlapping bands at once.
    virtual void AddRows(const BandRows& rows, int top, int bottom) = 0;
    // Called before images more are added, at once or in a pass.
    virtual void MakeRoom(std::size_t images) = 0;
    // Called when no image is being added and the values hold images whole:
    // the moment a look at the values so far sees them as they are.
    virtual void Settled(std::size_t images) { static_cast<void>(images); }
};

// Adds a run's images into a PassTarget pass by pass: the images are gathered
// into passes of several, and each pass adds them band by band of the working
// image, on every processor core, on threads of its own while the run goes on
// checking the next files; at most one pass at a time, since passes add into
// the same values. Files are read in pieces that stay in the processor's
// cache, and compressed pictures are decoded in the same passes, several at a
// time as memory allows. Passes keep to the files the system lets the program
// keep open; where it lets it keep none, images are added at once.
//
// A pass that meets an image it cannot read throws UnreadableImageError from
// the next call that waits for it (Add, WaitForPasses); the values are then of
// no use until Restart. Its owner keeps it after the target among its
// members, so that no pass outlives the values it adds into.
class ImagePasses {
public:
    // What the last pass does with each band once its images are in it:
    // writeBand(top, bottom, worker), worker numbering the thread from 0.
    using BandWriter = std::function<void(int top, int bottom, int worker)>;

    // Images added per pass: each pass brings every band of the values into
    // the cache once, however many images it adds there. Few enough that the
    // work log and the progress it shows run at most two passes ahead of the
    // adding (one being added, one being gathered).
    static constexpr std::size_t kImagesPerPass = 16;

    // bandBytesPerRow: what the target's values of a row take. narrowRows:
    // the target takes the 8-bit lanes of files of 8-bit colours onto a
    // working image of 16 bits a channel (BandRows::Narrow).
    ImagePasses(const Bitmap& working, std::size_t bandBytesPerRow, PassTarget& target, bool narrowRows = false);
    ~ImagePasses();

    // Adds the working image with the next pass; the result may be written
    // into it by the last pass.
    void AddWorking(const Bitmap& working);
    // Adds the image with the next pass: its rows are read where they lie,
    // and its picture is decoded, in the pass; a bitmap is added now.
    void Add(OpenedPicture image);
    // Waits for the pass under way; the number of images left for the last.
    std::size_t WaitForPasses();
    // Adds the images left, and writes each band after its images when given.
    void AddLastPass(const BandWriter* writeBand);
    // Drops every image left (waiting for the pass under way, whatever its
    // outcome); the target clears its own values.
    void Restart();

    const BandSource& Source() const { return source_; }

private:
    struct Pass {
        std::vector<BandImage> images;
        std::vector<PendingPicture> pictures;
        std::size_t Size() const { return images.size() + pictures.size(); }
    };

    void AddNow(const Bitmap& image);
    void StartPassIfFull();
    void AddPass(const Pass& pass, const BandWriter* writeBand);
    void AddImages(const Pass& pass, const BandWriter* writeBand, FirstUnreadable& unreadable);
    void AddPictures(const std::vector<PendingPicture>& pictures, FirstUnreadable& unreadable);

    const Bitmap& working_;
    PassTarget& target_;
    BandSource source_;
    PictureDecoders decoders_;
    // A band's values and the rows read for it stay in the processor's
    // second-level cache while every image of the pass is added.
    int bandRows_;
    // Images added in one pass; none are left for later when no file may be
    // kept open.
    std::size_t imagesPerPass_;
    bool narrowRows_;
    std::size_t imagesAdded_ = 0;  // added or left for a pass, in order
    // Whose values are in the target: changed only while no pass runs, or by
    // the pass itself.
    std::size_t imagesInTarget_ = 0;
    Pass pending_;
    Pass passImages_;  // the images of the pass under way
    // What the run's thread draws a bitmap onto.
    Bitmap canvas_;
    // Destroyed (and waited for) first: a pass must not outlive the files and
    // bitmaps it reads.
    BackgroundTask pass_;
};

}  // namespace ombrix
