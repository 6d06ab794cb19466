#include "SumAccumulator.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "SumLoops.h"

namespace ombrix {
namespace {

// Images whose 8-bit components a 16-bit sum of the grid holds. A run of more
// folds its grid into sums of 32 bits before it would overflow.
constexpr std::size_t kImagesPerGrid = 0xFFFF / 0xFF;
static_assert(kImagesPerGrid >= ImagePasses::kImagesPerPass);

// Rgb48's 8-bit files, which a pass adds for the most part, add into the
// grid alone.
std::size_t SumBytesPerRow(const Bitmap& working) {
    return working.Format() == PixelFormat::Grey16 ? sizeof(std::uint32_t) * LanesPerRow(working)
                                                   : sizeof(TColorSum) * static_cast<std::size_t>(working.Width());
}

}  // namespace

SumAccumulator::SumAccumulator(TColorSumGrid& grid, const Bitmap& working)
    : grid_(grid),
      working_(working),
      narrowRows_(working.Format() == PixelFormat::Rgb48),
      passes_(working, SumBytesPerRow(working), *this, narrowRows_) {
    if (!IsWide(working.Format()))
        return;
    try {
        // Its memory is the system's zeroed pages, taken only where written.
        wideSums_.resize(LanesPerRow(working) * static_cast<std::size_t>(working.Height()));
        if (narrowRows_)
            wideRows_.resize(static_cast<std::size_t>(working.Height()));
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory to sum images of " + std::to_string(working.Width()) + " × " +
                          std::to_string(working.Height()) + " pixels");
    }
}

SumAccumulator::~SumAccumulator() = default;

void SumAccumulator::AddWorking(const Bitmap& working) {
    passes_.AddWorking(working);
}

void SumAccumulator::Add(OpenedPicture image) {
    passes_.Add(std::move(image));
}

// Rows of lanes onto the sums: a byte onto each 16-bit component, or a word
// onto each 32-bit sum of a working image of 16 bits a channel.
void SumAccumulator::AddRows(const BandRows& rows, int top, int bottom) {
    const std::size_t lanes = LanesPerRow(working_);
    const bool words = IsWide(working_.Format()) && !rows.Narrow();
    for (int y = top; y < bottom; ++y) {
        if (!words) {
            AddBytes(grid_.Components(y), rows.Row(y), lanes);
        } else if (narrowRows_ && AllWidened(rows.Row(y), lanes)) {
            AddWidenedWords(grid_.Components(y), rows.Row(y), lanes);
        } else {
            AddWords(wideSums_.data() + static_cast<std::size_t>(y) * lanes, rows.Row(y), lanes);
            if (narrowRows_)
                wideRows_[static_cast<std::size_t>(y)] = 1;
        }
    }
}

const std::uint32_t* SumAccumulator::WideRow(int y) const {
    if (narrowRows_ && !wideRows_[static_cast<std::size_t>(y)])
        return nullptr;
    return wideSums_.data() + static_cast<std::size_t>(y) * LanesPerRow(working_);
}

void SumAccumulator::MakeRoom(std::size_t images) {
    if (IsWide(working_.Format()) && !narrowRows_)
        return;
    if (imagesInGrid_ + images > kImagesPerGrid)
        FoldGrid();
    imagesInGrid_ += images;
}

// The grid's sums move into the wide sums, which a run of 8-bit images has
// only once it needs them; in Rgb48, as the sums of the values v · 257 they
// stand for.
void SumAccumulator::FoldGrid() {
    const std::uint32_t scale = IsWide(working_.Format()) ? 257 : 1;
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
            totals[i] += scale * components[i];
        std::fill_n(components, words, std::uint16_t{0});
    });
    std::fill(wideRows_.begin(), wideRows_.end(), std::uint8_t{1});
    imagesInGrid_ = 0;
    folded_ = true;
}

