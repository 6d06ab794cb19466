#include "PreviewImage.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "BmpFile.h"
#include "Picture.h"
#include "ReadOnlyFile.h"

namespace ombrix {
namespace {

QSize ShownSize(int width, int height, int side) {
    const QSize size(width, height);
    if (width <= side && height <= side)
        return size;
    return size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// The source position at the middle of shown position n of count, over a
// source of `source` positions.
int SampleAt(int n, int count, int source) {
    return static_cast<int>((2 * std::int64_t{n} + 1) * source / (2 * std::int64_t{count}));
}

// Takes every shown pixel from the source pixel under its middle; readRow
// gives the colours of one source row, and is asked only for the rows shown.
QImage Sample(int width, int height, int side, const std::function<void(int y, TColor* row)>& readRow) {
    if (width <= 0 || height <= 0)
        return {};
    const QSize shown = ShownSize(width, height, side);
    QImage image(shown, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    std::vector<TColor> row(static_cast<std::size_t>(width));
    for (int y = 0; y < shown.height(); ++y) {
        readRow(SampleAt(y, shown.height(), height), row.data());
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            const TColor color = row[static_cast<std::size_t>(SampleAt(x, shown.width(), width))];
            line[x] = qRgb(RedOf(color), GreenOf(color), BlueOf(color));
        }
    }
    return image;
}

PreviewImage FromRows(const StreamedBmp& file, int side) {
    const BmpLayout& layout = file.Layout();
    std::vector<std::uint8_t> fileRow(layout.FileRowBytes());
    Bitmap row;
    row.Reset(layout.Format(), layout.ColorTable());
    row.Allocate(layout.Width(), 1);
    const auto readRow = [&](int y, TColor* colors) {
        file.ReadAt(layout.FileRowOffset(y), fileRow.data(), fileRow.size());
        layout.DecodeRow(fileRow.data(), row.ScanLine(0));
        row.ReadRow(0, colors);
    };
    return {Sample(layout.Width(), layout.Height(), side, readRow), QSize(layout.Width(), layout.Height())};
}

PreviewImage FromBitmap(const Bitmap& picture, int side) {
    const auto readRow = [&picture](int y, TColor* colors) { picture.ReadRow(y, colors); };
    return {Sample(picture.Width(), picture.Height(), side, readRow), QSize(picture.Width(), picture.Height())};
}

}  // namespace

PreviewImage ReadPreviewImage(const std::filesystem::path& path, int side) {
    try {
        ReadOnlyFile file(path);
        std::uint8_t head[2];
        if (FormatOfContents(head, file.ReadUpTo(0, head, sizeof head)) == PictureFormat::Bmp) {
            if (const std::unique_ptr<StreamedBmp> rows = StreamedBmp::Open(std::move(file)))
                return FromRows(*rows, side);
        }
        // A compressed picture, or RLE data, which can only be decoded whole.
        return FromBitmap(LoadPicture(path), side);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace ombrix
