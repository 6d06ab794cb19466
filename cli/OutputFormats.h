#pragma once

// The formats the tool writes, by the names --format takes and the extensions
// an output's name may end in. Kept here, in one place, until the formats
// have a table of their own that the tool can take them from.

#include <optional>
#include <span>
#include <string_view>

#include "Picture.h"

namespace ombrix {

struct OutputFormatInfo {
    PictureFormat format;
    std::string_view name;                         // for --format: "jpeg"
    std::span<const std::string_view> extensions;  // without the dot, the usual one first
};

// In the order help and completion list them.
std::span<const OutputFormatInfo> OutputFormats();

// The format --format names, in any letter case; its extensions name it too
// ("jpg").
std::optional<PictureFormat> OutputFormatOfName(std::string_view name);

// The format an extension (without its dot, in any letter case) names.
std::optional<PictureFormat> OutputFormatOfExtension(std::string_view extension);

}  // namespace ombrix
