#include "ImagePasses.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "OpenFileBudget.h"

namespace ombrix {
namespace {

// Value bytes per band: a band's values and the rows read for it stay in the
// processor's second-level cache while every image of the pass is added.
constexpr std::size_t kBandBytes = 256 * 1024;

}  // namespace

ImagePasses::ImagePasses(const Bitmap& working, std::size_t bandBytesPerRow, PassTarget& target, bool narrowRows)
    : working_(working),
      target_(target),
      source_(working),
      decoders_(working),
      bandRows_(std::max<int>(1, static_cast<int>(kBandBytes / std::max<std::size_t>(bandBytesPerRow, 1)))),
      // Each image waiting for its pass keeps its file open, and so does each
      // image of the pass under way.
      imagesPerPass_(std::min(kImagesPerPass, OpenFileBudget() / 2)),
      narrowRows_(narrowRows) {}

ImagePasses::~ImagePasses() = default;

void ImagePasses::AddNow(const Bitmap& image) {
    pass_.Wait();
    target_.MakeRoom(1);
    ++imagesAdded_;
    std::vector<BandRows> rows(static_cast<std::size_t>(ParallelWorkers()));
    ParallelFor(image.Height(), [&](int y, int worker) {
        BandRows& band = rows[static_cast<std::size_t>(worker)];
        source_.ReadBitmap(image, y, y + 1, band);
        target_.AddRows(band, y, y + 1);
    });
    target_.Settled(++imagesInTarget_);
}

void ImagePasses::AddWorking(const Bitmap& working) {
    if (imagesPerPass_ == 0) {
        AddNow(working);
        return;
    }
    StartPassIfFull();
    pending_.images.emplace_back(working, imagesAdded_);
    ++imagesAdded_;
}

// A bitmap is drawn before the pass under way is waited for, so that drawing
// and the pass overlap.
void ImagePasses::Add(OpenedPicture image) {
    if (image.rows && (imagesPerPass_ == 0 || !source_.ReadsFiles())) {
        image.whole = image.rows->Load();
    } else if (image.rows) {
        StartPassIfFull();
        pending_.images.emplace_back(std::move(image.rows), working_, imagesAdded_, narrowRows_);
        ++imagesAdded_;
        return;
    }
    if (image.later && imagesPerPass_ == 0) {
        AddNow(decoders_.Decode(*image.later));
    } else if (image.later) {
        StartPassIfFull();
        pending_.pictures.push_back({std::move(image.later), imagesAdded_});
        ++imagesAdded_;
    } else {
        AddNow(DrawnOnto(working_, image.whole, canvas_));
    }
}

// A full pass starts only when another image follows it, so that the last
// images are always left for the last pass, which writes the result.
void ImagePasses::StartPassIfFull() {
    if (pending_.Size() < imagesPerPass_)
        return;
    pass_.Wait();
    target_.MakeRoom(pending_.Size());
    passImages_ = std::exchange(pending_, {});
    pass_.Start([this] {
        AddPass(passImages_, nullptr);
        imagesInTarget_ += passImages_.Size();
        target_.Settled(imagesInTarget_);
    });
}

std::size_t ImagePasses::WaitForPasses() {
    pass_.Wait();
    passImages_ = {};
    return pending_.Size();
}

void ImagePasses::AddLastPass(const BandWriter* writeBand) {
    // Taken out first: images whose adding failed must not be added again.
    const Pass images = std::exchange(pending_, {});
    AddPass(images, writeBand);
}

void ImagePasses::Restart() {
    try {
        pass_.Wait();
    } catch (const std::exception&) {
        // The values it leaves are dropped with the rest.
    }
    passImages_ = {};
    pending_ = {};
    imagesAdded_ = 0;
    imagesInTarget_ = 0;
}

// Every image of the pass is tried, whatever fails, so that the first image
// that cannot be read is found among all of them.
void ImagePasses::AddPass(const Pass& pass, const BandWriter* writeBand) {
    FirstUnreadable unreadable;
    AddPictures(pass.pictures, unreadable);
    AddImages(pass, writeBand, unreadable);
    unreadable.ThrowIfAny();
}

void ImagePasses::AddImages(const Pass& pass, const BandWriter* writeBand, FirstUnreadable& unreadable) {
    if (pass.images.empty() && !writeBand)
        return;
    const int height = working_.Height();
    const int bands = (height + bandRows_ - 1) / bandRows_;
    std::vector<BandRows> rows(static_cast<std::size_t>(ParallelWorkers()));
    try {
        ParallelFor(bands, [&](int band, int worker) {
            BandRows& read = rows[static_cast<std::size_t>(worker)];
            const int top = band * bandRows_;
            const int bottom = std::min(height, top + bandRows_);
            try {
                for (const BandImage& image : pass.images) {
                    source_.Read(image, top, bottom, read);
                    target_.AddRows(read, top, bottom);
                }
            } catch (const UnreadableImageError& error) {
                unreadable.Record(error);
                throw;
            }
            if (writeBand)
                (*writeBand)(top, bottom, worker);
        });
    } catch (const UnreadableImageError&) {
        // Recorded where it happened.
    }
}

// Each decoder adds its picture band by band, each band under its own lock;
// decoders start at different bands, so that they seldom wait for one another.
void ImagePasses::AddPictures(const std::vector<PendingPicture>& pictures, FirstUnreadable& unreadable) {
    const int height = working_.Height();
    const int bands = (height + bandRows_ - 1) / bandRows_;
    std::vector<std::mutex> bandLocks(static_cast<std::size_t>(bands));
    std::vector<BandRows> rows(static_cast<std::size_t>(ParallelWorkers()));
    decoders_.DecodeEach(pictures, unreadable, [&](const Bitmap& image, int decoder, int decoders) {
        BandRows& read = rows[static_cast<std::size_t>(decoder)];
        const int firstBand = decoder * bands / decoders;
        for (int i = 0; i < bands; ++i) {
            const int band = (firstBand + i) % bands;
            const int top = band * bandRows_;
            const int bottom = std::min(height, top + bandRows_);
            const std::lock_guard lock(bandLocks[static_cast<std::size_t>(band)]);
            source_.ReadBitmap(image, top, bottom, read);
            target_.AddRows(read, top, bottom);
        }
    });
}

}  // namespace ombrix
