#include "InputListRules.h"

#include "DistillRun.h"
#include "FileNames.h"
#include "FolderPictures.h"
#include "MessageDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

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
    std::error_code error;
    const std::vector<std::filesystem::path> pictures = ListFolderPictures(LocalPath(folder), types, error);
    if (error) {
        MessageDlg(Tr("The folder \"%1\" cannot be opened: %2.")
                       .arg(ShownName(folder), QString::fromLocal8Bit(error.message())),
                   MsgDlgType::Error, MsgDlgButtons::OK, 0);
        return true;
    }
    if (pictures.empty() && types != AllPictureTypes()) {
        // A folder of PNG or JPEG files, picked with bitmaps chosen, would
        // otherwise add nothing without a word.
        const std::size_t skipped = ListFolderPictures(LocalPath(folder), AllPictureTypes(), error).size();
        if (skipped > 0) {
            MessageDlg(Tr("No pictures of the chosen type are in the folder \"%1\": %2 pictures of other types "
                          "were skipped. Choose \"All pictures\" as the type to add them.")
                           .arg(ShownName(folder))
                           .arg(skipped),
                       MsgDlgType::Information, MsgDlgButtons::OK, 0);
            return true;
        }
    }
    for (const std::filesystem::path& file : pictures)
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

std::optional<QString> DraggedName(const QUrl& url) {
    if (!url.isLocalFile())
        return std::nullopt;
    const QString host = url.host().isEmpty() ? QString() : QStringLiteral("//") + url.host();
    // Whatever is left encoded here may stand for bytes that are not UTF-8,
    // which toLocalFile() would turn into other bytes: those names are decoded
    // byte by byte. The rest (nearly all) are text as they are.
    const QString decoded = url.path(QUrl::PrettyDecoded);
    if (!decoded.contains(u'%'))
        return host + decoded;
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return host + DisplayName(std::filesystem::path(bytes.toStdString()));
}

bool DragMayHoldInputs(const QList<QUrl>& urls) {
    const auto namesAPicture = [](const QUrl& url) {
        const std::optional<QString> name = DraggedName(url);
        return name && FormatOfName(LocalPath(*name));
    };
    if (std::any_of(urls.begin(), urls.end(), namesAPicture))
        return true;
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) {
        const std::optional<QString> name = DraggedName(url);
        std::error_code error;
        return name && std::filesystem::is_directory(LocalPath(*name), error);
    });
}

std::optional<DroppedInput> DroppedInputOf(const QString& name) {
    std::error_code error;
    if (std::filesystem::is_directory(LocalPath(name), error))
        // File managers may drag a folder as "file:///photos/"; the folder
        // picker names it "/photos", and so do its entries.
        return DroppedInput{QDir::cleanPath(name), true};
    if (FormatOfName(LocalPath(name)))
        return DroppedInput{name, false};
    return std::nullopt;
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

namespace {

// Adds one input as AddDroppedInputs does; false when it showed a message,
// which ends the drop.
bool AddDroppedInput(QListWidget* list, const DroppedInput& input) {
    if (!InputListHasRoom(list))
        return false;
    if (input.isFolder)
        return !AddFolderPictures(list, input.path, AllPictureTypes());
    list->addItem(input.path);
    return true;
}

}  // namespace

void AddDroppedInputs(QListWidget* list, const QList<DroppedInput>& inputs) {
    for (const DroppedInput& input : inputs) {
        if (!AddDroppedInput(list, input))
            return;
    }
}

void AddDroppedUrls(QListWidget* list, const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const std::optional<QString> name = DraggedName(url);
        const std::optional<DroppedInput> input = name ? DroppedInputOf(*name) : std::nullopt;
        if (input && !AddDroppedInput(list, *input))
            return;
    }
}

}  // namespace ombrix
