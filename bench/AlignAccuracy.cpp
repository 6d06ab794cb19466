// align_accuracy: how closely aligning finds known transforms, how fast, and
// what the aligned mean gains. Frames are made from a scene (a generated
// texture, or a picture file given with --picture) moved by random shifts and
// turns, with Gaussian noise, or from a generated star field of N stars
// (--stars N) moved ten times as far and turned five times as much; each
// model registers them to the first, and the table gives the mean residual
// (over a grid of the picture's points) and the worst corner against the true
// transforms, and the time a frame. Then the frames are combined by the mean,
// aligned and not, and compared with the noise-free scene (PSNR, borders of 32
// pixels left out), with the process's peak memory after each. --run-frames N
// lists N entries in those runs, the frames over and over, to see what a long
// run holds.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AlignScenes.h"
#include "DistillRun.h"
#include "FileNames.h"
#include "FrameAligner.h"
#include "ImageFile.h"
#include "Picture.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// How far frames move: a handheld burst's shake, or a sky's drift and turn
// between exposures.
struct Reach {
    double pixels;
    double degrees;
};
constexpr Reach kPhotographReach{20, 1};
constexpr Reach kStarFieldReach{200, 5};

FrameTransform RandomMove(AlignModel model, int width, int height, Reach reach, std::mt19937& random) {
    std::uniform_real_distribution<double> unit(-1, 1);
    const double dx = reach.pixels * unit(random);
    const double dy = reach.pixels * unit(random);
    switch (model) {
    case AlignModel::Shift:
        return Moved(width, height, dx, dy, 0);
    case AlignModel::Rigid:
        return Moved(width, height, dx, dy, reach.degrees * unit(random));
    case AlignModel::Similar:
        return Moved(width, height, dx, dy, reach.degrees * unit(random), 1 + 0.02 * unit(random));
    case AlignModel::Homography: {
        FrameTransform moved = Moved(width, height, dx, dy, reach.degrees * unit(random));
        moved.m[6] = 2e-5 * unit(random);
        moved.m[7] = 2e-5 * unit(random);
        return moved;
    }
    }
    return {};
}

