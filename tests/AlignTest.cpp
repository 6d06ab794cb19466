#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AlignScenes.h"
#include "DecodeRules.h"
#include "DistillRun.h"
#include "FileNames.h"
#include "FrameAligner.h"
#include "ImageFile.h"
#include "Picture.h"
#include "PlainPath.h"
#include "Resample.h"
#include "TestSupport.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

constexpr double kSigma = 8;

FrameTransform WithPerspective(FrameTransform transform, double px, double py) {
    transform.m[6] = px;
    transform.m[7] = py;
    return transform;
}

// Registration finds each model's transform on noisy frames of a textured
// scene to a fraction of a pixel.
TEST(FrameAligner, FindsEachModelsTransform) {
    constexpr int kWidth = 480;
    constexpr int kHeight = 360;
    const TexturedScene scene(7, kWidth, kHeight);
    std::mt19937 random(11);
    const Bitmap reference = SceneFrame(scene, kWidth, kHeight, {}, kSigma, random);
    struct Case {
        AlignModel model;
        FrameTransform moved;
    };
    const Case cases[] = {
        {AlignModel::Shift, Moved(kWidth, kHeight, 7.3, -4.6, 0)},
        {AlignModel::Rigid, Moved(kWidth, kHeight, -12.4, 5.7, 0.8)},
        {AlignModel::Rigid, Moved(kWidth, kHeight, 18.2, -19.5, -1)},
        {AlignModel::Similar, Moved(kWidth, kHeight, 3.2, 9.1, -0.6, 1.03)},
        {AlignModel::Homography, WithPerspective(Moved(kWidth, kHeight, -5.5, 2.25, 0.4), 2e-5, -3e-5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(AlignModelName(c.model)));
        const FrameAligner aligner(reference, {.on = true, .model = c.model});
        EXPECT_EQ(aligner.By(), AlignBy::Features);
        const Bitmap frame = SceneFrame(scene, kWidth, kHeight, c.moved, kSigma, random);
        const FrameTransform found = aligner.Align(frame);
        EXPECT_LT(CornerDistance(found, c.moved, kWidth, kHeight), 0.1);
    }
}

// The frame's channels scaled by gain and offset by bias, as another
// exposure of the same scene.
Bitmap Exposed(const Bitmap& frame, double gain, double bias) {
    Bitmap exposed = frame;
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x) {
            const TColor color = frame.Pixel(x, y);
            const auto level = [&](unsigned value) {
                return static_cast<std::uint32_t>(std::clamp(std::lround(value * gain + bias), 0L, 255L));
            };
            exposed.SetPixel(x, y, MakeColor(level(RedOf(color)), level(GreenOf(color)), level(BlueOf(color))));
        }
    return exposed;
}

// A picture of more than 640 pixels a side is matched by the features of a
// halved copy, then aligned at the halved copy and at its own size; a frame
// of another exposure aligns as closely.
TEST(FrameAligner, AlignsLargerPicturesCoarseToFine) {
    constexpr int kWidth = 800;
    constexpr int kHeight = 600;
    const TexturedScene scene(5, kWidth, kHeight);
    std::mt19937 random(29);
    const Bitmap reference = SceneFrame(scene, kWidth, kHeight, {}, kSigma, random);
    struct Case {
        AlignModel model;
        FrameTransform moved;
        double gain;
        double bias;
    };
    const Case cases[] = {
        {AlignModel::Shift, Moved(kWidth, kHeight, -17.6, 11.35, 0), 1, 0},
        {AlignModel::Rigid, Moved(kWidth, kHeight, 14.2, -9.7, 0.9), 1, 0},
        {AlignModel::Rigid, Moved(kWidth, kHeight, -6.6, 19.1, -0.7), 0.7, 12},
        {AlignModel::Similar, Moved(kWidth, kHeight, 8.4, 3.3, 0.5, 0.98), 1.15, -10},
        {AlignModel::Homography, WithPerspective(Moved(kWidth, kHeight, 4.5, -12.25, -0.3), -2e-5, 1.5e-5), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(AlignModelName(c.model)) + ", gain " + std::to_string(c.gain));
        const FrameAligner aligner(reference, {.on = true, .model = c.model});
        const Bitmap frame = Exposed(SceneFrame(scene, kWidth, kHeight, c.moved, kSigma, random), c.gain, c.bias);
        EXPECT_LT(CornerDistance(aligner.Align(frame), c.moved, kWidth, kHeight), 0.1);
    }
}

