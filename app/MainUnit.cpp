#include "MainUnit.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "AboutBoxUnit.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "HelpSystem.h"
#include "ImageFile.h"
#include "InputListRules.h"
#include "JPEGDlgUnit.h"
#include "MessageDlg.h"
#include "PictureFilters.h"
#include "ScreenPlacement.h"
#include "UnitAddFolder.h"
#include "ui_MainUnit.h"

namespace ombrix {

namespace {

// How often the log and the progress bar catch up with a run: often enough to
// look live, rarely enough that painting them costs the run nothing.
constexpr int kRunViewInterval = 40;  // milliseconds

// The layout marks each control that has a help topic with this property.
constexpr char kHelpContextProperty[] = "helpContext";

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TMainForm>()),
      PMFileList(new QMenu(this)),
      FFormJPEG(new TFormJPEG(this)),
      FRunViewTimer(new QTimer(this)) {
    ui->setupUi(this);
    FRunViewTimer->setSingleShot(true);
    FRunViewTimer->setInterval(kRunViewInterval);
    connect(FRunViewTimer, &QTimer::timeout, this, &TMainForm::ShowRunView);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    CenterOnScreen(*this);

    PMFileList->setObjectName(QStringLiteral("PMFileList"));
    PMFileList->addAction(ui->RemoveItem1);

    connect(ui->ButtonSingle, &QPushButton::clicked, this, &TMainForm::ButtonSingleClick);
    connect(ui->ButtonFolder, &QPushButton::clicked, this, &TMainForm::ButtonFolderClick);
    connect(ui->RemoveItem1, &QAction::triggered, this, &TMainForm::RemoveItem1Click);
    connect(ui->ListBoxInput, &QWidget::customContextMenuRequested, this, &TMainForm::ListBoxInputContextPopup);
    connect(ui->ButtonClearAll, &QPushButton::clicked, this, &TMainForm::ButtonClearAllClick);
    connect(ui->ButtonDistill, &QPushButton::clicked, this, &TMainForm::ButtonDistillClick);
    connect(ui->ButtonSave, &QPushButton::clicked, this, &TMainForm::ButtonSaveClick);
    connect(ui->ButtonQuit, &QPushButton::clicked, this, &TMainForm::ButtonQuitClick);
    connect(ui->ButtonAbout, &QPushButton::clicked, this, &TMainForm::ButtonAboutClick);
    connect(ui->BitBtnHelp, &QPushButton::clicked, this, &TMainForm::BitBtnHelpClick);
    // Esc anywhere in the window acts as "Quit".
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, ui->ButtonQuit,
            &QPushButton::click);

    for (QWidget* control : findChildren<QWidget*>()) {
        if (const QVariant helpContext = control->property(kHelpContextProperty); helpContext.isValid())
            SetHelpContext(control, helpContext.toInt());
    }

    // Files and folders dragged from a file manager land on the list's viewport;
    // the filter answers them before the list's own handling of item moves.
    ui->ListBoxInput->viewport()->setAcceptDrops(true);
    ui->ListBoxInput->viewport()->installEventFilter(this);
}

TMainForm::~TMainForm() {
    FormDestroy();
}

// The input list

void TMainForm::ButtonSingleClick() {
    const std::optional<PictureDialogChoice> choice =
        OpenPictureDialog(this, PictureDialogOptions{QStringLiteral("Add Bitmap"), FilterTexts(InputPictureFilters()),
                                                     QStringLiteral("bmp"), true});
    if (!choice)
        return;
    for (const QString& fileName : choice->fileNames) {
        if (!InputListHasRoom(ui->ListBoxInput))
            return;
        ui->ListBoxInput->addItem(fileName);
    }
}

