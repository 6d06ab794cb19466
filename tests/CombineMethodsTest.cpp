/*
 * Checks that a full stacking run gives, for every combine method, exactly the image a per-pixel
 * reference builds from that method's plain definition, and that the plain definition and the
 * stack's lane loops agree with hand-worked values and with the clipped-mean rule written out in
 * 128 bits. ReferenceCombined gathers each pixel's channel values across the loaded images and
 * reduces each list through Plainly. ThroughTheLoops feeds one such list into CombineLanes as rows
 * one lane wide. The fixture's temporary directory and seeded generator are shared by every
 * picture a test writes. Further tests check the log lines, a file spoiled mid-run and a stop
 * request.
 */
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "DistillRun.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "Picture.h"
#include "PlainPath.h"
#include "StackLoops.h"
#include "TestSupport.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// The clipped mean as its rule reads, on one channel's values.
unsigned ReferenceClipped(std::vector<unsigned> values, int kappaHundredths, int iterations) {
    using Wide = __int128;
    // Each pass takes the count, sum and sum of squares in 128 bits so the squared products below
    // cannot overflow, then keeps the values that pass the test.
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const Wide n = static_cast<Wide>(values.size());
        Wide sum = 0;
        Wide squares = 0;
        for (const unsigned v : values) {
            sum += v;
            squares += static_cast<Wide>(v) * v;
        }
        std::vector<unsigned> kept;
        for (const unsigned v : values) {
            // distance is n·(v − mean), and n·squares − sum² is n²·variance, so the comparison
            // reads |v − mean| > kappa/100 · σ with no division or square root; a value exactly on
            // the limit is kept. With twenty 10s and one 200 (n 21, sum 400, squares 42000) and
            // kappa 300, the 200 gives 1.444e11 against 6.498e10 and goes, while each 10 gives
            // 3.61e8 and stays.
            const Wide distance = n * v - sum;
            if (!(10000 * distance * distance >
                  static_cast<Wide>(kappaHundredths) * kappaHundredths * (n * squares - sum * sum)))
                kept.push_back(v);
        }
        // A pass that rejects nothing ends the loop early, since later passes would see the same
        // values.
        if (kept.size() == values.size())
            break;
        values = kept;
    }
    // The result is the floored integer mean of what is left.
    return std::accumulate(values.begin(), values.end(), 0u) / static_cast<unsigned>(values.size());
}

// A method's value of one channel's values, by its plain definition.
std::uint16_t Plainly(std::vector<std::uint16_t> values, const CombineOptions& options) {
    // Looks up the method's table entry and applies its plain per-list function.
    return InfoOf(options.method).plain(values, options);
}

// Each image drawn onto the first (the nearest source pixel to each pixel's
// centre), each channel combined over the images; 16-bit images are all of
// the first one's size.
Bitmap ReferenceCombined(const std::vector<Bitmap>& images, const CombineOptions& options) {
    // The result starts as a copy of the first image, so its size and pixel format set the
    // output's.
    Bitmap working = images[0];
    const int width = working.Width();
    const int height = working.Height();
    const bool wide = IsWide(working.Format());
    // One entry per pixel, each holding three channel lists: index 0 blue, 1 green, 2 red.
    std::vector<std::array<std::vector<std::uint16_t>, 3>> values(static_cast<std::size_t>(width) * height);
    for (const Bitmap& source : images) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto& v = values[static_cast<std::size_t>(y) * width + x];
                // 16-bit pixels are six bytes, each channel two bytes with the low byte first,
                // read at the same x and y since these images share the first one's size.
                if (wide) {
                    const std::uint8_t* p = source.ScanLine(y) + 6 * x;
                    for (int c = 0; c < 3; ++c)
                        v[c].push_back(static_cast<std::uint16_t>(p[2 * c] | p[2 * c + 1] << 8));
                    continue;
                }
                // Maps the target pixel's centre (x + ½)/width onto the source and floors it. For
                // width 19 and a source 12 wide, x 0 gives 12/38 → 0 and x 18 gives 444/38 → 11.
                const int sx = static_cast<int>((2LL * x + 1) * source.Width() / (2LL * width));
                const int sy = static_cast<int>((2LL * y + 1) * source.Height() / (2LL * height));
                // The source colour is written into a copy of the working bitmap and read back, so
                // each value recorded is the colour as the first image's format holds it.
                Bitmap onePixel = working;
                onePixel.SetPixel(x, y, source.Pixel(sx, sy));
                const TColor c = onePixel.Pixel(x, y);
                v[0].push_back(BlueOf(c));
                v[1].push_back(GreenOf(c));
                v[2].push_back(RedOf(c));
            }
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& v = values[static_cast<std::size_t>(y) * width + x];
            if (wide) {
                std::uint8_t* p = working.ScanLine(y) + 6 * x;
                for (int c = 0; c < 3; ++c) {
                    // Each channel keeps its full 16-bit result, written back low byte first.
                    const unsigned combined = Plainly(v[c], options);
                    p[2 * c] = static_cast<std::uint8_t>(combined);
                    p[2 * c + 1] = static_cast<std::uint8_t>(combined >> 8);
                }
            } else {
                // MakeColor takes red first, so the lists are passed in reverse of their storage
                // order.
                working.SetPixel(x, y,
                                 MakeColor(Plainly(v[2], options), Plainly(v[1], options), Plainly(v[0], options)));
            }
        }
    return working;
}

