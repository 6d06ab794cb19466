#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DecodeRules.h"
#include "DistillRun.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "Picture.h"
#include "PlainPath.h"
#include "SumLoops.h"
#include "TestSupport.h"

using namespace ombrix;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An 8-bit grey picture as the readers give one: a grey ramp table.
Bitmap GreyBitmap(std::mt19937& random, int width, int height) {
    Bitmap bitmap;
    bitmap.Reset(PixelFormat::Indexed8, decode_rules::GreyTable(8));
    bitmap.Allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(random() % 7 == 0 ? 255 * (random() % 2) : random());
    return bitmap;
}

// The kinds of first image a depth treats apart: 8-bit colour, grey and
// palette, 16-bit colour and grey.
struct FirstKind {
    const char* what;
    PixelFormat format;
    PictureFormat file;
};

constexpr FirstKind kFirstKinds[] = {
    {"8-bit colour", PixelFormat::Rgb24, PictureFormat::Bmp},
    {"8-bit grey", PixelFormat::Indexed8, PictureFormat::Png},
    {"palette", PixelFormat::Indexed4, PictureFormat::Bmp},
    {"16-bit colour", PixelFormat::Rgb48, PictureFormat::Png},
    {"16-bit grey", PixelFormat::Grey16, PictureFormat::Tiff},
};

std::vector<CombineOptions> EveryMethodAt(ResultDepth depth) {
    std::vector<CombineOptions> methods;
    for (const MethodInfo& method : Methods())
        methods.push_back({.method = method.method, .depth = depth});
    methods.push_back({.method = CombineMethod::Clipped, .kappaHundredths = 150, .iterations = 2, .depth = depth});
    return methods;
}

Bytes Encoded(const Bitmap& bitmap, PictureFormat format) {
    Bytes bytes;
    EncodePicture(bitmap, format, {},
                  [&](const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); });
    return bytes;
}

class ResultDepthTest : public ::testing::Test {
protected:
    ~ResultDepthTest() override { ForcePlainPathForTesting(-1); }

    // The run's result on the fast path or on the plain one.
    Bitmap Run(const QStringList& names, const CombineOptions& options, bool plain) {
        ForcePlainPathForTesting(plain ? 1 : 0);
        NameListHost host(names);
        Bitmap result;
        DistillToEnd(host, result, options);
        EXPECT_FALSE(host.AnyFailure()) << host.log.join('\n').toStdString();
        return result;
    }

    QString Write(const QString& name, const Bitmap& bitmap, PictureFormat format) {
        const QString path = dir.filePath(name);
        SavePicture(bitmap, LocalPath(path), format);
        return path;
    }

    QTemporaryDir dir;
    std::mt19937 random{2512};
};

}  // namespace

