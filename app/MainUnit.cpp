#include "MainUnit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "AboutBoxUnit.h"
#include "AlignOptions.h"
#include "DistillRun.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "HelpSystem.h"
#include "ImageFile.h"
#include "InputListBox.h"
#include "InputListRules.h"
#include "JPEGDlgUnit.h"
#include "MessageDlg.h"
#include "PictureFilters.h"
#include "PreviewPane.h"
#include "RunInBackground.h"
#include "ScreenPlacement.h"
#include "UnitAddFolder.h"
#include "ui_MainUnit.h"

namespace ombrix {

namespace {

// How often the log and the progress bar catch up with a run: often enough to
// look live, rarely enough that painting them costs the run nothing.
constexpr int kRunViewInterval = 40;  // milliseconds

// How often the Preview page asks a run for its result so far.
constexpr int kLiveResultInterval = 250;  // milliseconds

// The layout marks each control that has a help topic with this property.
constexpr char kHelpContextProperty[] = "helpContext";

// The Method box lists the methods in the order of the method table.
const MethodInfo& MethodOfTheBox(const QComboBox& box) {
    return Methods()[static_cast<std::size_t>(box.currentIndex())];
}

// How long a run took, as the bar shows it beside the summary: hundredths of
// a second under a second, tenths up to a minute, whole seconds after.
QString RunTimeText(qint64 milliseconds) {
    if (milliseconds < 60000)
        return QStringLiteral("in %1 s").arg(
            QLocale::c().toString(milliseconds / 1000.0, 'f', milliseconds < 1000 ? 2 : 1));
    const qint64 seconds = (milliseconds + 500) / 1000;
    return QStringLiteral("in %1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

// The Result depth box lists the depths in the order of their table.
ResultDepth DepthOfTheBox(const QComboBox& box) {
    return Depths()[static_cast<std::size_t>(box.currentIndex())].depth;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TMainForm>()),
      PMFileList(new QMenu(this)),
      PMSort(new QMenu(this)),
      FFormJPEG(new TFormJPEG(this)),
      FSaving(new QFutureWatcher<std::optional<QString>>(this)),
      FRunViewTimer(new QTimer(this)),
      FLiveTimer(new QTimer(this)) {
    ui->setupUi(this);
    FEmptyPreviewSize = ui->Image1->size();
    FRunViewTimer->setSingleShot(true);
    FRunViewTimer->setInterval(kRunViewInterval);
    connect(FRunViewTimer, &QTimer::timeout, this, &TMainForm::ShowRunView);
    FLiveTimer->setObjectName(QStringLiteral("LiveResultTimer"));
    FLiveTimer->setInterval(kLiveResultInterval);
    connect(FLiveTimer, &QTimer::timeout, this, &TMainForm::ShowLiveResult);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    CenterOnScreen(*this);

    for (const MethodInfo& method : Methods())
        ui->ComboBoxMethod->addItem(
            QString::fromUtf8(method.label.data(), static_cast<qsizetype>(method.label.size())));
    // The kappa field shows hundredths as its two decimals.
    ui->EditKappa->setRange(kKappa.least / 100.0, kKappa.most / 100.0);
    ui->EditKappa->setValue(kKappa.byDefault / 100.0);
    ui->EditIterations->setRange(kClipIterations.least, kClipIterations.most);
    ui->EditIterations->setValue(kClipIterations.byDefault);
    for (const DepthInfo& depth : Depths())
        ui->ComboBoxDepth->addItem(QString::fromUtf8(depth.label.data(), static_cast<qsizetype>(depth.label.size())));
    // The models in the order of the table, "Rigid" (what most frames need)
    // chosen; the box counts only while the check box beside it is ticked.
    for (const AlignModelInfo& model : AlignModels()) {
        QString label = QString::fromUtf8(model.name.data(), static_cast<qsizetype>(model.name.size()));
        label.front() = label.front().toUpper();
        ui->ComboBoxAlignModel->addItem(label);
    }
    ui->ComboBoxAlignModel->setCurrentIndex(static_cast<int>(AlignOptions{}.model));
    // The boxes are narrow; their pop-ups show the names whole.
    for (QComboBox* box : {ui->ComboBoxMethod, ui->ComboBoxDepth})
        box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) +
                                     style()->pixelMetric(QStyle::PM_ScrollBarExtent));

    PMFileList->setObjectName(QStringLiteral("PMFileList"));
    PMFileList->addAction(ui->RemoveItem1);
    PMFileList->addAction(ui->MoveToTop1);
    PMSort->setObjectName(QStringLiteral("PMSort"));
    PMSort->addAction(ui->SortByName1);
    PMSort->addAction(ui->SortByDate1);
    ui->ButtonSort->setMenu(PMSort);
    // Delete removes the selected entry while the list has the focus, and
    // Shift+F10 opens its menu, as the Menu key does.
    ui->ListBoxInput->addAction(ui->RemoveItem1);
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), ui->ListBoxInput);
    menuKey->setContext(Qt::WidgetShortcut);
    connect(menuKey, &QShortcut::activated, this, [this] {
        const QListWidgetItem* current = ui->ListBoxInput->currentItem();
        ListBoxInputContextPopup(current ? ui->ListBoxInput->visualItemRect(current).bottomLeft() : QPoint(0, 0));
    });

