#pragma once

// The reading and writing of metadata through Exiv2, which the metadata
// module holds (PictureMetadata.h has the program's side).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "PictureMetadata.h"

namespace ombrix {

// Throws BitmapError "<path>: <reason>".
PictureMetadata ReadMetadataWithExiv2(const std::filesystem::path& path);

// Throws BitmapError with the reason alone.
std::vector<std::uint8_t> WriteMetadataWithExiv2(std::span<const std::uint8_t> file, const PictureMetadata& metadata,
                                                 const CompositeFacts& facts);

}  // namespace ombrix
