#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "Bitmap.h"
#include "DistillerThreadUnit.h"
#include "Thread.h"

class QCloseEvent;
class QDragMoveEvent;
class QDropEvent;
class QEvent;
class QMenu;
class QTimer;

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

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void ButtonSingleClick();
    void ButtonFolderClick();
    void RemoveItem1Click();
    void ButtonClearAllClick();
    void ButtonDistillClick();
    void ButtonSaveClick();
    void ButtonQuitClick();
    void ButtonAboutClick();
    void ListBoxInputContextPopup(const QPoint& pos);
    void ListBoxInputDragOver(QDragMoveEvent& drag);
    void ListBoxInputDragDrop(QDropEvent& drop);
    void BitBtnHelpClick();

    void SetControlsBusy(bool busy);
    void StartDistiller();
    void WMDistillDone(const TDistillDoneEvent& notice);
    bool FormCloseQuery();
    void FormDestroy();

    void AddLogLine(const QString& line) override;
    QString FetchFileName(int index) override;
    int FetchFileCount() override;

    std::unique_ptr<Ui::TMainForm> ui;
    QMenu* PMFileList;
    TFormJPEG* FFormJPEG;

    // What stays of the worker of the last run: its self-deleting object is
    // never touched after the start, only its handle (to wait for it) and its id
    // (to match its completion notice).
    std::shared_ptr<ThreadHandle> FDistillerHandle;
    ThreadId FDistillerThreadID = 0;
    bool FDistilling = false;
    Bitmap FResultBitmap;
    // The run calls FetchFileCount once after each image it has added, so the
    // calls counted since the start are the images read so far.
    int FImagesRead = 0;
    int FInputCount = 0;

    // The worker appends lines and counts images far faster than they can be
    // painted, and it waits for this thread each time; the log and the progress
    // bar show what has come a few times a second instead.
    void ScheduleRunView();
    void ShowRunView();
    QStringList FPendingLogLines;
    QTimer* FRunViewTimer;
};

// The program's main window, created first at start-up.
inline TMainForm* MainForm = nullptr;

}  // namespace ombrix