// Star fields are found as such, and registered by their stars however far
// the frames moved and turned.
TEST(FrameAligner, RegistersStarFieldsByTheirStars) {
    constexpr int kWidth = 600;
    constexpr int kHeight = 400;
    const StarScene sky(13, kWidth, kHeight, 160);
    std::mt19937 random(19);
    const Bitmap reference = SceneFrame(sky, kWidth, kHeight, {}, kSigma, random);
    struct Case {
        AlignModel model;
        FrameTransform moved;
    };
    const Case cases[] = {
        {AlignModel::Shift, Moved(kWidth, kHeight, 187.4, -123.6, 0)},
        {AlignModel::Rigid, Moved(kWidth, kHeight, -150.3, 95.8, 4.7)},
        {AlignModel::Rigid, Moved(kWidth, kHeight, 60.5, 140.2, -5)},
        {AlignModel::Similar, Moved(kWidth, kHeight, 30.2, -40.7, 2.5, 0.98)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(AlignModelName(c.model)));
        const FrameAligner aligner(reference, {.on = true, .model = c.model});
        EXPECT_EQ(aligner.By(), AlignBy::Stars);
        const Bitmap frame = SceneFrame(sky, kWidth, kHeight, c.moved, kSigma, random);
        EXPECT_LT(CornerDistance(aligner.Align(frame), c.moved, kWidth, kHeight), 0.1);
    }
    // What the user asks for is what registration goes by.
    EXPECT_EQ(FrameAligner(reference, {.on = true, .by = AlignBy::Features}).By(), AlignBy::Features);
    const TexturedScene photograph(7, kWidth, kHeight);
    const Bitmap photographed = SceneFrame(photograph, kWidth, kHeight, {}, kSigma, random);
    EXPECT_EQ(FrameAligner(photographed, {.on = true}).By(), AlignBy::Features);
    EXPECT_EQ(FrameAligner(photographed, {.on = true, .by = AlignBy::Stars}).By(), AlignBy::Stars);
}

TEST(FrameAligner, RefusesFramesItCannotRegister) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    std::mt19937 random(5);
    const Bitmap reference = SceneFrame(TexturedScene(3, kWidth, kHeight), kWidth, kHeight, {}, kSigma, random);
    const FrameAligner aligner(reference, {.on = true});
    struct Case {
        const char* what;
        Bitmap frame;
    };
    Bitmap featureless = SolidBitmap(kWidth, kHeight, MakeColor(120, 120, 120));
    std::normal_distribution<double> noise(0, kSigma);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto grey = static_cast<std::uint32_t>(std::lround(120 + noise(random)));
            featureless.SetPixel(x, y, MakeColor(grey, grey, grey));
        }
    const Case cases[] = {
        {"featureless", featureless},
        {"another scene", SceneFrame(TexturedScene(99, kWidth, kHeight), kWidth, kHeight, {}, kSigma, random)},
        {"turned upside down", SceneFrame(TexturedScene(3, kWidth, kHeight), kWidth, kHeight,
                                          Moved(kWidth, kHeight, 0, 0, 180), kSigma, random)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const FrameTransform found = aligner.Align(c.frame);
            ADD_FAILURE() << "aligned, shift " << found.ShiftX(kWidth, kHeight) << ", " << found.ShiftY(kWidth, kHeight)
                          << ", rotation " << found.RotationDegrees();
        } catch (const FrameNotAlignedError& error) {
            EXPECT_FALSE(std::string(error.what()).empty());
        }
    }
}

// Pictures too small to have features or stars are refused, by either, as
// not aligned; registering them does not fail.
TEST(FrameAligner, RefusesPicturesTooSmallToRegister) {
    for (const int side : {1, 2, 40}) {
        const Bitmap tiny = SolidBitmap(side, side + 1, MakeColor(10, 200, 30));
        for (const AlignBy by : {AlignBy::Auto, AlignBy::Features, AlignBy::Stars}) {
            SCOPED_TRACE(std::to_string(side) + " by " + std::string(AlignByName(by)));
            const FrameAligner aligner(tiny, {.on = true, .by = by});
            EXPECT_THROW(aligner.Align(tiny), FrameNotAlignedError);
        }
    }
}

