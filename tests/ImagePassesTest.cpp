#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>

#include "FileNames.h"
#include "ImageFile.h"
#include "ImagePasses.h"
#include "Picture.h"
#include "StretchDraw.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using test::RandomBitmap;

// Sums every lane of every image added, in 32 bits, and notes any two bands
// of the same rows added at once and how many images it was told of.
class SummingTarget : public PassTarget {
public:
    explicit SummingTarget(const Bitmap& working)
        : laneBytes_(3 * static_cast<std::size_t>(working.Width())),
          sums(laneBytes_ * static_cast<std::size_t>(working.Height())),
          busy_(static_cast<std::size_t>(working.Height())) {}

    void AddRows(const BandRows& rows, int top, int bottom) override {
        for (int y = top; y < bottom; ++y)
            if (busy_[static_cast<std::size_t>(y)].exchange(true))
                overlapped = true;
        for (int y = top; y < bottom; ++y) {
            for (std::size_t i = 0; i < laneBytes_; ++i)
                sums[static_cast<std::size_t>(y) * laneBytes_ + i] += rows.Row(y)[i];
            busy_[static_cast<std::size_t>(y)] = false;
        }
    }
    void MakeRoom(std::size_t images) override { told += images; }

    std::size_t laneBytes_;
    std::vector<std::uint32_t> sums;
    std::atomic<bool> overlapped{false};
    std::size_t told = 0;

private:
    std::vector<std::atomic<bool>> busy_;
};

class ImagePassesTest : public ::testing::Test {
protected:
    // Written as BMP (its rows read in a pass), PNG (decoded in a pass), or
    // kept as a bitmap (added at once), by turns, in sizes that need drawing.
    OpenedPicture Opened(int n, const Bitmap& image) {
        const std::filesystem::path path = LocalPath(dir.filePath(QStringLiteral("image-%1").arg(n)));
        if (n % 3 == 2)
            return {nullptr, nullptr, image};
        SavePicture(image, path, n % 3 == 0 ? PictureFormat::Bmp : PictureFormat::Png);
        return OpenPicture(path);
    }

    QTemporaryDir dir;
    std::mt19937 random{20261217};
};

// More images than a pass takes, of every kind, over bands of a few rows:
// each image's every row is added once, as drawn onto the working image, and
// never into rows being added to at the same time.
TEST_F(ImagePassesTest, AddsEveryRowOfEveryImageOnceInBandsThatNeverOverlap) {
    const Bitmap working = RandomBitmap(random, 23, 40, PixelFormat::Rgb24);
    SummingTarget target(working);
    std::vector<std::uint32_t> expected(target.sums.size());
    const auto expect = [&](const Bitmap& image) {
        Bitmap drawn = working;
        StretchDraw(drawn, {0, 0, working.Width(), working.Height()}, image);
        for (int y = 0; y < working.Height(); ++y)
            for (std::size_t i = 0; i < target.laneBytes_; ++i)
                expected[static_cast<std::size_t>(y) * target.laneBytes_ + i] += drawn.ScanLine(y)[i];
    };
    {
        ImagePasses passes(working, 3 * 1024 * 30, target);
        passes.AddWorking(working);
        expect(working);
        const int images = 2 * static_cast<int>(ImagePasses::kImagesPerPass) + 5;
        for (int n = 1; n < images; ++n) {
            const Bitmap image = RandomBitmap(random, 10 + n, 30 + 2 * n, PixelFormat::Rgb24);
            passes.Add(Opened(n, image));
            expect(image);
        }
        target.told += passes.WaitForPasses();
        passes.AddLastPass(nullptr);
        EXPECT_EQ(target.told, static_cast<std::size_t>(images));
    }
    EXPECT_FALSE(target.overlapped);
    EXPECT_EQ(target.sums, expected);
}

// A pass decodes its pictures before it reads its files, and tries them all
// whatever fails: of a file and a later picture both cut short, the file,
// earlier in the list, is the one named.
TEST_F(ImagePassesTest, NamesTheFirstImageOfAPassThatCannotBeRead) {
    const Bitmap working = RandomBitmap(random, 16, 64, PixelFormat::Rgb24);
    SummingTarget target(working);
    ImagePasses passes(working, 3 * 1024 * 30, target);
    passes.AddWorking(working);
    std::vector<std::filesystem::path> paths;
    for (int n = 1; n < 8; ++n) {
        paths.push_back(LocalPath(dir.filePath(QStringLiteral("cut-%1").arg(n))));
        SavePicture(working, paths.back(), n == 5 ? PictureFormat::Png : PictureFormat::Bmp);
        passes.Add(OpenPicture(paths.back()));
    }
    std::filesystem::resize_file(paths[1], 100);
    std::filesystem::resize_file(paths[4], 100);
    passes.WaitForPasses();
    try {
        passes.AddLastPass(nullptr);
        FAIL() << "files cut short were read";
    } catch (const UnreadableImageError& error) {
        EXPECT_EQ(error.Image(), 2u);
    }
}

}  // namespace
}  // namespace ombrix
