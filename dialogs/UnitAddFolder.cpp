#include "UnitAddFolder.h"

#include "ui_UnitAddFolder.h"

#include "FileNames.h"
#include "FolderPictures.h"
#include "HelpSystem.h"
#include "MessageDlg.h"
#include "NaturalOrder.h"
#include "PictureFilters.h"
#include "ScreenPlacement.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace ombrix {
namespace {

constexpr int kFolderPickerHelpContext = 11;

constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kIndentPerLevel = 8;
constexpr int kFolderRowHeight = 16;

const QString kRoot = QStringLiteral("/");

QString ParentFolder(const QString& folder) {
    return QFileInfo(folder).path();
}

// Every test of a folder goes through the names the file layer gives, so
// that a name in no valid encoding still names its own folder.
bool IsFolder(const QString& folder) {
    std::error_code error;
    return std::filesystem::is_directory(LocalPath(folder), error);
}

QString WorkingFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? kRoot : QDir::cleanPath(DisplayName(folder));
}

// The visible folders inside folder (hidden ones, whose names start with a
// dot, left out), in natural order.
QStringList Subfolders(const QString& folder) {
    QStringList names;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(LocalPath(folder), error)) {
        const std::filesystem::path name = entry.path().filename();
        std::error_code typeError;
        if (!name.native().starts_with('.') && entry.is_directory(typeError))
            names.push_back(DisplayName(name));
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

// Indents each folder by its depth below the drive's top, so that the chain of
// ancestors reads as a path and the subfolders stand one step further in.
class FolderLevelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem indented(option);
        indented.rect.setLeft(option.rect.left() + Indent(index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        return {natural.width() + Indent(index), kFolderRowHeight};
    }

private:
    static int Indent(const QModelIndex& index) { return index.data(kLevelRole).toInt() * kIndentPerLevel; }
};

}  // namespace

TFormAddFolder::TFormAddFolder(QWidget* parent, FolderAccess access)
    : QDialog(parent), ui(std::make_unique<Ui::TFormAddFolder>()), FAccess(std::move(access)) {
    ui->setupUi(this);
    // Without a system menu there is no close box: the dialog ends through its
    // two buttons (and Enter and Esc).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    SetHelpContext(this, kFolderPickerHelpContext);
    ui->DirectoryListBox1->setItemDelegate(new FolderLevelDelegate(ui->DirectoryListBox1));
    ui->DirectoryListBox1->setIconSize(QSize(14, 14));
    CenterOnScreen(*this);
    connect(ui->DriveComboBox1, &QComboBox::activated, this, &TFormAddFolder::DriveComboBox1Change);
    connect(ui->DirectoryListBox1, &QListWidget::currentItemChanged, this, &TFormAddFolder::DirectoryListBox1Click);
    connect(ui->DirectoryListBox1, &QListWidget::itemDoubleClicked, this, &TFormAddFolder::DirectoryListBox1DblClick);
    ui->DirectoryListBox1->installEventFilter(this);
    ui->EditPath->installEventFilter(this);
    ui->FilterComboBox1->addItems(FilterTexts(InputPictureFilters()));
    connect(ui->FilterComboBox1, &QComboBox::currentIndexChanged, this, &TFormAddFolder::FilterComboBox1Change);
    connect(ui->ButtonOK, &QPushButton::clicked, this, &TFormAddFolder::ButtonOKClick);
    connect(ui->ButtonCancel, &QPushButton::clicked, this, &TFormAddFolder::ButtonCancelClick);

    FillDriveComboBox();
    QString start = WorkingFolder();
    if (!FAccess.canOpenFolder(start))
        start = kRoot;
    FLastDrive = DriveOf(start);
    SelectDrive(FLastDrive);
    SetDirectory(start);
}

TFormAddFolder::~TFormAddFolder() = default;

PictureTypes TFormAddFolder::Types() const {
    return FilterOfText(InputPictureFilters(), ui->FilterComboBox1->currentText()).types;
}

QString TFormAddFolder::DriveMountPoint() const {
    return ui->DriveComboBox1->currentData().toString();
}