// Every depth, method and kind of first image, with later images of other
// sizes and kinds (8-bit colour and grey, 16-bit colour): the fast path's
// result, saved in every format that holds it, is the plain path's byte for
// byte; and the result has the format the depth's rules give.
TEST_F(ResultDepthTest, EveryDepthMethodAndFormatMatchesThePlainRun) {
    for (const FirstKind& first : kFirstKinds) {
        QStringList names;
        const bool wideFirst = IsWide(first.format);
        const Bitmap firstImage = first.format == PixelFormat::Indexed8 ? GreyBitmap(random, 19, 9)
                                  : wideFirst ? test::RandomBitsBitmap(random, 19, 9, first.format)
                                              : test::RandomBitmap(random, 19, 9, first.format, 11);
        names << Write(QStringLiteral("%1-0").arg(first.what), firstImage, first.file);
        for (int n = 1; n < 7; ++n) {
            const int width = n % 2 ? 19 : 13 + n;
            const QString name = QStringLiteral("%1-%2").arg(first.what).arg(n);
            if (n % 3 == 0)
                names << Write(name, test::RandomBitsBitmap(random, width, 9, PixelFormat::Rgb48), PictureFormat::Png);
            else if (n % 3 == 1)
                names << Write(name, GreyBitmap(random, width, 11), PictureFormat::Png);
            else
                names << Write(name, test::RandomBitmap(random, width, 7, PixelFormat::Rgb24), PictureFormat::Bmp);
        }
        for (const ResultDepth depth : {ResultDepth::First, ResultDepth::Sixteen, ResultDepth::Float}) {
            const bool grey = first.format == PixelFormat::Indexed8 || first.format == PixelFormat::Grey16;
            for (const CombineOptions& options : EveryMethodAt(depth)) {
                for (const int count : {6, 7}) {
                    SCOPED_TRACE(std::string(first.what) + ", depth " + std::string(InfoOf(depth).name) + ", " +
                                 MethodWithSettings(options) + ", " + std::to_string(count) + " images");
                    const QStringList run = names.mid(0, count);
                    const Bitmap fast = Run(run, options, false);
                    const Bitmap plain = Run(run, options, true);
                    ASSERT_EQ(fast, plain);
                    PixelFormat expected = fast.Format();
                    if (depth == ResultDepth::Sixteen)
                        expected = grey ? PixelFormat::Grey16 : PixelFormat::Rgb48;
                    else if (depth == ResultDepth::Float)
                        expected = grey ? PixelFormat::GreyFloat : PixelFormat::RgbFloat;
                    else if (wideFirst)
                        expected = first.format;
                    EXPECT_EQ(fast.Format(), expected);
                    for (const PictureFormatEntry& format : PictureFormats()) {
                        if (format.encode == nullptr || !CanHold(format.format, fast.Format()))
                            continue;
                        SCOPED_TRACE(std::string(format.name));
                        EXPECT_EQ(Encoded(fast, format.format), Encoded(plain, format.format));
                    }
                }
            }
        }
    }
}

// The mean at 16 bits and floating point sums 8-bit files' values as bytes
// and counts them 257 times: a run of more of them than 16-bit sums hold (the
// sums folded, times 257, into 32-bit ones), of 24- and 32-bit files, scaled
// or not, between 16-bit pictures, gives the plain run's result.
TEST_F(ResultDepthTest, MeansOfManyEightBitFilesMatchThePlainRun) {
    QStringList names;
    for (int n = 0; n < 300; ++n) {
        const QString name = QStringLiteral("many-%1").arg(n);
        if (n % 50 == 7)
            names << Write(name, test::RandomBitsBitmap(random, 11, 5, PixelFormat::Rgb48), PictureFormat::Png);
        else
            names << Write(name,
                           test::RandomBitmap(random, n % 3 ? 11 : 6, n % 4 ? 5 : 9,
                                              n % 2 ? PixelFormat::Rgb24 : PixelFormat::Rgb32),
                           PictureFormat::Bmp);
    }
    for (const ResultDepth depth : {ResultDepth::Sixteen, ResultDepth::Float})
        for (const int count : {40, 300}) {
            SCOPED_TRACE(std::string(InfoOf(depth).name) + ", " + std::to_string(count) + " images");
            const CombineOptions options{.depth = depth};
            const QStringList run = names.mid(0, count);
            EXPECT_EQ(Run(run, options, false), Run(run, options, true));
        }
}

