#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "BitmapImage.h"
#include "ImageFile.h"
#include "TestImages.h"

namespace ombrix {
namespace {

constexpr PixelFormat kAllFormats[] = {PixelFormat::Indexed1, PixelFormat::Indexed4, PixelFormat::Indexed8,
                                       PixelFormat::Rgb555,   PixelFormat::Rgb565,   PixelFormat::Rgb24,
                                       PixelFormat::Rgb32};

TEST(BitmapImageTest, ShowsThePixelsAsRead) {
    Bitmap bitmap = test::SolidBitmap(2, 1, kWhite, PixelFormat::Rgb565);
    bitmap.SetPixel(0, 0, MakeColor(200, 3, 255));
    const QImage image = ToQImage(bitmap);
    ASSERT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgb(197, 4, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_TRUE(ToQImage(Bitmap()).isNull());

    std::mt19937 random(11);
    for (const PixelFormat format : kAllFormats) {
        const Bitmap noise = test::RandomBitmap(random, 7, 3, format, IsIndexed(format) ? 2 : 0);
        const QImage shown = ToQImage(noise);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) {
                const TColor c = noise.Pixel(x, y);
                ASSERT_EQ(shown.pixel(x, y), qRgb(RedOf(c), GreenOf(c), BlueOf(c))) << static_cast<int>(format);
            }
    }
}

// Which start-of-frame marker a JPEG file has: 0xC0 baseline, 0xC2 progressive.
int FrameKind(const QByteArray& jpeg) {
    for (qsizetype i = 2; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (jpeg[i + 1] == '\xC0' || jpeg[i + 1] == '\xC2'))
            return static_cast<unsigned char>(jpeg[i + 1]);
    return 0;
}

TEST(BitmapImageTest, JpegFilesShowThePictureInEveryFormat) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Four flat quarters, which JPEG keeps within a few levels at top quality.
    const TColor quarters[4] = {MakeColor(200, 30, 40), MakeColor(20, 180, 60), MakeColor(10, 20, 220),
                                MakeColor(240, 240, 240)};
    for (const PixelFormat format : kAllFormats) {
        Bitmap bitmap = test::SolidBitmap(32, 32, 0, format);
        if (IsIndexed(format)) {
            bitmap.Reset(format, {quarters[0], quarters[1], quarters[2], quarters[3]});
            bitmap.SetSize(32, 32);
        }
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                bitmap.SetPixel(x, y, quarters[(y / 16) * 2 + x / 16]);
        for (const bool progressive : {false, true}) {
            const QString path = dir.filePath("out.jpg");
            SaveJpegFile(bitmap, path, JpegOptions{100, progressive});
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(FrameKind(file.readAll()), progressive ? 0xC2 : 0xC0);
            const QImage loaded(path);
            ASSERT_EQ(loaded.size(), QSize(32, 32)) << static_cast<int>(format);
            for (int q = 0; q < 4; ++q) {
                const TColor expected = bitmap.Pixel((q % 2) * 16 + 8, (q / 2) * 16 + 8);
                const QRgb found = loaded.pixel((q % 2) * 16 + 8, (q / 2) * 16 + 8);
                EXPECT_LE(std::abs(qRed(found) - RedOf(expected)) + std::abs(qGreen(found) - GreenOf(expected)) +
                              std::abs(qBlue(found) - BlueOf(expected)),
                          12)
                    << "format " << static_cast<int>(format) << " quarter " << q;
            }
        }
    }
}

TEST(BitmapImageTest, PicturesJpegCannotHoldAreRefusedAndLeaveNoFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(SaveJpegFile(Bitmap(), dir.filePath("empty.jpg"), JpegOptions{}), BitmapError);
    // Wider than the JPEG encoder takes: its own error comes back as the reason.
    const QString wide = dir.filePath("wide.jpg");
    try {
        SaveJpegFile(test::SolidBitmap(65501, 1, kWhite), wide, JpegOptions{});
        ADD_FAILURE() << "no error";
    } catch (const BitmapError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(wide.toStdString() + ": cannot be written (", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("65500"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace ombrix