    connect(ui->ButtonSingle, &QPushButton::clicked, this, &TMainForm::ButtonSingleClick);
    connect(ui->ButtonFolder, &QPushButton::clicked, this, &TMainForm::ButtonFolderClick);
    connect(ui->RemoveItem1, &QAction::triggered, this, &TMainForm::RemoveItem1Click);
    connect(ui->MoveToTop1, &QAction::triggered, this, &TMainForm::MoveToTop1Click);
    connect(ui->SortByName1, &QAction::triggered, this, &TMainForm::SortByName1Click);
    connect(ui->SortByDate1, &QAction::triggered, this, &TMainForm::SortByDate1Click);
    for (const auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(ui->ListBoxInput->model(), change, this, &TMainForm::ShowEntryCount);
    connect(ui->ListBoxInput->model(), &QAbstractItemModel::modelReset, this, &TMainForm::ShowEntryCount);
    ShowEntryCount();
    connect(ui->ListBoxInput, &QWidget::customContextMenuRequested, this, &TMainForm::ListBoxInputContextPopup);
    connect(ui->ButtonClearAll, &QPushButton::clicked, this, &TMainForm::ButtonClearAllClick);
    connect(ui->ButtonDistill, &QPushButton::clicked, this, &TMainForm::ButtonDistillClick);
    connect(ui->ButtonSave, &QPushButton::clicked, this, &TMainForm::ButtonSaveClick);
    connect(ui->ButtonQuit, &QPushButton::clicked, this, &TMainForm::ButtonQuitClick);
    connect(ui->ButtonAbout, &QPushButton::clicked, this, &TMainForm::ButtonAboutClick);
    connect(ui->BitBtnHelp, &QPushButton::clicked, this, &TMainForm::BitBtnHelpClick);
    connect(ui->LabelRunSummary, &QLabel::linkActivated, this, &TMainForm::LabelRunSummaryLinkActivated);
    connect(ui->ComboBoxMethod, &QComboBox::currentIndexChanged, this, &TMainForm::ComboBoxMethodChange);
    connect(ui->CheckBoxAlign, &QCheckBox::toggled, this, &TMainForm::CheckBoxAlignToggle);
    connect(ui->ButtonStop, &QPushButton::clicked, this, &TMainForm::ButtonStopClick);
    connect(FSaving, &QFutureWatcherBase::finished, this, &TMainForm::SaveFinished);
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, &TMainForm::PageControl1Change);
    connect(ui->ScrollBox1, &PreviewPane::DescriptionChanged, ui->LabelPreviewFacts, &QLabel::setText);
    connect(ui->CheckBoxCompare, &QCheckBox::toggled, this, &TMainForm::CheckBoxCompareClick);
    connect(ui->ComboBoxFrame, &QComboBox::activated, this, &TMainForm::CheckBoxCompareClick);
    // Esc anywhere in the window acts as "Quit".
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, ui->ButtonQuit,
            &QPushButton::click);

    for (QWidget* control : findChildren<QWidget*>()) {
        if (const QVariant helpContext = control->property(kHelpContextProperty); helpContext.isValid())
            SetHelpContext(control, helpContext.toInt());
    }
    ComboBoxMethodChange();

    // Files and folders dragged from a file manager land on the list's viewport;
    // the filter answers them, and leaves the list's own entries moved within
    // it to the list.
    ui->ListBoxInput->viewport()->setAcceptDrops(true);
    ui->ListBoxInput->viewport()->installEventFilter(this);
    // Each error line of the log tells why, when the pointer rests on it.
    ui->MemoLog->viewport()->installEventFilter(this);
}

