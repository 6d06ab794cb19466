#include "IntensityAlignment.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace ombrix {
namespace {

using Matrix = std::array<double, 9>;

Matrix Product(const Matrix& a, const Matrix& b) {
    Matrix p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                p[static_cast<std::size_t>(3 * r + c)] +=
                    a[static_cast<std::size_t>(3 * r + k)] * b[static_cast<std::size_t>(3 * k + c)];
    return p;
}

Matrix Inverse(const Matrix& m) {
    const double a = m[4] * m[8] - m[5] * m[7];
    const double b = m[5] * m[6] - m[3] * m[8];
    const double c = m[3] * m[7] - m[4] * m[6];
    const double d = m[0] * a + m[1] * b + m[2] * c;
    return {a / d, (m[2] * m[7] - m[1] * m[8]) / d, (m[1] * m[5] - m[2] * m[4]) / d,
            b / d, (m[0] * m[8] - m[2] * m[6]) / d, (m[2] * m[3] - m[0] * m[5]) / d,
            c / d, (m[1] * m[6] - m[0] * m[7]) / d, (m[0] * m[4] - m[1] * m[3]) / d};
}

constexpr int kMostParameters = 8;

int ParameterCount(AlignModel model) {
    switch (model) {
    case AlignModel::Shift:
        return 2;
    case AlignModel::Rigid:
        return 3;
    case AlignModel::Similar:
        return 4;
    case AlignModel::Homography:
        return 8;
    }
    return 8;
}

// A level's steps end with the first that moves no corner by more than this
// many of its pixels: a thousandth of a pixel is a tenth of what the
// registration is accurate to, and no step after it changes the result.
// A coarser level only brings the frame near for the next: a hundredth of its
// pixel is enough.
constexpr double kSettledPixels = 1e-3;
constexpr double kCoarseSettledPixels = 0.01;
constexpr int kMostSteps = 30;
// Less of the reference than this share inside the frame leaves too little to
// compare: the estimate was far off.
constexpr double kLeastShared = 0.2;

// Both images are smoothed alike before they are compared: noise would make
// the reference's gradients wrong, and a wider view brings the frame in from
// further off.
cv::Mat Smoothed(const cv::Mat& grey) {
    cv::Mat smooth;
    grey.convertTo(smooth, CV_32F);
    cv::GaussianBlur(smooth, smooth, cv::Size(5, 5), 0);
    return smooth;
}

// Pixels are worked with in coordinates about the level's centre, in units of
// half its longer side, so that every parameter of a step moves the image by
// about as much.
struct Centred {
    double centreX;
    double centreY;
    double unit;

