/*
 * Turns Bitmaps into Qt RGB32 images for the screen, either one area at full size or one area of
 * the zoomed picture by nearest-pixel sampling. ScreenImage makes each target and turns a failed
 * allocation into BitmapError. Bitmaps whose format has BGR pixel bytes are copied by 4-byte
 * loads; others go through ReadRow as TColor. ZoomedSide fixes the zoomed picture's size, to which
 * ToZoomedQImage cuts its area.
 */
#include "BitmapImage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ombrix {
namespace {

QImage ScreenImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // Qt gives a null image when the memory cannot be allocated.
    if (image.isNull())
        throw BitmapError("not enough memory for an image of " + std::to_string(width) + " × " +
                          std::to_string(height) + " pixels");
    return image;
}

// The bitmap's column or row under the centre of shown position n.
int SourceOf(int n, double zoom, int side) {
    // At zoom 2, n = 5 gives 5.5 / 2 = 2.75, so 2. The min catches rounding in ZoomedSide: a side
    // of 3 at zoom 0.5 shows 2 positions, and n = 1 gives 3, cut to 2.
    return std::min(side - 1, static_cast<int>((n + 0.5) / zoom));
}

}  // namespace

QImage ToQImage(const Bitmap& bitmap) {
    return ToQImage(bitmap, QRect(0, 0, bitmap.Width(), bitmap.Height()));
}

QImage ToQImage(const Bitmap& bitmap, const QRect& area) {
    // An area partly outside the bitmap keeps only the part inside it.
    const QRect part = area & QRect(0, 0, bitmap.Width(), bitmap.Height());
    if (part.isEmpty())
        return QImage();
    const int width = part.width();
    QImage image = ScreenImage(width, part.height());
    // 24 and 32 bits store each pixel's blue, green and red bytes in the order
    // a little-endian QRgb holds them: one 4-byte load each, whose fourth byte
    // (the next pixel's, or unused) becomes the opaque alpha. The last pixel is
    // read by bytes, as its row may end the bitmap's memory.
    if (const int pixelBytes = BgrPixelBytes(bitmap.Format())) {
        static_assert(std::endian::native == std::endian::little);
        for (int y = 0; y < part.height(); ++y) {
            const std::uint8_t* pixel = bitmap.ScanLine(part.top() + y) + pixelBytes * part.left();
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width - 1; ++x, pixel += pixelBytes) {
                std::uint32_t bgrx;
                std::memcpy(&bgrx, pixel, sizeof bgrx);
                line[x] = bgrx | 0xFF000000u;
            }
            line[width - 1] = qRgb(pixel[2], pixel[1], pixel[0]);
        }
        return image;
    }
    // Sized to the whole width, as ReadRow fills a full row; the area's columns start at
    // part.left().
    std::vector<TColor> colors(static_cast<std::size_t>(bitmap.Width()));
    for (int y = 0; y < part.height(); ++y) {
        bitmap.ReadRow(part.top() + y, colors.data());
        const TColor* row = colors.data() + part.left();
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(RedOf(row[x]), GreenOf(row[x]), BlueOf(row[x]));
    }
    return image;
}

int ZoomedSide(int side, double zoom) {
    // Never 0: a side of 3 at zoom 0.1 rounds to 0 and becomes 1.
    return std::max(1, static_cast<int>(std::lround(side * zoom)));
}

QImage ToZoomedQImage(const Bitmap& bitmap, double zoom, const QRect& area) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        return QImage();
    const QRect part = area & QRect(0, 0, ZoomedSide(bitmap.Width(), zoom), ZoomedSide(bitmap.Height(), zoom));
    if (part.isEmpty())
        return QImage();
    QImage image = ScreenImage(part.width(), part.height());
    // Worked out once, since every shown row samples the same columns.
    std::vector<int> columns(static_cast<std::size_t>(part.width()));
    for (int x = 0; x < part.width(); ++x)
        columns[static_cast<std::size_t>(x)] = SourceOf(part.left() + x, zoom, bitmap.Width());
    std::vector<TColor> colors(static_cast<std::size_t>(bitmap.Width()));
    // -1 makes the first row read. When zoom is above 1, neighbouring shown rows share a source
    // row, which is then read only once.
    int rowRead = -1;
    for (int y = 0; y < part.height(); ++y) {
        const int row = SourceOf(part.top() + y, zoom, bitmap.Height());
        if (row != rowRead) {
            bitmap.ReadRow(row, colors.data());
            rowRead = row;
        }
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < part.width(); ++x) {
            const TColor color = colors[static_cast<std::size_t>(columns[static_cast<std::size_t>(x)])];
            line[x] = qRgb(RedOf(color), GreenOf(color), BlueOf(color));
        }
    }
    return image;
}

}  // namespace ombrix
