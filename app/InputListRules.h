#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "FolderPictures.h"

class QListWidget;
class QMimeData;

namespace ombrix {

// The check "Add File...", "Add All in Folder..." and a drop make before
// adding: when the list is full, shows "A maximum of 255 images can be
// distilled at once." (error, help context 17) and returns false.
bool InputListHasRoom(QListWidget* list);

// Appends the pictures of folder of the given types (as ListFolderPictures
// lists them: folder + "/" + name, in natural order) to list, then cuts it back
// with TrimInputList. Returns true when the list had to be cut.
bool AddFolderPictures(QListWidget* list, const QString& folder, const PictureTypes& types = kBitmapsOnly);

// When list holds more than kMaxImages entries, says so (error, help
// context 17), removes every entry after the first kMaxImages and returns
// true.
bool TrimInputList(QListWidget* list);

// A local file or folder dropped onto the input list.
struct DroppedInput {
    QString path;
    bool isFolder;

    bool operator==(const DroppedInput&) const = default;
};

// What of a drop the input list takes, in the order dropped: local folders
// (without a trailing separator, "/" for the root) and local files whose names
// end in the extension of a picture format the program reads (.bmp, .png,
// .jpg, .jpeg, .tif, .tiff) in any letter case. Other files and remote
// addresses are left out; a file is not checked for being a readable picture,
// just as "Add File..." does not check a typed name.
QList<DroppedInput> DroppedInputs(const QMimeData& data);

// The files and folders named to the program when it starts, as inputs in
// the order named: each made absolute against the working folder, a folder
// without a trailing separator. A file is taken whatever its name, as one the
// user named.
QList<DroppedInput> NamedInputs(const QStringList& names);

// Adds dropped inputs in order: a file as "Add File..." adds one, a folder as
// "Add All in Folder..." adds one with every picture type, each after the check
// of InputListHasRoom.
// Stops at the first refusal or cut, so that one drop shows one message at most.
void AddDroppedInputs(QListWidget* list, const QList<DroppedInput>& inputs);

}  // namespace ombrix
