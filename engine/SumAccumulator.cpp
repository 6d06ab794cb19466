#include "SumAccumulator.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

namespace ombrix {
namespace {

// Images added per pass over the grid: each pass brings every band of the grid
// into the cache once, however many images it adds there. Few enough that the
// work log and the progress it shows run at most two passes ahead of the adding
// (one being added, one being gathered).
constexpr std::size_t kImagesPerPass = 16;

// Grid bytes per band: a band's sums and the rows read for it stay in the
// processor's second-level cache while every image of the pass is added.
constexpr std::size_t kBandBytes = 256 * 1024;

// The source index each target index takes, as StretchDraw samples them.
std::vector<int> CentreSamples(int destSize, int sourceSize) {
    std::vector<int> samples(static_cast<std::size_t>(destSize));
    for (int i = 0; i < destSize; ++i)
        samples[static_cast<std::size_t>(i)] = CentreSample(i, destSize, sourceSize);
    return samples;
}

constexpr int kWorkers = 2;

// Runs task(n, worker) for n = 0 .. count - 1, on this thread (worker 0) and,
// when there is more than one task and a second core, on one more (worker 1);
// rethrows the first failure.
template <typename Task>
void RunOnBothCores(int count, const Task& task) {
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto work = [&](int worker, std::exception_ptr& error) {
        try {
            for (int n; !failed && (n = next++) < count;)
                task(n, worker);
        } catch (...) {
            error = std::current_exception();
            failed = true;
        }
    };
    std::exception_ptr helperFailure;
    std::thread helper;
    if (count > 1 && std::thread::hardware_concurrency() > 1)
        helper = std::thread([&] { work(1, helperFailure); });
    work(0, failure);
    if (helper.joinable())
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
    if (helperFailure)
        std::rethrow_exception(helperFailure);
}

void AddColors(TColorSum* sums, const TColor* colors, int width) {
    for (int x = 0; x < width; ++x) {
        sums[x].R = static_cast<std::uint16_t>(sums[x].R + RedOf(colors[x]));
        sums[x].G = static_cast<std::uint16_t>(sums[x].G + GreenOf(colors[x]));
        sums[x].B = static_cast<std::uint16_t>(sums[x].B + BlueOf(colors[x]));
    }
}

// Adds pixels whose first three bytes are blue, green and red.
template <int PixelBytes>
void AddBgrPixels(TColorSum* sums, const std::uint8_t* pixels, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = pixels + PixelBytes * x;
        sums[x].R = static_cast<std::uint16_t>(sums[x].R + p[2]);
        sums[x].G = static_cast<std::uint16_t>(sums[x].G + p[1]);
        sums[x].B = static_cast<std::uint16_t>(sums[x].B + p[0]);
    }
}

// Bytes past the end of a row buffer, for GatherBgr's 4-byte moves.
constexpr std::size_t kGatherSlack = 4;

// Copies the blue, green and red bytes of pixel x, or of pixel columns[x] when
// the row is scaled, to row[3x .. 3x+2], four bytes at a time: each move spills
// a byte that the next overwrites, and the last past the row, into the slack
// both buffers have.
template <int PixelBytes>
void GatherBgr(std::uint8_t* row, const std::uint8_t* pixels, const int* columns, int width) {
    for (int x = 0; x < width; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, pixels + PixelBytes * (columns ? columns[x] : x), sizeof pixel);
        std::memcpy(row + 3 * x, &pixel, sizeof pixel);
    }
}

// The loop that runs over every stored byte of every image; wider vectors
// where the processor has them.
// (Not under ThreadSanitizer, whose runtime is not up yet when the loader picks
// the version.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define OMBRIX_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define OMBRIX_HOT_LOOP
#endif

OMBRIX_HOT_LOOP void AddBytes(std::uint16_t* sums, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + bytes[i]);
}

