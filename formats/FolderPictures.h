#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>
#include <vector>

#include "PictureFormats.h"

namespace ombrix {

// Which pictures a folder listing takes, by the formats their names' extensions
// name (FormatOfName).
using PictureTypes = std::vector<PictureFormat>;
inline const PictureTypes kBitmapsOnly{PictureFormat::Bmp};
// Every format of the table.
const PictureTypes& AllPictureTypes();

// The picture files of one folder as the input list takes them: folder + "/" +
// name for every regular file (also read-only) whose name's extension, in any
// letter case, names one of the types; hidden files (names starting with ".")
// and folders left out; in natural name order with letter case ignored ("img2"
// before "img10").
std::vector<std::filesystem::path> ListFolderPictures(const std::filesystem::path& folder,
                                                      const PictureTypes& types = kBitmapsOnly);
// The same, but a folder that cannot be listed sets error (and gives no
// paths) instead of passing for an empty one; skipped, when given, is set to
// the number of the folder's other regular files that are not hidden, whose
// names name none of the types.
std::vector<std::filesystem::path> ListFolderPictures(const std::filesystem::path& folder, const PictureTypes& types,
                                                      std::error_code& error, std::size_t* skipped = nullptr);

}  // namespace ombrix
