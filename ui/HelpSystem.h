#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QTextBrowser;

namespace ombrix {

// The help file's name is fixed; it is looked for beside the program (a build
// tree), then in the installed data folder (share/ombrix beside the bin/
// folder the program is installed in).
inline constexpr char kHelpFileName[] = "QZHELP.HLP";

// Topic 0 is the help file's contents.
inline constexpr int kHelpContents = 0;

// The help file of a program in programFolder: the first of the two places
// that has one, else the one beside the program (which messages then name).
QString HelpFileFor(const QString& programFolder);

// The help file of this program.
QString HelpFilePath();

// Shows the help file's contents ("Help").
void ShowHelpContents();

// Shows the topic of helpContext (F1). Topic 0 is the contents.
void ShowHelpTopic(int helpContext);

// Routes ShowHelpContext (F1 on message boxes and on controls carrying a help
// context) to ShowHelpTopic. Called once at program start.
void InstallHelpSystem();

// Every help request goes through the handler; the default one opens
// HelpFilePath() in the program's help window. Tests replace it to see which
// topic was asked for without a window.
struct HelpRequest {
    QString helpFile;
    int helpContext;  // kHelpContents: the contents
};
using HelpRequestHandler = std::function<void(const HelpRequest&)>;

// Installs handler (an empty one restores the default); returns the previous one.
HelpRequestHandler SetHelpRequestHandler(HelpRequestHandler handler);

// F1 while widget or one of its children has the focus asks for helpContext,
// unless a child nearer the focus carries a help context of its own.
void SetHelpContext(QWidget* widget, int helpContext);

// The window that shows the help file, one topic at a time. Every topic is an
// anchor "context-N" in the HTML of the help file; the contents is the top.
// It is never modal: asked for from a message box or a dialog, it opens as
// that window's own, so that both answer, and stays open on its own once the
// box is gone. It first opens beside the main window; Esc closes it.
class HelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Opens helpFile at the topic of helpContext and brings the window up.
    // A file that cannot be read, or a topic the file lacks, is reported in a
    // message box; for a missing topic the contents is shown instead.
    // Returns false when the file could not be read (the window stays as it was).
    bool ShowTopic(const QString& helpFile, int helpContext);

    QTextBrowser* Browser() const { return browser_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BringUp();
    void JoinModalWindow(QWidget* modal);
    void LeaveModalWindow();

    QTextBrowser* browser_;
    // The modal window the help window belongs to while it is up.
    QWidget* modalHost_ = nullptr;
};

// The program's one help window, created on first use.
HelpWindow* ApplicationHelpWindow();

}  // namespace ombrix
