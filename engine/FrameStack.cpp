#include "FrameStack.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "OpenFileBudget.h"
#include "ParallelFor.h"

namespace ombrix {
namespace {

// What one processor core's band may hold of every image's rows: little
// enough to stay in the processor's caches between being read and being
// combined, and at least a row.
constexpr std::size_t kBandBytes = 4 * 1024 * 1024;

// Scratch rows are written this many bytes at a time.
constexpr std::size_t kScratchPieceBytes = 1024 * 1024;

// The values of a result row, into the working image's format.
template <typename Lane>
void PutValues(Bitmap& image, int y, const Lane* values, std::vector<TColor>& colors) {
    const int width = image.Width();
    std::uint8_t* stored = image.ScanLine(y);
    if constexpr (sizeof(Lane) == 2) {
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(width); ++i) {
            stored[2 * i] = static_cast<std::uint8_t>(values[i]);
            stored[2 * i + 1] = static_cast<std::uint8_t>(values[i] >> 8);
        }
    } else if (image.Format() == PixelFormat::Rgb24) {
        std::memcpy(stored, values, 3 * static_cast<std::size_t>(width));
    } else {
        colors.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            colors[static_cast<std::size_t>(x)] = MakeColor(values[3 * x + 2], values[3 * x + 1], values[3 * x]);
        image.WriteRow(y, colors.data());
    }
}

}  // namespace

FrameStack::FrameStack(const Bitmap& working, const CombineOptions& options, Path path)
    : working_(working),
      options_(options),
      path_(path),
      wide_(IsWide(working.Format())),
      laneBytes_((wide_ ? 6 : 3) * static_cast<std::size_t>(working.Width())),
      openFileBudget_(OpenFileBudget()) {}

FrameStack::~FrameStack() = default;

bool FrameStack::ReadsWhereItLies(const BmpLayout& layout) const {
    return path_ == Path::Fast && working_.Format() == PixelFormat::Rgb24 && layout.StoredBgrPixelBytes() == 3 &&
           layout.Width() == working_.Width() && layout.Height() == working_.Height() && openFiles_ < openFileBudget_;
}

// Rows of values: blue, green and red bytes, or 16-bit words in the machine's
// own order, of every pixel.
void FrameStack::PutLanes(const Bitmap& image, int top, int bottom, std::uint8_t* into) const {
    const int width = image.Width();
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* row = into + static_cast<std::size_t>(y - top) * laneBytes_;
        const std::uint8_t* stored = image.ScanLine(y);
        if (wide_) {
            for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(width); ++i) {
                const auto word = static_cast<std::uint16_t>(stored[2 * i] | stored[2 * i + 1] << 8);
                std::memcpy(row + 2 * i, &word, sizeof word);
            }
        } else if (image.Format() == PixelFormat::Rgb24) {
            std::memcpy(row, stored, laneBytes_);
        } else {
            image.ReadRow(y, colors.data());
            for (int x = 0; x < width; ++x) {
                const TColor color = colors[static_cast<std::size_t>(x)];
                row[3 * x] = BlueOf(color);
                row[3 * x + 1] = GreenOf(color);
                row[3 * x + 2] = RedOf(color);
            }
        }
    }
}

void FrameStack::AddBitmap(const Bitmap& image) {
    if (path_ == Path::Plain) {
        plainImages_.push_back(image);
        return;
    }
    Frame frame;
    frame.image = frames_.size();
    if (!scratch_)
        scratch_ = std::make_unique<ScratchFile>();
    const std::size_t rowsPerPiece = std::max<std::size_t>(1, kScratchPieceBytes / laneBytes_);
    std::vector<std::uint8_t> piece(rowsPerPiece * laneBytes_);
    bool first = true;
    for (int top = 0; top < image.Height(); top += static_cast<int>(rowsPerPiece)) {
        const int bottom = std::min(image.Height(), top + static_cast<int>(rowsPerPiece));
        PutLanes(image, top, bottom, piece.data());
        const std::uint64_t offset =
            scratch_->Append(piece.data(), static_cast<std::size_t>(bottom - top) * laneBytes_);
        if (first)
            frame.scratchOffset = offset;
        first = false;
    }
    frames_.push_back(std::move(frame));
}

