#pragma once

#include <QString>

class QListWidget;

namespace ombrix {

// The input list holds at most this many files; at this limit the run's
// per-pixel sums cannot overflow.
inline constexpr int kMaxInputFiles = 255;

// The check "Add File...", "Add All in Folder..." and a drop make before
// adding: when the list is full, shows "A maximum of 255 images can be
// distilled at once." (error, help context 17) and returns false.
bool InputListHasRoom(QListWidget* list);

// Appends the bitmaps of folder (as ListFolderBitmaps lists them: folder + "/"
// + name, in natural order) to list, then cuts it back with TrimInputList.
void AddFolderBitmaps(QListWidget* list, const QString& folder);

// When list holds more than kMaxInputFiles entries, says so (error, help
// context 17) and removes every entry after the first kMaxInputFiles.
void TrimInputList(QListWidget* list);

}  // namespace ombrix
