#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include "FolderPictures.h"

class QListWidget;

namespace ombrix {

// The check "Add File...", "Add All in Folder..." and a drop make before
// adding: when the list is full, shows "A maximum of 255 images can be
// distilled at once." (error, help context 17) and returns false.
bool InputListHasRoom(QListWidget* list);

// Appends the pictures of folder of the given types (as ListFolderPictures
// lists them: folder + "/" + name, in natural order) to list, then cuts it back
// with TrimInputList. A folder that cannot be listed adds nothing and says so
// (error, no help context), naming the folder and the reason; one that has
// none of the types but pictures of others says how many were skipped
// (information). Returns true when it showed a message: the list had to be
// cut, the folder could not be listed, or pictures were skipped.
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

// The local file or folder an address of a drag names, as the program keeps
// names: the address's own bytes (percent-decoded), also where they are not
// UTF-8; nothing for a remote address. Looks at no file.
std::optional<QString> DraggedName(const QUrl& url);

// Whether a drag of urls holds something the input list may take, told
// quickly: a name ending in a picture extension (see DroppedInputOf) needs no
// look at the file system, nor do the names after it; the other names are
// looked up only when no name is a picture's, and only until one is a folder.
bool DragMayHoldInputs(const QList<QUrl>& urls);

// What the input list takes of a dropped name, looked up now: a folder
// (without a trailing separator, "/" for the root), or a file whose name ends
// in the extension of a picture format the program reads (.bmp, .png, .jpg,
// .jpeg, .tif, .tiff) in any letter case; nothing for other files. A file is
// not checked for being a readable picture, just as "Add File..." does not
// check a typed name.
std::optional<DroppedInput> DroppedInputOf(const QString& name);

// The files and folders named to the program when it starts, as inputs in
// the order named: each made absolute against the working folder, a folder
// without a trailing separator. A file is taken whatever its name, as one the
// user named.
QList<DroppedInput> NamedInputs(const QStringList& names);

// Adds inputs in order: a file as "Add File..." adds one, a folder as "Add All
// in Folder..." adds one with every picture type, each after the check of
// InputListHasRoom. Stops at the first refusal, cut or folder that cannot be
// listed, so that one drop shows one message at most.
void AddDroppedInputs(QListWidget* list, const QList<DroppedInput>& inputs);

// The same for the addresses of a drop, each taken (DraggedName) and looked
// up (DroppedInputOf) at its turn: a drop of far more files than the list
// holds costs no more than the entries it adds.
void AddDroppedUrls(QListWidget* list, const QList<QUrl>& urls);

}  // namespace ombrix