// The loops that divide the sums into means at 16 bits and in floating
// point keep to their definitions, floor((wide + 257 · narrow) / n) and
// FloatOfQuotient of it (either sums may be missing), over rows long enough for their vector steps and
// their tails, of sums up to the largest n 16-bit values make (up to the
// largest 32 bits hold), for counts small and large.
TEST(WideMeanLoops, KeepToTheirDefinitions) {
    std::mt19937 random(32);
    for (const unsigned n : {1u, 2u, 3u, 7u, 255u, 257u, 4099u, 65535u}) {
        for (const std::size_t count : {std::size_t{1}, std::size_t{13}, std::size_t{1001}}) {
            SCOPED_TRACE(std::to_string(count) + " sums over " + std::to_string(n));
            std::vector<std::uint32_t> wide(count);
            std::vector<std::uint16_t> narrow(count);
            const std::uint64_t most = std::min<std::uint64_t>(std::uint64_t{n} * 65535u, 0xFFFFFFFFu);
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint64_t total = i % 5 == 0 ? most : random() % (most + 1);
                narrow[i] = static_cast<std::uint16_t>(random() % (std::min<std::uint64_t>(total / 257, 65535) + 1));
                wide[i] = static_cast<std::uint32_t>(total - 257u * narrow[i]);
            }
            std::vector<std::uint8_t> means(2 * count);
            std::vector<std::uint8_t> floats(4 * count);
            // Wide sums alone, narrow ones alone, or both.
            for (const int kept : {1, 2, 3}) {
                const std::uint32_t* wideSums = kept & 1 ? wide.data() : nullptr;
                const std::uint16_t* narrowSums = kept & 2 ? narrow.data() : nullptr;
                WideMeans(means.data(), wideSums, narrowSums, count, n);
                WideFloatMeans(floats.data(), wideSums, narrowSums, count, n);
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint64_t sum =
                        (wideSums ? std::uint64_t{wide[i]} : 0u) + (narrowSums ? 257u * narrow[i] : 0u);
                    ASSERT_EQ(means[2 * i] | means[2 * i + 1] << 8, static_cast<std::uint16_t>(sum / n)) << i;
                    float mean;
                    std::memcpy(&mean, floats.data() + 4 * i, sizeof mean);
                    ASSERT_EQ(mean, FloatOfQuotient(sum, n)) << i;
                }
            }
        }
    }
}

// The rules on values worked by hand, which both paths share: 8-bit values
// enter as v * 257, a colour joining a grey first image as its grey, and a
// float is the one nearest to S / (n * 65535).
TEST_F(ResultDepthTest, GivesTheHandWorkedValues) {
    const QString dark = Write("dark", test::SolidBitmap(1, 1, MakeColor(10, 20, 30)), PictureFormat::Bmp);
    const QString light = Write("light", test::SolidBitmap(1, 1, MakeColor(11, 20, 200)), PictureFormat::Bmp);
    Bitmap greyPixel;
    greyPixel.Reset(PixelFormat::Indexed8, decode_rules::GreyTable(8));
    greyPixel.Allocate(1, 1);
    greyPixel.ScanLine(0)[0] = 7;
    const QString grey = Write("grey", greyPixel, PictureFormat::Png);
    const auto word = [](const Bitmap& bitmap, int at) {
        return bitmap.ScanLine(0)[2 * at] | bitmap.ScanLine(0)[2 * at + 1] << 8;
    };
    const auto floatAt = [](const Bitmap& bitmap, int at) {
        float v;
        std::memcpy(&v, bitmap.ScanLine(0) + 4 * at, 4);
        return v;
    };
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "fast");
        const Bitmap mean16 = Run({dark, light}, {.depth = ResultDepth::Sixteen}, plain);
        ASSERT_EQ(mean16.Format(), PixelFormat::Rgb48);
        // Blue, green, red: floor((30 + 200) * 257 / 2), 20 * 257, floor((10 + 11) * 257 / 2).
        EXPECT_EQ(word(mean16, 0), 29555);
        EXPECT_EQ(word(mean16, 1), 5140);
        EXPECT_EQ(word(mean16, 2), 2698);
        const Bitmap meanFloat = Run({dark, light}, {.depth = ResultDepth::Float}, plain);
        ASSERT_EQ(meanFloat.Format(), PixelFormat::RgbFloat);
        EXPECT_EQ(floatAt(meanFloat, 0), static_cast<float>(230.0 * 257 / (2 * 65535.0)));
        EXPECT_EQ(floatAt(meanFloat, 2), static_cast<float>(21.0 * 257 / (2 * 65535.0)));
        const Bitmap median = Run({dark, light}, {.method = CombineMethod::Median, .depth = ResultDepth::Float}, plain);
        EXPECT_EQ(floatAt(median, 2), static_cast<float>(2698 / 65535.0));
        // Onto a grey first image: grey 7, then the colours' greys 20 and 77.
        const Bitmap greyMean = Run({grey, dark, light}, {.depth = ResultDepth::Sixteen}, plain);
        ASSERT_EQ(greyMean.Format(), PixelFormat::Grey16);
        EXPECT_EQ(word(greyMean, 0), (7 + 20 + 77) * 257 / 3);
        const Bitmap greyMax =
            Run({grey, dark, light}, {.method = CombineMethod::Max, .depth = ResultDepth::Float}, plain);
        ASSERT_EQ(greyMax.Format(), PixelFormat::GreyFloat);
        EXPECT_EQ(floatAt(greyMax, 0), static_cast<float>(77 * 257 / 65535.0));
    }
}

