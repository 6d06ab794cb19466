/*
 * Builds small test bitmaps, solid or random, and writes them as BMP files in a temporary folder,
 * returning the path so the caller can open it.
 */
#include "TestImages.h"

#include <QFile>

namespace ombrix::test {

Bitmap SolidBitmap(int width, int height, TColor color, PixelFormat format) {
    Bitmap bitmap;
    // The solid colour is index 0 of a two-entry table.
    if (IsIndexed(format))
        bitmap.Reset(format, {color, kWhite});
    else
        bitmap.Reset(format);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, color);
    return bitmap;
}

Bitmap RandomBitmap(std::mt19937& random, int width, int height, PixelFormat format, int tableSize) {
    std::uniform_int_distribution<TColor> anyColor(0, 0xFFFFFF);
    Bitmap bitmap;
    if (IsIndexed(format)) {
        // A tableSize of zero or less gives the full table the format can address, for example 16
        // entries for 4 bits.
        std::vector<TColor> table(static_cast<std::size_t>(tableSize > 0 ? tableSize : 1 << BitsPerPixel(format)));
        for (TColor& entry : table)
            entry = anyColor(random);
        bitmap.Reset(format, table);
    } else {
        bitmap.Reset(format);
    }
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, anyColor(random));
    return bitmap;
}

QString WriteBmp(const QTemporaryDir& dir, const QString& name, const Bitmap& bitmap) {
    const QString path = dir.filePath(name);
    bitmap.SaveToFile(QFile::encodeName(path).toStdString());
    return path;
}

}  // namespace ombrix::test
