#include "InputListRules.h"

#include "DistillRun.h"
#include "FileNames.h"
#include "FolderPictures.h"
#include "MessageDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace ombrix {
namespace {

constexpr int kLimitHelpContext = 17;

QString Tr(const char* text) {
    return QCoreApplication::translate("InputListRules", text);
}

}  // namespace

bool InputListHasRoom(QListWidget* list) {
    if (list->count() < kMaxImages)
        return true;
    MessageDlg(Tr("A maximum of 255 images can be distilled at once."), MsgDlgType::Error, MsgDlgButtons::OK,
               kLimitHelpContext);
    return false;
}

bool AddFolderPictures(QListWidget* list, const QString& folder, const PictureTypes& types) {
    for (const std::filesystem::path& file : ListFolderPictures(LocalPath(folder), types))
        list->addItem(DisplayName(file));
    return TrimInputList(list);
}

bool TrimInputList(QListWidget* list) {
    if (list->count() <= kMaxImages)
        return false;
    MessageDlg(
        Tr("A maximum of 255 images can be distilled at once. File names in excess will be removed from the list."),
        MsgDlgType::Error, MsgDlgButtons::OK, kLimitHelpContext);
    // From the end, so that no row after the removed one has to move up.
    for (int row = list->count() - 1; row >= kMaxImages; --row)
        delete list->takeItem(row);
    return true;
}

QList<DroppedInput> DroppedInputs(const QMimeData& data) {
    QList<DroppedInput> inputs;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir())
            // File managers may drag a folder as "file:///photos/"; the folder
            // picker names it "/photos", and so do its entries.
            inputs.push_back({QDir::cleanPath(path), true});
        else if (FormatOfName(LocalPath(path)))
            inputs.push_back({path, false});
    }
    return inputs;
}

QList<DroppedInput> NamedInputs(const QStringList& names) {
    QList<DroppedInput> inputs;
    for (const QString& name : names) {
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(LocalPath(name), error);
        if (error)
            path = LocalPath(name);
        path = path.lexically_normal();
        const bool isFolder = std::filesystem::is_directory(path, error);
        const QString shown = DisplayName(path);
        inputs.push_back({isFolder ? QDir::cleanPath(shown) : shown, isFolder});
    }
    return inputs;
}

void AddDroppedInputs(QListWidget* list, const QList<DroppedInput>& inputs) {
    for (const DroppedInput& input : inputs) {
        if (!InputListHasRoom(list))
            return;
        if (!input.isFolder)
            list->addItem(input.path);
        else if (AddFolderPictures(list, input.path, kAllPictures))
            return;
    }
}

}  // namespace ombrix
