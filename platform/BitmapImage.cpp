/*
 * Converts a Bitmap into a 32-bit RGB QImage for display, row by row. Formats that store blue,
 * green and red bytes are copied straight from the scan lines; every other format goes through
 * ReadRow, which yields the colours Pixel() would read.
 */
#include "BitmapImage.h"

#include <string>
#include <vector>

namespace ombrix {

QImage ToQImage(const Bitmap& bitmap) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (width == 0 || height == 0)
        return QImage();
    QImage image(width, height, QImage::Format_RGB32);
    // A null image means Qt could not get the memory, which becomes a BitmapError.
    if (image.isNull())
        throw BitmapError("not enough memory for an image of " + std::to_string(width) + " × " +
                          std::to_string(height) + " pixels");
    // 24 and 32 bits store each pixel's blue, green and red bytes as they are.
    if (const int pixelBytes = BgrPixelBytes(bitmap.Format())) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* pixel = bitmap.ScanLine(y);
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // The pointer advances 3 or 4 bytes, so the unused fourth byte of Rgb32 is skipped.
            for (int x = 0; x < width; ++x, pixel += pixelBytes)
                line[x] = qRgb(pixel[2], pixel[1], pixel[0]);
        }
        return image;
    }
    // One row buffer serves every line.
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        bitmap.ReadRow(y, colors.data());
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(RedOf(colors[x]), GreenOf(colors[x]), BlueOf(colors[x]));
    }
    return image;
}

}  // namespace ombrix
