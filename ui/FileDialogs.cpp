#include "FileDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "BitmapImage.h"
#include "FileNames.h"
#include "Picture.h"

namespace ombrix {
namespace {

constexpr int kPreviewSide = 160;

FileDialogHandler& InstalledHandler() {
    static FileDialogHandler handler;
    return handler;
}

QString FilterSuffix(const QString& nameFilter) {
    static const QRegularExpression singlePattern(QStringLiteral(R"(\(\*\.(\w+)\)$)"));
    const QRegularExpressionMatch match = singlePattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Reads a picture for the preview the way a run will read it, so that a file
// the run cannot read shows no preview either.
QImage ReadPreviewImage(const QString& path) {
    try {
        return ToQImage(LoadPicture(LocalPath(path)));
    } catch (const std::exception&) {
        return {};
    }
}

// The pane beside the file list: the selected picture, scaled down to fit,
// and its size in pixels.
class PicturePreview : public QWidget {
public:
    explicit PicturePreview(QWidget* parent) : QWidget(parent) {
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
    }

    void ShowFile(const QString& path) {
        const QImage image = QFileInfo(path).isFile() ? ReadPreviewImage(path) : QImage();
        if (image.isNull()) {
            picture_->clear();
            size_->clear();
            return;
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        if (pixmap.width() > kPreviewSide || pixmap.height() > kPreviewSide)
            pixmap = pixmap.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture_->setPixmap(pixmap);
        size_->setText(QStringLiteral("%1 × %2").arg(image.width()).arg(image.height()));
    }

private:
    QLabel* picture_;
    QLabel* size_;
};

std::optional<PictureDialogChoice> ShowFileDialog(QWidget* parent, PictureDialogKind kind,
                                                  const PictureDialogOptions& options) {
    QFileDialog dialog(parent, options.title);
    // The preview pane needs Qt's own dialog; a native one has no room for it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(options.nameFilters);
    if (!options.nameFilters.isEmpty())
        dialog.selectNameFilter(options.nameFilters.first());
    dialog.setFileMode(options.severalFiles ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    if (kind == PictureDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }

    auto* preview = new PicturePreview(&dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::ShowFile);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return PictureDialogChoice{dialog.selectedFiles().first(), dialog.selectedNameFilter(), dialog.selectedFiles()};
}

std::optional<PictureDialogChoice> AskForPicture(QWidget* parent, PictureDialogKind kind,
                                                 const PictureDialogOptions& options) {
    const FileDialogHandler handler = InstalledHandler();
    std::optional<PictureDialogChoice> choice =
        handler ? handler(kind, options) : ShowFileDialog(parent, kind, options);
    if (!choice || choice->fileName.isEmpty())
        return std::nullopt;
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
