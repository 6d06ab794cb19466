/*
 * Tests that show a Bitmap on screen and preview picture files. ToQImage must show each pixel as
 * Pixel reads it. BitmapView must hold its own copy and draw any zoom or part with the pixel under
 * each centre, as ToZoomedQImage does. ReadPreviewImage must sample a file down to a given side
 * without reading the whole picture, and must return a null image for files it cannot read.
 * BytesRead and SparseBmp measure how much of a very large sparse BMP file the preview reads.
 */
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "BitmapImage.h"
#include "BitmapView.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "PreviewImage.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

TEST(BitmapImageTest, ShowsThePixelsAsRead) {
    Bitmap bitmap = test::SolidBitmap(2, 1, kWhite, PixelFormat::Rgb565);
    // 565 storage turns 200 and 3 into 197 and 4, and the QImage must show those stored values.
    bitmap.SetPixel(0, 0, MakeColor(200, 3, 255));
    const QImage image = ToQImage(bitmap);
    ASSERT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgb(197, 4, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgb(255, 255, 255));
    // An empty bitmap converts to a null QImage.
    EXPECT_TRUE(ToQImage(Bitmap()).isNull());

    std::mt19937 random(11);
    for (const PixelFormat format : test::kEveryFormat) {
        const Bitmap noise = test::RandomBitmap(random, 7, 3, format, IsIndexed(format) ? 2 : 0);
        const QImage shown = ToQImage(noise);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) {
                const TColor c = noise.Pixel(x, y);
                ASSERT_EQ(shown.pixel(x, y), qRgb(RedOf(c), GreenOf(c), BlueOf(c))) << static_cast<int>(format);
            }
    }
}

TEST(BitmapViewTest, ShowsItsOwnCopyAtFullSizeAndPaintsAnyPartOfIt) {
    std::mt19937 random(5);
    for (const PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Rgb32, PixelFormat::Indexed8}) {
        // 41 × 30 is smaller than the 129 × 129 the view is given, so the size check shows the
        // view fits itself to the picture.
        Bitmap picture = test::RandomBitmap(random, 41, 30, format, format == PixelFormat::Indexed8 ? 200 : 0);
        BitmapView view;
        view.resize(129, 129);
        view.SetPicture(picture);
        const QImage expected = ToQImage(picture);
        // The picture is changed after SetPicture, so the checks below pass only if the view drew
        // from its own copy.
        picture.SetPixel(0, 0, picture.Pixel(1, 0) ^ 0xFFFFFF);

        EXPECT_EQ(view.size(), QSize(41, 30));
        EXPECT_EQ(view.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
        // A part that starts inside the picture, as a scrolled view paints it;
        // its last column is the picture's last.
        const QRect part(17, 9, 24, 13);
        EXPECT_EQ(view.grab(part).toImage().convertToFormat(QImage::Format_RGB32), expected.copy(part))
            << static_cast<int>(format);
    }
}

// Every depth a result may have, zoomed in and out: each shown pixel is the
// picture's pixel under its centre, as ToQImage shows it, in the whole view
// and in a part painted alone, as a scrolled view paints it.
TEST(BitmapViewTest, ShowsEveryDepthAtAnyZoom) {
    std::mt19937 random(8);
    for (const PixelFormat format : test::kEveryFormat) {
        const Bitmap picture = test::RandomBitmap(random, 13, 9, format, IsIndexed(format) ? 2 : 0);
        const QImage pixels = ToQImage(picture);
        BitmapView view;
        view.SetPicture(picture);
        for (const double zoom : {3.0, 1.5, 0.5, 1.0 / 3}) {
            view.SetZoom(zoom);
            // At zoom 1.5, for example, the 13-pixel side becomes ZoomedSide(13, 1.5).
            const QSize size(ZoomedSide(13, zoom), ZoomedSide(9, zoom));
            ASSERT_EQ(view.size(), size);
            const QImage shown = view.grab().toImage();
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    ASSERT_EQ(shown.pixel(x, y), pixels.pixel(std::min(12, static_cast<int>((x + 0.5) / zoom)),
                                                              std::min(8, static_cast<int>((y + 0.5) / zoom))))
                        << static_cast<int>(format) << " at " << zoom << ": " << x << "," << y;
            // The part runs past the bottom right, so it is cut to the view before comparing.
            const QRect part(size.width() / 3, size.height() / 2, size.width(), size.height());
            EXPECT_EQ(ToZoomedQImage(picture, zoom, part), shown.copy(part & QRect(QPoint(), size)));
        }
    }
}

TEST(BitmapViewTest, AnEmptyPictureShowsNothingAndKeepsTheSize) {
    BitmapView view;
    view.resize(129, 129);
    view.SetPicture(Bitmap());
    // An empty picture does not resize the view.
    EXPECT_EQ(view.size(), QSize(129, 129));
    EXPECT_EQ(view.Picture().Width(), 0);
}