TMainForm::~TMainForm() {
    FormDestroy();
    // The children are destroyed after this window's own part, and on the way
    // some still signal (the list's rows go, the pages go): none may reach it.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

void TMainForm::AddInputFiles(const QStringList& names) {
    AddDroppedInputs(ui->ListBoxInput, NamedInputs(names));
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
            if (ui->ListBoxInput->IsOwnRowDrag(*static_cast<QDragMoveEvent&>(*e).mimeData()))
                break;
            ListBoxInputDragOver(static_cast<QDragMoveEvent&>(*e), e->type() == QEvent::DragEnter);
            return true;
        case QEvent::Drop:
            if (ui->ListBoxInput->IsOwnRowDrag(*static_cast<QDropEvent&>(*e).mimeData()))
                break;
            ListBoxInputDragDrop(static_cast<QDropEvent&>(*e));
            return true;
        default:
            break;
        }
    }
    if (watched == ui->MemoLog->viewport() && e->type() == QEvent::ToolTip) {
        MemoLogToolTip(static_cast<QHelpEvent&>(*e));
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void TMainForm::ListBoxInputDragOver(QDragMoveEvent& drag, bool entering) {
    if (entering)
        FDragMayHoldInputs = DragMayHoldInputs(drag.mimeData()->urls());
    // Always a copy: a move would let the file manager delete what was dropped.
    const bool taken = !FDistilling && drag.possibleActions().testFlag(Qt::CopyAction) && FDragMayHoldInputs;
    if (taken) {
        drag.setDropAction(Qt::CopyAction);
        drag.accept();
    } else {
        drag.ignore();
    }
}

void TMainForm::ListBoxInputDragDrop(QDropEvent& drop) {
    // Each file is looked at when its turn to be added comes.
    const QList<QUrl> urls = drop.mimeData()->urls();
    if (FDistilling || !drop.possibleActions().testFlag(Qt::CopyAction) || !DragMayHoldInputs(urls)) {
        drop.ignore();
        return;
    }
    drop.setDropAction(Qt::CopyAction);
    drop.accept();
    // The file manager waits for the drop to be answered; a message box about
    // the limit must not keep it waiting, so the adding comes after the answer.
    QMetaObject::invokeMethod(
        this,
        [this, urls] {
            // A run started in between takes the list as it is, as it would
            // have refused the drop.
            if (!FDistilling)
                AddDroppedUrls(ui->ListBoxInput, urls);
        },
        Qt::QueuedConnection);
}

void TMainForm::ListBoxInputContextPopup(const QPoint& pos) {
    PMFileList->popup(ui->ListBoxInput->viewport()->mapToGlobal(pos));
}

QList<int> TMainForm::SelectedEntries() {
    const QListWidget* list = ui->ListBoxInput;
    if (list->count() == 0) {
        MessageDlg(QStringLiteral("The List is already empty."), MsgDlgType::Error, MsgDlgButtons::OK, 15);
        return {};
    }
    QList<int> rows;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected())
            rows.push_back(i);
    }
    if (rows.isEmpty())
        MessageDlg(QStringLiteral("No file name is selected. Highlight a file name and try again."), MsgDlgType::Error,
                   MsgDlgButtons::OK, 16);
    return rows;
}

void TMainForm::RemoveItem1Click() {
    const QList<int> rows = SelectedEntries();
    if (rows.isEmpty())
        return;
    // All or nothing: a selection that holds an entry the run has read is
    // left whole, so that the user chooses again knowing why.
    if (FDistilling && rows.front() < FEntriesFetched) {
        MessageDlg(QStringLiteral("\"%1\" has been read by the run already; it can be removed when the run ends.")
                       .arg(ShownName(ui->ListBoxInput->item(rows.front())->text())),
                   MsgDlgType::Error, MsgDlgButtons::OK, 0);
        return;
    }
    ui->ListBoxInput->RemoveEntries(rows);
}

