#pragma once

// Whether a run aligns its images to the first, and how freely an image may
// have moved.

#include <optional>
#include <span>
#include <string_view>

namespace ombrix {

// What may have changed between the first image and another: a shift, a
// shift and a rotation, those and a change of scale, or any change of
// perspective (a homography).
enum class AlignModel { Shift, Rigid, Similar, Homography };

// What registration goes by: corners and edges matched between photographs,
// or stars matched by the triangles they make, which finds frames that moved
// by hundreds of pixels and turned by degrees; automatically, stars when the
// first image is a star field.
enum class AlignBy { Auto, Features, Stars };

struct AlignOptions {
    bool on = false;
    // What a user gets who asks for aligning without knowing more: handheld
    // frames and tracked skies move and turn, but keep their scale.
    AlignModel model = AlignModel::Rigid;
    AlignBy by = AlignBy::Auto;
};

struct AlignModelInfo {
    AlignModel model;
    std::string_view name;  // on the command line and in the work log
    std::string_view help;  // what it allows for
};

// Every model, in the order of AlignModel.
std::span<const AlignModelInfo> AlignModels();
std::string_view AlignModelName(AlignModel model);
std::optional<AlignModel> AlignModelOfName(std::string_view name);

// "auto", "features", "stars": on the command line and in the work log.
std::span<const std::string_view> AlignByNames();
std::string_view AlignByName(AlignBy by);
std::optional<AlignBy> AlignByOfName(std::string_view name);

}  // namespace ombrix