void TMainForm::ButtonFolderClick() {
    FormAddFolder->exec();
    if (!FormAddFolder->WasAccepted())
        return;
    if (!InputListHasRoom(ui->ListBoxInput))
        return;
    AddFolderPictures(ui->ListBoxInput, FormAddFolder->Directory(), FormAddFolder->Types());
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ui->ListBoxInput->viewport()) {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            ListBoxInputDragOver(static_cast<QDragMoveEvent&>(*e));
            return true;
        case QEvent::Drop:
            ListBoxInputDragDrop(static_cast<QDropEvent&>(*e));
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TMainForm::ListBoxInputDragOver(QDragMoveEvent& drag) {
    // Always a copy: a move would let the file manager delete what was dropped.
    const bool taken =
        !FDistilling && drag.possibleActions().testFlag(Qt::CopyAction) && !DroppedInputs(*drag.mimeData()).isEmpty();
    if (taken) {
        drag.setDropAction(Qt::CopyAction);
        drag.accept();
    } else {
        drag.ignore();
    }
}

void TMainForm::ListBoxInputDragDrop(QDropEvent& drop) {
    const QList<DroppedInput> inputs = DroppedInputs(*drop.mimeData());
    if (FDistilling || !drop.possibleActions().testFlag(Qt::CopyAction) || inputs.isEmpty()) {
        drop.ignore();
        return;
    }
    drop.setDropAction(Qt::CopyAction);
    drop.accept();
    // The file manager waits for the drop to be answered; a message box about
    // the limit must not keep it waiting, so the adding comes after the answer.
    QMetaObject::invokeMethod(
        this,
        [this, inputs] {
            // A run started in between takes the list as it is, as it would
            // have refused the drop.
            if (!FDistilling)
                AddDroppedInputs(ui->ListBoxInput, inputs);
        },
        Qt::QueuedConnection);
}

void TMainForm::ListBoxInputContextPopup(const QPoint& pos) {
    PMFileList->popup(ui->ListBoxInput->viewport()->mapToGlobal(pos));
}

void TMainForm::RemoveItem1Click() {
    QListWidget* list = ui->ListBoxInput;
    if (list->count() == 0) {
        MessageDlg(QStringLiteral("The List is already empty."), MsgDlgType::Error, MsgDlgButtons::OK, 15);
        return;
    }
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) {
            delete list->takeItem(i);
            return;
        }
    }
    MessageDlg(QStringLiteral("No file name is selected. Highlight a file name and try again."), MsgDlgType::Error,
               MsgDlgButtons::OK, 16);
}

void TMainForm::ButtonClearAllClick() {
    ui->ListBoxInput->clear();
}

// Run control

void TMainForm::ButtonDistillClick() {
    if (ui->ListBoxInput->count() < 2) {
        MessageDlg(QStringLiteral("There must be at least two input bitmaps."), MsgDlgType::Error, MsgDlgButtons::OK,
                   14);
        return;
    }
    SetControlsBusy(true);
    ui->MemoLog->clear();
    FPendingLogLines.clear();
    ui->PageControl1->setCurrentWidget(ui->TSLog);
    StartDistiller();
}

void TMainForm::StartDistiller() {
    FDistilling = true;
    FImagesRead = 0;
    FInputCount = ui->ListBoxInput->count();
    ui->ProgressBar1->setMaximum(FInputCount);
    ui->ProgressBar1->setValue(0);
    ui->ProgressBar1->show();
    // The worker starts at once, but it cannot end (and delete itself) before
    // this thread has served its first synchronised call, so reading it here is safe.
    auto* distiller = new TDistiller(false, *this, FResultBitmap, this);
    FDistillerHandle = distiller->Handle();
    FDistillerThreadID = distiller->ThreadID();
}

void TMainForm::SetControlsBusy(bool busy) {
    ui->ButtonSingle->setEnabled(!busy);
    ui->ButtonFolder->setEnabled(!busy);
    ui->ButtonClearAll->setEnabled(!busy);
    ui->ButtonDistill->setEnabled(!busy);
    ui->ButtonSave->setEnabled(!busy);
}