// What the process has read from files so far, by the system's count.
std::uint64_t BytesRead() {
    // rchar in this Linux file counts the bytes the process has read through read calls. When the
    // file is missing, 0 is returned and the caller's difference becomes meaningless.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toULongLong();
    return 0;
}

// A 24-bit BMP file of width × height black pixels that takes no room on
// disk: its headers, then a hole as long as its rows.
QString SparseBmp(const QTemporaryDir& dir, int width, int height) {
    // BMP rows are padded to a multiple of 4 bytes. At width 16384 that is 49152 bytes, with no
    // padding.
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
    // 54 is the size of the file header together with the 40-byte information header.
    const std::uint64_t size = 54 + std::uint64_t{rowBytes} * static_cast<std::uint32_t>(height);
    QByteArray head(54, '\0');
    const auto put = [&head](int at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            head[at + i] = static_cast<char>(value >> (8 * i));
    };
    head[0] = 'B';
    head[1] = 'M';
    // Fields follow the standard BMP layout: file size, offset of the pixel data, header size,
    // width, a positive height for bottom-up rows, one plane, and 24 bits per pixel.
    put(2, static_cast<std::uint32_t>(size), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    const QString path = dir.filePath(QStringLiteral("huge.bmp"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(head);
    // Extending the file without writing leaves a hole that reads as zero bytes, so every pixel is
    // black.
    EXPECT_TRUE(file.resize(static_cast<qint64>(size)));
    return path;
}

TEST(PreviewImageTest, ShowsEachPixelFromTheMiddleOfItsAreaAndNeverEnlarges) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 random(8);
    struct Case {
        const char* what;
        Bitmap picture;
        PictureFormat format;
        QSize shown;
    };
    // The previews keep the aspect ratio with 160 as the longer side: 999 × 333 gives 160 × 53,
    // and 50 × 401 gives 19 × 160, since 50 × 160 / 401 = 19.95 is truncated. 7 × 5 is smaller
    // than 160 and stays as it is.
    const std::vector<Case> cases = {
        {"small: as it is", test::RandomBitmap(random, 7, 5, PixelFormat::Rgb24), PictureFormat::Bmp, {7, 5}},
        {"wide, 256 colours",
         test::RandomBitmap(random, 999, 333, PixelFormat::Indexed8),
         PictureFormat::Bmp,
         {160, 53}},
        {"tall, 16 bits a pixel",
         test::RandomBitmap(random, 50, 401, PixelFormat::Rgb565),
         PictureFormat::Bmp,
         {19, 160}},
        {"a compressed picture",
         test::RandomBitmap(random, 320, 200, PixelFormat::Rgb24),
         PictureFormat::Png,
         {160, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("picture"));
        SavePicture(c.picture, LocalPath(path), c.format);

        const PreviewImage preview = ReadPreviewImage(LocalPath(path), 160);

        EXPECT_EQ(preview.pictureSize, QSize(c.picture.Width(), c.picture.Height()));
        ASSERT_EQ(preview.image.size(), c.shown);
        for (int y = 0; y < c.shown.height(); ++y) {
            for (int x = 0; x < c.shown.width(); ++x) {
                // The same centre sampling as StretchDraw: source column (2x + 1) × width / (2 ×
                // shown width).
                const TColor expected = c.picture.Pixel((2 * x + 1) * c.picture.Width() / (2 * c.shown.width()),
                                                        (2 * y + 1) * c.picture.Height() / (2 * c.shown.height()));
                // Only colour is compared, because the mask drops the alpha byte.
                ASSERT_EQ(preview.image.pixel(x, y) & 0xFFFFFF,
                          qRgb(RedOf(expected), GreenOf(expected), BlueOf(expected)) & 0xFFFFFF)
                    << x << "," << y;
            }
        }
    }
}

TEST(PreviewImageTest, AHugeBitmapCostsOnlyTheRowsShown) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = SparseBmp(dir, 16384, 16384);  // 768 MiB of rows
    const std::uint64_t before = BytesRead();

    const PreviewImage preview = ReadPreviewImage(LocalPath(path), 160);

    const std::uint64_t read = BytesRead() - before;
    EXPECT_EQ(preview.pictureSize, QSize(16384, 16384));
    EXPECT_EQ(preview.image.size(), QSize(160, 160));
    ASSERT_GT(read, 0u);
    // 160 rows of 48 KiB, and the headers (the first 64 KiB of the file, or
    // so); not the 768 MiB of the whole picture.
    EXPECT_LT(read, 160u * 49152u + 256u * 1024u);
}

TEST(PreviewImageTest, AFileTheRunCannotReadShowsNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile words(dir.filePath("words.bmp"));
    ASSERT_TRUE(words.open(QIODevice::WriteOnly));
    words.write("BM but nothing more");
    words.close();
    // A file cut short after its signature, a missing file and a directory each give a null image
    // rather than an error.
    for (const QString& path : {dir.filePath("words.bmp"), dir.filePath("missing.bmp"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(ReadPreviewImage(LocalPath(path), 160).image.isNull());
    }
}

}  // namespace
}  // namespace ombrix
