// align_frames: the frames bench/align-compare gives every aligning tool, our
// registration of them, and the score of any tool's transforms, so that every
// tool is judged by one residual and one resampling.
//
//   align_frames write DIR --kind photo|stars [--picture FILE] [--size WxH] [--frames N] [--sigma S]
//   align_frames register DIR [--model MODEL] [--by auto|features|stars]
//   align_frames score DIR TRANSFORMS
//
// write puts DIR/frames/frame-NN.png (colour, for every tool), DIR/grey/frame-NN.pgm
// (their grey, (blue + 2 green + red) / 4 rounded, for programs without a PNG
// reader), DIR/clean.png (the noise-free scene) and DIR/truth.txt. A
// transforms file (truth.txt, and what register and the script write for each
// tool) has a line a frame after the first: its name and the nine
// coefficients, row by row, of the homography that takes a pixel of the first
// frame to where it lies in that frame, or its name and "failed" with a
// reason. score prints how many were registered, their mean residual over a
// 16 × 16 grid of points and their worst corner against truth.txt, and the
// PSNR of their mean (each frame resampled by its transform, bilinearly,
// where it covers the first) against the clean scene, borders of 32 pixels
// left out.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AlignScenes.h"
#include "FileNames.h"
#include "FrameAligner.h"
#include "ImageFile.h"
#include "Picture.h"

using namespace ombrix;
using namespace ombrix::test;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: align_frames write DIR --kind photo|stars [--picture FILE] [--size WxH] [--frames N] "
                 "[--sigma S]\n"
                 "       align_frames register DIR [--model MODEL] [--by auto|features|stars]\n"
                 "       align_frames score DIR TRANSFORMS\n");
    std::exit(2);
}

std::map<QString, QString> Options(const QStringList& arguments, qsizetype first) {
    std::map<QString, QString> options;
    for (qsizetype i = first; i < arguments.size(); i += 2) {
        if (i + 1 == arguments.size() || !arguments[i].startsWith("--"))
            Usage();
        options[arguments[i]] = arguments[i + 1];
    }
    return options;
}

QString FrameName(int i) {
    return QStringLiteral("frame-%1").arg(i, 2, 10, QLatin1Char('0'));
}

void WritePgm(const Bitmap& frame, const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << frame.Width() << ' ' << frame.Height() << "\n255\n";
    std::vector<TColor> row(static_cast<std::size_t>(frame.Width()));
    std::vector<char> grey(row.size());
    for (int y = 0; y < frame.Height(); ++y) {
        frame.ReadRow(y, row.data());
        for (std::size_t x = 0; x < row.size(); ++x)
            grey[x] = static_cast<char>((BlueOf(row[x]) + 2 * GreenOf(row[x]) + RedOf(row[x]) + 2) / 4);
        out.write(grey.data(), static_cast<std::streamsize>(grey.size()));
    }
    if (!out)
        throw std::runtime_error(path.string() + ": cannot write");
}

void WriteTransform(std::ostream& out, const QString& name, const FrameTransform& t) {
    out << name.toStdString();
    char number[32];
    for (const double m : t.m) {
        std::snprintf(number, sizeof number, " %.12g", m);
        out << number;
    }
    out << '\n';
}

// Photographs move as a handheld burst does, star fields as a mount that
// drifts and turns between exposures.
FrameTransform RandomMove(bool stars, int width, int height, std::mt19937& random) {
    std::uniform_real_distribution<double> unit(-1, 1);
    const double reach = stars ? 200 : 20;
    const double turn = stars ? 5 : 1;
    const double dx = reach * unit(random);
    const double dy = reach * unit(random);
    return Moved(width, height, dx, dy, turn * unit(random));
}

int Write(const fs::path& dir, const std::map<QString, QString>& options) {
    const auto option = [&](const char* name, const QString& otherwise) {
        const auto found = options.find(name);
        return found == options.end() ? otherwise : found->second;
    };
    const QString kind = option("--kind", "photo");
    if (kind != "photo" && kind != "stars")
        Usage();
    const bool stars = kind == "stars";
    const QString size = option("--size", "1920x1080");
    int width = size.section('x', 0, 0).toInt();
    int height = size.section('x', 1, 1).toInt();
    const int frames = option("--frames", "12").toInt();
    const double sigma = option("--sigma", "8").toDouble();
    if (width < 64 || height < 64 || frames < 2)
        Usage();
    std::unique_ptr<Scene> scene;
    const QString picture = option("--picture", "");
    if (stars) {
        // As dense as the tests' field of 160 stars on 600 × 400.
        scene = std::make_unique<StarScene>(13, width, height, width * height / 1500);
    } else if (picture.isEmpty()) {
        scene = std::make_unique<TexturedScene>(1, width, height);
    } else {
        const Bitmap original = LoadPicture(LocalPath(picture));
        width = std::min(width, original.Width());
        height = std::min(height, original.Height());
        scene = std::make_unique<PictureScene>(original);
    }
    fs::create_directories(dir / "frames");
    fs::create_directories(dir / "grey");
    std::ofstream truth(dir / "truth.txt");
    std::mt19937 random(42);
    for (int i = 0; i < frames; ++i) {
        const FrameTransform move = i == 0 ? FrameTransform{} : RandomMove(stars, width, height, random);
        const Bitmap frame = SceneFrame(*scene, width, height, move, sigma, random);
        SavePicture(frame, dir / "frames" / (FrameName(i) + ".png").toStdString(), PictureFormat::Png);
        WritePgm(frame, dir / "grey" / (FrameName(i) + ".pgm").toStdString());
        if (i > 0)
            WriteTransform(truth, FrameName(i) + ".png", move);
    }
    std::mt19937 noNoise(0);
    SavePicture(SceneFrame(*scene, width, height, {}, 0, noNoise), dir / "clean.png", PictureFormat::Png);
    std::printf("%d frames of %d x %d\n", frames, width, height);
    return truth ? 0 : 1;
}

