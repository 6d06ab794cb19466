/*
 * Writes bitmaps to disk as BMP or JPEG through a ReplacingFile that is committed only after all
 * its data has been written, and recognises JPEG names by their extension in any letter case.
 */
#include "ImageFile.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>

#include "BmpCodec.h"
#include "ReplacingFile.h"

namespace ombrix {

bool IsJpegFileName(const QString& path) {
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

void SaveBmpFile(const Bitmap& bitmap, const QString& path) {
    ReplacingFile file(path);
    WriteBmp(bitmap, [&](const std::uint8_t* data, std::size_t size) { file.Write(data, size); });
    file.Commit();
}

void SaveJpegFile(const Bitmap& bitmap, const QString& path, const JpegOptions& options) {
    // The whole JPEG is encoded in memory first, so an encoding failure throws before the target
    // file is touched.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Quality outside 1..100 is clamped: 0 becomes 1, 150 becomes 100.
    writer.setQuality(std::clamp(options.quality, 1, 100));
    writer.setProgressiveScanWrite(options.progressive);
    if (!writer.write(bitmap.ToQImage()))
        throw BitmapError((path + QStringLiteral(": cannot be written (") + writer.errorString() + u')').toStdString());
    ReplacingFile file(path);
    file.Write(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    file.Commit();
}

}  // namespace ombrix
