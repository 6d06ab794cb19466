#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "BandSource.h"
#include "BmpFile.h"
#include "FileNames.h"
#include "Picture.h"
#include "PictureDecoders.h"
#include "StretchDraw.h"
#include "TestSupport.h"
#include "UnreadableImage.h"

namespace ombrix {
namespace {

using test::RandomBitmap;
using test::WriteBmp;

// The lanes a row of a bitmap of the working image's layout holds: its
// colours' blue, green and red, or its stored 16-bit words (one a pixel in
// Grey16).
std::vector<std::uint8_t> LanesOf(const Bitmap& image, int y) {
    std::vector<std::uint8_t> lanes;
    const int channels = IsGrey(image.Format()) ? 1 : 3;
    for (int x = 0; x < image.Width(); ++x) {
        if (IsWide(image.Format())) {
            for (int c = 0; c < channels; ++c) {
                const std::uint8_t* word = image.ScanLine(y) + 2 * (channels * x + c);
                const auto value = static_cast<std::uint16_t>(word[0] | word[1] << 8);
                std::uint8_t bytes[2];
                std::memcpy(bytes, &value, sizeof value);
                lanes.insert(lanes.end(), bytes, bytes + 2);
            }
            continue;
        }
        const TColor color = image.Pixel(x, y);
        lanes.insert(lanes.end(), {BlueOf(color), GreenOf(color), RedOf(color)});
    }
    return lanes;
}

// Bands of every shape a combiner asks for, in an order that is not the
// rows': the whole image, single rows, and uneven bands from the bottom up.
std::vector<std::pair<int, int>> BandsOf(int height) {
    std::vector<std::pair<int, int>> bands{{0, height}, {height - 1, height}, {0, 1}};
    for (int top = (height - 1) / 5 * 5; top >= 0; top -= 5)
        bands.emplace_back(top, std::min(height, top + 5));
    return bands;
}

// Every band of image through rows (kept from one image to the next, as a
// thread keeps them), against the image drawn onto the working image.
void ExpectBandsOfDrawn(const BandSource& source, const BandImage& image, const Bitmap& loaded, BandRows& rows,
                        const std::string& what) {
    const Bitmap& working = source.Working();
    Bitmap drawn;
    drawn.Reset(working.Format(), working.ColorTable());
    drawn.Allocate(working.Width(), working.Height());
    StretchDraw(drawn, {0, 0, working.Width(), working.Height()}, loaded);
    for (const auto& [top, bottom] : BandsOf(working.Height())) {
        source.Read(image, top, bottom, rows);
        for (int y = top; y < bottom; ++y) {
            const std::vector<std::uint8_t> expected = LanesOf(drawn, y);
            ASSERT_EQ(std::memcmp(rows.Row(y), expected.data(), expected.size()), 0)
                << what << ", band " << top << "-" << bottom << ", row " << y;
        }
    }
}

class BandSourceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::mt19937 random{20261216};
};

// Files of every kind the reader streams (bit fields, top-down, short tables,
// every depth), and files scaled up, down by more than half (read row by row)
// and not at all, onto working images of every 8-bit format.
TEST_F(BandSourceTest, ReadsEveryFileAsDrawingItOntoTheWorkingImageWould) {
    QStringList files;
    for (const char* folder : {"g", "q"}) {
        const QDir suite(QStringLiteral(OMBRIX_TESTDATA) + "/bmpsuite/" + folder);
        for (const QString& name : suite.entryList({"*.bmp"}, QDir::Files, QDir::Name)) {
            try {
                if (StreamedBmp::Open(LocalPath(suite.filePath(name))))
                    files << suite.filePath(name);
            } catch (const BitmapError&) {
                // Files the reader refuses have their own tests.
            }
        }
    }
    ASSERT_GT(files.size(), 40);
    for (const PixelFormat format : test::kAllFormats) {
        if (IsWide(format))
            continue;
        const Bitmap working = RandomBitmap(random, 37, 23, format, IsIndexed(format) ? 11 : 0);
        QStringList made;
        for (const auto& [width, height, madeFormat] :
             {std::tuple{37, 23, PixelFormat::Rgb24}, std::tuple{37, 23, PixelFormat::Rgb32},
              std::tuple{37, 97, PixelFormat::Rgb24}, std::tuple{80, 11, PixelFormat::Rgb32},
              std::tuple{13, 50, PixelFormat::Indexed8}})
            made << WriteBmp(dir, QStringLiteral("made-%1-%2-%3.bmp").arg(width).arg(height).arg(int(madeFormat)),
                             RandomBitmap(random, width, height, madeFormat));
        const BandSource source(working);
        BandRows rows;
        for (const QString& file : files + made) {
            const BandImage image(StreamedBmp::Open(LocalPath(file)), working, 0);
            ExpectBandsOfDrawn(source, image, LoadPicture(LocalPath(file)), rows,
                               file.toStdString() + " onto format " + std::to_string(static_cast<int>(format)));
        }
    }
}

TEST_F(BandSourceTest, ReadsBitmapsOfTheWorkingImagesLayoutAsTheyHoldThem) {
    for (const PixelFormat format : test::kAllFormats) {
        const Bitmap working = RandomBitmap(random, 19, 12, format, IsIndexed(format) ? 5 : 0);
        const BandSource source(working);
        const BandImage image(working, 0);
        BandRows rows;
        ExpectBandsOfDrawn(source, image, working, rows, "format " + std::to_string(static_cast<int>(format)));
    }
}

// A file cut short after it was opened and checked fails where its rows are
// read, naming its place among the run's images.
TEST_F(BandSourceTest, AFileCutShortAfterItsCheckIsUnreadableAtItsPlace) {
    const Bitmap working = RandomBitmap(random, 30, 20, PixelFormat::Rgb24);
    const QString path = WriteBmp(dir, "cut.bmp", working);
    const BandSource source(working);
    const BandImage image(StreamedBmp::Open(LocalPath(path)), working, 7);
    std::filesystem::resize_file(LocalPath(path), 200);
    BandRows rows;
    try {
        source.Read(image, 0, working.Height(), rows);
        FAIL() << "a file cut short was read";
    } catch (const UnreadableImageError& error) {
        EXPECT_EQ(error.Image(), 7u);
    }
}

// The first image is loaded by every core at once: it must read as loading
// it on one does, for every file of the suite (refused ones refused alike)
// and for files of fewer and of far more rows than the pieces shared out.
TEST_F(BandSourceTest, LoadingWholeOnEveryCoreReadsAsLoadingOnOne) {
    QStringList files;
    for (const char* folder : {"g", "q", "b"}) {
        const QDir suite(QStringLiteral(OMBRIX_TESTDATA) + "/bmpsuite/" + folder);
        for (const QString& name : suite.entryList({"*.bmp"}, QDir::Files, QDir::Name))
            files << suite.filePath(name);
    }
    ASSERT_GT(files.size(), 80);
    files << WriteBmp(dir, "short.bmp", RandomBitmap(random, 41, 3, PixelFormat::Rgb24))
          << WriteBmp(dir, "tall.bmp", RandomBitmap(random, 7, 1001, PixelFormat::Indexed8, 200));
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        std::string expectedFailure;
        Bitmap expected;
        try {
            expected = LoadPicture(LocalPath(file));
        } catch (const BitmapError& error) {
            expectedFailure = error.what();
        }
        try {
            EXPECT_EQ(LoadWhole(LocalPath(file)), expected);
            EXPECT_EQ(expectedFailure, "");
        } catch (const BitmapError& error) {
            EXPECT_EQ(error.what(), expectedFailure);
        }
    }
}

}  // namespace
}  // namespace ombrix