void TMainForm::MoveToTop1Click() {
    const QList<int> rows = SelectedEntries();
    // The selected entries go to the top in the order they stood in.
    for (int place = 0; place < rows.size(); ++place)
        ui->ListBoxInput->MoveEntry(rows[place], place);
    for (int place = 0; place < rows.size(); ++place)
        ui->ListBoxInput->item(place)->setSelected(true);
}

void TMainForm::SortByName1Click() {
    ui->ListBoxInput->SortEntries(InputListBox::SortKey::Name);
}

void TMainForm::SortByDate1Click() {
    ui->ListBoxInput->SortEntries(InputListBox::SortKey::Date);
}

void TMainForm::ShowEntryCount() {
    const int entries = ui->ListBoxInput->count();
    ui->LabelEntries->setText(entries == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(entries));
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
    ui->MemoLog->setExtraSelections({});
    FPendingLogLines.clear();
    ui->PageControl1->setCurrentWidget(ui->TSLog);
    if (!StartDistiller()) {
        SetControlsBusy(false);
        ui->PageControl1->setCurrentWidget(ui->TSInputFiles);
    }
}

bool TMainForm::StartDistiller() {
    TDistiller* distiller = nullptr;
    try {
        FRunOptions = ChosenCombineOptions();
        FLiveResult = std::make_shared<LiveResult>();
        distiller = new TDistiller(false, *this, FResultBitmap, this, FRunOptions, FLiveResult);
    } catch (const std::system_error& error) {
        // Nothing has run and no notice will come: the window stays as it was.
        FLiveResult.reset();
        MessageDlg(QStringLiteral("The worker thread could not be started: %1.")
                       .arg(QString::fromLocal8Bit(error.code().message())),
                   MsgDlgType::Error, MsgDlgButtons::OK, 0);
        return false;
    }
    // The worker starts at once, but it cannot end (and delete itself) before
    // this thread has served its first synchronised call, so reading it and
    // the result here is safe.
    FDistillerHandle = distiller->Handle();
    FDistillerThreadID = distiller->ThreadID();
    FStopRequest = distiller->Stop();
    FDistilling = true;
    FEntriesFetched = 0;
    FRunClock.start();
    // The frame table's reading waits, so that the run has every core.
    ui->ListBoxInput->SetBackgroundPaused(true);
    SetListOrderFixed(true);
    SetMethodFixed(true);
    FRunReport.Start(ui->ListBoxInput->count());
    // A run that ends without a result must not leave the last one to be saved.
    FResultBitmap = Bitmap();
    ui->LabelRunSummary->hide();
    ui->LabelRunTime->hide();
    ui->ProgressBar1->setRange(0, FRunReport.InputCount());
    ui->ProgressBar1->setValue(0);
    ui->ProgressBar1->show();
    ui->ButtonStop->setEnabled(true);
    ui->ButtonStop->show();
    UpdateLiveTimer();
    return true;
}

CombineOptions TMainForm::ChosenCombineOptions() const {
    const MethodInfo& method = MethodOfTheBox(*ui->ComboBoxMethod);
    CombineOptions options;
    options.method = method.method;
    if (method.Takes(kKappa))
        options.kappaHundredths = qRound(ui->EditKappa->value() * 100);
    if (method.Takes(kClipIterations))
        options.iterations = ui->EditIterations->value();
    options.depth = DepthOfTheBox(*ui->ComboBoxDepth);
    options.convertProfiles = ui->CheckBoxConvertProfiles->isChecked();
    options.align.on = ui->CheckBoxAlign->isChecked();
    options.align.model = AlignModels()[static_cast<std::size_t>(ui->ComboBoxAlignModel->currentIndex())].model;
    return options;
}

void TMainForm::CheckBoxAlignToggle(bool on) {
    ui->ComboBoxAlignModel->setEnabled(on && ui->CheckBoxAlign->isEnabled());
}

void TMainForm::ComboBoxMethodChange() {
    // The fields of the settings the chosen method takes show beside the box,
    // and F1 on the box or a field asks for the method's own topic.
    const MethodInfo& method = MethodOfTheBox(*ui->ComboBoxMethod);
    for (QWidget* control : std::initializer_list<QWidget*>{ui->LabelKappa, ui->EditKappa})
        control->setVisible(method.Takes(kKappa));
    for (QWidget* control : std::initializer_list<QWidget*>{ui->LabelIterations, ui->EditIterations})
        control->setVisible(method.Takes(kClipIterations));
    for (QWidget* control : std::initializer_list<QWidget*>{ui->ComboBoxMethod, ui->EditKappa, ui->EditIterations})
        SetHelpContext(control, method.helpTopic);
}