void TFormAddFolder::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFormAddFolder::FormShow() {
    FAccepted = false;
    // Drives come and go between two uses (a memory stick pulled out, a share
    // mounted), and so do folders: look again, and stay as near as possible
    // to the folder of the previous use.
    FillDriveComboBox();
    QString folder = FDirectory;
    while (folder != kRoot && !(IsFolder(folder) && FAccess.canOpenFolder(folder)))
        folder = ParentFolder(folder);
    const bool lastDriveListed = ui->DriveComboBox1->findData(FLastDrive) >= 0;
    SelectDrive(lastDriveListed && IsInsideFolder(folder, FLastDrive) ? FLastDrive : DriveOf(folder));
    FLastDrive = DriveMountPoint();
    SetDirectory(folder);
}

void TFormAddFolder::DriveComboBox1Change() {
    const QString drive = DriveMountPoint();
    if (drive == FLastDrive)
        return;
    if (FAccess.canOpenFolder(drive)) {
        FLastDrive = drive;
        SetDirectory(drive);
        return;
    }
    SelectDrive(FLastDrive);
    MessageDlg(tr("This drive is not accessible right now."), MsgDlgType::Error, MsgDlgButtons::OK, 0);
    DirectoryListBox1Change();
}

void TFormAddFolder::DirectoryListBox1Change() {
    QListWidget* files = ui->FileListBox1;
    files->clear();
    try {
        for (const std::filesystem::path& path : ListFolderPictures(LocalPath(FDirectory), Types()))
            files->addItem(ShownName(DisplayName(path.filename())));
    } catch (const std::exception&) {
        // A folder that cannot be listed shows no bitmaps; "OK" says why.
    }
}

void TFormAddFolder::DirectoryListBox1Click(QListWidgetItem* item) {
    // The highlighted folder, by a click or the arrow keys, is the folder that
    // "OK" adds: its bitmaps are the ones shown beside it.
    if (item == nullptr)
        return;
    const QString folder = item->data(kPathRole).toString();
    if (folder == FDirectory)
        return;
    FDirectory = folder;
    DirectoryListBox1Change();
}

void TFormAddFolder::FilterComboBox1Change() {
    DirectoryListBox1Change();
}

void TFormAddFolder::DirectoryListBox1DblClick(QListWidgetItem* item) {
    EnterFolder(item->data(kPathRole).toString());
}

