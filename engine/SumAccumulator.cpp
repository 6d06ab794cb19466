#include "SumAccumulator.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "OpenFileBudget.h"
#include "SumLoops.h"

namespace ombrix {
namespace {

// Images added per pass over the grid: each pass brings every band of the grid
// into the cache once, however many images it adds there. Few enough that the
// work log and the progress it shows run at most two passes ahead of the adding
// (one being added, one being gathered).
constexpr std::size_t kImagesPerPass = 16;

// Images whose 8-bit components a 16-bit sum of the grid holds. A run of more
// folds its grid into sums of 32 bits before it would overflow.
constexpr std::size_t kImagesPerGrid = 0xFFFF / 0xFF;
static_assert(kImagesPerGrid >= kImagesPerPass);

// Grid bytes per band: a band's sums and the rows read for it stay in the
// processor's second-level cache while every image of the pass is added.
constexpr std::size_t kBandBytes = 256 * 1024;

}  // namespace

SumAccumulator::SumAccumulator(TColorSumGrid& grid, const Bitmap& working)
    : grid_(grid),
      working_(working),
      source_(working),
      decoders_(working),
      // Each image waiting for its pass keeps its file open, and so does each
      // image of the pass under way.
      imagesPerPass_(std::min(kImagesPerPass, OpenFileBudget() / 2)) {
    if (!IsWide(working.Format()))
        return;
    try {
        wideSums_.resize(3 * static_cast<std::size_t>(working.Width()) * static_cast<std::size_t>(working.Height()));
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory to sum images of " + std::to_string(working.Width()) + " × " +
                          std::to_string(working.Height()) + " pixels");
    }
}

// The pass under way must not outlive the grid and files it adds from, even
// when the run is leaving through a failure: pass_ is destroyed (and waited
// for) before them.
SumAccumulator::~SumAccumulator() = default;

void SumAccumulator::AddNow(const Bitmap& image) {
    pass_.Wait();
    MakeRoomInGrid(1);
    ++imagesAdded_;
    std::vector<BandRows> rows(static_cast<std::size_t>(ParallelWorkers()));
    ParallelFor(image.Height(), [&](int y, int worker) {
        BandRows& band = rows[static_cast<std::size_t>(worker)];
        source_.ReadBitmap(image, y, y + 1, band);
        AddRows(band, y, y + 1);
    });
}