// Adds the colour of each pixel's table entry.
void AddEntries(TColorSum* sums, const std::uint8_t* indices, const std::vector<TColor>& table, int width) {
    for (int x = 0; x < width; ++x) {
        const TColor entry = table[indices[x]];
        sums[x].R = static_cast<std::uint16_t>(sums[x].R + RedOf(entry));
        sums[x].G = static_cast<std::uint16_t>(sums[x].G + GreenOf(entry));
        sums[x].B = static_cast<std::uint16_t>(sums[x].B + BlueOf(entry));
    }
}

}  // namespace

// A deferred image, with the rows and columns each grid pixel samples.
struct SumAccumulator::Pending {
    std::unique_ptr<StreamedBmp> file;
    std::vector<int> rows;
    std::vector<int> columns;
    bool unscaledColumns;
    bool copied;        // read as stored, not drawn
    int bgrPixelBytes;  // > 0: its stored bytes can be added as they are
};

// What one thread needs to turn one deferred image's stored rows into colours:
// the row decoded, its colours, and those of the sampled columns (or, for an
// indexed working image, the indexes of their nearest table entries).
struct SumAccumulator::RowConverter {
    Bitmap sourceRow;
    std::vector<TColor> sourceColors;
    std::vector<TColor> colors;
    std::vector<std::uint8_t> indices;  // of the table entries nearest to the sampled pixels
};

SumAccumulator::SumAccumulator(TColorSumGrid& grid, const Bitmap& working)
    : grid_(grid),
      working_(working),
      nearestColors_(IsIndexed(working.Format()) ? std::make_unique<NearestColorMap>(working.ColorTable()) : nullptr) {}

SumAccumulator::~SumAccumulator() {
    // A pass must not outlive the grid and files it adds from, even when the run
    // is leaving through a failure.
    if (passUnderWay_.valid())
        passUnderWay_.wait();
}

void SumAccumulator::AddBitmap(const Bitmap& image) {
    WaitForPass();
    const int width = image.Width();
    const int pixelBytes = BgrPixelBytes(image.Format());
    std::vector<TColor> colors[kWorkers];
    for (std::vector<TColor>& row : colors)
        row.resize(pixelBytes ? 0 : static_cast<std::size_t>(width));
    RunOnBothCores(image.Height(), [&](int y, int worker) {
        if (pixelBytes) {
            if (pixelBytes == 3)
                AddBgrPixels<3>(grid_.Row(y), image.ScanLine(y), width);
            else
                AddBgrPixels<4>(grid_.Row(y), image.ScanLine(y), width);
            return;
        }
        image.ReadRow(y, colors[worker].data());
        AddColors(grid_.Row(y), colors[worker].data(), width);
    });
}

void SumAccumulator::Defer(std::unique_ptr<StreamedBmp> image) {
    DeferPending(std::move(image), false);
}

void SumAccumulator::DeferFirstImage(std::unique_ptr<StreamedBmp> image) {
    DeferPending(std::move(image), true);
}

void SumAccumulator::DeferPending(std::unique_ptr<StreamedBmp> image, bool copied) {
    const BmpLayout& layout = image->Layout();
    auto pending = std::make_unique<Pending>();
    pending->rows = CentreSamples(working_.Height(), layout.Height());
    pending->columns = CentreSamples(working_.Width(), layout.Width());
    pending->unscaledColumns = layout.Width() == working_.Width();
    pending->bgrPixelBytes = BgrPixelBytes(working_.Format()) ? layout.StoredBgrPixelBytes() : 0;
    pending->copied = copied;
    pending->file = std::move(image);
    // A full pass starts only when another image follows it, so that the last
    // images are always left for Finish to add together with the means.
    if (pending_.size() >= kImagesPerPass)
        StartPass();
    pending_.push_back(std::move(pending));
}

void SumAccumulator::StartPass() {
    WaitForPass();
    passUnderWay_ = std::async(std::launch::async, [this, images = std::move(pending_)] { AddPass(images); });
    pending_.clear();
}