// A deferred bitmap's 24-bit rows are its values as they stand; one other
// bitmap's are held here (a run defers only its first image). Either way it
// costs no scratch space.
void FrameStack::DeferBitmap(const Bitmap& image) {
    const bool readAsItStands = !wide_ && image.Format() == PixelFormat::Rgb24;
    if (path_ == Path::Plain || (!readAsItStands && !heldLanes_.empty())) {
        AddBitmap(image);
        return;
    }
    Frame frame;
    frame.image = frames_.size();
    if (readAsItStands) {
        frame.bitmap = &image;
    } else {
        heldLanes_.resize(laneBytes_ * static_cast<std::size_t>(image.Height()));
        PutLanes(image, 0, image.Height(), heldLanes_.data());
        frame.held = true;
    }
    frames_.push_back(std::move(frame));
}

void FrameStack::Defer(std::unique_ptr<StreamedBmp> image) {
    if (ReadsWhereItLies(image->Layout())) {
        frames_.push_back({std::move(image), 0, frames_.size(), nullptr, false});
        ++openFiles_;
        return;
    }
    AddDrawn(working_, image->Load());
}

// A picture taller than the working image needs only the rows drawing it
// samples; they are drawn as the whole picture would be.
void FrameStack::DeferPicture(std::unique_ptr<DeferredPicture> picture) {
    AddDecoded(working_, *picture);
}

void FrameStack::Restart() {
    frames_.clear();
    heldLanes_.clear();
    scratch_.reset();
    plainImages_.clear();
    openFiles_ = 0;
}

// The count is that of the images added.
void FrameStack::Finish(Bitmap& image, unsigned) {
    if (path_ == Path::Plain)
        FinishPlainly(image);
    else if (wide_)
        CombineBands<std::uint16_t>(image);
    else
        CombineBands<std::uint8_t>(image);
}

