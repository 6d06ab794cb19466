#pragma once

// Intensity alignment inside the registration module: an estimate of a
// frame's transform (from features or stars) taken to a fraction of a pixel
// by matching the frame's grey levels to the reference's, coarse to fine.

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

#include "AlignOptions.h"
#include "FrameTransform.h"

namespace ombrix {

// A grey copy (8 bits) and up to levels − 1 halvings after it, each smoothed
// and then every other pixel kept: pixel i of a level lies at pixel 2 i of
// the one before. A level of fewer than kLeastLevelSide pixels a side is not
// made.
inline constexpr int kLeastLevelSide = 16;
std::vector<cv::Mat> Pyramid(const cv::Mat& grey, int levels);

// A transform between a level's pixels as one between level 0's.
FrameTransform ToLevelZero(const FrameTransform& transform, int level);

struct Refinement {
    std::optional<FrameTransform> transform;  // in level 0's pixels
    double correlation = 0;                   // of the aligned grey levels
    std::string refusal;
};

// Gauss–Newton on the squared difference of the grey levels, in the
// inverse-compositional form: each step is a small transform of the
// reference, whose gradients, steepest-descent images and Hessian are worked
// out once for the run, not for each frame, and the frame's transform is
// composed with the step's inverse. The frame's grey levels are brought to
// the reference's mean and spread over the part they share before they are
// compared, so that a frame of another exposure aligns as well.
class IntensityAligner {
public:
    // referencePyramid as Pyramid makes it: frames align at its levels.
    IntensityAligner(const std::vector<cv::Mat>& referencePyramid, AlignModel model);
    ~IntensityAligner();

    // framePyramid of the reference's sizes, to firstLevel at least; the
    // estimate, of the model, in level 0's pixels. Aligns at firstLevel, then
    // at each finer level down to 0.
    Refinement Refine(const std::vector<cv::Mat>& framePyramid, const FrameTransform& estimate, int firstLevel) const;

private:
    struct Level;
    AlignModel model_;
    int parameters_;
    std::vector<Level> levels_;
};

}  // namespace ombrix
