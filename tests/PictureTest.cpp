#include <QFile>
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

// A little-endian TIFF file of 8-bit palette indexes in one uncompressed strip:
// its directory, its rows, then `gap` bytes before its colour map.
std::vector<std::uint8_t> PaletteTiff(int width, int height, const std::vector<std::uint8_t>& indexes,
                                      const std::vector<TColor>& palette, std::size_t gap) {
    constexpr std::uint32_t kEntries = 10;
    constexpr std::uint32_t kRowsAt = 8 + 2 + kEntries * 12 + 4;
    const auto pixels = static_cast<std::uint32_t>(width * height);
    const auto colorMapAt = static_cast<std::uint32_t>(kRowsAt + pixels + gap);
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4);
    };
    constexpr std::uint16_t kShort = 3;
    constexpr std::uint16_t kLong = 4;
    put(kEntries, 2);
    entry(256, kLong, 1, static_cast<std::uint32_t>(width));
    entry(257, kLong, 1, static_cast<std::uint32_t>(height));
    entry(258, kShort, 1, 8);                                  // bits per sample
    entry(259, kShort, 1, 1);                                  // no compression
    entry(262, kShort, 1, 3);                                  // palette
    entry(273, kLong, 1, kRowsAt);                             // strip offset
    entry(277, kShort, 1, 1);                                  // samples per pixel
    entry(278, kLong, 1, static_cast<std::uint32_t>(height));  // rows per strip
    entry(279, kLong, 1, pixels);                              // strip bytes
    entry(320, kShort, 3 * 256, colorMapAt);
    put(0, 4);
    file.insert(file.end(), indexes.begin(), indexes.end());
    file.resize(colorMapAt);
    for (const auto channel : {RedOf, GreenOf, BlueOf})
        for (std::size_t i = 0; i < 256; ++i)
            put(i < palette.size() ? channel(palette[i]) * 257u : 0u, 2);
    return file;
}

// libtiff judges a directory by the bytes it is given: the header checked at a
// file's turn is read from the file itself, wherever its tags lie.
TEST_F(DeferredPictureTest, APaletteTiffKeepsItsPaletteWhereverItsColorMapLies) {
    constexpr int kWidth = 6;
    constexpr int kHeight = 3;
    const std::vector<TColor> palette = {MakeColor(255, 0, 0), MakeColor(0, 255, 0), MakeColor(0, 0, 255)};
    std::vector<std::uint8_t> indexes;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            indexes.push_back(static_cast<std::uint8_t>(x % 3));
    // The first 64 KiB of a file were once all its header was read from.
    for (const std::size_t gap : {std::size_t{0}, std::size_t{70000}}) {
        SCOPED_TRACE(gap);
        const QString path = dir.filePath(QStringLiteral("palette%1.tif").arg(gap));
        const std::vector<std::uint8_t> file = PaletteTiff(kWidth, kHeight, indexes, palette, gap);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<qint64>(file.size()));
        out.close();

        const OpenedPicture opened = OpenPicture(LocalPath(path));
        ASSERT_TRUE(opened.later);
        const PictureHeader& header = opened.later->Header();
        EXPECT_EQ(header.format, PixelFormat::Indexed8);
        ASSERT_EQ(header.table.size(), 256u);
        EXPECT_EQ(std::vector<TColor>(header.table.begin(), header.table.begin() + 3), palette);
        std::vector<std::uint8_t> data;
        const Bitmap bitmap = opened.later->Decode({}, data);
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(bitmap.Pixel(x, kHeight - 1), palette[static_cast<std::size_t>(x % 3)]) << x;
    }
}

}  // namespace
}  // namespace ombrix
