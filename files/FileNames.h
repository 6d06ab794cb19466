#pragma once

#include <QString>

#include <filesystem>

namespace ombrix {

// The file a name of a list or a dialog stands for: the name in the system's
// encoding of file names.
std::filesystem::path LocalPath(const QString& name);

// A path as the program shows it and keeps it in its lists.
QString DisplayName(const std::filesystem::path& path);

}  // namespace ombrix
