#include "ImageFile.h"

#include "BmpCodec.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>

namespace ombrix {
namespace {

[[noreturn]] void ThrowSaveError(const QString& path, const QString& reason) {
    throw BitmapError((path + QStringLiteral(": cannot be written (") + reason + u')').toStdString());
}

void Commit(QSaveFile& file, const QString& path) {
    if (!file.commit())
        ThrowSaveError(path, file.errorString());
}

}  // namespace

bool IsJpegFileName(const QString& path) {
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

void SaveBmpFile(const Bitmap& bitmap, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        ThrowSaveError(path, file.errorString());
    WriteBmp(bitmap, [&](const std::uint8_t* data, std::size_t size) {
        if (file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
            ThrowSaveError(path, file.errorString());
    });
    Commit(file, path);
}

void SaveJpegFile(const Bitmap& bitmap, const QString& path, const JpegOptions& options) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        ThrowSaveError(path, file.errorString());
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(std::clamp(options.quality, 1, 100));
    writer.setProgressiveScanWrite(options.progressive);
    if (!writer.write(bitmap.ToQImage()))
        ThrowSaveError(path, writer.errorString());
    Commit(file, path);
}

}  // namespace ombrix
