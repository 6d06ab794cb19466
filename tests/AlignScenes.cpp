#include "AlignScenes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ombrix::test {
namespace {

std::array<double, 9> Inverse(const std::array<double, 9>& m) {
    const double a = m[4] * m[8] - m[5] * m[7];
    const double b = m[5] * m[6] - m[3] * m[8];
    const double c = m[3] * m[7] - m[4] * m[6];
    const double determinant = m[0] * a + m[1] * b + m[2] * c;
    return {a / determinant, (m[2] * m[7] - m[1] * m[8]) / determinant, (m[1] * m[5] - m[2] * m[4]) / determinant,
            b / determinant, (m[0] * m[8] - m[2] * m[6]) / determinant, (m[2] * m[3] - m[0] * m[5]) / determinant,
            c / determinant, (m[1] * m[6] - m[0] * m[7]) / determinant, (m[0] * m[4] - m[1] * m[3]) / determinant};
}

std::array<double, 2> Apply(const std::array<double, 9>& m, double x, double y) {
    const double w = m[6] * x + m[7] * y + m[8];
    return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

// The spots' width: a seeing of about 2.8 pixels across at half the peak.
constexpr double kSpotSigma = 1.2;
// How far a spot is drawn: beyond, it is below a thousandth of a level.
constexpr double kSpotReach = 6 * kSpotSigma;

int StarCell(double v, double cell, int cells) {
    return std::clamp(static_cast<int>(std::floor(v / cell)), 0, cells - 1);
}

// 0 outside, 1 inside, linear across a pixel-wide edge at distance 0.
double Edge(double inside) {
    return std::clamp(inside + 0.5, 0.0, 1.0);
}

}  // namespace

TexturedScene::TexturedScene(unsigned seed, int width, int height) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const int count = width * height / 600;
    for (int i = 0; i < count; ++i) {
        const double angle = unit(random) * std::numbers::pi / 2;
        shapes_.push_back({unit(random) * width, unit(random) * height, 3 + 22 * unit(random) * unit(random),
                           std::cos(angle), std::sin(angle), (unit(random) - 0.5) * 160, unit(random) < 0.7});
    }
    columns_ = static_cast<int>(width / kCell) + 1;
    rows_ = static_cast<int>(height / kCell) + 1;
    cells_.resize(static_cast<std::size_t>(columns_ * rows_));
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        const Shape& shape = shapes_[i];
        const double reach = shape.radius * 1.5 + 1;
        const auto cell = [&](double v, int cells) {
            return std::clamp(static_cast<int>(std::floor(v / kCell)), 0, cells - 1);
        };
        for (int row = cell(shape.y - reach, rows_); row <= cell(shape.y + reach, rows_); ++row)
            for (int column = cell(shape.x - reach, columns_); column <= cell(shape.x + reach, columns_); ++column)
                cells_[static_cast<std::size_t>(row * columns_ + column)].push_back(static_cast<int>(i));
    }
}

// The edge cells hold every shape that reaches beyond the scene's edge too.
const std::vector<int>& TexturedScene::ShapesNear(double x, double y) const {
    const int column = std::clamp(static_cast<int>(std::floor(x / kCell)), 0, columns_ - 1);
    const int row = std::clamp(static_cast<int>(std::floor(y / kCell)), 0, rows_ - 1);
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
}

double TexturedScene::Grey(double x, double y) const {
    double grey = 128 + 25 * std::sin(x / 23.0) * std::cos(y / 31.0);
    for (const int index : ShapesNear(x, y)) {
        const Shape& shape = shapes_[static_cast<std::size_t>(index)];
        const double dx = x - shape.x;
        const double dy = y - shape.y;
        if (std::abs(dx) > shape.radius * 1.5 + 1 || std::abs(dy) > shape.radius * 1.5 + 1)
            continue;
        double cover = 0;
        if (shape.square) {
            const double along = dx * shape.cosine + dy * shape.sine;
            const double across = -dx * shape.sine + dy * shape.cosine;
            cover = Edge(shape.radius - std::abs(along)) * Edge(shape.radius - std::abs(across));
        } else {
            cover = Edge(shape.radius - std::hypot(dx, dy));
        }
        grey += shape.contrast * cover;
    }
    return grey;
}