std::vector<fs::path> Frames(const fs::path& dir) {
    std::vector<fs::path> frames;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "frames"))
        frames.push_back(entry.path());
    std::sort(frames.begin(), frames.end());
    return frames;
}

int Register(const fs::path& dir, const std::map<QString, QString>& options) {
    AlignOptions align{.on = true};
    if (const auto model = options.find("--model"); model != options.end()) {
        const auto known = AlignModelOfName(model->second.toStdString());
        if (!known)
            Usage();
        align.model = *known;
    }
    if (const auto by = options.find("--by"); by != options.end()) {
        const auto known = AlignByOfName(by->second.toStdString());
        if (!known)
            Usage();
        align.by = *known;
    }
    const std::vector<fs::path> frames = Frames(dir);
    const FrameAligner aligner(LoadPicture(frames.at(0)), align);
    std::fprintf(stderr, "registering by %s\n", AlignByName(aligner.By()).data());
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const QString name = QString::fromStdString(frames[i].filename().string());
        try {
            WriteTransform(std::cout, name, aligner.Align(LoadPicture(frames[i])));
        } catch (const FrameNotAlignedError& error) {
            std::cout << name.toStdString() << " failed " << error.what() << '\n';
        }
    }
    return 0;
}

std::map<std::string, FrameTransform> ReadTransforms(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(path.string() + ": cannot read");
    std::map<std::string, FrameTransform> transforms;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        FrameTransform t;
        words >> name;
        bool whole = true;
        for (double& m : t.m)
            whole = whole && static_cast<bool>(words >> m);
        if (whole && std::all_of(t.m.begin(), t.m.end(), [](double m) { return std::isfinite(m); }))
            transforms[name] = t;
    }
    return transforms;
}

// Each channel's sum and the count of frames that cover each pixel.
struct MeanOfFrames {
    MeanOfFrames(int frameWidth, int frameHeight)
        : width(frameWidth),
          height(frameHeight),
          sums(static_cast<std::size_t>(width) * height * 3),
          counts(static_cast<std::size_t>(width) * height) {}

    void Add(const Bitmap& frame, const FrameTransform& t) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto [u, v] = Apply(t, x, y);
                if (!(u >= 0 && v >= 0 && u <= width - 1 && v <= height - 1))
                    continue;
                const int u0 = std::min(static_cast<int>(u), width - 2);
                const int v0 = std::min(static_cast<int>(v), height - 2);
                const double fu = u - u0;
                const double fv = v - v0;
                const TColor p00 = frame.Pixel(u0, v0), p10 = frame.Pixel(u0 + 1, v0);
                const TColor p01 = frame.Pixel(u0, v0 + 1), p11 = frame.Pixel(u0 + 1, v0 + 1);
                const std::size_t at = static_cast<std::size_t>(y) * width + x;
                int c = 0;
                for (const auto channel : {BlueOf, GreenOf, RedOf}) {
                    sums[at * 3 + c++] += (channel(p00) * (1 - fu) + channel(p10) * fu) * (1 - fv) +
                                          (channel(p01) * (1 - fu) + channel(p11) * fu) * fv;
                }
                ++counts[at];
            }
    }

    double Psnr(const Bitmap& clean) const {
        constexpr int kBorder = 32;
        double sum = 0;
        long count = 0;
        for (int y = kBorder; y < height - kBorder; ++y)
            for (int x = kBorder; x < width - kBorder; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * width + x;
                const TColor b = clean.Pixel(x, y);
                int c = 0;
                for (const auto channel : {BlueOf, GreenOf, RedOf}) {
                    const double d = std::round(sums[at * 3 + c++] / counts[at]) - channel(b);
                    sum += d * d;
                    ++count;
                }
            }
        return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
    }

    int width;
    int height;
    std::vector<double> sums;
    std::vector<int> counts;
};

int Score(const fs::path& dir, const fs::path& found) {
    const std::map<std::string, FrameTransform> truths = ReadTransforms(dir / "truth.txt");
    const std::map<std::string, FrameTransform> transforms = ReadTransforms(found);
    const std::vector<fs::path> frames = Frames(dir);
    const Bitmap reference = LoadPicture(frames.at(0));
    const int width = reference.Width();
    const int height = reference.Height();
    MeanOfFrames mean(width, height);
    mean.Add(reference, {});
    double residuals = 0;
    double worst = 0;
    int registered = 0;
    for (const auto& [name, truth] : truths) {
        const auto transform = transforms.find(name);
        if (transform == transforms.end())
            continue;
        residuals += MeanResidual(transform->second, truth, width, height);
        worst = std::max(worst, CornerDistance(transform->second, truth, width, height));
        ++registered;
        mean.Add(LoadPicture(dir / "frames" / name), transform->second);
    }
    std::printf("registered %d of %zu, mean residual %.4f, worst corner %.4f, psnr %.2f\n", registered, truths.size(),
                registered ? residuals / registered : 0.0, worst, mean.Psnr(LoadPicture(dir / "clean.png")));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        Usage();
    const QString& command = arguments[1];
    const fs::path dir = LocalPath(arguments[2]);
    try {
        if (command == "write")
            return Write(dir, Options(arguments, 3));
        if (command == "register")
            return Register(dir, Options(arguments, 3));
        if (command == "score" && arguments.size() == 4)
            return Score(dir, LocalPath(arguments[3]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "align_frames: %s\n", error.what());
        return 1;
    }
    Usage();
}