void SumAccumulator::AddWorking(const Bitmap& working) {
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
void SumAccumulator::Add(OpenedPicture image) {
    if (image.rows && (imagesPerPass_ == 0 || !source_.ReadsFiles()))
        image.whole = image.rows->Load();
    else if (image.rows) {
        StartPassIfFull();
        pending_.images.emplace_back(std::move(image.rows), working_, imagesAdded_);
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

// Rows of lanes onto the sums: a byte onto each 16-bit component, or a word
// onto each 32-bit sum of a working image of 16 bits a channel.
void SumAccumulator::AddRows(const BandRows& rows, int top, int bottom) {
    const std::size_t lanes = 3 * static_cast<std::size_t>(working_.Width());
    for (int y = top; y < bottom; ++y) {
        if (IsWide(working_.Format()))
            AddWords(wideSums_.data() + static_cast<std::size_t>(y) * lanes, rows.Row(y), lanes);
        else
            AddBytes(grid_.Components(y), rows.Row(y), lanes);
    }
}

void SumAccumulator::MakeRoomInGrid(std::size_t images) {
    if (IsWide(working_.Format()))
        return;
    if (imagesInGrid_ + images > kImagesPerGrid)
        FoldGrid();
    imagesInGrid_ += images;
}

// The grid's sums move into the wide sums, which a run of 8-bit images has
// only once it needs them.
void SumAccumulator::FoldGrid() {
    const std::size_t words = 3 * static_cast<std::size_t>(working_.Width());
    if (wideSums_.empty()) {
        try {
            wideSums_.resize(words * static_cast<std::size_t>(working_.Height()));
        } catch (const std::bad_alloc&) {
            throw BitmapError("not enough memory to sum more than " + std::to_string(kImagesPerGrid) + " images");
        }
    }
    ParallelFor(working_.Height(), [&](int y, int) {
        std::uint16_t* components = grid_.Components(y);
        std::uint32_t* totals = wideSums_.data() + static_cast<std::size_t>(y) * words;
        for (std::size_t i = 0; i < words; ++i)
            totals[i] += components[i];
        std::fill_n(components, words, std::uint16_t{0});
    });
    imagesInGrid_ = 0;
    folded_ = true;
}

// The means of the wide sums of 8-bit images.
void SumAccumulator::WriteFoldedMeans(Bitmap& image, unsigned count) const {
    const int width = image.Width();
    const std::size_t words = 3 * static_cast<std::size_t>(width);
    ParallelFor(image.Height(), [&](int y, int) {
        std::vector<TColor> colors(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t* total = wideSums_.data() + static_cast<std::size_t>(y) * words + 3 * x;
            colors[static_cast<std::size_t>(x)] = MakeColor(total[2] / count, total[1] / count, total[0] / count);
        }
        source_.SnapToTable(colors.data(), colors.size());
        image.WriteRow(y, colors.data());
    });
}

void SumAccumulator::WriteWideMeans(Bitmap& image, unsigned count) const {
    const std::size_t words = 3 * static_cast<std::size_t>(image.Width());
    ParallelFor(image.Height(), [&](int y, int) {
        std::uint8_t* stored = image.ScanLine(y);
        const std::uint32_t* sums = wideSums_.data() + static_cast<std::size_t>(y) * words;
        for (std::size_t i = 0; i < words; ++i) {
            const std::uint32_t mean = sums[i] / count;
            stored[2 * i] = static_cast<std::uint8_t>(mean);
            stored[2 * i + 1] = static_cast<std::uint8_t>(mean >> 8);
        }
    });
}

// A full pass starts only when another image follows it, so that the last
// images are always left for Finish to add together with the means.
void SumAccumulator::StartPassIfFull() {
    if (pending_.Size() < imagesPerPass_)
        return;
    pass_.Wait();
    MakeRoomInGrid(pending_.Size());
    passImages_ = std::exchange(pending_, {});
    pass_.Start([this] { AddPass(passImages_); });
}

void SumAccumulator::Restart() {
    try {
        pass_.Wait();
    } catch (const std::exception&) {
        // The sums it leaves are dropped with the rest.
    }
    passImages_ = {};
    pending_ = {};
    grid_.Clear();
    std::fill(wideSums_.begin(), wideSums_.end(), 0u);
    imagesAdded_ = 0;
    imagesInGrid_ = 0;
    folded_ = false;
}

// Where the means go, with every quotient they need: every sum fits 16 bits.
struct SumAccumulator::MeansTarget {
    MeansTarget(Bitmap& target, unsigned count) : image(target), quotients(std::size_t{1} << 16) {
        for (std::size_t sum = 0; sum < quotients.size(); ++sum)
            quotients[sum] = static_cast<std::uint8_t>(sum / count);
    }
    Bitmap& image;
    std::vector<std::uint8_t> quotients;
};

void SumAccumulator::Finish(Bitmap& image, unsigned count) {
    pass_.Wait();
    passImages_ = {};
    // Taken out first: images whose adding failed must not be added again.
    const Pass images = std::exchange(pending_, {});
    if (IsWide(working_.Format())) {
        AddPass(images);
        WriteWideMeans(image, count);
        return;
    }
    MakeRoomInGrid(images.Size());
    if (folded_) {
        AddPass(images);
        FoldGrid();
        WriteFoldedMeans(image, count);
        return;
    }
    const MeansTarget means(image, count);
    AddPass(images, &means);
}

// Every image of the pass is tried, whatever fails, so that the first image
// that cannot be read is found among all of them.
void SumAccumulator::AddPass(const Pass& pass, const MeansTarget* means) {
    FirstUnreadable unreadable;
    AddPictures(pass.pictures, unreadable);
    AddImages(pass, means, unreadable);
    unreadable.ThrowIfAny();
}

int SumAccumulator::RowsPerBand() const {
    const std::size_t rowBytes = (IsWide(working_.Format()) ? 3 * sizeof(std::uint32_t) : sizeof(TColorSum)) *
                                 static_cast<std::size_t>(working_.Width());
    return std::max<int>(1, static_cast<int>(kBandBytes / std::max<std::size_t>(rowBytes, 1)));
}

void SumAccumulator::AddImages(const Pass& pass, const MeansTarget* means, FirstUnreadable& unreadable) {
    if (pass.images.empty() && !means)
        return;
    const int height = working_.Height();
    const int bandRows = RowsPerBand();
    const int bands = (height + bandRows - 1) / bandRows;

    struct Scratch {
        BandRows rows;
        std::vector<TColor> meanColors;
    };
    std::vector<Scratch> scratches(static_cast<std::size_t>(ParallelWorkers()));
    try {
        ParallelFor(bands, [&](int band, int worker) {
            Scratch& scratch = scratches[static_cast<std::size_t>(worker)];
            const int top = band * bandRows;
            const int bottom = std::min(height, top + bandRows);
            try {
                for (const BandImage& image : pass.images) {
                    source_.Read(image, top, bottom, scratch.rows);
                    AddRows(scratch.rows, top, bottom);
                }
            } catch (const UnreadableImageError& error) {
                unreadable.Record(error);
                throw;
            }
            if (means)
                WriteMeanRows(*means, top, bottom, scratch.meanColors);
        });
    } catch (const UnreadableImageError&) {
        // Recorded where it happened.
    }
}

// Each decoder adds its picture band by band, each band under its own lock;
// decoders start at different bands, so that they seldom wait for one another.
void SumAccumulator::AddPictures(const std::vector<PendingPicture>& pictures, FirstUnreadable& unreadable) {
    const int height = working_.Height();
    const int bandRows = RowsPerBand();
    const int bands = (height + bandRows - 1) / bandRows;
    std::vector<std::mutex> bandLocks(static_cast<std::size_t>(bands));
    std::vector<BandRows> rows(static_cast<std::size_t>(ParallelWorkers()));
    decoders_.DecodeEach(pictures, unreadable, [&](const Bitmap& image, int decoder, int decoders) {
        BandRows& band = rows[static_cast<std::size_t>(decoder)];
        const int firstBand = decoder * bands / decoders;
        for (int i = 0; i < bands; ++i) {
            const int n = (firstBand + i) % bands;
            const int top = n * bandRows;
            const int bottom = std::min(height, top + bandRows);
            const std::lock_guard lock(bandLocks[static_cast<std::size_t>(n)]);
            source_.ReadBitmap(image, top, bottom, band);
            AddRows(band, top, bottom);
        }
    });
}

void SumAccumulator::WriteMeanRows(const MeansTarget& means, int top, int bottom, std::vector<TColor>& colors) const {
    Bitmap& image = means.image;
    const std::uint8_t* quotient = means.quotients.data();
    const int width = image.Width();
    // 24 and 32 bits hold every mean as it is: its bytes go straight into the row.
    if (const int pixelBytes = BgrPixelBytes(image.Format())) {
        for (int y = top; y < bottom; ++y)
            WriteMeanBgrPixels(image.ScanLine(y), pixelBytes, grid_.Row(y), quotient, width);
        return;
    }
    colors.resize(static_cast<std::size_t>(width));
    for (int y = top; y < bottom; ++y) {
        MeanColors(colors.data(), grid_.Row(y), quotient, width);
        // Snapped first, an indexed row holds only table colours, whose indexes
        // WriteRow then finds at once; the indexes are the same either way.
        source_.SnapToTable(colors.data(), colors.size());
        image.WriteRow(y, colors.data());
    }
}

}  // namespace ombrix
