#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace ombrix {

// File names are bytes; the program keeps them as QStrings decoded as UTF-8,
// with each byte that is not part of valid UTF-8 kept as a lone surrogate
// (U+DC80 to U+DCFF), so that every name comes back to its own bytes.

// The file a name of a list or a dialog stands for.
std::filesystem::path LocalPath(const QString& name);

// The bytes a name stands for: a file name's own bytes, or text as UTF-8.
std::string LocalName(const QString& name);

// A path as the program keeps it in its lists.
QString DisplayName(const std::filesystem::path& path);

// A name as the window shows it: bytes that are not UTF-8 as U+FFFD.
QString ShownName(const QString& name);

}  // namespace ombrix
