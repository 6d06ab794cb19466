#pragma once

// The words --format takes for the formats of the table that the program
// writes: each format's name in lower case ("jpeg"), and its extensions
// without the dot ("jpg").

#include <optional>
#include <string>
#include <string_view>

#include "PictureFormats.h"

namespace ombrix {

// The word --format takes for a format: its name in lower case.
std::string FormatOptionName(const PictureFormatEntry& entry);

// The format --format names, in any letter case; nothing for a format the
// program only reads.
std::optional<PictureFormat> OutputFormatOfName(std::string_view name);

}  // namespace ombrix