template <typename Lane>
void FrameStack::CombineBands(Bitmap& image) {
    const auto count = static_cast<int>(frames_.size());
    if (count == 0)
        return;
    const int height = working_.Height();
    const std::size_t lanes = 3 * static_cast<std::size_t>(working_.Width());
    const StackPlan plan(options_, count);

    // Each image's rows of a band go into a slot of their own, 8-byte aligned.
    std::size_t slotRowBytes = laneBytes_;
    for (const Frame& frame : frames_)
        if (frame.file)
            slotRowBytes = std::max(slotRowBytes, frame.file->Layout().FileRowBytes());
    slotRowBytes = (slotRowBytes + 7) / 8 * 8;
    const auto workers = static_cast<std::size_t>(ParallelWorkers());
    const int bandRows = static_cast<int>(std::clamp<std::size_t>(
        kBandBytes / (static_cast<std::size_t>(count) * slotRowBytes), 1, static_cast<std::size_t>(height)));
    const int bands = (height + bandRows - 1) / bandRows;
    const std::size_t slotBytes = static_cast<std::size_t>(bandRows) * slotRowBytes;

    struct Scratch {
        std::unique_ptr<std::uint64_t[]> slots;  // read into before it is read: left uninitialised
        std::vector<std::uint64_t> spanOffsets;  // where in its file each image's slot starts
        std::vector<Lane*> rows;
        std::vector<Lane> result;
        std::vector<TColor> colors;
    };
    std::vector<Scratch> scratches(workers);
    FirstUnreadable unreadable;
    try {
        ParallelFor(bands, [&](int band, int worker) {
            Scratch& s = scratches[static_cast<std::size_t>(worker)];
            if (!s.slots)
                s.slots.reset(new std::uint64_t[static_cast<std::size_t>(count) * slotBytes / sizeof(std::uint64_t)]);
            s.spanOffsets.resize(static_cast<std::size_t>(count));
            s.rows.resize(static_cast<std::size_t>(count));
            s.result.resize(lanes);
            const int top = band * bandRows;
            const int bottom = std::min(height, top + bandRows);
            auto* base = reinterpret_cast<std::uint8_t*>(s.slots.get());
            for (std::size_t f = 0; f < frames_.size(); ++f) {
                const Frame& frame = frames_[f];
                std::uint8_t* slot = base + f * slotBytes;
                if (frame.held || frame.bitmap)
                    continue;
                try {
                    if (frame.file) {
                        const BmpLayout& layout = frame.file->Layout();
                        const BmpLayout::Span span = layout.RowsSpan(top, bottom - 1);
                        frame.file->ReadAt(span.offset, slot, span.size);
                        s.spanOffsets[f] = span.offset;
                    } else {
                        scratch_->ReadAt(frame.scratchOffset + static_cast<std::uint64_t>(top) * laneBytes_, slot,
                                         static_cast<std::size_t>(bottom - top) * laneBytes_);
                    }
                } catch (const StorageError&) {
                    throw;  // the run's storage, no image's fault
                } catch (const BitmapError& error) {
                    unreadable.Record(UnreadableImageError(frame.image, error.what()));
                    throw;
                }
            }
            for (int y = top; y < bottom; ++y) {
                for (std::size_t f = 0; f < frames_.size(); ++f) {
                    // A bottom-up file's rows lie in its slot from the band's bottom up.
                    const Frame& frame = frames_[f];
                    if (frame.bitmap) {
                        s.rows[f] = reinterpret_cast<Lane*>(const_cast<std::uint8_t*>(frame.bitmap->ScanLine(y)));
                        continue;
                    }
                    if (frame.held) {
                        s.rows[f] =
                            reinterpret_cast<Lane*>(heldLanes_.data() + static_cast<std::size_t>(y) * laneBytes_);
                        continue;
                    }
                    const std::uint64_t offset = frame.file ? frame.file->Layout().FileRowOffset(y) - s.spanOffsets[f]
                                                            : static_cast<std::uint64_t>(y - top) * laneBytes_;
                    s.rows[f] = reinterpret_cast<Lane*>(base + f * slotBytes + offset);
                }
                CombineLanes(plan, s.rows.data(), lanes, s.result.data());
                PutValues(image, y, s.result.data(), s.colors);
            }
        });
    } catch (const StorageError&) {
        throw;
    } catch (const BitmapError&) {
        unreadable.ThrowIfAny();
        throw;
    }
}

void FrameStack::FinishPlainly(Bitmap& image) const {
    const PlainDefinition plain = InfoOf(options_.method).plain;
    std::vector<std::uint16_t> values[3];
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            for (std::vector<std::uint16_t>& channel : values)
                channel.clear();
            for (const Bitmap& frame : plainImages_) {
                if (wide_) {
                    const std::uint8_t* pixel = frame.ScanLine(y) + 6 * x;
                    for (int c = 0; c < 3; ++c)
                        values[c].push_back(static_cast<std::uint16_t>(pixel[2 * c] | pixel[2 * c + 1] << 8));
                } else {
                    const TColor color = frame.Pixel(x, y);
                    values[0].push_back(BlueOf(color));
                    values[1].push_back(GreenOf(color));
                    values[2].push_back(RedOf(color));
                }
            }
            std::uint16_t combined[3];
            for (int c = 0; c < 3; ++c)
                combined[c] = plain(values[c], options_);
            if (wide_) {
                std::uint8_t* pixel = image.ScanLine(y) + 6 * x;
                for (int c = 0; c < 3; ++c) {
                    pixel[2 * c] = static_cast<std::uint8_t>(combined[c]);
                    pixel[2 * c + 1] = static_cast<std::uint8_t>(combined[c] >> 8);
                }
            } else {
                image.SetPixel(x, y, MakeColor(combined[2], combined[1], combined[0]));
            }
        }
    }
}

}  // namespace ombrix
