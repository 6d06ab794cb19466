#include "FileDialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "FileNames.h"
#include "PictureFormats.h"
#include "PreviewImage.h"
#include "RunInBackground.h"

namespace ombrix {
namespace {

constexpr int kPreviewSide = 160;

// The dialogs open with room for the preview and the four columns of their
// list of files.
constexpr int kDialogWidth = 940;
constexpr int kDialogHeight = 500;

// The patterns of a name filter: "JPEG Images (*.jpg *.jpeg)" gives *.jpg and
// *.jpeg.
QStringList FilterPatterns(const QString& nameFilter) {
    static const QRegularExpression patterns(QStringLiteral(R"(\(([^()]*)\)$)"));
    const QRegularExpressionMatch match = patterns.match(nameFilter);
    return match.hasMatch() ? match.captured(1).split(u' ', Qt::SkipEmptyParts) : QStringList();
}

FileDialogHandler& InstalledHandler() {
    static FileDialogHandler handler;
    return handler;
}

// The folder of the file chosen last in any file dialog since the program
// started; empty before the first choice (the dialogs then open in the working
// folder). Kept in memory only, as the program keeps nothing between starts.
QString& LastFolder() {
    static QString folder;
    return folder;
}

// Qt's own file dialog writes its history, last folder and view into the
// user's settings whenever it closes, and cannot be told not to. The program
// keeps no settings: the user's settings go where nothing can be written, so
// those writes fail quietly and leave no file behind.
void KeepNoDialogSettings() {
    static const bool redirected = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    Q_UNUSED(redirected);
}

QString FilterSuffix(const QString& nameFilter) {
    static const QRegularExpression singlePattern(QStringLiteral(R"(\(\*\.(\w+)\)$)"));
    const QRegularExpressionMatch match = singlePattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The pane beside the file list: the selected picture, scaled down to fit,
// and its size in pixels. The picture is read off the window's thread, so that
// choosing a large file never keeps the dialog from answering; a choice made
// meanwhile replaces it.
class PicturePreview : public QWidget {
public:
    explicit PicturePreview(QWidget* parent) : QWidget(parent), reading_(new QFutureWatcher<PreviewImage>(this)) {
        picture_ = new QLabel(this);
        picture_->setFixedSize(kPreviewSide, kPreviewSide);
        picture_->setAlignment(Qt::AlignCenter);
        picture_->setFrameShape(QFrame::StyledPanel);
        size_ = new QLabel(this);
        size_->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(picture_);
        layout->addWidget(size_);
        layout->addStretch();
        connect(reading_, &QFutureWatcherBase::finished, this, &PicturePreview::ShowRead);
    }

    void ShowFile(const QString& path) {
        picture_->clear();
        size_->clear();
        const std::uint64_t request = ++*latestRequest_;
        reading_->setFuture(
            RunInBackground([file = LocalPath(path), latestRequest = latestRequest_, request]() -> PreviewImage {
                // Passed over before it started: the user has moved on.
                if (*latestRequest != request)
                    return {};
                return ReadPreviewImage(file, kPreviewSide);
            }));
    }

private:
    void ShowRead() {
        if (reading_->future().resultCount() == 0)
            return;
        const PreviewImage preview = reading_->result();
        if (preview.image.isNull())
            return;
        picture_->setPixmap(QPixmap::fromImage(preview.image));
        size_->setText(QStringLiteral("%1 × %2").arg(preview.pictureSize.width()).arg(preview.pictureSize.height()));
    }

    QLabel* picture_;
    QLabel* size_;
    QFutureWatcher<PreviewImage>* reading_;
    std::shared_ptr<std::atomic<std::uint64_t>> latestRequest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Qt's dialog, when several files may be chosen, takes only files that exist;
// a single name typed in is taken as it is, as a dialog for one file would
// (the list shows a file that cannot be read, and the run says why).
class PictureFileDialog : public QFileDialog {
public:
    PictureFileDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
        setOption(QFileDialog::DontUseNativeDialog);
    }

    // Called once the file mode is set: Qt's dialog disables its Open button
    // for a name of no file, after every change of the name, the folder or
    // the selection.
    void TakeTypedNames() {
        auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (fileMode() != QFileDialog::ExistingFiles || nameEdit == nullptr || buttons == nullptr)
            return;
        const auto enableOpen = [nameEdit, buttons] {
            if (QPushButton* open = buttons->button(QDialogButtonBox::Open))
                open->setEnabled(open->isEnabled() || !nameEdit->text().trimmed().isEmpty());
        };
        connect(nameEdit, &QLineEdit::textChanged, this, enableOpen);
        connect(this, &QFileDialog::currentChanged, this, enableOpen);
        connect(this, &QFileDialog::directoryEntered, this, enableOpen);
        connect(this, &QFileDialog::filterSelected, this, enableOpen);
    }

    // Typing a name whose extension one of the types names selects that type
    // (the one naming fewest others, so "x.png" gives PNG rather than every
    // picture), as the type chosen decides what a name without one is saved as.
    void FollowTypedExtension() {
        auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (nameEdit == nullptr)
            return;
        connect(nameEdit, &QLineEdit::textEdited, this, [this, nameEdit](const QString& text) {
            const QString suffix = QFileInfo(text).suffix().toLower();
            if (suffix.isEmpty())
                return;
            const QString pattern = QStringLiteral("*.") + suffix;
            QString best;
            qsizetype fewest = 0;
            for (const QString& filter : nameFilters()) {
                const QStringList patterns = FilterPatterns(filter);
                if (patterns.contains(pattern) && (best.isEmpty() || patterns.size() < fewest)) {
                    best = filter;
                    fewest = patterns.size();
                }
            }
            // An extension no type lists, of a format one type saves (".jpeg").
            if (const std::optional<PictureFormat> format = FormatOfName(LocalPath(text)); best.isEmpty() && format) {
                const QString prefix = QString::fromLatin1(EntryOf(*format).filterName) + QStringLiteral(" (");
                for (const QString& filter : nameFilters())
                    if (filter.startsWith(prefix))
                        best = filter;
            }
            if (best.isEmpty() || best == selectedNameFilter())
                return;
            // Qt's dialog gives the name the new type's first extension; the
            // name stays as typed (".jpeg" is no ".jpg").
            const int cursor = nameEdit->cursorPosition();
            selectNameFilter(best);
            nameEdit->setText(text);
            nameEdit->setCursorPosition(cursor);
        });
    }

    // Lists the files in detail, each column as wide as what it shows, and
    // the dialog wider (as far as the screen allows) where they would not all
    // fit; beyond that the list scrolls, rather than cut a name short.
    void ShowDetails() {
        setViewMode(QFileDialog::Detail);
        resize(kDialogWidth, kDialogHeight);
        if (auto* files = findChild<QFileSystemModel*>())
            connect(files, &QFileSystemModel::directoryLoaded, this, &PictureFileDialog::FitColumns,
                    Qt::QueuedConnection);
    }

    QStringList ChosenFiles() const { return typed_.isEmpty() ? selectedFiles() : QStringList{typed_}; }

    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        FitColumns();
    }

    void accept() override {
        const auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString text = nameEdit ? nameEdit->text().trimmed() : QString();
        if (fileMode() == QFileDialog::ExistingFiles && !text.isEmpty() && !text.startsWith(u'"')) {
            const QString file = directory().absoluteFilePath(text);
            if (!QFileInfo::exists(file)) {
                typed_ = file;
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    void FitColumns() {
        auto* files = findChild<QTreeView*>(QStringLiteral("treeView"));
        if (files == nullptr)
            return;
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        for (int column = 0; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        const int missing = header->length() - files->viewport()->width();
        if (missing > 0 && screen() != nullptr)
            resize(std::min(width() + missing, screen()->availableGeometry().width()), height());
    }

    QString typed_;
};

std::optional<PictureDialogChoice> ShowFileDialog(QWidget* parent, PictureDialogKind kind,
                                                  const PictureDialogOptions& options) {
    KeepNoDialogSettings();
    // The preview pane needs Qt's own dialog (a native one has no room for
    // it), and so does taking typed names.
    PictureFileDialog dialog(parent, options.title);
    if (!options.folder.isEmpty())
        dialog.setDirectory(options.folder);
    dialog.setNameFilters(options.nameFilters);
    if (!options.nameFilters.isEmpty())
        dialog.selectNameFilter(options.nameFilters.first());
    dialog.setFileMode(options.severalFiles ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    dialog.TakeTypedNames();
    if (kind == PictureDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.FollowTypedExtension();
    }
    dialog.ShowDetails();

    auto* preview = new PicturePreview(&dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::ShowFile);

    if (dialog.exec() != QDialog::Accepted || dialog.ChosenFiles().isEmpty())
        return std::nullopt;
    return PictureDialogChoice{dialog.ChosenFiles().first(), dialog.selectedNameFilter(), dialog.ChosenFiles()};
}

std::optional<PictureDialogChoice> AskForPicture(QWidget* parent, PictureDialogKind kind,
                                                 const PictureDialogOptions& options) {
    PictureDialogOptions shown = options;
    shown.folder = LastFolder();
    const FileDialogHandler handler = InstalledHandler();
    std::optional<PictureDialogChoice> choice = handler ? handler(kind, shown) : ShowFileDialog(parent, kind, shown);
    if (!choice || choice->fileName.isEmpty())
        return std::nullopt;
    LastFolder() = QFileInfo(choice->fileName).absolutePath();
    if (choice->fileNames.isEmpty())
        choice->fileNames = {choice->fileName};
    if (choice->fileNames.size() > 1)
        return choice;
    if (QFileInfo(choice->fileName).suffix().isEmpty()) {
        QString suffix = FilterSuffix(choice->selectedFilter);
        if (suffix.isEmpty())
            suffix = options.defaultSuffix;
        if (!suffix.isEmpty()) {
            if (!choice->fileName.endsWith(u'.'))
                choice->fileName += u'.';
            choice->fileName += suffix;
            choice->fileNames = {choice->fileName};
        }
    }
    return choice;
}

}  // namespace

std::optional<PictureDialogChoice> OpenPictureDialog(QWidget* parent, const PictureDialogOptions& options) {
    return AskForPicture(parent, PictureDialogKind::Open, options);
}

std::optional<PictureDialogChoice> SavePictureDialog(QWidget* parent, const PictureDialogOptions& options) {
    return AskForPicture(parent, PictureDialogKind::Save, options);
}

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
    return std::exchange(InstalledHandler(), std::move(handler));
}

}  // namespace ombrix
