#include "BandSource.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "StretchDraw.h"
#include "SumLoops.h"
#include "UnreadableImage.h"

namespace ombrix {
namespace {

void ColorsToLanes(const TColor* colors, int width, std::uint8_t* lanes) {
    for (int x = 0; x < width; ++x) {
        lanes[3 * x] = BlueOf(colors[x]);
        lanes[3 * x + 1] = GreenOf(colors[x]);
        lanes[3 * x + 2] = RedOf(colors[x]);
    }
}

// 8-bit colours as the lanes of a working image of 16 bits a channel holds
// them, as SetPixel() stores them there: v * 257 (of its grey, in Grey16).
void ColorsToWideLanes(const TColor* colors, int width, PixelFormat format, std::uint8_t* lanes) {
    const bool grey = format == PixelFormat::Grey16;
    for (int x = 0; x < width; ++x) {
        const TColor c = colors[x];
        if (grey) {
            const auto word = static_cast<std::uint16_t>(GreyOf(BlueOf(c), GreenOf(c), RedOf(c)) * 257u);
            std::memcpy(lanes + 2 * x, &word, sizeof word);
            continue;
        }
        const std::uint16_t words[3] = {static_cast<std::uint16_t>(BlueOf(c) * 257u),
                                        static_cast<std::uint16_t>(GreenOf(c) * 257u),
                                        static_cast<std::uint16_t>(RedOf(c) * 257u)};
        std::memcpy(lanes + 6 * x, words, sizeof words);
    }
}

// A float as a result of floating point stores it: little-endian.
void PutFloat(std::uint8_t* p, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

// What a thread needs to turn a file's stored rows into lanes: the row
// decoded, its colours, and those of the sampled columns (or, for an indexed
// working image, the indexes of their nearest table entries).
struct BandRows::Converter {
    Bitmap sourceRow;
    std::vector<TColor> sourceColors;
    std::vector<TColor> colors;
    std::vector<std::uint8_t> indices;
};

BandRows::BandRows() = default;
BandRows::BandRows(BandRows&&) noexcept = default;
BandRows& BandRows::operator=(BandRows&&) noexcept = default;
BandRows::~BandRows() = default;

std::size_t LanesPerRow(const Bitmap& image) {
    return (IsGrey(image.Format()) ? 1 : 3) * static_cast<std::size_t>(image.Width());
}

std::size_t LaneRowBytes(const Bitmap& working) {
    return (IsWide(working.Format()) ? 2 : 1) * LanesPerRow(working);
}

BandImage::BandImage(const Bitmap& bitmap, std::size_t place) : bitmap_(&bitmap), place_(place) {}

BandImage::BandImage(std::unique_ptr<StreamedBmp> file, const Bitmap& working, std::size_t place, bool narrow)
    : file_(std::move(file)), place_(place) {
    const BmpLayout& layout = file_->Layout();
    rows_ = CentreSamples(working.Height(), layout.Height());
    columns_ = CentreSamples(working.Width(), layout.Width());
    unscaledColumns_ = layout.Width() == working.Width();
    narrow_ = narrow && working.Format() == PixelFormat::Rgb48 && layout.StoredBgrPixelBytes() > 0;
    bgrPixelBytes_ = BgrPixelBytes(working.Format()) || narrow_ ? layout.StoredBgrPixelBytes() : 0;
    laneRowBytes_ = narrow_ ? LanesPerRow(working) : LaneRowBytes(working);
}

BandImage::BandImage(BandImage&&) noexcept = default;
BandImage& BandImage::operator=(BandImage&&) noexcept = default;
BandImage::~BandImage() = default;

// What a band of it touches: the file's bytes read (up to twice the band's
// rows when scaling down, see ReadFile) and the lanes they are turned into.
std::size_t BandImage::BandBytes(int rows) const {
    const auto count = static_cast<std::size_t>(rows);
    if (!file_)
        return LaneRowBytes(*bitmap_) * count;
    const std::size_t fileRowBytes = file_->Layout().FileRowBytes();
    const bool scaledDown = rows_.size() < static_cast<std::size_t>(file_->Layout().Height());
    const std::size_t read = (scaledDown ? 2 : 1) * fileRowBytes * count;
    const bool asStored = bgrPixelBytes_ == 3 && unscaledColumns_;
    return read + (asStored ? 0 : laneRowBytes_ * count);
}

BandSource::BandSource(const Bitmap& working)
    : working_(working),
      laneBytes_(LaneRowBytes(working)),
      nearestColors_(IsIndexed(working.Format()) ? std::make_unique<NearestColorMap>(working.ColorTable()) : nullptr) {}

BandSource::~BandSource() = default;

void BandSource::SnapToTable(TColor* colors, std::size_t count) const {
    if (nearestColors_)
        nearestColors_->Snap(colors, count);
}

void BandSource::Read(const BandImage& image, int top, int bottom, BandRows& rows) const {
    if (image.bitmap_)
        ReadBitmap(*image.bitmap_, top, bottom, rows);
    else
        ReadFile(image, top, bottom, rows);
}

// 24-bit rows, and 16-bit rows on a machine that stores words low byte first,
// are lanes as they stand.
void BandSource::ReadBitmap(const Bitmap& image, int top, int bottom, BandRows& rows) const {
    rows.top_ = top;
    rows.narrow_ = false;
    rows.rows_.resize(static_cast<std::size_t>(bottom - top));
    const int width = image.Width();
    const bool asItStands =
        IsWide(image.Format()) ? std::endian::native == std::endian::little : image.Format() == PixelFormat::Rgb24;
    if (asItStands) {
        for (int y = top; y < bottom; ++y)
            rows.rows_[static_cast<std::size_t>(y - top)] = const_cast<std::uint8_t*>(image.ScanLine(y));
        return;
    }
    rows.lanes_.Reserve(static_cast<std::size_t>(bottom - top) * laneBytes_ + kGatherSlack);
    if (!rows.converter_)
        rows.converter_ = std::make_unique<BandRows::Converter>();
    std::vector<TColor>& colors = rows.converter_->colors;
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* lanes = rows.lanes_.data() + static_cast<std::size_t>(y - top) * laneBytes_;
        rows.rows_[static_cast<std::size_t>(y - top)] = lanes;
        const std::uint8_t* stored = image.ScanLine(y);
        if (IsWide(image.Format())) {
            for (std::size_t i = 0; i < LanesPerRow(image); ++i) {
                const auto word = static_cast<std::uint16_t>(stored[2 * i] | stored[2 * i + 1] << 8);
                std::memcpy(lanes + 2 * i, &word, sizeof word);
            }
        } else if (image.Format() == PixelFormat::Rgb32) {
            // Its 4-byte moves stay within a row of 4-byte pixels.
            GatherBgr(lanes, stored, 4, nullptr, width);
        } else {
            colors.resize(static_cast<std::size_t>(width));
            image.ReadRow(y, colors.data());
            ColorsToLanes(colors.data(), width, lanes);
        }
    }
}

// One read for the band's rows, unless scaling down leaves most of the rows in
// between unused. Rows of 24-bit files of the working image's width are lanes
// as they are stored; those of other files of blue, green and red bytes are
// gathered into lanes; the others are converted colour by colour.
void BandSource::ReadFile(const BandImage& image, int top, int bottom, BandRows& rows) const {
    const BmpLayout& layout = image.file_->Layout();
    const int firstRow = image.rows_[static_cast<std::size_t>(top)];
    const int lastRow = image.rows_[static_cast<std::size_t>(bottom - 1)];
    const BmpLayout::Span span = layout.RowsSpan(firstRow, lastRow);
    const bool oneRead = lastRow - firstRow < 2 * (bottom - top);
    const auto readAt = [&](std::uint64_t offset, std::uint8_t* into, std::size_t size) {
        try {
            image.file_->ReadAt(offset, into, size);
        } catch (const BitmapError& error) {
            throw UnreadableImageError(image.place_, error.what());
        }
    };
    const bool asStored = image.bgrPixelBytes_ == 3 && image.unscaledColumns_;
    rows.top_ = top;
    rows.narrow_ = image.narrow_;
    rows.rows_.resize(static_cast<std::size_t>(bottom - top));
    if (oneRead) {
        rows.read_.Reserve(span.size + kGatherSlack);
        readAt(span.offset, rows.read_.data(), span.size);
    } else {
        rows.read_.Reserve(layout.FileRowBytes() + kGatherSlack);
    }
    const std::size_t laneBytes = image.laneRowBytes_;
    rows.lanes_.Reserve(static_cast<std::size_t>(bottom - top) * laneBytes + kGatherSlack);
    int rowInBuffer = -1;
    for (int y = top; y < bottom; ++y) {
        const int row = image.rows_[static_cast<std::size_t>(y)];
        std::uint8_t* stored;
        if (oneRead) {
            stored = rows.read_.data() + (layout.FileRowOffset(row) - span.offset);
        } else {
            if (row != rowInBuffer)
                readAt(layout.FileRowOffset(row), rows.read_.data(), layout.FileRowBytes());
            rowInBuffer = row;
            stored = rows.read_.data();
        }
        std::uint8_t*& lanes = rows.rows_[static_cast<std::size_t>(y - top)];
        // A row that a file scaled up repeats gets a copy of its own: a
        // combiner that reorders values in place (the stack's sorting) would
        // otherwise reorder those of the row before it too.
        const bool repeated = y > top && row == image.rows_[static_cast<std::size_t>(y - 1)];
        if (asStored && oneRead && !repeated) {
            lanes = stored;
            continue;
        }
        lanes = rows.lanes_.data() + static_cast<std::size_t>(y - top) * laneBytes;
        if (asStored)
            std::memcpy(lanes, stored, laneBytes);
        else
            ConvertFileRow(image, stored, lanes, rows);
    }
}

void BandSource::ConvertFileRow(const BandImage& image, const std::uint8_t* stored, std::uint8_t* lanes,
                                BandRows& rows) const {
    const int width = working_.Width();
    const BmpLayout& layout = image.file_->Layout();
    const int* columns = image.unscaledColumns_ ? nullptr : image.columns_.data();
    if (image.bgrPixelBytes_ > 0) {
        GatherBgr(lanes, stored, image.bgrPixelBytes_, columns, width);
        return;
    }
    if (!rows.converter_)
        rows.converter_ = std::make_unique<BandRows::Converter>();
    BandRows::Converter& converter = *rows.converter_;
    if (nearestColors_ && layout.StoredBgrPixelBytes()) {
        converter.indices.resize(static_cast<std::size_t>(width));
        nearestColors_->IndicesOfBgr(stored, layout.StoredBgrPixelBytes(), columns, converter.indices.size(),
                                     converter.indices.data());
        const std::vector<TColor>& table = nearestColors_->Table();
        for (int x = 0; x < width; ++x) {
            const TColor entry = table[converter.indices[static_cast<std::size_t>(x)]];
            lanes[3 * x] = BlueOf(entry);
            lanes[3 * x + 1] = GreenOf(entry);
            lanes[3 * x + 2] = RedOf(entry);
        }
        return;
    }
    // Blue, green and red bytes onto 16-bit channels: each v * 257, v in both
    // bytes of its word.
    if (const int pixelBytes = layout.StoredBgrPixelBytes(); pixelBytes && working_.Format() == PixelFormat::Rgb48) {
        if (pixelBytes == 3 && image.unscaledColumns_) {
            WidenBytes(lanes, stored, 3 * static_cast<std::size_t>(width));
            return;
        }
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = stored + pixelBytes * image.columns_[static_cast<std::size_t>(x)];
            for (int c = 0; c < 3; ++c)
                lanes[6 * x + 2 * c] = lanes[6 * x + 2 * c + 1] = p[c];
        }
        return;
    }
    // Any other pairing: the colours of the sampled pixels, converted to what the
    // working image would hold.
    converter.colors.resize(static_cast<std::size_t>(width));
    TColor* colors = converter.colors.data();
    if (const int pixelBytes = layout.StoredBgrPixelBytes()) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = stored + pixelBytes * image.columns_[static_cast<std::size_t>(x)];
            colors[x] = MakeColor(p[2], p[1], p[0]);
        }
    } else {
        if (converter.sourceRow.Width() != layout.Width() || converter.sourceRow.Format() != layout.Format() ||
            converter.sourceRow.ColorTable() != layout.ColorTable()) {
            converter.sourceRow.Reset(layout.Format(), layout.ColorTable());
            converter.sourceRow.SetSize(layout.Width(), 1);
        }
        converter.sourceColors.resize(static_cast<std::size_t>(layout.Width()));
        layout.DecodeRow(stored, converter.sourceRow.ScanLine(0));
        converter.sourceRow.ReadRow(0, converter.sourceColors.data());
        for (int x = 0; x < width; ++x)
            colors[x] = converter.sourceColors[static_cast<std::size_t>(image.columns_[static_cast<std::size_t>(x)])];
    }
    if (IsWide(working_.Format())) {
        ColorsToWideLanes(colors, width, working_.Format(), lanes);
        return;
    }
    if (nearestColors_)
        nearestColors_->Snap(colors, static_cast<std::size_t>(width));
    else
        HeldColors(working_.Format(), working_.ColorTable(), colors, static_cast<std::size_t>(width));
    ColorsToLanes(colors, width, lanes);
}

