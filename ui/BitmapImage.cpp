#include "BitmapImage.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace ombrix {

QImage ToQImage(const Bitmap& bitmap) {
    return ToQImage(bitmap, QRect(0, 0, bitmap.Width(), bitmap.Height()));
}

QImage ToQImage(const Bitmap& bitmap, const QRect& area) {
    const QRect part = area & QRect(0, 0, bitmap.Width(), bitmap.Height());
    if (part.isEmpty())
        return QImage();
    const int width = part.width();
    QImage image(width, part.height(), QImage::Format_RGB32);
    if (image.isNull())
        throw BitmapError("not enough memory for an image of " + std::to_string(width) + " × " +
                          std::to_string(part.height()) + " pixels");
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

}  // namespace ombrix