StarScene::StarScene(unsigned seed, int width, int height, int stars) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < stars; ++i)
        spots_.push_back({unit(random) * width, unit(random) * height, 40 + 200 * std::pow(unit(random), 3)});
    columns_ = static_cast<int>(width / kCell) + 1;
    rows_ = static_cast<int>(height / kCell) + 1;
    cells_.resize(static_cast<std::size_t>(columns_ * rows_));
    for (std::size_t i = 0; i < spots_.size(); ++i) {
        const Spot& spot = spots_[i];
        for (int row = StarCell(spot.y - kSpotReach, kCell, rows_); row <= StarCell(spot.y + kSpotReach, kCell, rows_);
             ++row)
            for (int column = StarCell(spot.x - kSpotReach, kCell, columns_);
                 column <= StarCell(spot.x + kSpotReach, kCell, columns_); ++column)
                cells_[static_cast<std::size_t>(row * columns_ + column)].push_back(static_cast<int>(i));
    }
}

// The edge cells hold every star that reaches beyond the field's edge too.
double StarScene::Grey(double x, double y) const {
    double grey = 20;
    const int column = StarCell(x, kCell, columns_);
    const int row = StarCell(y, kCell, rows_);
    for (const int index : cells_[static_cast<std::size_t>(row * columns_ + column)]) {
        const Spot& spot = spots_[static_cast<std::size_t>(index)];
        const double dx = x - spot.x;
        const double dy = y - spot.y;
        if (std::abs(dx) > kSpotReach || std::abs(dy) > kSpotReach)
            continue;
        grey += spot.peak * std::exp(-(dx * dx + dy * dy) / (2 * kSpotSigma * kSpotSigma));
    }
    return grey;
}

PictureScene::PictureScene(const Bitmap& picture) : width_(picture.Width()), height_(picture.Height()) {
    grey_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    std::vector<TColor> row(static_cast<std::size_t>(width_));
    for (int y = 0; y < height_; ++y) {
        picture.ReadRow(y, row.data());
        for (int x = 0; x < width_; ++x) {
            const TColor c = row[static_cast<std::size_t>(x)];
            grey_[static_cast<std::size_t>(y) * width_ + x] = (BlueOf(c) + 2.0 * GreenOf(c) + RedOf(c)) / 4;
        }
    }
}

double PictureScene::Grey(double x, double y) const {
    x = std::clamp(x, 0.0, width_ - 1.0);
    y = std::clamp(y, 0.0, height_ - 1.0);
    const int x0 = std::min(static_cast<int>(x), width_ - 2);
    const int y0 = std::min(static_cast<int>(y), height_ - 2);
    const double fx = x - x0;
    const double fy = y - y0;
    return (At(x0, y0) * (1 - fx) + At(x0 + 1, y0) * fx) * (1 - fy) +
           (At(x0, y0 + 1) * (1 - fx) + At(x0 + 1, y0 + 1) * fx) * fy;
}

Bitmap SceneFrame(const Scene& scene, int width, int height, const FrameTransform& transform, double sigma,
                  std::mt19937& random) {
    const std::array<double, 9> back = Inverse(transform.m);
    std::normal_distribution<double> noise(0, sigma);
    const auto level = [&](double value) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(value + (sigma > 0 ? noise(random) : 0)), 0L, 255L));
    };
    Bitmap frame;
    frame.SetSize(width, height);
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            const auto [x, y] = Apply(back, u, v);
            const double grey = scene.Grey(x, y);
            frame.SetPixel(u, v, MakeColor(level(grey * 0.9 + 20), level(grey), level(255 - grey * 0.8)));
        }
    return frame;
}

FrameTransform Moved(int width, int height, double dx, double dy, double degrees, double scale) {
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    const double turn = degrees * std::numbers::pi / 180;
    const double a = scale * std::cos(turn);
    const double b = scale * std::sin(turn);
    FrameTransform transform;
    transform.m = {a, -b, cx - a * cx + b * cy + dx, b, a, cy - b * cx - a * cy + dy, 0, 0, 1};
    return transform;
}

double CornerDistance(const FrameTransform& a, const FrameTransform& b, int width, int height) {
    double farthest = 0;
    for (const double x : {0.0, width - 1.0})
        for (const double y : {0.0, height - 1.0}) {
            const auto [ax, ay] = Apply(a.m, x, y);
            const auto [bx, by] = Apply(b.m, x, y);
            farthest = std::max(farthest, std::hypot(ax - bx, ay - by));
        }
    return farthest;
}

std::array<double, 2> Apply(const FrameTransform& transform, double x, double y) {
    return Apply(transform.m, x, y);
}

double MeanResidual(const FrameTransform& found, const FrameTransform& truth, int width, int height) {
    double sum = 0;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const double x = (width - 1) * i / 15.0;
            const double y = (height - 1) * j / 15.0;
            const auto [fx, fy] = Apply(found, x, y);
            const auto [tx, ty] = Apply(truth, x, y);
            sum += std::hypot(fx - tx, fy - ty);
        }
    return sum / 256;
}

}  // namespace ombrix::test