bool TFormAddFolder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->EditPath && event->type() == QEvent::KeyPress) {
        // Enter in the box enters the folder typed; it is not the dialog's "OK".
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        EditPathEnter();
        return true;
    }
    if (watched != ui->DirectoryListBox1 || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QListWidgetItem* current = ui->DirectoryListBox1->currentItem();
    const QString highlighted = current ? current->data(kPathRole).toString() : QString();
    switch (key->key()) {
    case Qt::Key_Right:
    case Qt::Key_Space:
        if (current)
            EnterFolder(highlighted);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // On the folder already entered, Enter is the dialog's: "OK".
        if (!current || highlighted == FEnteredFolder)
            return false;
        EnterFolder(highlighted);
        return true;
    case Qt::Key_Backspace:
        if (FEnteredFolder != DriveMountPoint())
            EnterFolder(ParentFolder(FEnteredFolder));
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void TFormAddFolder::EnterFolder(const QString& folder) {
    if (folder == FEnteredFolder)
        return;
    if (!FAccess.canOpenFolder(folder)) {
        MessageDlg(tr("The folder \"%1\" cannot be opened.").arg(ShownName(folder)), MsgDlgType::Error,
                   MsgDlgButtons::OK, 0);
        return;
    }
    SetDirectory(folder);
}

void TFormAddFolder::EditPathEnter() {
    QString typed = ui->EditPath->text().trimmed();
    if (typed.isEmpty())
        return;
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed = QDir::homePath() + typed.mid(1);
    // A relative path is taken from the folder entered, as a shell takes it
    // from its working folder.
    const QString folder = QDir::cleanPath(QDir(FEnteredFolder).absoluteFilePath(typed));
    if (!IsFolder(folder)) {
        MessageDlg(tr("\"%1\" is not a folder.").arg(ShownName(folder)), MsgDlgType::Error, MsgDlgButtons::OK, 0);
        return;
    }
    if (!FAccess.canOpenFolder(folder)) {
        MessageDlg(tr("The folder \"%1\" cannot be opened.").arg(ShownName(folder)), MsgDlgType::Error,
                   MsgDlgButtons::OK, 0);
        return;
    }
    SelectDrive(DriveOf(folder));
    FLastDrive = DriveMountPoint();
    SetDirectory(folder);
}

void TFormAddFolder::ButtonOKClick() {
    if (!FAccess.canOpenFolder(FDirectory)) {
        MessageDlg(tr("The folder \"%1\" cannot be opened.").arg(ShownName(FDirectory)), MsgDlgType::Error,
                   MsgDlgButtons::OK, 0);
        return;
    }
    FAccepted = true;
    accept();
}

void TFormAddFolder::ButtonCancelClick() {
    FAccepted = false;
    QDialog::reject();
}

void TFormAddFolder::reject() {
    ButtonCancelClick();
}

void TFormAddFolder::FillDriveComboBox() {
    QComboBox* combo = ui->DriveComboBox1;
    const QString selected = DriveMountPoint();
    combo->clear();
    int widest = 0;
    for (const Drive& drive : FAccess.listDrives()) {
        const QString text =
            drive.label.isEmpty() ? drive.mountPoint : QStringLiteral("%1 (%2)").arg(drive.mountPoint, drive.label);
        combo->addItem(text, drive.mountPoint);
        combo->setItemData(combo->count() - 1, text, Qt::ToolTipRole);
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(text));
    }
    // The box itself is narrow; its pop-up may be as wide as the longest mount point.
    combo->view()->setMinimumWidth(widest + 2 * combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    SelectDrive(selected);
}

void TFormAddFolder::SelectDrive(const QString& mountPoint) {
    const int index = ui->DriveComboBox1->findData(mountPoint);
    ui->DriveComboBox1->setCurrentIndex(std::max(index, 0));
}

QString TFormAddFolder::DriveOf(const QString& folder) const {
    QString best = kRoot;
    for (int i = 0; i < ui->DriveComboBox1->count(); ++i) {
        const QString mountPoint = ui->DriveComboBox1->itemData(i).toString();
        if (IsInsideFolder(folder, mountPoint) && mountPoint.size() > best.size())
            best = mountPoint;
    }
    return best;
}

void TFormAddFolder::SetDirectory(const QString& folder) {
    FDirectory = folder;
    FEnteredFolder = folder;
    ui->EditPath->setText(ShownName(folder));
    const QString drive = DriveMountPoint();
    QListWidget* list = ui->DirectoryListBox1;
    // Rebuilding the list moves its highlight through entries that are not
    // the folder being entered.
    const QSignalBlocker quiet(list);
    list->clear();

    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto addFolder = [&](const QString& text, const QString& path, int level, const QIcon& icon) {
        auto* item = new QListWidgetItem(icon, ShownName(text), list);
        item->setData(kPathRole, path);
        item->setData(kLevelRole, level);
        item->setToolTip(ShownName(path));
        return item;
    };

    addFolder(drive, drive, 0, openIcon);
    QString path = drive;
    int level = 0;
    const QString below = IsInsideFolder(folder, drive) ? QDir(drive).relativeFilePath(folder) : QString();
    for (const QString& name : below.split(u'/', Qt::SkipEmptyParts)) {
        if (name == QLatin1String("."))
            continue;
        path = path == kRoot ? kRoot + name : path + u'/' + name;
        addFolder(name, path, ++level, openIcon);
    }
    QListWidgetItem* current = list->item(list->count() - 1);

    const QString prefix = folder == kRoot ? folder : folder + u'/';
    for (const QString& name : Subfolders(folder))
        addFolder(name, prefix + name, level + 1, closedIcon);

    list->setCurrentItem(current);
    list->scrollToItem(current);
    DirectoryListBox1Change();
}

}  // namespace ombrix