    Matrix ToPixels() const { return {unit, 0, centreX, 0, unit, centreY, 0, 0, 1}; }
    Matrix FromPixels() const { return {1 / unit, 0, -centreX / unit, 0, 1 / unit, -centreY / unit, 0, 0, 1}; }
};

// How far pixel (x, y) moves for a unit of each of a step's parameters, at
// the step's start (no move).
void StepMotions(AlignModel model, const Centred& centred, double x, double y, double* alongX, double* alongY) {
    const double cx = x - centred.centreX;
    const double cy = y - centred.centreY;
    const double s = centred.unit;
    switch (model) {
    case AlignModel::Shift:
        alongX[0] = s, alongY[0] = 0;
        alongX[1] = 0, alongY[1] = s;
        return;
    case AlignModel::Rigid:
        alongX[0] = -cy, alongY[0] = cx;
        alongX[1] = s, alongY[1] = 0;
        alongX[2] = 0, alongY[2] = s;
        return;
    case AlignModel::Similar:
        alongX[0] = cx, alongY[0] = cy;
        alongX[1] = -cy, alongY[1] = cx;
        alongX[2] = s, alongY[2] = 0;
        alongX[3] = 0, alongY[3] = s;
        return;
    case AlignModel::Homography: {
        const double nx = cx / s;
        const double ny = cy / s;
        const double toX[] = {cx, cy, s, 0, 0, 0, -cx * nx, -cx * ny};
        const double toY[] = {0, 0, 0, cx, cy, s, -cy * nx, -cy * ny};
        std::copy(std::begin(toX), std::end(toX), alongX);
        std::copy(std::begin(toY), std::end(toY), alongY);
        return;
    }
    }
}

// The step of those parameters, in the centred coordinates: a transform of
// the model (a turn is a true rotation, so that a rigid transform stays
// rigid).
Matrix Step(AlignModel model, const double* p) {
    switch (model) {
    case AlignModel::Shift:
        return {1, 0, p[0], 0, 1, p[1], 0, 0, 1};
    case AlignModel::Rigid:
        return {std::cos(p[0]), -std::sin(p[0]), p[1], std::sin(p[0]), std::cos(p[0]), p[2], 0, 0, 1};
    case AlignModel::Similar:
        return {1 + p[0], -p[1], p[2], p[1], 1 + p[0], p[3], 0, 0, 1};
    case AlignModel::Homography:
        return {1 + p[0], p[1], p[2], p[3], 1 + p[4], p[5], p[6], p[7], 1};
    }
    return {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

// The farthest a transform moves a corner of an image of that size.
double CornerMove(const Matrix& m, int width, int height) {
    double farthest = 0;
    for (const double x : {0.0, width - 1.0})
        for (const double y : {0.0, height - 1.0}) {
            const double w = m[6] * x + m[7] * y + m[8];
            farthest = std::max(farthest,
                                std::hypot((m[0] * x + m[1] * y + m[2]) / w - x, (m[3] * x + m[4] * y + m[5]) / w - y));
        }
    return farthest;
}

// S m S⁻¹, S scaling by factor.
Matrix Scaled(const Matrix& m, double factor) {
    return {m[0], m[1], m[2] * factor, m[3], m[4], m[5] * factor, m[6] / factor, m[7] / factor, m[8]};
}

// One look at the frame where the transform puts it: for each pixel of the
// reference (but its border, where it has no gradient), the frame's grey
// level there, bilinear between its pixels, brought to the reference's by
// gain and bias, less the reference's; 0 where it falls outside the frame.
// And the sums that give the next gain and bias and the correlation.
struct Comparison {
    double shared = 0;
    double frameSum = 0;
    double frameSquares = 0;
    double referenceSum = 0;
    double referenceSquares = 0;
    double products = 0;
    std::vector<int> outside;  // the pixels (y × width + x) outside the frame

    double Correlation() const {
        const double covariance = products - frameSum * referenceSum / shared;
        const double frameSpread = frameSquares - frameSum * frameSum / shared;
        const double referenceSpread = referenceSquares - referenceSum * referenceSum / shared;
        return frameSpread > 0 && referenceSpread > 0 ? covariance / std::sqrt(frameSpread * referenceSpread) : 0;
    }
};

void Compare(const cv::Mat& reference, const cv::Mat& frame, const Matrix& m, double gain, double bias,
             cv::Mat& difference, Comparison& comparison) {
    comparison.shared = comparison.frameSum = comparison.frameSquares = 0;
    comparison.referenceSum = comparison.referenceSquares = comparison.products = 0;
    comparison.outside.clear();
    const double lastX = frame.cols - 1;
    const double lastY = frame.rows - 1;
    const bool affine = m[6] == 0 && m[7] == 0 && m[8] == 1;
    const auto frameGain = static_cast<float>(gain);
    const auto frameBias = static_cast<float>(bias);
    for (int y = 1; y < reference.rows - 1; ++y) {
        const float* t = reference.ptr<float>(y);
        float* e = difference.ptr<float>(y);
        const double rowU = m[1] * y + m[2];
        const double rowV = m[4] * y + m[5];
        const double rowW = m[7] * y + m[8];
        double frameSum = 0;
        double frameSquares = 0;
        double referenceSum = 0;
        double referenceSquares = 0;
        double products = 0;
        int shared = 0;
        for (int x = 1; x < reference.cols - 1; ++x) {
            double u = m[0] * x + rowU;
            double v = m[3] * x + rowV;
            if (!affine) {
                const double w = m[6] * x + rowW;
                u = w > 0 ? u / w : -1;
                v /= w;
            }
            if (!(u >= 0 && v >= 0 && u < lastX && v < lastY)) {
                e[x] = 0;
                comparison.outside.push_back(y * reference.cols + x);
                continue;
            }
            const auto u0 = static_cast<int>(u);
            const auto v0 = static_cast<int>(v);
            const auto fx = static_cast<float>(u - u0);
            const auto fy = static_cast<float>(v - v0);
            const float* above = frame.ptr<float>(v0) + u0;
            const float* below = frame.ptr<float>(v0 + 1) + u0;
            const float top = above[0] + fx * (above[1] - above[0]);
            const float bottom = below[0] + fx * (below[1] - below[0]);
            const float value = top + fy * (bottom - top);
            e[x] = frameGain * value + frameBias - t[x];
            ++shared;
            frameSum += value;
            frameSquares += static_cast<double>(value) * value;
            referenceSum += t[x];
            referenceSquares += static_cast<double>(t[x]) * t[x];
            products += static_cast<double>(value) * t[x];
        }
        comparison.shared += shared;
        comparison.frameSum += frameSum;
        comparison.frameSquares += frameSquares;
        comparison.referenceSum += referenceSum;
        comparison.referenceSquares += referenceSquares;
        comparison.products += products;
    }
}

}  // namespace

std::vector<cv::Mat> Pyramid(const cv::Mat& grey, int levels) {
    std::vector<cv::Mat> pyramid{grey};
    while (static_cast<int>(pyramid.size()) < levels &&
           std::min(pyramid.back().cols, pyramid.back().rows) / 2 >= kLeastLevelSide) {
        cv::Mat half;
        cv::pyrDown(pyramid.back(), half);
        pyramid.push_back(half);
    }
    return pyramid;
}

FrameTransform ToLevelZero(const FrameTransform& transform, int level) {
    FrameTransform zero;
    zero.m = Scaled(transform.m, std::ldexp(1.0, level));
    return zero;
}

struct IntensityAligner::Level {
    Centred centred;
    cv::Mat reference;              // smoothed, 32-bit float
    std::vector<cv::Mat> steepest;  // the reference's change for each parameter; 0 on the border
    std::array<double, kMostParameters * kMostParameters> hessian{};
};

IntensityAligner::IntensityAligner(const std::vector<cv::Mat>& referencePyramid, AlignModel model)
    : model_(model), parameters_(ParameterCount(model)) {
    for (const cv::Mat& grey : referencePyramid) {
        if (std::min(grey.cols, grey.rows) < kLeastLevelSide)
            break;
        Level& level = levels_.emplace_back();
        level.centred = {(grey.cols - 1) / 2.0, (grey.rows - 1) / 2.0, std::max(grey.cols, grey.rows) / 2.0};
        level.reference = Smoothed(grey);
        const cv::Mat& t = level.reference;
        for (int i = 0; i < parameters_; ++i)
            level.steepest.push_back(cv::Mat::zeros(t.size(), CV_32F));
        std::array<double, kMostParameters> alongX{};
        std::array<double, kMostParameters> alongY{};
        for (int y = 1; y < t.rows - 1; ++y)
            for (int x = 1; x < t.cols - 1; ++x) {
                const double gx = (t.at<float>(y, x + 1) - t.at<float>(y, x - 1)) / 2.0;
                const double gy = (t.at<float>(y + 1, x) - t.at<float>(y - 1, x)) / 2.0;
                StepMotions(model, level.centred, x, y, alongX.data(), alongY.data());
                for (int i = 0; i < parameters_; ++i)
                    level.steepest[static_cast<std::size_t>(i)].at<float>(y, x) = static_cast<float>(
                        gx * alongX[static_cast<std::size_t>(i)] + gy * alongY[static_cast<std::size_t>(i)]);
            }
        for (int i = 0; i < parameters_; ++i)
            for (int j = 0; j <= i; ++j)
                level.hessian[static_cast<std::size_t>(i * parameters_ + j)] =
                    level.hessian[static_cast<std::size_t>(j * parameters_ + i)] =
                        level.steepest[static_cast<std::size_t>(i)].dot(level.steepest[static_cast<std::size_t>(j)]);
    }
}

IntensityAligner::~IntensityAligner() = default;

Refinement IntensityAligner::Refine(const std::vector<cv::Mat>& framePyramid, const FrameTransform& estimate,
                                    int firstLevel) const {
    Refinement refinement;
    firstLevel =
        std::min({firstLevel, static_cast<int>(levels_.size()) - 1, static_cast<int>(framePyramid.size()) - 1});
    if (firstLevel < 0) {
        refinement.refusal = "the intensity alignment did not converge";
        return refinement;
    }
    const auto n = static_cast<std::size_t>(parameters_);
    Matrix m = estimate.m;
    double gain = 1;
    double bias = 0;
    bool exposureKnown = false;
    Comparison comparison;
    for (int index = firstLevel; index >= 0; --index) {
        const Level& level = levels_[static_cast<std::size_t>(index)];
        const cv::Mat& reference = level.reference;
        const cv::Mat frame = Smoothed(framePyramid[static_cast<std::size_t>(index)]);
        const double factor = std::ldexp(1.0, index);
        Matrix atLevel = Scaled(m, 1 / factor);
        cv::Mat difference = cv::Mat::zeros(reference.size(), CV_32F);
        const double interior = static_cast<double>(reference.cols - 2) * (reference.rows - 2);
        for (int step = 0; step < kMostSteps; ++step) {
            Compare(reference, frame, atLevel, gain, bias, difference, comparison);
            if (comparison.shared < kLeastShared * interior) {
                refinement.refusal = "the intensity alignment did not converge";
                return refinement;
            }
            const double frameMean = comparison.frameSum / comparison.shared;
            const double referenceMean = comparison.referenceSum / comparison.shared;
            const double frameSpread = comparison.frameSquares / comparison.shared - frameMean * frameMean;
            const double referenceSpread =
                comparison.referenceSquares / comparison.shared - referenceMean * referenceMean;
            gain = frameSpread > 0 ? std::sqrt(std::max(0.0, referenceSpread) / frameSpread) : 1;
            bias = referenceMean - gain * frameMean;
            refinement.correlation = comparison.Correlation();
            if (!exposureKnown) {
                // The differences were of the frame's own levels: again, with
                // them brought to the reference's.
                exposureKnown = true;
                Compare(reference, frame, atLevel, gain, bias, difference, comparison);
            }
            std::array<double, kMostParameters> b{};
            std::array<double, kMostParameters* kMostParameters> hessian = level.hessian;
            for (std::size_t i = 0; i < n; ++i)
                b[i] = level.steepest[i].dot(difference);
            // The Hessian of the reference's pixels that fall inside the
            // frame: all of them, less those outside (most often a thin strip
            // along the edges).
            std::array<float, kMostParameters> at{};
            for (const int pixel : comparison.outside) {
                for (std::size_t i = 0; i < n; ++i)
                    at[i] = level.steepest[i].ptr<float>()[pixel];
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j <= i; ++j)
                        hessian[i * n + j] -= static_cast<double>(at[i]) * at[j];
            }
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    hessian[j * n + i] = hessian[i * n + j];
            const cv::Mat h(parameters_, parameters_, CV_64F, hessian.data());
            const cv::Mat rhs(parameters_, 1, CV_64F, b.data());
            cv::Mat parameters;
            if (!cv::solve(h, rhs, parameters, cv::DECOMP_CHOLESKY) || !cv::checkRange(parameters)) {
                refinement.refusal = "the intensity alignment did not converge";
                return refinement;
            }
            const Matrix stepInPixels = Product(
                level.centred.ToPixels(), Product(Step(model_, parameters.ptr<double>()), level.centred.FromPixels()));
            atLevel = Product(atLevel, Inverse(stepInPixels));
            const double last = atLevel[8];
            for (double& coefficient : atLevel)
                coefficient /= last;
            if (CornerMove(stepInPixels, reference.cols, reference.rows) <
                (index == 0 ? kSettledPixels : kCoarseSettledPixels))
                break;
        }
        m = Scaled(atLevel, factor);
    }
    if (!std::all_of(m.begin(), m.end(), [](double c) { return std::isfinite(c); })) {
        refinement.refusal = "the intensity alignment did not converge";
        return refinement;
    }
    refinement.transform = FrameTransform{m};
    return refinement;
}

}  // namespace ombrix