// The row loop finds every pixel's coverage and value as SampleAt and
// Bilinear define them, for shifts, turns, scales and perspective, at both
// sample sizes, of three channels and of one, where the image covers all,
// part or none of a row.
template <typename Sample>
void ExpectRowsFollowTheDefinition(std::mt19937& random, Sample most, int channels) {
    constexpr int kWidth = 37;
    constexpr int kHeight = 23;
    std::uniform_int_distribution<int> sample(0, most);
    std::vector<Sample> pixels(static_cast<std::size_t>(channels) * kWidth * kHeight);
    for (Sample& value : pixels)
        value = static_cast<Sample>(sample(random));
    const LaneImage<Sample> image{pixels.data(), kWidth, kHeight, static_cast<std::size_t>(channels) * kWidth,
                                  channels};
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int trial = 0; trial < 200; ++trial) {
        FrameTransform transform =
            Moved(kWidth, kHeight, 12 * unit(random), 12 * unit(random), 40 * unit(random), 1 + 0.3 * unit(random));
        if (trial % 2)
            transform = WithPerspective(transform, 0.004 * unit(random), 0.004 * unit(random));
        if (trial % 7 == 0)
            transform = Moved(kWidth, kHeight, std::round(8 * unit(random)), std::round(8 * unit(random)), 0);
        const FixedTransform fixed = Fixed(transform);
        std::vector<Sample> lanes(static_cast<std::size_t>(channels) * kWidth);
        std::vector<std::uint8_t> covered(kWidth);
        for (int y = 0; y < kHeight; ++y) {
            ResampleRow(image, fixed, y, kWidth, lanes.data(), covered.data());
            for (int x = 0; x < kWidth; ++x) {
                const std::optional<SamplePoint> point = SampleAt(fixed, x, y, kWidth, kHeight);
                ASSERT_EQ(covered[x] != 0, point.has_value()) << "trial " << trial << " at " << x << ", " << y;
                if (!point)
                    continue;
                const auto at = [&](int px, int py, int c) {
                    return pixels[static_cast<std::size_t>(
                        channels * (std::min(py, kHeight - 1) * kWidth + std::min(px, kWidth - 1)) + c)];
                };
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ(lanes[static_cast<std::size_t>(channels * x + c)],
                              Bilinear(at(point->x0, point->y0, c), at(point->x0 + 1, point->y0, c),
                                       at(point->x0, point->y0 + 1, c), at(point->x0 + 1, point->y0 + 1, c), point->fx,
                                       point->fy))
                        << "trial " << trial << " at " << x << ", " << y;
            }
        }
    }
}

TEST(Resampling, RowsFollowTheDefinition) {
    std::mt19937 random(17);
    for (const int channels : {3, 1}) {
        ExpectRowsFollowTheDefinition<std::uint8_t>(random, 255, channels);
        ExpectRowsFollowTheDefinition<std::uint16_t>(random, 65535, channels);
    }
}

TEST(Resampling, DefinitionsEdgeCases) {
    // Whole shifts sample pixels as they are; the last row and column are
    // covered, nothing beyond them.
    const FixedTransform shifted = Fixed(Moved(10, 10, 2, -3, 0));
    const std::optional<SamplePoint> inside = SampleAt(shifted, 7, 3, 10, 10);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->x0, 9);
    EXPECT_EQ(inside->y0, 0);
    EXPECT_EQ(inside->fx, 0);
    EXPECT_EQ(inside->fy, 0);
    EXPECT_FALSE(SampleAt(shifted, 8, 3, 10, 10));
    EXPECT_FALSE(SampleAt(shifted, 0, 2, 10, 10));
    // Half-way between samples, rounded half up, and the extremes kept.
    EXPECT_EQ(Bilinear(0, 1, 0, 1, 128, 0), 1u);
    EXPECT_EQ(Bilinear(10, 20, 30, 40, 128, 128), 25u);
    EXPECT_EQ(Bilinear(65535, 65535, 65535, 65535, 255, 255), 65535u);
    // A transform beyond what positions can be worked out in is refused.
    FrameTransform far;
    far.m[2] = 1e9;
    EXPECT_THROW(Fixed(far), std::invalid_argument);
}

// Frames of a scene, moved, written as files; the second-to-last is of
// another scene and cannot be aligned.
struct AlignedRun {
    QTemporaryDir dir;
    QStringList names;
    Bitmap clean;  // the first frame without noise
};

// The kinds of frames a run aligns: their pixel format, as written.
enum class FrameKind { Colour8, Colour16, Grey8, Grey16 };

