#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "Bitmap.h"
#include "DistillerThreadUnit.h"
#include "LiveResult.h"
#include "PictureFormats.h"
#include "RunReport.h"
#include "Thread.h"

class QCloseEvent;
class QDragMoveEvent;
class QDropEvent;
class QEvent;
class QHelpEvent;
class QMenu;
class QTimer;
template <typename T>
class QFutureWatcher;

namespace Ui {
class TMainForm;
}

namespace ombrix {

class TFormJPEG;

// The main window: the input list, the work log of the last run and the
// preview of its result, with the commands that build the list, start a run
// and save the result. The worker reads the list and appends to the log
// through the IDistillerHost side, always on this window's thread.
class TMainForm : public QWidget, private IDistillerHost {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Adds files and folders named at start-up (on the command line, as a
    // desktop opens the program with them), each as a drop adds it: a file
    // whatever its name, a folder with every picture in it; within the limit.
    void AddInputFiles(const QStringList& names);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void ButtonSingleClick();
    void ButtonFolderClick();
    void RemoveItem1Click();
    void MoveToTop1Click();
    void SortByName1Click();
    void SortByDate1Click();
    void ShowEntryCount();
    void ButtonClearAllClick();
    void ButtonDistillClick();
    void ButtonSaveClick();
    void ButtonQuitClick();
    void ButtonAboutClick();
    void ListBoxInputContextPopup(const QPoint& pos);
    void ListBoxInputDragOver(QDragMoveEvent& drag, bool entering);
    void ListBoxInputDragDrop(QDropEvent& drop);
    void MemoLogToolTip(QHelpEvent& request);
    void LabelRunSummaryLinkActivated();
    // The rows of the list's selected entries, in order; says why there are
    // none (the messages of "Remove Item") when there are none.
    QList<int> SelectedEntries();
    void BitBtnHelpClick();
    void ComboBoxMethodChange();
    void CheckBoxAlignToggle(bool on);
    void ButtonStopClick();
    CombineOptions ChosenCombineOptions() const;

    void SetControlsBusy(bool busy);
    // Entries keep their places while a run reads them: moving one would have
    // the run read another twice, or not at all.
    void SetListOrderFixed(bool fixed);
    // The method and depth of a run are its own from the start: the boxes and
    // the method's fields are disabled until the run ends.
    void SetMethodFixed(bool fixed);
    // False when the system could not start the worker; the window is then
    // idle again and has said why.
    bool StartDistiller();
    void WMDistillDone(const TDistillDoneEvent& notice);
    bool FormCloseQuery();
    void FormDestroy();

    void AddLogLine(const QString& line) override;
    QString FetchFileName(int index) override;
    int FetchFileCount() override;
    void Report(const RunEvent& event) override;

    bool HasResult() const;
    void ShowResult();
    void ShowRunSummary();
    void ShowSavedTo();
    void MarkFailures();
    void SaveFinished();

    std::unique_ptr<Ui::TMainForm> ui;
    QMenu* PMFileList;
    QMenu* PMSort;
    TFormJPEG* FFormJPEG;

    // What stays of the worker of the last run: its self-deleting object is
    // never touched after the start, only its handle (to wait for it) and its id
    // (to match its completion notice).
    std::shared_ptr<ThreadHandle> FDistillerHandle;
    ThreadId FDistillerThreadID = 0;
    bool FDistilling = false;
    // How many entries from the top the run has fetched: those stay put until
    // it ends, since removing one would move an entry not yet read into a
    // place already passed.
    int FEntriesFetched = 0;
    // Shared with the run, so that "Stop" may ask for its end however long
    // the worker object lives.
    StopRequest FStopRequest;
    Bitmap FResultBitmap;
    // The settings of the last run, told with its result when it is saved.
    CombineOptions FRunOptions;
    QSize FEmptyPreviewSize;
    // What the run has read so far and what went wrong, from its calls.
    RunReport FRunReport;
    // From the click on "Distill" to the run's notice of its end.
    QElapsedTimer FRunClock;
    qint64 FRunMilliseconds = 0;

    // Whether the drag over the list holds something it may take, decided
    // when the drag enters it: a drag of thousands of files moves many times a
    // second, and each move must be answered at once.
    bool FDragMayHoldInputs = false;

    // A result is written off the window's thread, so that a large one keeps
    // the window answering; the window is busy meanwhile, as during a run, and
    // FResultBitmap stays as it is until the writing has ended. Its result is
    // why the save failed, or nothing once it has succeeded.
    QFutureWatcher<std::optional<QString>>* FSaving;
    QString FSavingFileName;
    PictureFormat FSavingFormat = PictureFormat::Bmp;

    // The worker appends lines and counts images far faster than they can be
    // painted, and it waits for this thread each time; the log and the progress
    // bar show what has come a few times a second instead.
    void ScheduleRunView();
    void ShowRunView();
    QStringList FPendingLogLines;
    QTimer* FRunViewTimer;

    // While a run goes on and the Preview page is shown, the page shows the
    // result so far, asked of the run a few times a second; the run makes
    // none while no one asks.
    void PageControl1Change();
    void ShowLiveResult();
    void UpdateLiveTimer();
    std::shared_ptr<LiveResult> FLiveResult;
    QTimer* FLiveTimer;

    // Before and after: a frame of the list in place of the result.
    void CheckBoxCompareClick();
    void FillFrameBox();
};

// The program's main window, created first at start-up.
inline TMainForm* MainForm = nullptr;

}  // namespace ombrix