// The stack's loops on one lane of values of type T.
template <typename T>
std::uint16_t ThroughTheLoops(const std::vector<std::uint16_t>& values, const CombineOptions& options) {
    // Converts the values to T; callers pass 8-bit T only when every value fits.
    std::vector<T> lane(values.begin(), values.end());
    // One row per value, each row a single lane, so CombineLanes with a lane count of 1 writes
    // just result.
    std::vector<T*> rows;
    for (T& v : lane)
        rows.push_back(&v);
    T result = 0;
    CombineLanes(StackPlan(options, static_cast<int>(rows.size())), rows.data(), 1, &result);
    return result;
}

// Every method of the table with its default settings, and the clipped mean
// with others.
std::vector<CombineOptions> EveryMethod() {
    std::vector<CombineOptions> methods;
    // Each table method with its default settings, then the clipped mean with kappa 1.50 and two
    // passes.
    for (const MethodInfo& method : Methods())
        methods.push_back({method.method});
    methods.push_back({CombineMethod::Clipped, 150, 2});
    return methods;
}

class CombineMethodsTest : public ::testing::Test {
protected:
    // Pictures of values drawn from few levels, extremes included, so that
    // ties and outliers are common.
    Bitmap LevelsBitmap(int width, int height, PixelFormat format) {
        // Indexed and 16-bit pictures stay as RandomBitmap made them; only the others get redrawn
        // from the levels.
        Bitmap bitmap = RandomBitmap(random, width, height, format, IsIndexed(format) ? 11 : 0);
        if (IsIndexed(format) || IsWide(format))
            return bitmap;
        // Levels at both ends and next to them make ties and far outliers frequent.
        const std::array<std::uint8_t, 6> levels{0, 1, 17, 128, 254, 255};
        std::uniform_int_distribution<std::size_t> pick(0, levels.size() - 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bitmap.SetPixel(x, y, MakeColor(levels[pick(random)], levels[pick(random)], levels[pick(random)]));
        return bitmap;
    }

    QTemporaryDir dir;
    // A fixed seed makes every run of the tests draw the same pictures.
    std::mt19937 random{1215};
};

}  // namespace

