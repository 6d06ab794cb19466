// The registration module: features matched and fitted robustly for a first
// estimate, refined by intensity alignment to a fraction of a pixel.

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FrameRegistrar.h"
#include "OmbrixVersion.h"

namespace ombrix {
namespace {

// ORB finds this many of the strongest corners at most: enough that hundreds
// survive matching on a photograph, few enough to match in a few hundredths
// of a second.
constexpr int kFeatures = 3000;
// Below this many features, or matches agreeing on one transform, chance
// agreement cannot be told from the scene: a featureless image, or another
// scene, would be blurred in.
constexpr int kLeastFeatures = 30;
constexpr int kLeastAgreeing = 15;
// Lowe's ratio: a match is kept when its second-best rival is clearly worse.
constexpr float kMatchRatio = 0.8F;
// How far (in grey-copy pixels) a match may stray from the fitted transform
// and still agree with it.
constexpr double kAgreementPixels = 2.5;
// Intensity alignment must end near where the features put the image, and
// the aligned copies must look alike; else it has locked onto something else.
constexpr double kMostRefinement = 3;
constexpr double kLeastCorrelation = 0.5;

cv::Mat MatOf(const GreyImage& image) {
    return {image.height, image.width, CV_8U, const_cast<std::uint8_t*>(image.pixels.data())};
}

int EccMotion(AlignModel model) {
    switch (model) {
    case AlignModel::Shift:
        return cv::MOTION_TRANSLATION;
    case AlignModel::Rigid:
        return cv::MOTION_EUCLIDEAN;
    case AlignModel::Similar:
        return cv::MOTION_AFFINE;
    case AlignModel::Homography:
        return cv::MOTION_HOMOGRAPHY;
    }
    return cv::MOTION_EUCLIDEAN;
}

// The nearest transform of the model to a fitted similarity or homography:
// a similarity's scale taken out for a rigid one, its turn as well for a
// shift; an affine map's nearest similarity (its linear part's mean of
// rotation and scale).
FrameTransform OfModel(const cv::Mat& fitted, AlignModel model) {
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
    case AlignModel::Shift:
        m[0] = m[4] = 1;
        m[1] = m[3] = 0;
        break;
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

// The farthest two transforms put any corner of an image of that size apart.
double Distance(const FrameTransform& a, const FrameTransform& b, int width, int height) {
    double farthest = 0;
    for (const double x : {0.0, width - 1.0})
        for (const double y : {0.0, height - 1.0})
            farthest = std::max(farthest, cv::norm(Mapped(a, x, y) - Mapped(b, x, y)));
    return farthest;
}

class FeatureRegistrar : public FrameRegistrar {
public:
    FeatureRegistrar(const GreyImage& reference, AlignModel model)
        : model_(model), reference_(MatOf(reference).clone()), orb_(cv::ORB::create(kFeatures)) {
        orb_->detectAndCompute(reference_, cv::noArray(), referenceFeatures_, referenceDescriptors_);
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
        const cv::Mat frame = MatOf(image);
        std::vector<cv::KeyPoint> features;
        cv::Mat descriptors;
        orb_->detectAndCompute(frame, cv::noArray(), features, descriptors);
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
        std::vector<std::uint8_t> agreeing;
        const cv::Mat fitted = model_ == AlignModel::Homography
                                   ? cv::findHomography(from, to, cv::RANSAC, kAgreementPixels, agreeing)
                                   : cv::estimateAffinePartial2D(from, to, agreeing, cv::RANSAC, kAgreementPixels);
        const auto agreeingCount = std::count(agreeing.begin(), agreeing.end(), 1);
        if (fitted.empty() || agreeingCount < kLeastAgreeing) {
            registration.refusal = "too few matching features agree on one transform (" +
                                   std::to_string(agreeingCount) + " of " + std::to_string(from.size()) + ")";
            return registration;
        }
        const FrameTransform estimate = OfModel(fitted, model_);
        return Refined(frame, estimate);
    }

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

    // Intensity alignment (the enhanced correlation coefficient) from the
    // features' estimate. A similarity is refined as an affine map and
    // brought back to the nearest similarity.
    Registration Refined(const cv::Mat& frame, const FrameTransform& estimate) const {
        Registration registration;
        const bool homography = model_ == AlignModel::Homography;
        cv::Mat warp(homography ? 3 : 2, 3, CV_32F);
        for (int r = 0; r < warp.rows; ++r)
            for (int c = 0; c < 3; ++c)
                warp.at<float>(r, c) = static_cast<float>(estimate.m[static_cast<std::size_t>(3 * r + c)]);
        double correlation = 0;
        try {
            correlation = cv::findTransformECC(
                reference_, frame, warp, EccMotion(model_),
                cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6), cv::noArray(), 5);
        } catch (const cv::Exception&) {
            registration.refusal = "the intensity alignment did not converge";
            return registration;
        }
        cv::Mat refinedWarp;
        warp.convertTo(refinedWarp, CV_64F);
        const FrameTransform refined = OfModel(refinedWarp, model_);
        if (Distance(refined, estimate, reference_.cols, reference_.rows) > kMostRefinement) {
            registration.refusal = "the intensity alignment strayed from the features' estimate";
            return registration;
        }
        if (correlation < kLeastCorrelation) {
            registration.refusal = "it does not look like the first image once aligned (correlation " +
                                   std::to_string(correlation).substr(0, 4) + ")";
            return registration;
        }
        registration.transform = refined;
        return registration;
    }

    AlignModel model_;
    cv::Mat reference_;
    cv::Ptr<cv::ORB> orb_;
    std::vector<cv::KeyPoint> referenceFeatures_;
    cv::Mat referenceDescriptors_;
};

std::unique_ptr<FrameRegistrar> MakeRegistrar(const GreyImage& reference, AlignModel model) {
    return std::make_unique<FeatureRegistrar>(reference, model);
}

}  // namespace
}  // namespace ombrix

extern "C" [[gnu::visibility("default")]] const ombrix::AlignEntryPoints* ombrix_align_entry_points() {
    static constexpr ombrix::AlignEntryPoints points{ombrix::kOmbrixVersion, ombrix::MakeRegistrar};
    return &points;
}
