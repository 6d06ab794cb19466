#include "AlignedAccumulator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BandSource.h"
#include "LargeAllocator.h"
#include "ParallelFor.h"
#include "Resample.h"
#include "ScratchFile.h"

namespace ombrix {
namespace {

// Scratch values read per band, over every image: enough rows that each read
// is long, few enough to stay well inside memory however many images there
// are.
constexpr std::size_t kStackBandBytes = 64 * 1024 * 1024;

// An image's lanes, whole and row after row, as resampling reads them.
class ImageLanes {
public:
    explicit ImageLanes(const Bitmap& working)
        : source_(working), rowBytes_(LaneRowBytes(working)), channels_(IsGrey(working.Format()) ? 1 : 3) {}

    void Read(const Bitmap& image) {
        bytes_.resize(rowBytes_ * static_cast<std::size_t>(image.Height()));
        std::vector<BandRows> rows(static_cast<std::size_t>(ParallelWorkers()));
        ParallelFor(image.Height(), [&](int y, int worker) {
            BandRows& band = rows[static_cast<std::size_t>(worker)];
            source_.ReadBitmap(image, y, y + 1, band);
            std::memcpy(Row(y), band.Row(y), rowBytes_);
        });
    }

    std::uint8_t* Row(int y) { return bytes_.data() + rowBytes_ * static_cast<std::size_t>(y); }

    template <typename Sample>
    LaneImage<Sample> As(const Bitmap& image) const {
        return {reinterpret_cast<const Sample*>(bytes_.data()), image.Width(), image.Height(),
                rowBytes_ / sizeof(Sample), channels_};
    }

private:
    BandSource source_;
    std::size_t rowBytes_;
    int channels_;
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> bytes_;
};

// Each image's rows resampled onto the working image's grid, handed to
// addRow(y, lanes, covered) on any thread, each row once.
template <typename Sample, typename AddRow>
void ForEachResampledRow(const ImageLanes& lanes, const Bitmap& image, const FixedTransform& transform, int width,
                         int height, const AddRow& addRow) {
    const LaneImage<Sample> source = lanes.As<Sample>(image);
    struct RowBuffer {
        std::vector<Sample> lanes;
        std::vector<std::uint8_t> covered;
    };
    std::vector<RowBuffer> buffers(static_cast<std::size_t>(ParallelWorkers()));
    ParallelFor(height, [&](int y, int worker) {
        RowBuffer& buffer = buffers[static_cast<std::size_t>(worker)];
        buffer.lanes.resize(static_cast<std::size_t>(source.channels) * static_cast<std::size_t>(width));
        buffer.covered.resize(static_cast<std::size_t>(width));
        ResampleRow(source, transform, y, width, buffer.lanes.data(), buffer.covered.data());
        addRow(y, buffer.lanes.data(), buffer.covered.data());
    });
}

// The working image's lanes and the sums or extremes kept per pixel: three
// channels a pixel, or its grey alone in Grey16. A result of floating point
// takes each combined 16-bit value v as FloatOfQuotient(v, 1), and the mean
// and the clipped mean their sums' FloatOfQuotient, as the method table's
// plain float definitions give them.
template <typename Sample>
class AlignedCombiner : public AlignedAccumulator {
public:
    AlignedCombiner(const Bitmap& working, const CombineOptions& options)
        : options_(options),
          width_(working.Width()),
          height_(working.Height()),
          channels_(IsGrey(working.Format()) ? 1 : 3),
          lanes_(working),
          plain_(InfoOf(options.method).plain),
          plainFloat_(InfoOf(options.method).plainFloat) {}

    void AddWorking(const Bitmap& working) override {
        working_ = &working;
        const std::size_t samples = Channels() * Pixels();
        switch (options_.method) {
        case CombineMethod::Mean:
            sums_.assign(samples, 0);
            counts_.assign(Pixels(), 1);
            ForEachWorkingRow([&](int y, const Sample* row) {
                std::copy(row, row + Lanes(), sums_.begin() + static_cast<std::ptrdiff_t>(RowStart(y)));
            });
            break;
        case CombineMethod::Min:
        case CombineMethod::Max:
            extremes_.resize(samples);
            ForEachWorkingRow([&](int y, const Sample* row) {
                std::copy(row, row + Lanes(), extremes_.begin() + static_cast<std::ptrdiff_t>(RowStart(y)));
            });
            break;
        case CombineMethod::Median:
        case CombineMethod::Clipped:
            scratch_ = std::make_unique<ScratchFile>();
            break;
        }
    }

