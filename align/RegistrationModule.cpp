// The registration module. Photographs: features of smaller copies matched
// and fitted robustly for a first estimate, refined by intensity alignment to
// a fraction of a pixel. Star fields: stars found and matched by the
// triangles they make with their neighbours, whatever the frames' shift and
// turn, the transform fitted robustly to their centroids.

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FrameRegistrar.h"
#include "IntensityAlignment.h"
#include "OmbrixVersion.h"

namespace ombrix {
namespace {

// ORB finds this many of the strongest corners at most, on a copy of at most
// kFeatureSide pixels a side: enough that hundreds survive matching on a
// photograph, to an estimate well within a pixel that intensity alignment
// takes the rest of the way, few enough to match in milliseconds.
constexpr int kFeatures = 500;
constexpr int kFeatureSide = 640;
// Below this many features, or matches agreeing on one transform, chance
// agreement cannot be told from the scene: a featureless image, or another
// scene, would be blurred in.
constexpr int kLeastFeatures = 30;
// ORB looks for corners this far inside the edges at each of its scales:
// smaller images have none, and its pyramid fails on them.
constexpr int kLeastFeatureSide = 64;
constexpr int kLeastAgreeing = 15;
// Lowe's ratio: a match is kept when its second-best rival is clearly worse.
constexpr float kMatchRatio = 0.8F;
// How far (in pixels of the grey copy) a match may stray from the fitted
// transform and still agree with it.
constexpr double kAgreementPixels = 2.5;
// Intensity alignment must end near where the features put the image (within
// this many pixels of the copy they were found on: a homography fitted to a
// halved copy's features may be pixels off at the corners), and the aligned
// copies must look alike; else it has locked onto something else.
constexpr double kMostRefinement = 3;
constexpr double kLeastCorrelation = 0.5;

cv::Mat MatOf(const GreyImage& image) {
    return {image.height, image.width, CV_8U, const_cast<std::uint8_t*>(image.pixels.data())};
}

// The nearest transform of the model to a fitted similarity or homography:
// a similarity's scale taken out for a rigid one; for a shift, how far it
// moves the centre of an image of that size; an affine map's nearest
// similarity (its linear part's mean of rotation and scale).
FrameTransform OfModel(const cv::Mat& fitted, AlignModel model, cv::Size size) {
    FrameTransform transform;
    for (int r = 0; r < fitted.rows; ++r)
        for (int c = 0; c < 3; ++c)
            transform.m[static_cast<std::size_t>(3 * r + c)] = fitted.at<double>(r, c);
    std::array<double, 9>& m = transform.m;
    if (model == AlignModel::Homography)
        return transform;
    const double a = (m[0] + m[4]) / 2;
    const double b = (m[3] - m[1]) / 2;
    const double scale = std::hypot(a, b);
    switch (model) {
    case AlignModel::Shift: {
        const double cx = (size.width - 1) / 2.0;
        const double cy = (size.height - 1) / 2.0;
        m[2] = m[0] * cx + m[1] * cy + m[2] - cx;
        m[5] = m[3] * cx + m[4] * cy + m[5] - cy;
        m[0] = m[4] = 1;
        m[1] = m[3] = 0;
        break;
    }
    case AlignModel::Rigid:
        m[0] = m[4] = a / scale;
        m[3] = b / scale;
        m[1] = -b / scale;
        break;
    case AlignModel::Similar:
        m[0] = m[4] = a;
        m[3] = b;
        m[1] = -b;
        break;
    case AlignModel::Homography:
        break;
    }
    return transform;
}

// Where transform takes point (x, y).
cv::Point2d Mapped(const FrameTransform& transform, double x, double y) {
    const std::array<double, 9>& m = transform.m;
    const double w = m[6] * x + m[7] * y + m[8];
    return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

// The farthest two transforms put any corner of the middle half of an image
// of that size apart: where matches lie on every side, so that a fit to them
// is known, where a homography's corners are extrapolated by pixels.
double Distance(const FrameTransform& a, const FrameTransform& b, int width, int height) {
    double farthest = 0;
    for (const double x : {(width - 1) / 4.0, (width - 1) * 3 / 4.0})
        for (const double y : {(height - 1) / 4.0, (height - 1) * 3 / 4.0})
            farthest = std::max(farthest, cv::norm(Mapped(a, x, y) - Mapped(b, x, y)));
    return farthest;
}

// The transform of the model that the most pairs of points agree on, within
// pixels, when at least least of them do; and how many did, of how many.
struct Fit {
    std::optional<FrameTransform> estimate;
    std::string agreeing;
};

Fit Fitted(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to, AlignModel model, double pixels,
           int least, cv::Size size) {
    std::vector<std::uint8_t> agreeing;
    const cv::Mat fitted = model == AlignModel::Homography
                               ? cv::findHomography(from, to, cv::RANSAC, pixels, agreeing)
                               : cv::estimateAffinePartial2D(from, to, agreeing, cv::RANSAC, pixels);
    const auto agreeingCount = std::count(agreeing.begin(), agreeing.end(), 1);
    Fit fit{std::nullopt, std::to_string(agreeingCount) + " of " + std::to_string(from.size())};
    if (!fitted.empty() && agreeingCount >= least)
        fit.estimate = OfModel(fitted, model, size);
    return fit;
}

// Intensity alignment from the estimate (in level 0's pixels), starting at
// firstLevel of the pyramids.
Registration RefinedByIntensity(const IntensityAligner& aligner, const std::vector<cv::Mat>& pyramid,
                                const FrameTransform& estimate, int firstLevel) {
    Registration registration;
    const Refinement refinement = aligner.Refine(pyramid, estimate, firstLevel);
    if (!refinement.transform) {
        registration.refusal = refinement.refusal;
        return registration;
    }
    const cv::Size size = pyramid.front().size();
    if (Distance(*refinement.transform, estimate, size.width, size.height) > std::ldexp(kMostRefinement, firstLevel)) {
        registration.refusal = "the intensity alignment strayed from the estimate";
        return registration;
    }
    if (refinement.correlation < kLeastCorrelation) {
        registration.refusal = "it does not look like the first image once aligned (correlation " +
                               std::to_string(refinement.correlation).substr(0, 4) + ")";
        return registration;
    }
    registration.transform = refinement.transform;
    return registration;
}

// The level of a pyramid that features are found on: the first of at most
// kFeatureSide pixels a side (but one of kLeastFeatureSide at least).
int FeatureLevel(const std::vector<cv::Mat>& pyramid) {
    int level = 0;
    while (level + 1 < static_cast<int>(pyramid.size()) &&
           std::max(pyramid[static_cast<std::size_t>(level)].cols, pyramid[static_cast<std::size_t>(level)].rows) >
               kFeatureSide &&
           std::min(pyramid[static_cast<std::size_t>(level) + 1].cols,
                    pyramid[static_cast<std::size_t>(level) + 1].rows) >= kLeastFeatureSide)
        ++level;
    return level;
}

class FeatureRegistrar : public FrameRegistrar {
public:
    FeatureRegistrar(const GreyImage& reference, AlignModel model)
        : model_(model),
          reference_(MatOf(reference).clone()),
          pyramid_(Pyramid(reference_, kMostLevels)),
          level_(FeatureLevel(pyramid_)),
          intensity_(std::vector<cv::Mat>(pyramid_.begin(), pyramid_.begin() + level_ + 1), model),
          orb_(cv::ORB::create(kFeatures)) {
        const cv::Mat& coarse = pyramid_[static_cast<std::size_t>(level_)];
        if (std::min(coarse.cols, coarse.rows) >= kLeastFeatureSide)
            orb_->detectAndCompute(coarse, cv::noArray(), referenceFeatures_, referenceDescriptors_);
    }

    Registration Register(const GreyImage& image) const override {
        Registration registration;
        if (static_cast<int>(referenceFeatures_.size()) < kLeastFeatures) {
            registration.refusal =
                "the first image has too few features to align to (" + std::to_string(referenceFeatures_.size()) + ")";
            return registration;
        }
        if (image.width != reference_.cols || image.height != reference_.rows) {
            registration.refusal = "its size differs from the first image's";
            return registration;
        }
        const std::vector<cv::Mat> pyramid = Pyramid(MatOf(image), level_ + 1);
        const cv::Mat& coarse = pyramid[static_cast<std::size_t>(level_)];
        std::vector<cv::KeyPoint> features;
        cv::Mat descriptors;
        orb_->detectAndCompute(coarse, cv::noArray(), features, descriptors);
        if (static_cast<int>(features.size()) < kLeastFeatures) {
            registration.refusal = "too few features to align by (" + std::to_string(features.size()) + ")";
            return registration;
        }
        std::vector<cv::Point2f> from;
        std::vector<cv::Point2f> to;
        Matches(features, descriptors, from, to);
        if (static_cast<int>(from.size()) < kLeastAgreeing) {
            registration.refusal = "too few features match the first image's (" + std::to_string(from.size()) + ")";
            return registration;
        }
        const Fit fit = Fitted(from, to, model_, std::ldexp(kAgreementPixels, -level_), kLeastAgreeing, coarse.size());
        if (!fit.estimate) {
            registration.refusal = "too few matching features agree on one transform (" + fit.agreeing + ")";
            return registration;
        }
        // A handheld camera or a tracked sky turns by degrees: a frame turned
        // by more than a quarter turn is another view of the scene, whose
        // matches a rotation only happens to fit.
        const double turn = std::atan2(fit.estimate->m[3], fit.estimate->m[0]) * 180 / CV_PI;
        if (model_ == AlignModel::Rigid && std::abs(turn) > kMostTurnDegrees) {
            registration.refusal =
                "it is turned too far from the first image (" + std::to_string(std::lround(turn)) + " degrees)";
            return registration;
        }
        return RefinedByIntensity(intensity_, pyramid, ToLevelZero(*fit.estimate, level_), level_);
    }

    AlignBy By() const override { return AlignBy::Features; }

private:
    void Matches(const std::vector<cv::KeyPoint>& features, const cv::Mat& descriptors, std::vector<cv::Point2f>& from,
                 std::vector<cv::Point2f>& to) const {
        const cv::BFMatcher matcher(cv::NORM_HAMMING);
        std::vector<std::vector<cv::DMatch>> candidates;
        matcher.knnMatch(referenceDescriptors_, descriptors, candidates, 2);
        for (const std::vector<cv::DMatch>& pair : candidates) {
            if (pair.size() < 2 || pair[0].distance >= kMatchRatio * pair[1].distance)
                continue;
            from.push_back(referenceFeatures_[static_cast<std::size_t>(pair[0].queryIdx)].pt);
            to.push_back(features[static_cast<std::size_t>(pair[0].trainIdx)].pt);
        }
    }

    static constexpr int kMostLevels = 8;
    static constexpr double kMostTurnDegrees = 90;

    AlignModel model_;
    cv::Mat reference_;
    std::vector<cv::Mat> pyramid_;
    int level_;
    IntensityAligner intensity_;
    cv::Ptr<cv::ORB> orb_;
    std::vector<cv::KeyPoint> referenceFeatures_;
    cv::Mat referenceDescriptors_;
};

// A star: its centroid, and its flux above the background.
struct Star {
    cv::Point2f at;
    double flux;
};

// Stars stand out of a flat, dark background as small bright peaks: a
// background level and its noise from the median and the median deviation
// (which the stars, few pixels among many, do not move), peaks of the
// smoothed image above background plus kStarSigmas noises, each measured by
// its centroid over a small window. The brightest come first.
constexpr double kStarSigmas = 6;
constexpr int kStarWindow = 3;  // pixels each side of a peak
constexpr int kMostStars = 80;

struct StarField {
    std::vector<Star> stars;
    double brightShare = 0;  // of the pixels above the threshold
};

double MedianOf(std::vector<float> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

StarField FindStars(const cv::Mat& grey) {
    StarField field;
    cv::Mat smooth;
    grey.convertTo(smooth, CV_32F);
    cv::GaussianBlur(smooth, smooth, cv::Size(5, 5), 1.0);
    std::vector<float> values(smooth.begin<float>(), smooth.end<float>());
    const double background = MedianOf(values);
    for (float& value : values)
        value = static_cast<float>(std::abs(value - background));
    const double noise = std::max(0.5, 1.4826 * MedianOf(values));
    const double threshold = background + kStarSigmas * noise;
    cv::Mat peaks;
    cv::dilate(smooth, peaks, cv::Mat::ones(2 * kStarWindow + 1, 2 * kStarWindow + 1, CV_8U));
    field.brightShare = static_cast<double>(cv::countNonZero(smooth > threshold)) / static_cast<double>(smooth.total());
    for (int y = kStarWindow; y < smooth.rows - kStarWindow; ++y)
        for (int x = kStarWindow; x < smooth.cols - kStarWindow; ++x) {
            const float value = smooth.at<float>(y, x);
            if (value <= threshold || value < peaks.at<float>(y, x))
                continue;
            double sum = 0;
            double sx = 0;
            double sy = 0;
            for (int dy = -kStarWindow; dy <= kStarWindow; ++dy)
                for (int dx = -kStarWindow; dx <= kStarWindow; ++dx) {
                    const double weight = std::max(0.0, grey.at<std::uint8_t>(y + dy, x + dx) - background);
                    sum += weight;
                    sx += weight * dx;
                    sy += weight * dy;
                }
            if (sum > 0)
                field.stars.push_back({{static_cast<float>(x + sx / sum), static_cast<float>(y + sy / sum)}, sum});
        }
    std::sort(field.stars.begin(), field.stars.end(), [](const Star& a, const Star& b) { return a.flux > b.flux; });
    if (field.stars.size() > kMostStars)
        field.stars.resize(kMostStars);
    return field;
}

// A star field has enough stars, and they are points: only a small share of
// the picture stands above the threshold (in a photograph, whole objects do).
constexpr std::size_t kLeastStars = 12;
constexpr double kMostBrightShare = 0.02;

bool IsStarField(const StarField& field) {
    return field.stars.size() >= kLeastStars && field.brightShare <= kMostBrightShare;
}

// A triangle of a star and two of its nearest neighbours: its sides' ratios
// to the longest, which no shift, turn or change of scale alters, and its
// stars ordered by the sides they face (shortest first), so that matching
// triangles tell matching stars.
struct Triangle {
    float shortRatio;
    float middleRatio;
    std::array<int, 3> stars;
};

constexpr int kNeighbours = 6;

std::vector<Triangle> TrianglesOf(const std::vector<Star>& stars) {
    std::vector<Triangle> triangles;
    const auto count = static_cast<int>(stars.size());
    for (int i = 0; i < count; ++i) {
        std::vector<std::pair<double, int>> nearest;
        for (int j = 0; j < count; ++j)
            if (j != i)
                nearest.push_back(
                    {cv::norm(stars[static_cast<std::size_t>(i)].at - stars[static_cast<std::size_t>(j)].at), j});
        const auto kept = std::min<std::size_t>(kNeighbours, nearest.size());
        std::partial_sort(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(kept), nearest.end());
        for (std::size_t a = 0; a < kept; ++a)
            for (std::size_t b = a + 1; b < kept; ++b) {
                const std::array<int, 3> corners{i, nearest[a].second, nearest[b].second};
                // Side k faces corner k.
                std::array<std::pair<double, int>, 3> sides;
                for (int k = 0; k < 3; ++k)
                    sides[static_cast<std::size_t>(k)] = {
                        cv::norm(stars[static_cast<std::size_t>(corners[static_cast<std::size_t>((k + 1) % 3)])].at -
                                 stars[static_cast<std::size_t>(corners[static_cast<std::size_t>((k + 2) % 3)])].at),
                        corners[static_cast<std::size_t>(k)]};
                std::sort(sides.begin(), sides.end());
                if (sides[2].first < 1)
                    continue;
                triangles.push_back({static_cast<float>(sides[0].first / sides[2].first),
                                     static_cast<float>(sides[1].first / sides[2].first),
                                     {sides[0].second, sides[1].second, sides[2].second}});
            }
    }
    return triangles;
}

// Triangles whose ratios agree this closely match.
constexpr float kTriangleTolerance = 0.005F;

class StarRegistrar : public FrameRegistrar {
public:
    StarRegistrar(const GreyImage& reference, std::vector<Star> stars, AlignModel model)
        : model_(model),
          reference_(MatOf(reference).clone()),
          intensity_(Pyramid(reference_, 1), model),
          stars_(std::move(stars)),
          triangles_(TrianglesOf(stars_)) {}

    Registration Register(const GreyImage& image) const override {
        Registration registration;
        if (stars_.size() < kLeastStars) {
            registration.refusal =
                "the first image has too few stars to align to (" + std::to_string(stars_.size()) + ")";
            return registration;
        }
        const std::vector<Star> stars = FindStars(MatOf(image)).stars;
        if (stars.size() < kLeastStars) {
            registration.refusal = "too few stars to align by (" + std::to_string(stars.size()) + ")";
            return registration;
        }
        // Each pair of matching triangles votes for its three pairs of stars.
        std::map<std::pair<int, int>, int> votes;
        for (const Triangle& triangle : TrianglesOf(stars))
            for (const Triangle& known : triangles_)
                if (std::abs(triangle.shortRatio - known.shortRatio) < kTriangleTolerance &&
                    std::abs(triangle.middleRatio - known.middleRatio) < kTriangleTolerance)
                    for (std::size_t k = 0; k < 3; ++k)
                        ++votes[{known.stars[k], triangle.stars[k]}];
        // A pair counts when neither star has a pair of more votes.
        std::map<int, int> bestOfKnown;
        std::map<int, int> bestOfFound;
        for (const auto& [pair, count] : votes) {
            bestOfKnown[pair.first] = std::max(bestOfKnown[pair.first], count);
            bestOfFound[pair.second] = std::max(bestOfFound[pair.second], count);
        }
        std::vector<cv::Point2f> from;
        std::vector<cv::Point2f> to;
        for (const auto& [pair, count] : votes)
            if (count >= 2 && count == bestOfKnown[pair.first] && count == bestOfFound[pair.second]) {
                from.push_back(stars_[static_cast<std::size_t>(pair.first)].at);
                to.push_back(stars[static_cast<std::size_t>(pair.second)].at);
            }
        if (from.size() < kLeastStarPairs) {
            registration.refusal = "too few stars match the first image's (" + std::to_string(from.size()) + ")";
            return registration;
        }
        const Fit fit =
            Fitted(from, to, model_, kStarAgreementPixels, static_cast<int>(kLeastStarPairs), reference_.size());
        if (!fit.estimate) {
            registration.refusal = "too few matching stars agree on one transform (" + fit.agreeing + ")";
            return registration;
        }
        // Intensity alignment takes the fit the rest of the way where the stars
        // lead it; where it does not converge, the stars' fit stands.
        Registration refined = RefinedByIntensity(intensity_, Pyramid(MatOf(image), 1), *fit.estimate, 0);
        if (!refined.transform)
            refined.transform = fit.estimate;
        return refined;
    }

    AlignBy By() const override { return AlignBy::Stars; }

private:
    static constexpr std::size_t kLeastStarPairs = 6;
    static constexpr double kStarAgreementPixels = 1.5;

    AlignModel model_;
    cv::Mat reference_;
    IntensityAligner intensity_;
    std::vector<Star> stars_;
    std::vector<Triangle> triangles_;
};

std::unique_ptr<FrameRegistrar> MakeRegistrar(const GreyImage& reference, const AlignOptions& options) {
    if (options.by != AlignBy::Features) {
        StarField field = FindStars(MatOf(reference));
        if (options.by == AlignBy::Stars || IsStarField(field))
            return std::make_unique<StarRegistrar>(reference, std::move(field.stars), options.model);
    }
    return std::make_unique<FeatureRegistrar>(reference, options.model);
}

}  // namespace
}  // namespace ombrix

extern "C" [[gnu::visibility("default")]] const ombrix::AlignEntryPoints* ombrix_align_entry_points() {
    static constexpr ombrix::AlignEntryPoints points{ombrix::kOmbrixVersion, ombrix::MakeRegistrar};
    return &points;
}