// 64 frames of a dim gradient with noise of sigma 3, each an 8-bit grey
// picture: against the noise-free gradient, the mean at 16 bits and at
// floating point errs by what the noise leaves (3 / 8 = 0.375 levels), with
// no bias to speak of; the 8-bit mean loses that to its floor.
TEST_F(ResultDepthTest, DeepResultsKeepThePrecisionOfTheMean) {
    constexpr int kWidth = 256;
    constexpr int kHeight = 32;
    constexpr int kFrames = 64;
    const auto truth = [](int x, int y) { return 20.0 + 16.0 * x / kWidth + 0.25 * y / kHeight; };
    std::mt19937 noiseSource(64);
    std::normal_distribution<double> noise(0.0, 3.0);
    QStringList frames;
    for (int f = 0; f < kFrames; ++f) {
        Bitmap frame;
        frame.Reset(PixelFormat::Indexed8, decode_rules::GreyTable(8));
        frame.Allocate(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                frame.ScanLine(y)[x] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(truth(x, y) + noise(noiseSource)), 0L, 255L));
        frames << Write(QStringLiteral("frame-%1.png").arg(f), frame, PictureFormat::Png);
    }
    struct Error {
        double rms;
        double bias;
    };
    const auto errorOf = [&](const Bitmap& result) {
        double squares = 0;
        double sum = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = result.ScanLine(y);
                double level = 0;
                if (result.Format() == PixelFormat::Grey16) {
                    level = (p[2 * x] | p[2 * x + 1] << 8) / 257.0;
                } else if (result.Format() == PixelFormat::GreyFloat) {
                    float v;
                    std::memcpy(&v, p + 4 * x, 4);
                    level = v * 255.0;
                } else {
                    level = p[x];
                }
                const double error = level - truth(x, y);
                squares += error * error;
                sum += error;
            }
        const double pixels = kWidth * kHeight;
        return Error{std::sqrt(squares / pixels), sum / pixels};
    };
    for (const CombineMethod method : {CombineMethod::Mean, CombineMethod::Clipped}) {
        const Error eight = errorOf(Run(frames, {.method = method}, false));
        const Error sixteen = errorOf(Run(frames, {.method = method, .depth = ResultDepth::Sixteen}, false));
        const Error floating = errorOf(Run(frames, {.method = method, .depth = ResultDepth::Float}, false));
        std::printf(
            "%s of %d frames, RMS error and bias in 8-bit levels: 8 bits %.3f %+.3f, 16 bits %.3f %+.4f, "
            "float %.3f %+.4f\n",
            std::string(MethodName(method)).c_str(), kFrames, eight.rms, eight.bias, sixteen.rms, sixteen.bias,
            floating.rms, floating.bias);
        if (method != CombineMethod::Mean)
            continue;
        EXPECT_GT(eight.rms, 0.6);
        EXPECT_LE(sixteen.rms, 0.40);
        EXPECT_LE(std::abs(sixteen.bias), 0.01);
        EXPECT_LE(floating.rms, sixteen.rms);
        EXPECT_LE(std::abs(floating.bias), std::abs(sixteen.bias));
    }
}