void SumAccumulator::WaitForPass() {
    if (passUnderWay_.valid())
        passUnderWay_.get();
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
    WaitForPass();
    // Taken out first: images whose adding failed must not be added again.
    const Pass images = std::move(pending_);
    pending_.clear();
    const MeansTarget means(image, count);
    AddPass(images, &means);
}

void SumAccumulator::AddPass(const Pass& pending, const MeansTarget* means) {
    if (pending.empty() && !means)
        return;
    const int width = working_.Width();
    const int height = working_.Height();
    const int bandRows = std::max<int>(1, static_cast<int>(kBandBytes / (sizeof(TColorSum) * width)));
    const int bands = (height + bandRows - 1) / bandRows;

    // Rows of 24- and 32-bit files add up fastest as blue-green-red bytes, a
    // byte onto each 16-bit component of the grid's row. Rows of 24-bit files
    // of the working image's width are added as they are stored; the others are
    // first gathered into a row of the working image's width.
    const auto addsStoredBytes = [](const Pending& image) { return image.bgrPixelBytes > 0; };
    const std::size_t storedRowBytes = 3 * static_cast<std::size_t>(width);

    struct WorkerScratch {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> gathered;
        std::vector<std::unique_ptr<RowConverter>> converters;
        std::vector<TColor> meanColors;
    };
    WorkerScratch scratches[kWorkers];
    for (WorkerScratch& scratch : scratches)
        scratch.converters.resize(pending.size());

    RunOnBothCores(bands, [&](int band, int worker) {
        WorkerScratch& scratch = scratches[worker];
        const int top = band * bandRows;
        const int bottom = std::min(height, top + bandRows);
        for (std::size_t n = 0; n < pending.size(); ++n) {
            const std::unique_ptr<Pending>& image = pending[n];
            const BmpLayout& layout = image->file->Layout();
            const int firstRow = image->rows[static_cast<std::size_t>(top)];
            const int lastRow = image->rows[static_cast<std::size_t>(bottom - 1)];
            const BmpLayout::Span span = layout.RowsSpan(firstRow, lastRow);
            // One read for the band's rows, unless scaling down leaves most of the
            // rows in between unused.
            const bool oneRead = lastRow - firstRow < 2 * (bottom - top);
            if (oneRead) {
                scratch.bytes.resize(span.size + kGatherSlack);
                image->file->ReadAt(span.offset, scratch.bytes.data(), span.size);
            } else {
                scratch.bytes.resize(layout.FileRowBytes() + kGatherSlack);
            }
            int rowInBuffer = -1;
            for (int y = top; y < bottom; ++y) {
                const int row = image->rows[static_cast<std::size_t>(y)];
                const std::uint8_t* stored;
                if (oneRead) {
                    stored = scratch.bytes.data() + (layout.FileRowOffset(row) - span.offset);
                } else {
                    if (row != rowInBuffer)
                        image->file->ReadAt(layout.FileRowOffset(row), scratch.bytes.data(), layout.FileRowBytes());
                    rowInBuffer = row;
                    stored = scratch.bytes.data();
                }
                if (addsStoredBytes(*image)) {
                    if (image->bgrPixelBytes != 3 || !image->unscaledColumns) {
                        const int* columns = image->unscaledColumns ? nullptr : image->columns.data();
                        scratch.gathered.resize(storedRowBytes + kGatherSlack);
                        if (image->bgrPixelBytes == 3)
                            GatherBgr<3>(scratch.gathered.data(), stored, columns, width);
                        else
                            GatherBgr<4>(scratch.gathered.data(), stored, columns, width);
                        stored = scratch.gathered.data();
                    }
                    AddBytes(grid_.Components(y), stored, storedRowBytes);
                } else {
                    AddFileRow(*image, stored, grid_.Row(y), scratch.converters[n]);
                }
            }
        }
        if (means)
            WriteMeanRows(*means, top, bottom, scratch.meanColors);
    });
}