double Psnr(const Bitmap& image, const Bitmap& clean) {
    constexpr int kBorder = 32;
    double sum = 0;
    long count = 0;
    for (int y = kBorder; y < image.Height() - kBorder; ++y)
        for (int x = kBorder; x < image.Width() - kBorder; ++x) {
            const TColor a = image.Pixel(x, y);
            const TColor b = clean.Pixel(x, y);
            for (const auto channel : {BlueOf, GreenOf, RedOf}) {
                const double d = static_cast<double>(channel(a)) - channel(b);
                sum += d * d;
                ++count;
            }
        }
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

long PeakMemoryMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

struct Settings {
    int width = 1920;
    int height = 1080;
    int frames = 12;
    int runFrames = 0;  // as many as frames
    int stars = 0;      // of a star field; none: a textured scene
    double sigma = 8;
    QString picture;
};

// Every thread's processor time so far: what aligning costs, whatever else
// shares the machine.
double ProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Settings settings;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& option = arguments[i];
        const QString& value = arguments[i + 1];
        if (option == "--size") {
            settings.width = value.section('x', 0, 0).toInt();
            settings.height = value.section('x', 1, 1).toInt();
        } else if (option == "--frames") {
            settings.frames = value.toInt();
        } else if (option == "--run-frames") {
            settings.runFrames = value.toInt();
        } else if (option == "--sigma") {
            settings.sigma = value.toDouble();
        } else if (option == "--stars") {
            settings.stars = value.toInt();
        } else if (option == "--picture") {
            settings.picture = value;
        } else {
            std::fprintf(stderr,
                         "usage: align_accuracy [--size WxH] [--frames N] [--run-frames N] [--sigma S] [--stars N | "
                         "--picture FILE]\n");
            return 2;
        }
    }
    std::unique_ptr<Scene> scene;
    if (settings.stars > 0) {
        scene = std::make_unique<StarScene>(1, settings.width, settings.height, settings.stars);
    } else if (settings.picture.isEmpty()) {
        scene = std::make_unique<TexturedScene>(1, settings.width, settings.height);
    } else {
        const Bitmap picture = LoadPicture(LocalPath(settings.picture));
        settings.width = picture.Width();
        settings.height = picture.Height();
        scene = std::make_unique<PictureScene>(picture);
    }
    const int width = settings.width;
    const int height = settings.height;
    const Reach reach = settings.stars > 0 ? kStarFieldReach : kPhotographReach;
    std::mt19937 random(42);
    std::printf(
        "Frames of %d x %d, noise sigma %.1f, %d frames a model, shifts up to %.0f px, turns up to %.0f "
        "degrees\n\n",
        width, height, settings.sigma, settings.frames, reach.pixels, reach.degrees);
    std::printf("| model | by | registered | mean residual px | worst corner px | s a frame | processor s a frame |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const Bitmap reference = SceneFrame(*scene, width, height, {}, settings.sigma, random);
    std::vector<FrameTransform> rigidMoves;
    for (const AlignModelInfo& model : AlignModels()) {
        const FrameAligner aligner(reference, {.on = true, .model = model.model});
        double residuals = 0;
        double worst = 0;
        double seconds = 0;
        double processorSeconds = 0;
        int registered = 0;
        for (int i = 1; i < settings.frames; ++i) {
            const FrameTransform truth = RandomMove(model.model, width, height, reach, random);
            const Bitmap frame = SceneFrame(*scene, width, height, truth, settings.sigma, random);
            const auto start = std::chrono::steady_clock::now();
            const double processorStart = ProcessorSeconds();
            try {
                const FrameTransform found = aligner.Align(frame);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                processorSeconds += ProcessorSeconds() - processorStart;
                residuals += MeanResidual(found, truth, width, height);
                worst = std::max(worst, CornerDistance(found, truth, width, height));
                ++registered;
            } catch (const FrameNotAlignedError& error) {
                std::fprintf(stderr, "%s, frame %d: %s\n", model.name.data(), i, error.what());
            }
        }
        std::printf("| %s | %s | %d of %d | %.4f | %.4f | %.3f | %.3f |\n", model.name.data(),
                    AlignByName(aligner.By()).data(), registered, settings.frames - 1,
                    registered ? residuals / registered : 0.0, worst, registered ? seconds / registered : 0.0,
                    registered ? processorSeconds / registered : 0.0);
    }

    // The mean of rigidly moved frames, aligned and not.
    QTemporaryDir dir;
    QStringList names;
    for (int i = 0; i < settings.frames; ++i) {
        const FrameTransform truth =
            i == 0 ? FrameTransform{} : RandomMove(AlignModel::Rigid, width, height, reach, random);
        const QString name = dir.filePath(QStringLiteral("frame-%1.bmp").arg(i));
        SavePicture(SceneFrame(*scene, width, height, truth, settings.sigma, random), LocalPath(name),
                    PictureFormat::Bmp);
        names << name;
    }
    std::mt19937 noNoise(0);
    const Bitmap clean = SceneFrame(*scene, width, height, {}, 0, noNoise);
    const int runFrames = settings.runFrames > 0 ? settings.runFrames : settings.frames;
    QStringList listed;
    for (int i = 0; i < runFrames; ++i)
        listed << names[i % names.size()];
    std::printf("\n| mean of %d entries (%d frames) | PSNR dB | s | peak memory MB |\n|---|---|---|---|\n", runFrames,
                settings.frames);
    std::printf("| one frame | %.2f | | |\n", Psnr(LoadPicture(LocalPath(names[0])), clean));
    for (const bool align : {false, true}) {
        NameListHost host(listed);
        CombineOptions options;
        options.align.on = align;
        Bitmap result;
        const auto start = std::chrono::steady_clock::now();
        DistillToEnd(host, result, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("| %s | %.2f | %.2f | %ld |\n", align ? "aligned (rigid)" : "not aligned", Psnr(result, clean),
                    seconds, PeakMemoryMegabytes());
    }
    return 0;
}