void TMainForm::ButtonStopClick() {
    if (!FDistilling || !FStopRequest)
        return;
    *FStopRequest = true;
    // Asked once: the run ends after the image being read.
    ui->ButtonStop->setEnabled(false);
}

void TMainForm::SetControlsBusy(bool busy) {
    ui->ButtonSingle->setEnabled(!busy);
    ui->ButtonFolder->setEnabled(!busy);
    ui->ButtonClearAll->setEnabled(!busy);
    ui->ButtonDistill->setEnabled(!busy);
    ui->ButtonSave->setEnabled(!busy && HasResult());
}

void TMainForm::SetListOrderFixed(bool fixed) {
    ui->MoveToTop1->setEnabled(!fixed);
    ui->ButtonSort->setEnabled(!fixed);
    ui->ListBoxInput->SetMovesEnabled(!fixed);
}

void TMainForm::SetMethodFixed(bool fixed) {
    ui->ComboBoxMethod->setEnabled(!fixed);
    ui->ComboBoxDepth->setEnabled(!fixed);
    ui->CheckBoxConvertProfiles->setEnabled(!fixed);
    ui->EditKappa->setEnabled(!fixed);
    ui->EditIterations->setEnabled(!fixed);
    ui->CheckBoxAlign->setEnabled(!fixed);
    ui->ComboBoxAlignModel->setEnabled(!fixed && ui->CheckBoxAlign->isChecked());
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
    FRunMilliseconds = FRunClock.elapsed();
    ui->ListBoxInput->SetBackgroundPaused(false);
    ui->PageControl1->setCurrentWidget(ui->TSPreviewSave);
    FRunViewTimer->stop();
    ShowRunView();
    FDistilling = false;
    FLiveResult.reset();
    UpdateLiveTimer();
    FStopRequest.reset();
    SetControlsBusy(false);
    SetListOrderFixed(false);
    SetMethodFixed(false);
    ui->ProgressBar1->hide();
    ui->ButtonStop->hide();
    ShowResult();
    ShowRunSummary();
}

bool TMainForm::HasResult() const {
    return FResultBitmap.Width() > 0;
}

void TMainForm::ShowResult() {
    ui->ScrollBox1->SetResult(FResultBitmap, QStringLiteral("Result"));
    if (!HasResult())
        ui->Image1->resize(FEmptyPreviewSize);
}

void TMainForm::ShowRunSummary() {
    const QString summary = FRunReport.Summary(HasResult());
    // A run that went as asked has no summary; its time stands alone.
    if (summary.isEmpty()) {
        ui->LabelRunSummary->hide();
        ui->LabelRunTime->setText(QStringLiteral("Finished ") + RunTimeText(FRunMilliseconds));
        ui->LabelRunTime->show();
        return;
    }
    QLabel* label = ui->LabelRunSummary;
    ui->LabelRunTime->setText(RunTimeText(FRunMilliseconds));
    ui->LabelRunTime->show();
    // The summary is cut to the room the time leaves it, once laid out; then
    // it keeps to its text, so that the time follows it.
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    label->show();
    ui->Panel1->layout()->activate();
    const QString shown = label->fontMetrics().elidedText(summary, Qt::ElideRight, label->width());
    label->setText(QStringLiteral("<a href=\"#log\">%1</a>").arg(shown.toHtmlEscaped()));
    label->setMaximumWidth(label->sizeHint().width());
    ui->Panel1->layout()->activate();
    QStringList reasons;
    for (const RunReport::Failure& failure : FRunReport.Failures())
        reasons.push_back(failure.reason);
    label->setToolTip(reasons.join(u'\n'));
}