void SumAccumulator::AddFileRow(const Pending& image, const std::uint8_t* stored, TColorSum* sums,
                                std::unique_ptr<RowConverter>& converter) const {
    const int width = working_.Width();
    const BmpLayout& layout = image.file->Layout();
    const int* columns = image.unscaledColumns ? nullptr : image.columns.data();
    if (!converter)
        converter = std::make_unique<RowConverter>();
    if (nearestColors_ && !image.copied && layout.StoredBgrPixelBytes()) {
        converter->indices.resize(static_cast<std::size_t>(width));
        nearestColors_->IndicesOfBgr(stored, layout.StoredBgrPixelBytes(), columns, converter->indices.size(),
                                     converter->indices.data());
        AddEntries(sums, converter->indices.data(), nearestColors_->Table(), width);
        return;
    }
    // Any other pairing: the colours of the sampled pixels, converted to what the
    // working image would hold unless the image is copied into it.
    if (converter->colors.empty()) {
        converter->colors.resize(static_cast<std::size_t>(width));
        if (!layout.StoredBgrPixelBytes()) {
            converter->sourceRow.Reset(layout.Format(), layout.ColorTable());
            converter->sourceRow.SetSize(layout.Width(), 1);
            converter->sourceColors.resize(static_cast<std::size_t>(layout.Width()));
        }
    }
    TColor* colors = converter->colors.data();
    if (const int pixelBytes = layout.StoredBgrPixelBytes()) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = stored + pixelBytes * image.columns[static_cast<std::size_t>(x)];
            colors[x] = MakeColor(p[2], p[1], p[0]);
        }
    } else {
        layout.DecodeRow(stored, converter->sourceRow.ScanLine(0));
        converter->sourceRow.ReadRow(0, converter->sourceColors.data());
        for (int x = 0; x < width; ++x)
            colors[x] = converter->sourceColors[static_cast<std::size_t>(image.columns[static_cast<std::size_t>(x)])];
    }
    if (!image.copied) {
        if (nearestColors_)
            nearestColors_->Snap(colors, static_cast<std::size_t>(width));
        else
            HeldColors(working_.Format(), working_.ColorTable(), colors, static_cast<std::size_t>(width));
    }
    AddColors(sums, colors, width);
}

void SumAccumulator::WriteMeanRows(const MeansTarget& means, int top, int bottom, std::vector<TColor>& colors) const {
    Bitmap& image = means.image;
    const std::uint8_t* quotient = means.quotients.data();
    const int width = image.Width();
    // 24 and 32 bits hold every mean as it is: its bytes go straight into the row.
    if (const int pixelBytes = BgrPixelBytes(image.Format())) {
        for (int y = top; y < bottom; ++y) {
            const TColorSum* sums = grid_.Row(y);
            std::uint8_t* pixel = image.ScanLine(y);
            for (int x = 0; x < width; ++x, pixel += pixelBytes) {
                pixel[0] = quotient[sums[x].B];
                pixel[1] = quotient[sums[x].G];
                pixel[2] = quotient[sums[x].R];
                if (pixelBytes == 4)
                    pixel[3] = 0;
            }
        }
        return;
    }
    colors.resize(static_cast<std::size_t>(width));
    for (int y = top; y < bottom; ++y) {
        const TColorSum* sums = grid_.Row(y);
        for (int x = 0; x < width; ++x)
            colors[x] = MakeColor(quotient[sums[x].R], quotient[sums[x].G], quotient[sums[x].B]);
        // Snapped first, an indexed row holds only table colours, whose indexes
        // WriteRow then finds at once; the indexes are the same either way.
        if (nearestColors_)
            nearestColors_->Snap(colors.data(), colors.size());
        image.WriteRow(y, colors.data());
    }
}

}  // namespace ombrix