    void Add(const Bitmap& image, const FixedTransform& transform) override {
        lanes_.Read(image);
        switch (options_.method) {
        case CombineMethod::Mean:
            ForEachResampledRow<Sample>(lanes_, image, transform, width_, height_,
                                        [&](int y, const Sample* lanes, const std::uint8_t* covered) {
                                            std::uint32_t* sums = sums_.data() + RowStart(y);
                                            std::uint16_t* counts =
                                                counts_.data() + static_cast<std::size_t>(y) * Width();
                                            const std::size_t channels = Channels();
                                            for (std::size_t x = 0; x < Width(); ++x) {
                                                if (!covered[x])
                                                    continue;
                                                ++counts[x];
                                                for (std::size_t c = 0; c < channels; ++c)
                                                    sums[channels * x + c] += lanes[channels * x + c];
                                            }
                                        });
            break;
        case CombineMethod::Min:
        case CombineMethod::Max: {
            const bool smallest = options_.method == CombineMethod::Min;
            ForEachResampledRow<Sample>(lanes_, image, transform, width_, height_,
                                        [&](int y, const Sample* lanes, const std::uint8_t* covered) {
                                            Sample* extremes = extremes_.data() + RowStart(y);
                                            const std::size_t channels = Channels();
                                            for (std::size_t x = 0; x < Width(); ++x) {
                                                if (!covered[x])
                                                    continue;
                                                for (std::size_t c = 0; c < channels; ++c) {
                                                    Sample& kept = extremes[channels * x + c];
                                                    kept = smallest ? std::min(kept, lanes[channels * x + c])
                                                                    : std::max(kept, lanes[channels * x + c]);
                                                }
                                            }
                                        });
            break;
        }
        case CombineMethod::Median:
        case CombineMethod::Clipped:
            AddToScratch(image, transform);
            break;
        }
    }

    void Finish(Bitmap& image) override {
        switch (options_.method) {
        case CombineMethod::Mean:
            if (IsFloat(image.Format())) {
                WriteFloatRows(image, [&](int y, float* row) {
                    const std::uint32_t* sums = sums_.data() + RowStart(y);
                    const std::uint16_t* counts = counts_.data() + static_cast<std::size_t>(y) * Width();
                    for (std::size_t x = 0; x < Width(); ++x)
                        for (std::size_t c = 0; c < Channels(); ++c)
                            row[Channels() * x + c] = FloatOfQuotient(sums[Channels() * x + c], counts[x]);
                });
                break;
            }
            WriteRows(image, [&](int y, Sample* row) {
                const std::uint32_t* sums = sums_.data() + RowStart(y);
                const std::uint16_t* counts = counts_.data() + static_cast<std::size_t>(y) * Width();
                for (std::size_t x = 0; x < Width(); ++x)
                    for (std::size_t c = 0; c < Channels(); ++c)
                        row[Channels() * x + c] = static_cast<Sample>(sums[Channels() * x + c] / counts[x]);
            });
            break;
        case CombineMethod::Min:
        case CombineMethod::Max:
            WriteRows(image, [&](int y, Sample* row) { std::copy_n(extremes_.data() + RowStart(y), Lanes(), row); });
            break;
        case CombineMethod::Median:
        case CombineMethod::Clipped:
            CombineStack(image);
            break;
        }
    }

private:
    std::size_t Width() const { return static_cast<std::size_t>(width_); }
    std::size_t Channels() const { return static_cast<std::size_t>(channels_); }
    std::size_t Lanes() const { return Channels() * Width(); }
    std::size_t Pixels() const { return Width() * static_cast<std::size_t>(height_); }
    std::size_t RowStart(int y) const { return Lanes() * static_cast<std::size_t>(y); }

    template <typename Task>
    void ForEachWorkingRow(const Task& task) {
        lanes_.Read(*working_);
        for (int y = 0; y < height_; ++y)
            task(y, reinterpret_cast<const Sample*>(lanes_.Row(y)));
    }

    // Each row's lanes from rowOf(y, lanes), written into image.
    template <typename RowOf>
    void WriteRows(Bitmap& image, const RowOf& rowOf) {
        struct RowBuffer {
            std::vector<Sample> lanes;
            std::vector<TColor> colors;
        };
        std::vector<RowBuffer> buffers(static_cast<std::size_t>(ParallelWorkers()));
        ParallelFor(height_, [&](int y, int worker) {
            RowBuffer& buffer = buffers[static_cast<std::size_t>(worker)];
            buffer.lanes.resize(Lanes());
            rowOf(y, buffer.lanes.data());
            WriteLanes(image, y, reinterpret_cast<const std::uint8_t*>(buffer.lanes.data()), buffer.colors);
        });
    }

    // Each row's floats from rowOf(y, floats), written into a result of
    // floating point.
    template <typename RowOf>
    void WriteFloatRows(Bitmap& image, const RowOf& rowOf) {
        std::vector<std::vector<float>> buffers(static_cast<std::size_t>(ParallelWorkers()));
        ParallelFor(height_, [&](int y, int worker) {
            std::vector<float>& buffer = buffers[static_cast<std::size_t>(worker)];
            buffer.resize(Lanes());
            rowOf(y, buffer.data());
            WriteFloatLanes(image, y, buffer.data());
        });
    }

    // Each row of an image in the scratch file: its lanes, then a byte per
    // pixel telling whether the image covers it.
    std::size_t ScratchRowBytes() const { return Lanes() * sizeof(Sample) + Width(); }