void TMainForm::ShowSavedTo() {
    // A name whose extension names no format is written in the one the
    // dialog's type chose: say which, as the name does not.
    QString saved = QStringLiteral("Saved to ") + ShownName(QFileInfo(FSavingFileName).fileName());
    if (FormatOfName(LocalPath(FSavingFileName)) != FSavingFormat)
        saved += QStringLiteral(" as ") + QString::fromLatin1(EntryOf(FSavingFormat).name);
    QLabel* label = ui->LabelRunSummary;
    ui->LabelRunTime->hide();
    label->setMaximumWidth(QWIDGETSIZE_MAX);
    label->show();
    ui->Panel1->layout()->activate();
    label->setText(label->fontMetrics().elidedText(saved, Qt::ElideMiddle, label->width()).toHtmlEscaped());
    label->setToolTip(ShownName(FSavingFileName));
}

void TMainForm::LabelRunSummaryLinkActivated() {
    // To the first line that went wrong, with its reason beside it.
    ui->PageControl1->setCurrentWidget(ui->TSLog);
    if (FRunReport.Failures().isEmpty())
        return;
    const RunReport::Failure& first = FRunReport.Failures().front();
    const QTextCursor start(ui->MemoLog->document()->findBlockByNumber(first.line));
    QTextCursor line = start;
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    ui->MemoLog->setTextCursor(line);
    ui->MemoLog->ensureCursorVisible();
    ui->MemoLog->setFocus();
    QToolTip::showText(ui->MemoLog->viewport()->mapToGlobal(ui->MemoLog->cursorRect(start).bottomLeft()), first.reason,
                       ui->MemoLog->viewport());
}