void WriteLanes(Bitmap& image, int y, const std::uint8_t* lanes, std::vector<TColor>& colors) {
    const int width = image.Width();
    std::uint8_t* stored = image.ScanLine(y);
    if (IsWide(image.Format()) || IsFloat(image.Format())) {
        const bool toFloat = IsFloat(image.Format());
        for (std::size_t i = 0; i < LanesPerRow(image); ++i) {
            std::uint16_t word;
            std::memcpy(&word, lanes + 2 * i, sizeof word);
            if (toFloat) {
                PutFloat(stored + 4 * i, FloatOfQuotient(word, 1));
            } else {
                stored[2 * i] = static_cast<std::uint8_t>(word);
                stored[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
            }
        }
    } else if (image.Format() == PixelFormat::Rgb24) {
        std::memcpy(stored, lanes, 3 * static_cast<std::size_t>(width));
    } else {
        colors.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            colors[static_cast<std::size_t>(x)] = MakeColor(lanes[3 * x + 2], lanes[3 * x + 1], lanes[3 * x]);
        image.WriteRow(y, colors.data());
    }
}

void WriteFloatLanes(Bitmap& image, int y, const float* lanes) {
    std::uint8_t* stored = image.ScanLine(y);
    for (std::size_t i = 0; i < LanesPerRow(image); ++i)
        PutFloat(stored + 4 * i, lanes[i]);
}

const Bitmap& DrawnOnto(const Bitmap& working, const Bitmap& image, Bitmap& canvas) {
    if (image.Width() == working.Width() && image.Height() == working.Height() && image.Format() == working.Format() &&
        image.ColorTable() == working.ColorTable())
        return image;
    if (canvas.Width() != working.Width() || canvas.Height() != working.Height() ||
        canvas.Format() != working.Format() || canvas.ColorTable() != working.ColorTable()) {
        canvas.Reset(working.Format(), working.ColorTable());
        canvas.Allocate(working.Width(), working.Height());
    }
    StretchDraw(canvas, {0, 0, working.Width(), working.Height()}, image);
    return canvas;
}

}  // namespace ombrix
