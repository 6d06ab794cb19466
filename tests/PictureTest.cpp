#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FileNames.h"
#include "ImageFile.h"
#include "Picture.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using namespace test;

class DeferredPictureTest : public ::testing::Test {
protected:
    // The picture of bitmap saved in format, opened and checked as a run
    // checks a file at its turn.
    std::unique_ptr<DeferredPicture> Checked(const QString& path, const Bitmap& bitmap, PictureFormat format) {
        SavePicture(bitmap, LocalPath(path), format);
        OpenedPicture opened = OpenPicture(LocalPath(path));
        EXPECT_TRUE(opened.later) << path.toStdString();
        return std::move(opened.later);
    }

    QTemporaryDir dir;
    std::mt19937 random{20261216};
};

// A file rewritten in place between its check and its decoding, with a picture
// of another size, format or table (or another format of file), is refused: a
// run sized its working image and its sums by the header it checked.
TEST_F(DeferredPictureTest, APictureRewrittenAfterItsCheckIsRefused) {
    const std::vector<TColor> otherTable = {kWhite, 0x123456, 0x654321};
    const struct {
        const char* what;
        PictureFormat format;
        Bitmap checked;
        Bitmap rewritten;
        PictureFormat rewrittenFormat;
    } cases[] = {
        {"PNG, smaller", PictureFormat::Png, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(8, 8, kWhite), PictureFormat::Png},
        {"JPEG, smaller", PictureFormat::Jpeg, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(8, 8, kWhite), PictureFormat::Jpeg},
        {"TIFF, smaller", PictureFormat::Tiff, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(8, 8, kWhite), PictureFormat::Tiff},
        {"PNG, larger", PictureFormat::Png, RandomBitmap(random, 8, 8, PixelFormat::Rgb24), SolidBitmap(64, 48, kWhite),
         PictureFormat::Png},
        {"PNG, colour to palette", PictureFormat::Png, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(64, 48, 0x123456, PixelFormat::Indexed8), PictureFormat::Png},
        {"TIFF, another palette", PictureFormat::Tiff, RandomBitmap(random, 64, 48, PixelFormat::Indexed8, 200),
         SolidBitmap(64, 48, 0x123456, PixelFormat::Indexed8), PictureFormat::Tiff},
        {"JPEG, now a BMP file", PictureFormat::Jpeg, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(8, 8, kWhite), PictureFormat::Bmp},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("rewritten%1").arg(n++));
        const std::unique_ptr<DeferredPicture> picture = Checked(path, c.checked, c.format);
        ASSERT_TRUE(picture);
        RewriteInPlace(path, Encoded(c.rewritten, c.rewrittenFormat));
        std::vector<std::uint8_t> data;
        EXPECT_EQ(RefusalOf([&] { picture->Decode({}, data); }),
                  LocalPath(path).string() + ": changed after it was checked");
    }
}

// What the check cannot see, pixels under the same header, is read as the file
// now holds them.
TEST_F(DeferredPictureTest, APictureRewrittenWithTheSameHeaderGivesItsNewPixels) {
    for (const PictureFormat format : {PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Tiff}) {
        SCOPED_TRACE(static_cast<int>(format));
        const QString path = dir.filePath(QStringLiteral("same%1").arg(static_cast<int>(format)));
        const std::unique_ptr<DeferredPicture> picture =
            Checked(path, RandomBitmap(random, 64, 48, PixelFormat::Rgb24), format);
        ASSERT_TRUE(picture);
        RewriteInPlace(path, Encoded(SolidBitmap(64, 48, 0x204060), format));
        std::vector<std::uint8_t> data;
        EXPECT_EQ(picture->Decode({}, data), LoadPicture(LocalPath(path)));
    }
}

}  // namespace
}  // namespace ombrix