// Runs of every kind the stack reads: 24-bit files of the first image's size
// (read where they lie, bottom-up and top-down), files of other sizes and
// formats (kept drawn), indexed and 16-bit results; odd and even counts.
TEST_F(CombineMethodsTest, EveryMethodMatchesItsPerPixelDefinition) {
    struct Run {
        const char* what;
        PixelFormat firstFormat;
        int count;
        bool sameSize;
        PictureFormat laterFiles;
        // Heights cycle with n % 3: for the first three later images, 45, 63 and 27 rows against
        // the first's 9.
        bool taller = false;  // later images three, five and seven times as tall
    };
    const Run runs[] = {
        {"one 24-bit image", PixelFormat::Rgb24, 1, true, PictureFormat::Bmp},
        {"two 24-bit images", PixelFormat::Rgb24, 2, true, PictureFormat::Bmp},
        {"24-bit images of one size", PixelFormat::Rgb24, 7, true, PictureFormat::Bmp},
        {"24-bit images, others scaled", PixelFormat::Rgb24, 6, false, PictureFormat::Bmp},
        {"PNG images", PixelFormat::Rgb24, 5, true, PictureFormat::Png},
        {"an indexed first image", PixelFormat::Indexed8, 6, false, PictureFormat::Bmp},
        {"a 16-colour first image, JPEG later", PixelFormat::Indexed4, 5, false, PictureFormat::Jpeg},
        {"16-bit images", PixelFormat::Rgb48, 6, true, PictureFormat::Png},
        {"16-bit TIFF images", PixelFormat::Rgb48, 3, true, PictureFormat::Tiff},
        {"more images than are folded in at a time", PixelFormat::Rgb24, 37, true, PictureFormat::Bmp},
        {"more scaled images than are folded in at a time", PixelFormat::Rgb24, 35, false, PictureFormat::Png},
        {"more 16-bit images than are folded in at a time", PixelFormat::Rgb48, 33, true, PictureFormat::Png},
        {"PNG images far taller, drawn from the rows they need", PixelFormat::Rgb24, 5, false, PictureFormat::Png,
         true},
        {"TIFF images far taller on an indexed image", PixelFormat::Indexed8, 4, false, PictureFormat::Tiff, true},
        {"JPEG images far taller", PixelFormat::Rgb24, 4, false, PictureFormat::Jpeg, true},
    };
    for (const Run& run : runs) {
        for (const CombineOptions& options : EveryMethod()) {
            SCOPED_TRACE(std::string(run.what) + ", " + std::string(MethodName(options.method)));
            NameListHost host;
            std::vector<Bitmap> images;
            // The first image is always 19×9 in the run's first format, saved as BMP unless it is
            // 16-bit; later images are 24-bit unless the run is 16-bit, and for runs of mixed size
            // are 11 + n wide.
            for (int n = 0; n < run.count; ++n) {
                const bool first = n == 0;
                const PixelFormat format = first || IsWide(run.firstFormat) ? run.firstFormat : PixelFormat::Rgb24;
                const int width = first || run.sameSize ? 19 : 11 + n;
                const PictureFormat fileFormat =
                    first && !IsWide(run.firstFormat) ? PictureFormat::Bmp : run.laterFiles;
                const QString path =
                    dir.filePath(QStringLiteral("%1-%2-%3").arg(run.what).arg(static_cast<int>(options.method)).arg(n));
                const int height = first || run.sameSize ? 9 : run.taller ? 9 * (3 + 2 * (n % 3)) : 9 + n % 3;
                SavePicture(LevelsBitmap(width, height, format), LocalPath(path), fileFormat);
                host.names << path;
                // The reference reads the files back, so lossy formats such as JPEG are compared
                // by their decoded pixels rather than the drawn ones.
                images.push_back(LoadPicture(LocalPath(path)));
            }
            Bitmap result;
            DistillToEnd(host, result, options);
            EXPECT_FALSE(host.AnyFailure()) << host.log.join('\n').toStdString();
            // The run's result must equal the reference pixel for pixel.
            EXPECT_EQ(result, ReferenceCombined(images, options));
        }
    }
}