// A frame of the scene as a picture of that kind: 16-bit values v · 257 with
// low bits of their own, grey ones the scene's green.
Bitmap AsKind(const Bitmap& frame, FrameKind kind) {
    if (kind == FrameKind::Colour8)
        return frame;
    Bitmap picture;
    if (kind == FrameKind::Grey8)
        picture.Reset(PixelFormat::Indexed8, decode_rules::GreyTable(8));
    else
        picture.Reset(kind == FrameKind::Grey16 ? PixelFormat::Grey16 : PixelFormat::Rgb48);
    picture.Allocate(frame.Width(), frame.Height());
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x) {
            const TColor color = frame.Pixel(x, y);
            if (kind == FrameKind::Grey8) {
                picture.ScanLine(y)[x] = GreenOf(color);
                continue;
            }
            const unsigned channels[] = {BlueOf(color), GreenOf(color), RedOf(color)};
            const int count = kind == FrameKind::Grey16 ? 1 : 3;
            std::uint8_t* pixel = picture.ScanLine(y) + 2 * count * x;
            for (int c = 0; c < count; ++c) {
                const unsigned word =
                    channels[count == 1 ? 1 : c] * 257 + static_cast<unsigned>((x * 7 + y * 13 + c) % 200);
                pixel[2 * c] = static_cast<std::uint8_t>(word);
                pixel[2 * c + 1] = static_cast<std::uint8_t>(word >> 8);
            }
        }
    return picture;
}

void MakeRun(AlignedRun& run, int width, int height, FrameKind kind) {
    ASSERT_TRUE(run.dir.isValid());
    const TexturedScene scene(21, width, height);
    std::mt19937 random(23);
    const FrameTransform moves[] = {{},
                                    Moved(width, height, 4.3, -2.8, 0.7),
                                    Moved(width, height, -6.1, 3.4, -0.5),
                                    Moved(width, height, 1.7, 5.2, 0.2),
                                    {},
                                    Moved(width, height, -3.2, -4.4, -0.9)};
    for (std::size_t i = 0; i < std::size(moves); ++i) {
        const bool otherScene = i == std::size(moves) - 2;
        const Bitmap frame =
            SceneFrame(otherScene ? TexturedScene(77, width, height) : scene, width, height, moves[i], kSigma, random);
        const bool bmp = kind == FrameKind::Colour8;
        const QString path = run.dir.filePath(QStringLiteral("frame-%1.%2").arg(i).arg(bmp ? "bmp" : "png"));
        SavePicture(AsKind(frame, kind), LocalPath(path), bmp ? PictureFormat::Bmp : PictureFormat::Png);
        run.names << path;
    }
    std::mt19937 unused(0);
    run.clean = SceneFrame(scene, width, height, {}, 0, unused);
}

Bitmap Distilled(const AlignedRun& run, const CombineOptions& options, bool plain, NameListHost& host) {
    ForcePlainPathForTesting(plain ? 1 : 0);
    host.names = run.names;
    Bitmap result;
    DistillToEnd(host, result, options);
    ForcePlainPathForTesting(-1);
    return result;
}

// Every method over aligned frames, 8 and 16 bits a channel: the fast path
// gives what the plain definition gives, the frame that cannot be aligned is
// left out, logged with its reason and counted as a failure, and each aligned
// frame's transform is logged.
TEST(AlignedRun, EveryMethodFollowsThePlainDefinition) {
    for (const bool wide : {false, true}) {
        AlignedRun run;
        MakeRun(run, 160, 120, wide ? FrameKind::Colour16 : FrameKind::Colour8);
        for (const MethodInfo& method : Methods()) {
            SCOPED_TRACE(std::string(method.name) + (wide ? " at 16 bits" : " at 8 bits"));
            CombineOptions options{method.method};
            options.align.on = true;
            NameListHost fast;
            NameListHost plain;
            const Bitmap result = Distilled(run, options, false, fast);
            EXPECT_EQ(result, Distilled(run, options, true, plain));
            EXPECT_EQ(fast.log, plain.log);
            EXPECT_EQ(result.Format(), wide ? PixelFormat::Rgb48 : PixelFormat::Rgb24);

            const QString leftOut = QStringLiteral("-->ERROR aligning file %1, left out: ").arg(run.names[4]);
            EXPECT_EQ(fast.log.filter(QStringLiteral("-->ERROR")).size(), 1) << fast.log.join('\n').toStdString();
            EXPECT_TRUE(fast.log.filter(QStringLiteral("-->ERROR")).value(0).startsWith(leftOut));
            EXPECT_EQ(fast.log.filter(QStringLiteral("Aligned ")).size(), 4);
            EXPECT_TRUE(fast.AnyFailure());
            ASSERT_TRUE(fast.Finished());
            EXPECT_EQ(fast.Finished()->images, 5);
            int notAligned = 0;
            for (const RunEvent& event : fast.events)
                if (const auto* refused = std::get_if<ImageNotAligned>(&event)) {
                    ++notAligned;
                    EXPECT_EQ(refused->place, 4);
                    EXPECT_EQ(refused->name, run.names[4]);
                }
            EXPECT_EQ(notAligned, 1);
        }
    }
}

