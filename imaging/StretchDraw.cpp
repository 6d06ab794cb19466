#include "StretchDraw.h"

#include <algorithm>
#include <array>
#include <vector>

#include "NearestColor.h"
#include "PixelRows.h"

namespace ombrix {

using namespace pixel_rows;

namespace {

// Where a stretch lands on the target: the clipped target area, and the source
// row and columns each of its pixels takes.
struct StretchPlan {
    int left;
    int top;
    int right;
    int bottom;
    bool unscaledAtOrigin;     // dest is src's own size at 0,0
    std::vector<int> columns;  // for target columns left .. right-1
    std::vector<int> rows;     // for target rows top .. bottom-1
};

void DrawSameFormat(Bitmap& target, const Bitmap& src, const StretchPlan& plan) {
    const PixelFormat format = target.Format();
    // Direct values come back unchanged from Pixel() and SetPixel(), except the
    // bits Copy() clears; an index does too unless it lies beyond the table or
    // names a repeated entry.
    bool valuesUnchanged =
        format == PixelFormat::Rgb24 || format == PixelFormat::Rgb565 || IsWide(format) || IsFloat(format);
    std::array<std::uint8_t, 256> remap{};
    if (IsIndexed(format)) {
        const std::vector<TColor>& table = target.ColorTable();
        valuesUnchanged = true;
        for (std::size_t i = 0; i < (std::size_t{1} << BitsPerPixel(format)); ++i) {
            remap[i] = static_cast<std::uint8_t>(NearestColorIndex(table, i < table.size() ? table[i] : 0));
            valuesUnchanged = valuesUnchanged && remap[i] == i;
        }
    }
    if (valuesUnchanged && plan.unscaledAtOrigin) {
        for (int y = plan.top; y < plan.bottom; ++y)
            CopyPixels(format, target.ScanLine(y), src.ScanLine(y), plan.right);
        return;
    }
    const int count = plan.right - plan.left;
    for (int y = plan.top; y < plan.bottom; ++y)
        CopyPickedPixels(format, src.ScanLine(plan.rows[y - plan.top]), plan.columns.data(), count, target.ScanLine(y),
                         plan.left, remap);
}

void DrawConverted(Bitmap& target, const Bitmap& src, const StretchPlan& plan) {
    const int count = plan.right - plan.left;
    // 8-bit blue, green and red bytes onto 16-bit channels, as SetPixel()
    // stores them (v * 257), without a colour in between: a run at 16 bits
    // draws every 8-bit picture so.
    if (const int pixelBytes = BgrPixelBytes(src.Format()); pixelBytes && target.Format() == PixelFormat::Rgb48) {
        const int* columns = plan.unscaledAtOrigin ? nullptr : plan.columns.data();
        for (int y = plan.top; y < plan.bottom; ++y)
            WidenBgr(src.ScanLine(plan.rows[y - plan.top]), pixelBytes, columns, count, target.ScanLine(y), plan.left);
        return;
    }
    // Between the formats of 16 bits a channel, not through 8-bit colours.
    if (IsWide(src.Format()) && IsWide(target.Format())) {
        for (int y = plan.top; y < plan.bottom; ++y)
            StoreWideConverted(src.Format(), src.ScanLine(plan.rows[y - plan.top]), plan.columns.data(), count,
                               target.Format(), target.ScanLine(y), plan.left);
        return;
    }
    std::vector<TColor> colors(static_cast<std::size_t>(count));
    int loadedRow = -1;
    for (int y = plan.top; y < plan.bottom; ++y) {
        const int sourceRow = plan.rows[y - plan.top];
        if (sourceRow != loadedRow) {
            LoadPixels(src.Format(), src.ColorTable(), src.ScanLine(sourceRow), Mapped{plan.columns.data()}, count,
                       colors.data());
            loadedRow = sourceRow;
        }
        StoreConverted(target.Format(), target.ColorTable(), target.ScanLine(y), plan.left, count, colors.data());
    }
}

}  // namespace

std::vector<int> CentreSamples(int destSize, int sourceSize) {
    std::vector<int> samples(static_cast<std::size_t>(std::max(destSize, 0)));
    for (int i = 0; i < destSize; ++i)
        samples[static_cast<std::size_t>(i)] = CentreSample(i, destSize, sourceSize);
    return samples;
}

void StretchDraw(Bitmap& target, const Rect& dest, const Bitmap& src) {
    if (&src == &target) {
        const Bitmap copy = src;
        StretchDraw(target, dest, copy);
        return;
    }
    const std::int64_t destWidth = std::int64_t{dest.right} - dest.left;
    const std::int64_t destHeight = std::int64_t{dest.bottom} - dest.top;
    if (destWidth <= 0 || destHeight <= 0 || src.Width() == 0 || src.Height() == 0)
        return;

    StretchPlan plan{std::clamp(dest.left, 0, target.Width()),
                     std::clamp(dest.top, 0, target.Height()),
                     std::clamp(dest.right, 0, target.Width()),
                     std::clamp(dest.bottom, 0, target.Height()),
                     dest.left == 0 && dest.top == 0 && destWidth == src.Width() && destHeight == src.Height(),
                     {},
                     {}};
    if (plan.left >= plan.right || plan.top >= plan.bottom)
        return;
    for (int x = plan.left; x < plan.right; ++x)
        plan.columns.push_back(CentreSample(x - std::int64_t{dest.left}, destWidth, src.Width()));
    for (int y = plan.top; y < plan.bottom; ++y)
        plan.rows.push_back(CentreSample(y - std::int64_t{dest.top}, destHeight, src.Height()));

    if (target.Format() == src.Format() && target.ColorTable() == src.ColorTable())
        DrawSameFormat(target, src, plan);
    else
        DrawConverted(target, src, plan);
}

}  // namespace ombrix