// Hand-made stacks of one channel's values, through the stack's loops and its
// plain definition alike.
TEST(ClippedMean, RejectsOutliersByTheRule) {
    // Twenty 10s followed by the extra values.
    const auto tens = [](std::vector<std::uint16_t> extra) {
        std::vector<std::uint16_t> values(20, 10);
        values.insert(values.end(), extra.begin(), extra.end());
        return values;
    };
    struct Case {
        const char* what;
        std::vector<std::uint16_t> values;
        CombineOptions options;
        std::uint16_t expected;
    };
    // For "an outlier found on the second pass" with kappa 3.00, pass one (n 22, sum 1300) rejects
    // only the 1000; pass two (n 21, sum 300) gives the 100 3.24e10 against 1.458e10 and drops it,
    // leaving 10. With one pass the 21 values left average 300/21 = 14.
    const Case cases[] = {
        {"no outlier", {100, 101, 102, 103}, {CombineMethod::Clipped}, 101},
        {"no spread", std::vector<std::uint16_t>(7, 7), {CombineMethod::Clipped}, 7},
        {"one outlier", tens({200}), {CombineMethod::Clipped}, 10},
        {"two outliers", tens({250, 240}), {CombineMethod::Clipped}, 10},
        {"a wider kappa keeps the outlier", tens({200}), {CombineMethod::Clipped, 500, 5}, 19},
        {"an outlier found on the second pass", tens({100, 1000}), {CombineMethod::Clipped}, 10},
        {"one pass only", tens({100, 1000}), {CombineMethod::Clipped, 300, 1}, 14},
        {"16-bit extremes", {0, 0, 65535, 65535, 65535}, {CombineMethod::Clipped}, 39321},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Plainly(c.values, c.options), c.expected);
        // The 128-bit reference takes unsigned values.
        std::vector<unsigned> wide(c.values.begin(), c.values.end());
        EXPECT_EQ(ReferenceClipped(wide, c.options.kappaHundredths, c.options.iterations), c.expected);

        // The loops must match in 16 bits as well as the plain definition.
        EXPECT_EQ(ThroughTheLoops<std::uint16_t>(c.values, c.options), c.expected);
    }
}

// The clipped mean's plain definition against the rule written out in signed
// 128-bit arithmetic, on stacks of every size up to a few dozen, 8-bit and
// 16-bit, few levels (ties and outliers) or any value.
TEST(ClippedMean, ThePlainDefinitionFollowsTheRuleOnRandomStacks) {
    std::mt19937 random(31);
    // Levels past 255 are clamped to the range in use, so 8-bit stacks still mix extremes.
    const std::uint16_t levels[] = {0, 1, 17, 128, 254, 255, 4000, 65535};
    for (int count = 1; count <= 40; ++count) {
        for (const unsigned most : {255u, 65535u}) {
            for (const bool fewLevels : {true, false}) {
                std::vector<std::uint16_t> values;
                for (int n = 0; n < count; ++n) {
                    const std::uint16_t level = levels[random() % std::size(levels)];
                    values.push_back(fewLevels ? static_cast<std::uint16_t>(std::min<unsigned>(level, most))
                                               : static_cast<std::uint16_t>(random() % (most + 1)));
                }
                const std::vector<unsigned> wide(values.begin(), values.end());
                // Kappa 100.00 keeps every value here, since no value lies more than √(n − 1)
                // standard deviations from its mean and n is at most 40; the result is then the
                // plain floored mean.
                for (const CombineOptions options :
                     {CombineOptions{CombineMethod::Clipped}, CombineOptions{CombineMethod::Clipped, 100, 100},
                      CombineOptions{CombineMethod::Clipped, 150, 2},
                      CombineOptions{CombineMethod::Clipped, 10000, 1}}) {
                    // ASSERT ends the test at the first mismatch, naming the count, range and
                    // kappa.
                    ASSERT_EQ(Plainly(values, options),
                              ReferenceClipped(wide, options.kappaHundredths, options.iterations))
                        << count << " values up to " << most << ", kappa " << options.kappaHundredths;
                }
            }
        }
    }
}