// The means of the wide sums of 8-bit images and of the grid's sums since
// they were folded (none at the end, some while the run goes on).
void SumAccumulator::WriteFoldedMeans(Bitmap& image, unsigned count) const {
    const int width = image.Width();
    const std::size_t words = 3 * static_cast<std::size_t>(width);
    ParallelFor(image.Height(), [&](int y, int) {
        std::vector<TColor> colors(static_cast<std::size_t>(width));
        const std::uint16_t* sinceFolded = reinterpret_cast<const std::uint16_t*>(grid_.Row(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t* total = wideSums_.data() + static_cast<std::size_t>(y) * words + 3 * x;
            const std::uint16_t* more = sinceFolded + 3 * x;
            colors[static_cast<std::size_t>(x)] =
                MakeColor((total[2] + more[2]) / count, (total[1] + more[1]) / count, (total[0] + more[0]) / count);
        }
        passes_.Source().SnapToTable(colors.data(), colors.size());
        image.WriteRow(y, colors.data());
    });
}

// The sums of a working image of 16 bits a channel, the grid's 257 times
// when it takes narrow rows, over count: a result of floating point takes
// each quotient as it is.
void SumAccumulator::WriteWideMeanRows(Bitmap& image, unsigned count, int top, int bottom) const {
    const std::size_t words = LanesPerRow(image);
    const bool toFloat = IsFloat(image.Format());
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* wide = WideRow(y);
        const std::uint16_t* narrow = narrowRows_ ? grid_.Components(y) : nullptr;
        if (toFloat)
            WideFloatMeans(image.ScanLine(y), wide, narrow, words, count);
        else
            WideMeans(image.ScanLine(y), wide, narrow, words, count);
    }
}

void SumAccumulator::ShowProgressTo(std::shared_ptr<LiveResult> live) {
    live_ = std::move(live);
}

void SumAccumulator::Restart() {
    passes_.Restart();
    grid_.Clear();
    std::fill(wideSums_.begin(), wideSums_.end(), 0u);
    std::fill(wideRows_.begin(), wideRows_.end(), std::uint8_t{0});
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
    const std::size_t left = passes_.WaitForPasses();
    if (IsWide(working_.Format())) {
        MakeRoom(left);
        const ImagePasses::BandWriter writeMeans = [&](int top, int bottom, int) {
            WriteWideMeanRows(image, count, top, bottom);
        };
        passes_.AddLastPass(&writeMeans);
        return;
    }
    MakeRoom(left);
    if (folded_) {
        passes_.AddLastPass(nullptr);
        FoldGrid();
        WriteFoldedMeans(image, count);
        return;
    }
    const MeansTarget means(image, count);
    std::vector<std::vector<TColor>> colors(static_cast<std::size_t>(ParallelWorkers()));
    RowsSoFar rowsSoFar(live_.get(), image, static_cast<int>(count));
    const ImagePasses::BandWriter writeMeans = [&](int top, int bottom, int worker) {
        WriteMeanRows(means, top, bottom, colors[static_cast<std::size_t>(worker)]);
        rowsSoFar.Written(top, bottom);
    };
    passes_.AddLastPass(&writeMeans);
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
        passes_.Source().SnapToTable(colors.data(), colors.size());
        image.WriteRow(y, colors.data());
    }
}

void SumAccumulator::Settled(std::size_t images) {
    if (!live_ || !live_->Asked() || images == 0)
        return;
    const auto count = static_cast<unsigned>(images);
    LiveSnapshot snapshot{BlankOfLayout(working_), static_cast<int>(images), working_.Height()};
    if (IsWide(working_.Format())) {
        ParallelFor(working_.Height(), [&](int y, int) { WriteWideMeanRows(snapshot.picture, count, y, y + 1); });
    } else if (folded_) {
        WriteFoldedMeans(snapshot.picture, count);
    } else {
        const MeansTarget means(snapshot.picture, count);
        std::vector<std::vector<TColor>> colors(static_cast<std::size_t>(ParallelWorkers()));
        ParallelFor(working_.Height(), [&](int y, int worker) {
            WriteMeanRows(means, y, y + 1, colors[static_cast<std::size_t>(worker)]);
        });
    }
    live_->Publish(std::move(snapshot));
}

}  // namespace ombrix
