#include "AlignOptions.h"

#include <array>

namespace ombrix {
namespace {

constexpr std::array<AlignModelInfo, 4> kModels{{
    {AlignModel::Shift, "shift", "a shift only"},
    {AlignModel::Rigid, "rigid", "a shift and a rotation"},
    {AlignModel::Similar, "similar", "a shift, a rotation and a change of scale"},
    {AlignModel::Homography, "homography", "any change of perspective, for handheld wide-angle frames"},
}};

// In the order of AlignBy.
constexpr std::array<std::string_view, 3> kAlignByNames{"auto", "features", "stars"};

}  // namespace

std::span<const AlignModelInfo> AlignModels() {
    return kModels;
}

std::string_view AlignModelName(AlignModel model) {
    return kModels[static_cast<std::size_t>(model)].name;
}

std::optional<AlignModel> AlignModelOfName(std::string_view name) {
    for (const AlignModelInfo& info : kModels)
        if (info.name == name)
            return info.model;
    return std::nullopt;
}

std::span<const std::string_view> AlignByNames() {
    return kAlignByNames;
}

std::string_view AlignByName(AlignBy by) {
    return kAlignByNames[static_cast<std::size_t>(by)];
}

std::optional<AlignBy> AlignByOfName(std::string_view name) {
    for (std::size_t i = 0; i < kAlignByNames.size(); ++i)
        if (kAlignByNames[i] == name)
            return static_cast<AlignBy>(i);
    return std::nullopt;
}

}  // namespace ombrix