// Hand-worked lists of one channel's values, through each method's plain
// definition and the stack's loops, in 16 bits and (where they fit) in 8.
TEST(MethodDefinitions, GiveTheHandWorkedValues) {
    const std::vector<std::uint16_t> tenAndNineTens = {10, 10, 10, 10, 10, 10, 10, 10, 10, 200};
    struct Case {
        const char* what;
        CombineOptions options;
        std::vector<std::uint16_t> values;
        std::uint16_t expected;
    };
    // In the 16-bit median case the middle two, 40000 and 65534, sum to 105534, past 65535, yet
    // the expected 52767 is their exact floored mean; the 16-bit mean is 131070/3 = 43690.
    const Case cases[] = {
        {"mean, rounded down", {CombineMethod::Mean}, {4, 1, 2}, 2},
        {"mean of 16-bit values", {CombineMethod::Mean}, {65535, 0, 65535}, 43690},
        {"median of an odd count", {CombineMethod::Median}, {9, 1, 5}, 5},
        {"median of an even count: floor((2 + 4) / 2)", {CombineMethod::Median}, {9, 4, 1, 2}, 3},
        {"median of two: floor((1 + 2) / 2)", {CombineMethod::Median}, {2, 1}, 1},
        {"median of the 8-bit extremes", {CombineMethod::Median}, {255, 0}, 127},
        {"median of two 16-bit values past 32767", {CombineMethod::Median}, {65535, 40000, 65534, 1}, 52767},
        {"min", {CombineMethod::Min}, {7, 3, 9, 3}, 3},
        {"min of the 16-bit extremes", {CombineMethod::Min}, {65535, 0}, 0},
        {"max", {CombineMethod::Max}, {7, 3, 9, 9}, 9},
        {"max of the 16-bit extremes", {CombineMethod::Max}, {0, 65535}, 65535},
        // 10000 · (10·200 − 290)² = 29241000000 = 300² · (10·40900 − 290²):
        // on the limit, the 200 stays; kappa 2.99 rejects it.
        {"clipped, a value right on the limit", {CombineMethod::Clipped}, tenAndNineTens, 29},
        {"clipped, a value just past the limit", {CombineMethod::Clipped, 299, 5}, tenAndNineTens, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Plainly(c.values, c.options), c.expected);
        EXPECT_EQ(ThroughTheLoops<std::uint16_t>(c.values, c.options), c.expected);
        // 8-bit lanes are tried only when no value would be cut short by the conversion.
        if (std::all_of(c.values.begin(), c.values.end(), [](std::uint16_t v) { return v <= 255; })) {
            EXPECT_EQ(ThroughTheLoops<std::uint8_t>(c.values, c.options), c.expected);
        }
    }
    // Of one value, or of equal values, every method gives that value.
    for (const MethodInfo& method : Methods()) {
        SCOPED_TRACE(method.name);
        for (const std::vector<std::uint16_t>& values :
             {std::vector<std::uint16_t>{42}, std::vector<std::uint16_t>(5, 65535)}) {
            EXPECT_EQ(Plainly(values, {method.method}), values[0]);
            EXPECT_EQ(ThroughTheLoops<std::uint16_t>(values, {method.method}), values[0]);
        }
    }
}

// Every count up to past a few powers of two, and one past what the clipped
// mean reckons in 64 bits, values in every order: the networks leave the
// median and the sorted values where they belong.
TEST(SortingNetworks, LeaveEveryStackInOrder) {
    std::mt19937 random(7);
    // Counts 1 through 70, then 1700.
    std::vector<int> counts(70);
    std::iota(counts.begin(), counts.end(), 1);
    counts.push_back(1700);
    for (const int count : counts) {
        std::vector<std::vector<std::uint8_t>> stack(static_cast<std::size_t>(count), std::vector<std::uint8_t>(600));
        for (auto& row : stack)
            for (std::uint8_t& v : row)
                v = static_cast<std::uint8_t>(random() % 7 * 40);
        for (const MethodInfo& method : Methods()) {
            // The loops work on a copy; the expected values come from the untouched stack, so any
            // reordering of the rows by the loops leaves the reference as it was.
            auto copy = stack;
            std::vector<std::uint8_t*> rows;
            for (auto& row : copy)
                rows.push_back(row.data());
            std::vector<std::uint8_t> result(600);
            const CombineOptions options{method.method};
            // All 600 lanes are combined in one call.
            CombineLanes(StackPlan(options, count), rows.data(), result.size(), result.data());
            for (std::size_t lane = 0; lane < result.size(); ++lane) {
                std::vector<std::uint16_t> values;
                for (const auto& row : stack)
                    values.push_back(row[lane]);
                ASSERT_EQ(result[lane], Plainly(values, options))
                    << count << " values, lane " << lane << ", " << method.name;
            }
        }
    }
}

