#include <QImage>

#include <gtest/gtest.h>

#include <random>

#include "BitmapImage.h"
#include "BitmapView.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

TEST(BitmapImageTest, ShowsThePixelsAsRead) {
    Bitmap bitmap = test::SolidBitmap(2, 1, kWhite, PixelFormat::Rgb565);
    bitmap.SetPixel(0, 0, MakeColor(200, 3, 255));
    const QImage image = ToQImage(bitmap);
    ASSERT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgb(197, 4, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_TRUE(ToQImage(Bitmap()).isNull());

    std::mt19937 random(11);
    for (const PixelFormat format : test::kAllFormats) {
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
        Bitmap picture = test::RandomBitmap(random, 41, 30, format, format == PixelFormat::Indexed8 ? 200 : 0);
        BitmapView view;
        view.resize(129, 129);
        view.SetPicture(picture);
        const QImage expected = ToQImage(picture);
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

TEST(BitmapViewTest, AnEmptyPictureShowsNothingAndKeepsTheSize) {
    BitmapView view;
    view.resize(129, 129);
    view.SetPicture(Bitmap());
    EXPECT_EQ(view.size(), QSize(129, 129));
    EXPECT_EQ(view.Picture().Width(), 0);
}

}  // namespace
}  // namespace ombrix