void TMainForm::MemoLogToolTip(QHelpEvent& request) {
    QPlainTextEdit* log = ui->MemoLog;
    const QTextBlock block = log->cursorForPosition(request.pos()).block();
    QTextCursor end(block);
    end.movePosition(QTextCursor::EndOfBlock);
    const bool onTheLine = request.pos().y() >= log->cursorRect(QTextCursor(block)).top() &&
                           request.pos().y() <= log->cursorRect(end).bottom();
    const QString reason = onTheLine ? FRunReport.ReasonOfLine(block.blockNumber()) : QString();
    if (reason.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(request.globalPos(), reason, log->viewport());
}

void TMainForm::MarkFailures() {
    // A wavy underline, as for a misspelt word: the line has more to say.
    QList<QTextEdit::ExtraSelection> marks;
    for (const RunReport::Failure& failure : FRunReport.Failures()) {
        const QTextBlock block = ui->MemoLog->document()->findBlockByNumber(failure.line);
        if (!block.isValid())
            continue;
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(block);
        mark.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        mark.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        mark.format.setUnderlineColor(Qt::red);
        marks.push_back(mark);
    }
    ui->MemoLog->setExtraSelections(marks);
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
    // A result being written is finished, so that no file is left half written.
    FSaving->waitForFinished();
}

void TMainForm::AddLogLine(const QString& line) {
    // A file name's bytes that are no text are shown as U+FFFD.
    FPendingLogLines.push_back(ShownName(line));
    FRunReport.LineLogged(line);
    ScheduleRunView();
}

QString TMainForm::FetchFileName(int index) {
    if (index < 0 || index >= ui->ListBoxInput->count())
        throw std::out_of_range(ListIndexOutOfBoundsMessage(index).toStdString());
    FEntriesFetched = std::max(FEntriesFetched, index + 1);
    return ui->ListBoxInput->item(index)->text();
}

int TMainForm::FetchFileCount() {
    FRunReport.ImageAdded(ui->ListBoxInput->count());
    ScheduleRunView();
    return FRunReport.InputCount();
}

void TMainForm::Report(const RunEvent& event) {
    FRunReport.EventHappened(event);
    ScheduleRunView();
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
    if (!FRunReport.Failures().isEmpty())
        MarkFailures();
    if (FDistilling) {
        ui->ProgressBar1->setMaximum(FRunReport.InputCount());
        ui->ProgressBar1->setValue(std::min(FRunReport.ImagesRead(), FRunReport.InputCount()));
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
        SavingFormatOfName(LocalPath(fileName))
            .value_or(FilterOfText(SavePictureFilters(), choice->selectedFilter).types.front());
    // Said at once, before any JPEG options are asked for: the run's result
    // stays, to be saved in a format that holds it.
    if (!CanHold(format, FResultBitmap.Format())) {
        MessageDlg(QStringLiteral("Unfortunately, the file: ") + fileName +
                       QStringLiteral(" could not be saved here and now.\n") +
                       QString::fromStdString(FloatRefusal(format)),
                   MsgDlgType::Error, MsgDlgButtons::OK, 28);
        return;
    }
    if (format == PictureFormat::Jpeg && FFormJPEG->exec() != QDialog::Accepted)
        return;
    SetControlsBusy(true);
    ui->LabelRunSummary->hide();
    ui->LabelRunTime->hide();
    ui->ProgressBar1->setRange(0, 0);  // no steps to count: the bar only shows that the window is busy
    ui->ProgressBar1->setToolTip(QStringLiteral("Saving ") + ShownName(fileName));
    ui->ProgressBar1->show();
    FSavingFileName = fileName;
    FSavingFormat = format;
    const ResultFacts facts = FactsOfRun(FRunOptions, FRunReport.Finished());
    FSaving->setFuture(RunInBackground(
        [&result = FResultBitmap, file = LocalPath(fileName), format, options = FFormJPEG->Options(), facts] {
            try {
                SavePicture(result, file, format, options, facts);
                return std::optional<QString>();
            } catch (const std::exception& error) {
                return std::optional<QString>(QString::fromStdString(error.what()));
            }
        }));
}

void TMainForm::SaveFinished() {
    const std::optional<QString> failure = FSaving->result();
    ui->ProgressBar1->hide();
    ui->ProgressBar1->setToolTip(QString());
    SetControlsBusy(false);
    if (!failure) {
        ShowSavedTo();
        return;
    }
    ShowRunSummary();
    MessageDlg(QStringLiteral("Unfortunately, the file: ") + FSavingFileName +
                   QStringLiteral(" could not be saved here and now.\n") + *failure,
               MsgDlgType::Error, MsgDlgButtons::OK, 0);
}

void TMainForm::PageControl1Change() {
    if (ui->PageControl1->currentWidget() == ui->TSPreviewSave)
        FillFrameBox();
    UpdateLiveTimer();
}

void TMainForm::UpdateLiveTimer() {
    const bool watched = FLiveResult && ui->PageControl1->currentWidget() == ui->TSPreviewSave;
    if (watched == FLiveTimer->isActive())
        return;
    if (!watched) {
        FLiveTimer->stop();
        return;
    }
    // Asked at once, so that the first snapshot is ready at the first tick.
    FLiveResult->Ask();
    FLiveTimer->start();
}

void TMainForm::ShowLiveResult() {
    if (!FLiveResult)
        return;
    if (std::optional<LiveSnapshot> snapshot = FLiveResult->Take()) {
        const int height = snapshot->picture.Height();
        const QString what = snapshot->rows < height
                                 ? QStringLiteral("Result so far (%1 images, %2 of %3 rows)")
                                       .arg(snapshot->images)
                                       .arg(snapshot->rows)
                                       .arg(height)
                                 : QStringLiteral("Result so far (%1 images)").arg(snapshot->images);
        ui->ScrollBox1->SetResult(std::move(snapshot->picture), what);
    }
    FLiveResult->Ask();
}

void TMainForm::FillFrameBox() {
    // The box lists the input list's entries, the list's selected one chosen.
    QComboBox* box = ui->ComboBoxFrame;
    const int chosen = ui->ListBoxInput->currentRow() >= 0 ? ui->ListBoxInput->currentRow() : box->currentIndex();
    const QString before = box->currentData().toString();
    box->clear();
    for (int i = 0; i < ui->ListBoxInput->count(); ++i) {
        const QString name = ui->ListBoxInput->item(i)->text();
        box->addItem(ShownName(QFileInfo(name).fileName()), name);
    }
    if (box->count() > 0)
        box->setCurrentIndex(std::clamp(chosen, 0, box->count() - 1));
    else
        ui->CheckBoxCompare->setChecked(false);
    ui->CheckBoxCompare->setEnabled(box->count() > 0);
    if (ui->CheckBoxCompare->isChecked() && box->currentData().toString() != before)
        CheckBoxCompareClick();
}

void TMainForm::CheckBoxCompareClick() {
    const QString frame = ui->ComboBoxFrame->currentData().toString();
    if (ui->CheckBoxCompare->isChecked() && !frame.isEmpty())
        ui->ScrollBox1->CompareWith(frame);
    else
        ui->ScrollBox1->StopComparing();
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
