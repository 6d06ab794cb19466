#include "FrameStack.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "OpenFileBudget.h"
#include "ParallelFor.h"
#include "StackLoops.h"

namespace ombrix {
namespace {

// What one processor core's band may hold of every image's rows: little
// enough to stay in the processor's caches between being read and being
// combined, and at least a row.
constexpr std::size_t kBandBytes = 4 * 1024 * 1024;

// Scratch rows are written this many bytes at a time.
constexpr std::size_t kScratchPieceBytes = 1024 * 1024;

}  // namespace

FrameStack::FrameStack(const Bitmap& working, const CombineOptions& options)
    : working_(working), options_(options), source_(working), decoders_(working), openFileBudget_(OpenFileBudget()) {}

FrameStack::~FrameStack() = default;

void FrameStack::AddWorking(const Bitmap& working) {
    bandImages_.emplace_back(working, Images());
}

void FrameStack::Add(OpenedPicture image) {
    if (image.rows && source_.ReadsFiles() && openFiles_ < openFileBudget_) {
        bandImages_.emplace_back(std::move(image.rows), working_, Images());
        ++openFiles_;
        return;
    }
    if (image.rows)
        AddToScratch(DrawnOnto(working_, image.rows->Load(), canvas_));
    else if (image.later)
        AddToScratch(decoders_.Decode(*image.later));
    else
        AddToScratch(DrawnOnto(working_, image.whole, canvas_));
}

void FrameStack::AddToScratch(const Bitmap& image) {
    if (!scratch_)
        scratch_ = std::make_unique<ScratchFile>();
    const std::size_t laneBytes = source_.LaneBytes();
    const int rowsPerPiece = static_cast<int>(std::max<std::size_t>(1, kScratchPieceBytes / laneBytes));
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(rowsPerPiece) * laneBytes);
    BandRows rows;
    for (int top = 0; top < image.Height(); top += rowsPerPiece) {
        const int bottom = std::min(image.Height(), top + rowsPerPiece);
        source_.ReadBitmap(image, top, bottom, rows);
        for (int y = top; y < bottom; ++y)
            std::memcpy(piece.data() + static_cast<std::size_t>(y - top) * laneBytes, rows.Row(y), laneBytes);
        const std::uint64_t offset = scratch_->Append(piece.data(), static_cast<std::size_t>(bottom - top) * laneBytes);
        if (top == 0)
            scratchOffsets_.push_back(offset);
    }
}

void FrameStack::Restart() {
    bandImages_.clear();
    scratchOffsets_.clear();
    scratch_.reset();
    openFiles_ = 0;
}

// The count is that of the images added.
void FrameStack::Finish(Bitmap& image, unsigned) {
    if (IsFloat(image.Format()))
        CombineBands<std::uint16_t, float>(image);
    else if (IsWide(working_.Format()))
        CombineBands<std::uint16_t, std::uint16_t>(image);
    else
        CombineBands<std::uint8_t, std::uint8_t>(image);
}

template <typename Lane, typename Result>
void FrameStack::CombineBands(Bitmap& image) {
    const std::size_t count = Images();
    if (count == 0)
        return;
    const int height = working_.Height();
    const std::size_t laneBytes = source_.LaneBytes();
    const std::size_t lanes = LanesPerRow(working_);
    const StackPlan plan(options_, static_cast<int>(count));

    std::size_t rowBytes = laneBytes * scratchOffsets_.size();
    for (const BandImage& bandImage : bandImages_)
        rowBytes += bandImage.BandBytes(1);
    const int bandRows =
        static_cast<int>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, static_cast<std::size_t>(height)));
    const int bands = (height + bandRows - 1) / bandRows;
    const std::size_t scratchBandBytes = static_cast<std::size_t>(bandRows) * laneBytes;

    struct Scratch {
        std::vector<BandRows> bands;
        std::unique_ptr<std::uint8_t[]> scratchRows;  // read into before it is read: left uninitialised
        std::vector<Lane*> rows;
        std::vector<Result> result;
        std::vector<TColor> colors;
    };
    std::vector<Scratch> scratches(static_cast<std::size_t>(ParallelWorkers()));
    FirstUnreadable unreadable;
    try {
        ParallelFor(bands, [&](int band, int worker) {
            Scratch& s = scratches[static_cast<std::size_t>(worker)];
            if (s.rows.empty()) {
                s.bands.resize(bandImages_.size());
                s.scratchRows.reset(new std::uint8_t[scratchOffsets_.size() * scratchBandBytes]);
                s.rows.resize(count);
                s.result.resize(lanes);
            }
            const int top = band * bandRows;
            const int bottom = std::min(height, top + bandRows);
            for (std::size_t f = 0; f < bandImages_.size(); ++f) {
                try {
                    source_.Read(bandImages_[f], top, bottom, s.bands[f]);
                } catch (const UnreadableImageError& error) {
                    unreadable.Record(error);
                    throw;
                }
            }
            for (std::size_t f = 0; f < scratchOffsets_.size(); ++f)
                scratch_->ReadAt(scratchOffsets_[f] + static_cast<std::uint64_t>(top) * laneBytes,
                                 s.scratchRows.get() + f * scratchBandBytes,
                                 static_cast<std::size_t>(bottom - top) * laneBytes);
            for (int y = top; y < bottom; ++y) {
                std::size_t r = 0;
                for (const BandRows& rows : s.bands)
                    s.rows[r++] = reinterpret_cast<Lane*>(rows.Row(y));
                for (std::size_t f = 0; f < scratchOffsets_.size(); ++f)
                    s.rows[r++] = reinterpret_cast<Lane*>(s.scratchRows.get() + f * scratchBandBytes +
                                                          static_cast<std::size_t>(y - top) * laneBytes);
                CombineLanes(plan, s.rows.data(), lanes, s.result.data());
                if constexpr (std::is_same_v<Result, float>)
                    WriteFloatLanes(image, y, s.result.data());
                else
                    WriteLanes(image, y, reinterpret_cast<const std::uint8_t*>(s.result.data()), s.colors);
            }
        });
    } catch (const UnreadableImageError&) {
        unreadable.ThrowIfAny();
        throw;
    }
}

}  // namespace ombrix