    void AddToScratch(const Bitmap& image, const FixedTransform& transform) {
        std::vector<std::uint8_t> rows(ScratchRowBytes() * static_cast<std::size_t>(height_));
        ForEachResampledRow<Sample>(
            lanes_, image, transform, width_, height_, [&](int y, const Sample* lanes, const std::uint8_t* covered) {
                std::uint8_t* row = rows.data() + ScratchRowBytes() * static_cast<std::size_t>(y);
                std::memcpy(row, lanes, Lanes() * sizeof(Sample));
                std::memcpy(row + Lanes() * sizeof(Sample), covered, Width());
            });
        scratchOffsets_.push_back(scratch_->Append(rows.data(), rows.size()));
    }

    // Band by band: every image's rows of the band read back, each pixel's
    // covered values gathered and combined by the method's definition.
    void CombineStack(Bitmap& image) {
        const std::size_t images = scratchOffsets_.size();
        const std::size_t bandBytes = std::max<std::size_t>(1, images) * ScratchRowBytes();
        const int bandRows = static_cast<int>(std::clamp<std::size_t>(kStackBandBytes / bandBytes, 1, height_));
        lanes_.Read(*working_);
        std::vector<std::uint8_t> band(images * ScratchRowBytes() * static_cast<std::size_t>(bandRows));
        struct PixelValues {
            std::vector<std::uint16_t> values[3];
        };
        std::vector<PixelValues> gathered(static_cast<std::size_t>(ParallelWorkers()));
        for (int top = 0; top < height_; top += bandRows) {
            const int rows = std::min(bandRows, height_ - top);
            const std::size_t imageBandBytes = ScratchRowBytes() * static_cast<std::size_t>(rows);
            for (std::size_t i = 0; i < images; ++i)
                scratch_->ReadAt(scratchOffsets_[i] + ScratchRowBytes() * static_cast<std::size_t>(top),
                                 band.data() + i * imageBandBytes, imageBandBytes);
            WriteBand(image, top, rows, band, imageBandBytes, gathered);
        }
    }

    template <typename Gathered>
    void WriteBand(Bitmap& image, int top, int rows, const std::vector<std::uint8_t>& band, std::size_t imageBandBytes,
                   std::vector<Gathered>& gathered) {
        const std::size_t images = scratchOffsets_.size();
        const std::size_t channels = Channels();
        const bool toFloat = IsFloat(image.Format());
        std::vector<std::vector<Sample>> lanes(gathered.size());
        std::vector<std::vector<float>> floats(gathered.size());
        std::vector<std::vector<TColor>> colors(gathered.size());
        ParallelFor(rows, [&](int row, int worker) {
            const int y = top + row;
            auto& values = gathered[static_cast<std::size_t>(worker)].values;
            std::vector<Sample>& out = lanes[static_cast<std::size_t>(worker)];
            std::vector<float>& outFloats = floats[static_cast<std::size_t>(worker)];
            if (toFloat)
                outFloats.resize(Lanes());
            else
                out.resize(Lanes());
            const auto* working = reinterpret_cast<const Sample*>(lanes_.Row(y));
            for (std::size_t x = 0; x < Width(); ++x) {
                for (std::size_t c = 0; c < channels; ++c)
                    values[c].assign(1, working[channels * x + c]);
                for (std::size_t i = 0; i < images; ++i) {
                    const std::uint8_t* stored =
                        band.data() + i * imageBandBytes + ScratchRowBytes() * static_cast<std::size_t>(row);
                    if (!stored[Lanes() * sizeof(Sample) + x])
                        continue;
                    Sample sample[3] = {};
                    std::memcpy(sample, stored + channels * x * sizeof(Sample), channels * sizeof(Sample));
                    for (std::size_t c = 0; c < channels; ++c)
                        values[c].push_back(sample[c]);
                }
                for (std::size_t c = 0; c < channels; ++c) {
                    if (toFloat)
                        outFloats[channels * x + c] = plainFloat_(values[c], options_);
                    else
                        out[channels * x + c] = static_cast<Sample>(plain_(values[c], options_));
                }
            }
            if (toFloat)
                WriteFloatLanes(image, y, outFloats.data());
            else
                WriteLanes(image, y, reinterpret_cast<const std::uint8_t*>(out.data()),
                           colors[static_cast<std::size_t>(worker)]);
        });
    }

    CombineOptions options_;
    int width_;
    int height_;
    int channels_;
    const Bitmap* working_ = nullptr;
    ImageLanes lanes_;
    PlainDefinition plain_;
    PlainFloatDefinition plainFloat_;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> sums_;
    std::vector<std::uint16_t, LargeAllocator<std::uint16_t>> counts_;
    std::vector<Sample, LargeAllocator<Sample>> extremes_;
    std::unique_ptr<ScratchFile> scratch_;
    std::vector<std::uint64_t> scratchOffsets_;
};

}  // namespace

std::unique_ptr<AlignedAccumulator> MakeAlignedAccumulator(const Bitmap& working, const CombineOptions& options) {
    if (IsWide(working.Format()))
        return std::make_unique<AlignedCombiner<std::uint16_t>>(working, options);
    return std::make_unique<AlignedCombiner<std::uint8_t>>(working, options);
}

}  // namespace ombrix