// An aligned run takes the result depth and keeps grey pictures grey: at 16
// bits and in floating point, of colour and of grey frames, and grey frames
// of 8 and 16 bits at the first image's depth, every method's fast path
// gives what the plain definition gives (8-bit frames entering as v · 257),
// in the format a run that does not align gives.
TEST(AlignedRun, TakesTheResultDepthAndKeepsGrey) {
    struct Case {
        const char* what;
        FrameKind kind;
        ResultDepth depth;
        PixelFormat format;
    };
    const Case cases[] = {
        {"8-bit colour at 16 bits", FrameKind::Colour8, ResultDepth::Sixteen, PixelFormat::Rgb48},
        {"8-bit colour in floating point", FrameKind::Colour8, ResultDepth::Float, PixelFormat::RgbFloat},
        {"16-bit colour in floating point", FrameKind::Colour16, ResultDepth::Float, PixelFormat::RgbFloat},
        {"8-bit grey", FrameKind::Grey8, ResultDepth::First, PixelFormat::Indexed8},
        {"8-bit grey at 16 bits", FrameKind::Grey8, ResultDepth::Sixteen, PixelFormat::Grey16},
        {"8-bit grey in floating point", FrameKind::Grey8, ResultDepth::Float, PixelFormat::GreyFloat},
        {"16-bit grey", FrameKind::Grey16, ResultDepth::First, PixelFormat::Grey16},
        {"16-bit grey in floating point", FrameKind::Grey16, ResultDepth::Float, PixelFormat::GreyFloat},
    };
    for (const Case& item : cases) {
        AlignedRun run;
        MakeRun(run, 160, 120, item.kind);
        run.names.removeAt(4);
        for (const MethodInfo& method : Methods()) {
            SCOPED_TRACE(std::string(item.what) + ", " + std::string(method.name));
            CombineOptions options{method.method};
            options.align.on = true;
            options.depth = item.depth;
            NameListHost fast;
            NameListHost plain;
            const Bitmap result = Distilled(run, options, false, fast);
            EXPECT_FALSE(fast.AnyFailure()) << fast.log.join('\n').toStdString();
            EXPECT_EQ(fast.log.filter(QStringLiteral("Aligned ")).size(), 4);
            EXPECT_EQ(result.Format(), item.format);
            if (item.format == PixelFormat::Indexed8) {
                EXPECT_EQ(result.ColorTable(), decode_rules::GreyTable(8));
            }
            EXPECT_EQ(result, Distilled(run, options, true, plain));
        }
    }
}

// The aligned mean is sharper than any frame: closer to the noise-free scene
// than the first frame is, away from the edges; the mean of the same frames
// unaligned is farther.
TEST(AlignedRun, MeanComesCloserToTheScene) {
    AlignedRun run;
    MakeRun(run, 240, 180, FrameKind::Colour8);
    run.names.removeAt(4);
    const auto meanSquaredError = [&](const Bitmap& image) {
        double sum = 0;
        int count = 0;
        for (int y = 16; y < image.Height() - 16; ++y)
            for (int x = 16; x < image.Width() - 16; ++x) {
                const TColor a = image.Pixel(x, y);
                const TColor b = run.clean.Pixel(x, y);
                const double d = static_cast<double>(GreenOf(a)) - GreenOf(b);
                sum += d * d;
                ++count;
            }
        return sum / count;
    };
    CombineOptions options;
    options.align.on = true;
    NameListHost alignedHost;
    NameListHost unalignedHost;
    const double aligned = meanSquaredError(Distilled(run, options, false, alignedHost));
    const double unaligned = meanSquaredError(Distilled(run, {}, false, unalignedHost));
    const double single = meanSquaredError(LoadPicture(LocalPath(run.names[0])));
    EXPECT_FALSE(alignedHost.AnyFailure());
    EXPECT_LT(aligned, single / 2) << "aligned " << aligned << ", one frame " << single;
    EXPECT_LT(aligned, unaligned / 4) << "aligned " << aligned << ", unaligned " << unaligned;
}

}  // namespace