bool TMainForm::event(QEvent* e) {
    if (e->type() == WM_DISTILL_DONE) {
        WMDistillDone(static_cast<const TDistillDoneEvent&>(*e));
        return true;
    }
    return QWidget::event(e);
}

void TMainForm::WMDistillDone(const TDistillDoneEvent& notice) {
    if (!FDistillerHandle || notice.DistillerThreadID() != FDistillerThreadID)
        return;
    ui->PageControl1->setCurrentWidget(ui->TSPreviewSave);
    FRunViewTimer->stop();
    ShowRunView();
    FDistilling = false;
    SetControlsBusy(false);
    ui->ProgressBar1->hide();
    ui->Image1->SetPicture(FResultBitmap);
}

void TMainForm::closeEvent(QCloseEvent* e) {
    if (FormCloseQuery())
        e->accept();
    else
        e->ignore();
}

bool TMainForm::FormCloseQuery() {
    if (!FDistilling)
        return true;
    MessageDlg(QStringLiteral("Ombrix cannot be closed while the worker thread is still running. Please wait."),
               MsgDlgType::Information, MsgDlgButtons::Cancel, 0);
    return false;
}

void TMainForm::FormDestroy() {
    // The worker only ends when its run is over; waiting here keeps serving its
    // synchronised calls, which still reach the log and the list of this window.
    if (FDistillerHandle && FDistilling) {
        FDistillerHandle->WaitFor();
        ShowRunView();
    }
}

void TMainForm::AddLogLine(const QString& line) {
    FPendingLogLines.push_back(line);
    ScheduleRunView();
}

QString TMainForm::FetchFileName(int index) {
    if (index < 0 || index >= ui->ListBoxInput->count())
        throw std::out_of_range(ListIndexOutOfBoundsMessage(index).toStdString());
    return ui->ListBoxInput->item(index)->text();
}

int TMainForm::FetchFileCount() {
    ++FImagesRead;
    FInputCount = ui->ListBoxInput->count();
    ScheduleRunView();
    return FInputCount;
}

void TMainForm::ScheduleRunView() {
    if (!FRunViewTimer->isActive())
        FRunViewTimer->start();
}

void TMainForm::ShowRunView() {
    if (!FPendingLogLines.isEmpty()) {
        ui->MemoLog->appendPlainText(FPendingLogLines.join(u'\n'));
        FPendingLogLines.clear();
    }
    if (FDistilling) {
        ui->ProgressBar1->setMaximum(FInputCount);
        ui->ProgressBar1->setValue(std::min(FImagesRead, FInputCount));
    }
}

// Preview and save

void TMainForm::ButtonSaveClick() {
    const std::optional<PictureDialogChoice> choice =
        SavePictureDialog(this, PictureDialogOptions{QStringLiteral("Save Image"), FilterTexts(SavePictureFilters()),
                                                     QStringLiteral("bmp")});
    if (!choice)
        return;
    const QString& fileName = choice->fileName;
    // A name's own extension decides; the filter only where the name has none
    // the program knows.
    const PictureFormat format =
        FormatOfName(LocalPath(fileName))
            .value_or(FilterOfText(SavePictureFilters(), choice->selectedFilter).types.front());
    if (format == PictureFormat::Jpeg && FFormJPEG->exec() != QDialog::Accepted)
        return;
    try {
        SavePicture(FResultBitmap, LocalPath(fileName), format, FFormJPEG->Options());
    } catch (const std::exception&) {
        MessageDlg(QStringLiteral("Unfortunately, the file: ") + fileName +
                       QStringLiteral(" could not be saved here and now."),
                   MsgDlgType::Error, MsgDlgButtons::OK, 0);
    }
}

// The bottom bar

void TMainForm::ButtonQuitClick() {
    close();
}

void TMainForm::ButtonAboutClick() {
    AboutBox->exec();
}

void TMainForm::BitBtnHelpClick() {
    ShowHelpContents();
}

}  // namespace ombrix
