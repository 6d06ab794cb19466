#pragma once

#include <QString>

#include <filesystem>
#include <vector>

namespace ombrix {

// The bitmap files of one folder as the input list takes them: folder + "/" +
// name for every regular file (also read-only) whose name ends in ".bmp" in any
// letter case; hidden files (names starting with ".") and folders left out; in
// natural name order with letter case ignored ("img2" before "img10").
std::vector<std::filesystem::path> ListFolderBitmaps(const std::filesystem::path& folder);

// Natural order: runs of digits compare by their value, the rest ignoring case.
bool NaturalLess(const QString& a, const QString& b);

}  // namespace ombrix
