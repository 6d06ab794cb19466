#include "InputListRules.h"

#include "FolderBitmaps.h"
#include "MessageDlg.h"

#include <QCoreApplication>
#include <QListWidget>

namespace ombrix {
namespace {

constexpr int kLimitHelpContext = 17;

QString Tr(const char* text) {
    return QCoreApplication::translate("InputListRules", text);
}

}  // namespace

bool InputListHasRoom(QListWidget* list) {
    if (list->count() < kMaxInputFiles)
        return true;
    MessageDlg(Tr("A maximum of 255 images can be distilled at once."), MsgDlgType::Error, MsgDlgButtons::OK,
               kLimitHelpContext);
    return false;
}

void AddFolderBitmaps(QListWidget* list, const QString& folder) {
    list->addItems(ListFolderBitmaps(folder));
    TrimInputList(list);
}

void TrimInputList(QListWidget* list) {
    if (list->count() <= kMaxInputFiles)
        return;
    MessageDlg(Tr("A maximum of 255 images can be distilled at once. File names in excess will be removed from the list."),
               MsgDlgType::Error, MsgDlgButtons::OK, kLimitHelpContext);
    // From the end, so that no row after the removed one has to move up.
    for (int row = list->count() - 1; row >= kMaxInputFiles; --row)
        delete list->takeItem(row);
}

}  // namespace ombrix
