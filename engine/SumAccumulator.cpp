#include "SumAccumulator.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "OpenFileBudget.h"
#include "StretchDraw.h"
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

// What the pictures being decoded at once may hold beside the sums: each
// decoder holds its picture and what its decoding takes besides (and, for a
// picture of another size or format, the picture drawn onto the working
// image's); its file it reads a piece at a time.
constexpr std::uint64_t kDecodingBytes = 64 * 1024 * 1024;

std::uint64_t BitmapBytes(int width, int height, PixelFormat format) {
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(BitsPerPixel(format)) + 31) / 32 * 4 *
           static_cast<std::uint64_t>(height);
}

bool HasLayoutOf(const PictureHeader& header, const Bitmap& image) {
    return header.width == image.Width() && header.height == image.Height() && header.format == image.Format() &&
           header.table == image.ColorTable();
}

}  // namespace

// A deferred image, with the rows and columns each grid pixel samples.
struct SumAccumulator::Pending {
    std::unique_ptr<StreamedBmp> file;
    std::size_t image;  // its place among the images added
    std::vector<int> rows;
    std::vector<int> columns;
    bool unscaledColumns;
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

// What one thread of a pass keeps from band to band.
struct SumAccumulator::WorkerScratch {
    std::vector<TColor> colors;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> gathered;
    std::vector<std::unique_ptr<RowConverter>> converters;
    std::vector<TColor> meanColors;
};

SumAccumulator::SumAccumulator(TColorSumGrid& grid, const Bitmap& working, Path path)
    : grid_(grid),
      working_(working),
      path_(path),
      // Each image waiting for its pass keeps its file open, and so does each
      // image of the pass under way.
      imagesPerPass_(std::min(kImagesPerPass, OpenFileBudget() / 2)),
      nearestColors_(IsIndexed(working.Format()) && path == Path::Fast
                         ? std::make_unique<NearestColorMap>(working.ColorTable())
                         : nullptr) {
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

void SumAccumulator::AddBitmap(const Bitmap& image) {
    pass_.Wait();
    MakeRoomInGrid(1);
    ++imagesAdded_;
    if (path_ == Path::Plain && !IsWide(working_.Format())) {
        AddBitmapPlainly(image);
        return;
    }
    std::vector<std::vector<TColor>> colors(static_cast<std::size_t>(ParallelWorkers()));
    ParallelFor(image.Height(),
                [&](int y, int worker) { AddImageRow(image, y, colors[static_cast<std::size_t>(worker)]); });
}

void SumAccumulator::DeferBitmap(const Bitmap& image) {
    if (path_ == Path::Plain || imagesPerPass_ == 0) {
        AddBitmap(image);
        return;
    }
    StartPassIfFull();
    pending_.bitmaps.push_back(&image);
    ++imagesAdded_;
}

// Row y of a bitmap of the working image's size and format, into the sums.
// A 16-bit row's words are added as they are stored (little-endian).
void SumAccumulator::AddImageRow(const Bitmap& image, int y, std::vector<TColor>& colors) {
    const int width = image.Width();
    if (IsWide(working_.Format())) {
        const std::size_t words = 3 * static_cast<std::size_t>(width);
        const std::uint8_t* stored = image.ScanLine(y);
        std::uint32_t* sums = wideSums_.data() + static_cast<std::size_t>(y) * words;
        for (std::size_t i = 0; i < words; ++i)
            sums[i] += static_cast<std::uint32_t>(stored[2 * i] | stored[2 * i + 1] << 8);
        return;
    }
    // A 24-bit row is the row of the grid's components, byte for component.
    if (image.Format() == PixelFormat::Rgb24) {
        AddBytes(grid_.Components(y), image.ScanLine(y), 3 * static_cast<std::size_t>(width));
        return;
    }
    if (const int pixelBytes = BgrPixelBytes(image.Format())) {
        AddBgrPixels(grid_.Row(y), image.ScanLine(y), pixelBytes, width);
        return;
    }
    colors.resize(static_cast<std::size_t>(width));
    image.ReadRow(y, colors.data());
    AddColors(grid_.Row(y), colors.data(), width);
}

void SumAccumulator::AddBitmapPlainly(const Bitmap& image) {
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const TColor color = image.Pixel(x, y);
            TColorSum& sum = grid_[x][y];
            sum.R = static_cast<std::uint16_t>(sum.R + RedOf(color));
            sum.G = static_cast<std::uint16_t>(sum.G + GreenOf(color));
            sum.B = static_cast<std::uint16_t>(sum.B + BlueOf(color));
        }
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
    const int width = working_.Width();
    const std::size_t words = 3 * static_cast<std::size_t>(width);
    if (wideSums_.empty()) {
        try {
            wideSums_.resize(words * static_cast<std::size_t>(working_.Height()));
        } catch (const std::bad_alloc&) {
            throw BitmapError("not enough memory to sum more than " + std::to_string(kImagesPerGrid) + " images");
        }
    }
    if (path_ == Path::Plain) {
        for (int y = 0; y < working_.Height(); ++y)
            for (int x = 0; x < width; ++x) {
                TColorSum& sum = grid_[x][y];
                std::uint32_t* total = wideSums_.data() + static_cast<std::size_t>(y) * words + 3 * x;
                total[0] += sum.B;
                total[1] += sum.G;
                total[2] += sum.R;
                sum = {0, 0, 0};
            }
    } else {
        ParallelFor(working_.Height(), [&](int y, int) {
            std::uint16_t* components = grid_.Components(y);
            std::uint32_t* totals = wideSums_.data() + static_cast<std::size_t>(y) * words;
            for (std::size_t i = 0; i < words; ++i)
                totals[i] += components[i];
            std::fill_n(components, words, std::uint16_t{0});
        });
    }
    imagesInGrid_ = 0;
    folded_ = true;
}

// The means of the wide sums of 8-bit images.
void SumAccumulator::WriteFoldedMeans(Bitmap& image, unsigned count) const {
    const int width = image.Width();
    const std::size_t words = 3 * static_cast<std::size_t>(width);
    const auto meanColor = [&](int x, int y) {
        const std::uint32_t* total = wideSums_.data() + static_cast<std::size_t>(y) * words + 3 * x;
        return MakeColor(total[2] / count, total[1] / count, total[0] / count);
    };
    if (path_ == Path::Plain) {
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < width; ++x)
                image.SetPixel(x, y, meanColor(x, y));
        return;
    }
    ParallelFor(image.Height(), [&](int y, int) {
        std::vector<TColor> colors(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            colors[static_cast<std::size_t>(x)] = meanColor(x, y);
        if (nearestColors_)
            nearestColors_->Snap(colors.data(), colors.size());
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

void SumAccumulator::Defer(std::unique_ptr<StreamedBmp> image) {
    if (imagesPerPass_ == 0) {
        AddDrawn(working_, image->Load());
        return;
    }
    const BmpLayout& layout = image->Layout();
    auto pending = std::make_unique<Pending>();
    pending->image = imagesAdded_;
    pending->rows = CentreSamples(working_.Height(), layout.Height());
    pending->columns = CentreSamples(working_.Width(), layout.Width());
    pending->unscaledColumns = layout.Width() == working_.Width();
    pending->bgrPixelBytes = BgrPixelBytes(working_.Format()) ? layout.StoredBgrPixelBytes() : 0;
    pending->file = std::move(image);
    StartPassIfFull();
    pending_.files.push_back(std::move(pending));
    ++imagesAdded_;
}

void SumAccumulator::DeferPicture(std::unique_ptr<DeferredPicture> picture) {
    if (imagesPerPass_ == 0) {
        AddDecoded(working_, *picture);
        return;
    }
    StartPassIfFull();
    pending_.pictures.push_back({std::move(picture), imagesAdded_});
    ++imagesAdded_;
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
    if (path_ == Path::Plain) {
        WriteMeansPlainly(image, count);
        return;
    }
    const MeansTarget means(image, count);
    AddPass(images, &means);
}

void SumAccumulator::WriteMeansPlainly(Bitmap& image, unsigned count) const {
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const TColorSum& sum = grid_[x][y];
            image.SetPixel(x, y, MakeColor(sum.R / count, sum.G / count, sum.B / count));
        }
    }
}

// Every image of the pass is tried, whatever fails, so that the first image
// that cannot be read is found among all of them.
void SumAccumulator::AddPass(const Pass& pass, const MeansTarget* means) {
    FirstUnreadable unreadable;
    AddPictures(pass.pictures, unreadable);
    AddFiles(pass, means, unreadable);
    unreadable.ThrowIfAny();
}

int SumAccumulator::BandRows() const {
    const std::size_t rowBytes = (IsWide(working_.Format()) ? 3 * sizeof(std::uint32_t) : sizeof(TColorSum)) *
                                 static_cast<std::size_t>(working_.Width());
    return std::max<int>(1, static_cast<int>(kBandBytes / std::max<std::size_t>(rowBytes, 1)));
}

void SumAccumulator::AddFiles(const Pass& pass, const MeansTarget* means, FirstUnreadable& unreadable) {
    if (pass.bitmaps.empty() && pass.files.empty() && !means)
        return;
    const int height = working_.Height();
    const int bandRows = BandRows();
    const int bands = (height + bandRows - 1) / bandRows;

    std::vector<WorkerScratch> scratches(static_cast<std::size_t>(ParallelWorkers()));
    for (WorkerScratch& scratch : scratches)
        scratch.converters.resize(pass.files.size());
    try {
        ParallelFor(bands, [&](int band, int worker) {
            WorkerScratch& scratch = scratches[static_cast<std::size_t>(worker)];
            const int top = band * bandRows;
            const int bottom = std::min(height, top + bandRows);
            try {
                AddPassBand(pass, top, bottom, scratch);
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

// Each decoder decodes a whole picture (of one taller than the working image,
// only the rows drawing it samples), then adds it band by band, each band
// under its own lock; decoders start at different bands, so that they seldom
// wait for one another.
void SumAccumulator::AddPictures(const std::vector<PendingPicture>& pictures, FirstUnreadable& unreadable) {
    if (pictures.empty())
        return;
    const int width = working_.Width();
    const int height = working_.Height();
    std::uint64_t decoderBytes = 1;
    for (const PendingPicture& pending : pictures) {
        const PictureHeader& header = pending.picture->Header();
        std::uint64_t bytes =
            header.decodingBytes + BitmapBytes(header.width, std::min(header.height, height), header.format);
        if (!HasLayoutOf(header, working_))
            bytes += BitmapBytes(width, height, working_.Format());
        decoderBytes = std::max(decoderBytes, bytes);
    }
    const int decoders = static_cast<int>(
        std::clamp<std::uint64_t>(kDecodingBytes / decoderBytes, 1, static_cast<std::uint64_t>(ParallelWorkers())));

    const int bandRows = BandRows();
    const int bands = (height + bandRows - 1) / bandRows;
    std::vector<std::mutex> bandLocks(static_cast<std::size_t>(bands));
    std::vector<std::vector<TColor>> colors(static_cast<std::size_t>(decoders));
    // Each decoder decodes into the bitmap of its last picture (of this pass or
    // the last), which most often has the same size and format.
    decodedSpares_.resize(std::max(decodedSpares_.size(), static_cast<std::size_t>(decoders)));
    try {
        ParallelFor(static_cast<int>(pictures.size()), decoders, [&](int n, int worker) {
            const PendingPicture& pending = pictures[static_cast<std::size_t>(n)];
            const PictureHeader& header = pending.picture->Header();
            Bitmap decoded;
            try {
                decoded = pending.picture->Decode(std::move(decodedSpares_[static_cast<std::size_t>(worker)]),
                                                  RowsDrawnFrom(header.height, height));
            } catch (const BitmapError& error) {
                const UnreadableImageError unreadableImage(pending.image, error.what());
                unreadable.Record(unreadableImage);
                throw unreadableImage;
            }
            Bitmap drawn;
            if (!HasLayoutOf(header, working_)) {
                drawn.Reset(working_.Format(), working_.ColorTable());
                drawn.Allocate(width, height);
                StretchDraw(drawn, {0, 0, width, height}, decoded);
            }
            const Bitmap& image = drawn.Width() > 0 ? drawn : decoded;
            const int firstBand = worker * bands / decoders;
            for (int i = 0; i < bands; ++i) {
                const int band = (firstBand + i) % bands;
                const std::lock_guard lock(bandLocks[static_cast<std::size_t>(band)]);
                for (int y = band * bandRows; y < std::min(height, (band + 1) * bandRows); ++y)
                    AddImageRow(image, y, colors[static_cast<std::size_t>(worker)]);
            }
            decodedSpares_[static_cast<std::size_t>(worker)] = std::move(decoded);
        });
    } catch (const UnreadableImageError&) {
        // Recorded where it happened.
    }
}

// Rows of 24- and 32-bit files add up fastest as blue-green-red bytes, a byte
// onto each 16-bit component of the grid's row. Rows of 24-bit files of the
// working image's width are added as they are stored; the others are first
// gathered into a row of the working image's width.
void SumAccumulator::AddPassBand(const Pass& pass, int top, int bottom, WorkerScratch& scratch) {
    for (const Bitmap* image : pass.bitmaps)
        for (int y = top; y < bottom; ++y)
            AddImageRow(*image, y, scratch.colors);
    const int width = working_.Width();
    const std::size_t storedRowBytes = 3 * static_cast<std::size_t>(width);
    for (std::size_t n = 0; n < pass.files.size(); ++n) {
        const Pending& image = *pass.files[n];
        const BmpLayout& layout = image.file->Layout();
        const int firstRow = image.rows[static_cast<std::size_t>(top)];
        const int lastRow = image.rows[static_cast<std::size_t>(bottom - 1)];
        const BmpLayout::Span span = layout.RowsSpan(firstRow, lastRow);
        // One read for the band's rows, unless scaling down leaves most of the
        // rows in between unused.
        const bool oneRead = lastRow - firstRow < 2 * (bottom - top);
        const auto readAt = [&](std::uint64_t offset, std::uint8_t* into, std::size_t size) {
            try {
                image.file->ReadAt(offset, into, size);
            } catch (const BitmapError& error) {
                throw UnreadableImageError(image.image, error.what());
            }
        };
        if (oneRead) {
            scratch.bytes.resize(span.size + kGatherSlack);
            readAt(span.offset, scratch.bytes.data(), span.size);
        } else {
            scratch.bytes.resize(layout.FileRowBytes() + kGatherSlack);
        }
        int rowInBuffer = -1;
        for (int y = top; y < bottom; ++y) {
            const int row = image.rows[static_cast<std::size_t>(y)];
            const std::uint8_t* stored;
            if (oneRead) {
                stored = scratch.bytes.data() + (layout.FileRowOffset(row) - span.offset);
            } else {
                if (row != rowInBuffer)
                    readAt(layout.FileRowOffset(row), scratch.bytes.data(), layout.FileRowBytes());
                rowInBuffer = row;
                stored = scratch.bytes.data();
            }
            if (image.bgrPixelBytes > 0) {
                if (image.bgrPixelBytes != 3 || !image.unscaledColumns) {
                    const int* columns = image.unscaledColumns ? nullptr : image.columns.data();
                    scratch.gathered.resize(storedRowBytes + kGatherSlack);
                    GatherBgr(scratch.gathered.data(), stored, image.bgrPixelBytes, columns, width);
                    stored = scratch.gathered.data();
                }
                AddBytes(grid_.Components(y), stored, storedRowBytes);
            } else {
                AddFileRow(image, stored, grid_.Row(y), scratch.converters[n]);
            }
        }
    }
}

void SumAccumulator::AddFileRow(const Pending& image, const std::uint8_t* stored, TColorSum* sums,
                                std::unique_ptr<RowConverter>& converter) const {
    const int width = working_.Width();
    const BmpLayout& layout = image.file->Layout();
    const int* columns = image.unscaledColumns ? nullptr : image.columns.data();
    if (!converter)
        converter = std::make_unique<RowConverter>();
    if (nearestColors_ && layout.StoredBgrPixelBytes()) {
        converter->indices.resize(static_cast<std::size_t>(width));
        nearestColors_->IndicesOfBgr(stored, layout.StoredBgrPixelBytes(), columns, converter->indices.size(),
                                     converter->indices.data());
        AddEntries(sums, converter->indices.data(), nearestColors_->Table(), width);
        return;
    }
    // Any other pairing: the colours of the sampled pixels, converted to what the
    // working image would hold.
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
    if (nearestColors_)
        nearestColors_->Snap(colors, static_cast<std::size_t>(width));
    else
        HeldColors(working_.Format(), working_.ColorTable(), colors, static_cast<std::size_t>(width));
    AddColors(sums, colors, width);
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
        if (nearestColors_)
            nearestColors_->Snap(colors.data(), colors.size());
        image.WriteRow(y, colors.data());
    }
}

}  // namespace ombrix