// A max run logs "Method: max" right after the opening line; a run with default options, the mean,
// goes straight to the first "Reading" line.
TEST_F(CombineMethodsTest, TheLogNamesAnyMethodButTheMean) {
    NameListHost host;
    host.names = {WriteBmp(dir, "a.bmp", LevelsBitmap(5, 4, PixelFormat::Rgb24)),
                  WriteBmp(dir, "b.bmp", LevelsBitmap(5, 4, PixelFormat::Rgb24))};
    Bitmap result;
    DistillToEnd(host, result, {CombineMethod::Max});
    EXPECT_EQ(host.log, QStringList({"*** BEGIN DISTILLING PROCESS ***", "Method: max", "Reading " + host.names[0],
                                     "Reading " + host.names[1], "Distilling...", "*** PROCESS FINISHED! ***"}));
    NameListHost mean;
    mean.names = host.names;
    DistillToEnd(mean, result);
    EXPECT_EQ(mean.log.mid(0, 2), QStringList({"*** BEGIN DISTILLING PROCESS ***", "Reading " + host.names[0]}));
}

// A file cut short after its check, found when its band is read, ends the run
// at its place, as for the mean: the result is that of the images before it.
TEST_F(CombineMethodsTest, AFileThatFailsAfterItsCheckEndsTheRunAtItsPlace) {
    // The test needs a file checked first and read in bands later, which the plain path does not
    // do.
    if (PlainPathForced())
        GTEST_SKIP() << "the plain path reads each file whole at its turn";
    for (const CombineMethod method : {CombineMethod::Max, CombineMethod::Median}) {
        NameListHost host;
        for (int n = 0; n < 40; ++n)
            host.names << WriteBmp(dir, QStringLiteral("cut%1.bmp").arg(n), LevelsBitmap(8, 6, PixelFormat::Rgb24));
        const QString spoiled = host.names[3];
        // The hook fires as the fourth file's reading is logged and cuts that file to 100 bytes,
        // so it fails only when its band is read.
        host.onLogLine = [&](const QString& line) {
            if (line == "Reading " + spoiled) {
                ASSERT_TRUE(QFile::resize(spoiled, 100));
            }
        };
        Bitmap result;
        DistillToEnd(host, result, {method});
        EXPECT_TRUE(host.log.contains("-->ERROR processing file " + spoiled)) << host.log.join('\n').toStdString();

        NameListHost before;
        // The expected image comes from a run over the three files before the spoiled one.
        before.names = host.names.mid(0, 3);
        Bitmap expected;
        DistillToEnd(before, expected, {method});
        EXPECT_EQ(result, expected) << MethodName(method);
    }
}

// Stopped after the second image, a run gives what a list of those two gives.
TEST_F(CombineMethodsTest, AStoppedRunCombinesTheImagesReadSoFar) {
    for (const CombineOptions& options : {CombineOptions{}, CombineOptions{CombineMethod::Median}}) {
        NameListHost host;
        for (int n = 0; n < 5; ++n)
            host.names << WriteBmp(dir, QStringLiteral("stop%1.bmp").arg(n), LevelsBitmap(6, 5, PixelFormat::Rgb24));
        // The run hands its stop request out through the last argument of DistillToEnd; the hook
        // sets it once the second file's reading is logged.
        StopRequest stop;
        host.onLogLine = [&](const QString& line) {
            if (line == "Reading " + host.names[1])
                stop->store(true);
        };
        Bitmap result;
        DistillToEnd(host, result, options, [&](const StopRequest& request) { stop = request; });
        QStringList expected{"*** BEGIN DISTILLING PROCESS ***"};
        if (options.method != CombineMethod::Mean)
            expected << "Method: median";
        // After a stop the run still logs "Distilling..." and the finish line, with a note of how
        // many images it read.
        expected << "Reading " + host.names[0] << "Reading " + host.names[1] << "-->Stopped after 2 images"
                 << "Distilling..."
                 << "*** PROCESS FINISHED! ***";
        EXPECT_EQ(host.log, expected);

        NameListHost two;
        two.names = host.names.mid(0, 2);
        Bitmap twoResult;
        DistillToEnd(two, twoResult, options);
        // The stopped run must equal a run over just the first two files.
        EXPECT_EQ(result, twoResult);
    }
}
