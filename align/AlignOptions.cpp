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

}  // namespace ombrix
