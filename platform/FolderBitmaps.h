#pragma once

#include <QString>
#include <QStringList>

namespace ombrix {

// The bitmap files of one folder as the input list takes them: folder + "/" +
// name for every regular file (also read-only) whose name ends in ".bmp" in any
// letter case; hidden files (names starting with ".") and folders left out; in
// natural name order with letter case ignored ("img2" before "img10").
QStringList ListFolderBitmaps(const QString& folder);

// Natural order: runs of digits compare by their value, the rest ignoring case.
bool NaturalLess(const QString& a, const QString& b);

}  // namespace ombrix
