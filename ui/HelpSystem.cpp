/*
 * Routes every help request through one replaceable handler, whose default opens the help file in
 * a single application-wide HelpWindow. A widget gets a help context as a dynamic property,
 * together with an event filter that turns a plain F1 into a request for that context. The window
 * loads the HTML file into a QTextBrowser and jumps to the anchor "context-N", falling back to the
 * contents anchor. While a modal box is active, the window reparents itself under that box so both
 * stay usable. It returns to top level when the box hides.
 */
#include "HelpSystem.h"

#include "MessageDlg.h"
#include "OmbrixInstallDirs.h"
#include "ScreenPlacement.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace ombrix {
namespace {

// Where SetHelpContext keeps a widget's help context.
constexpr char kHelpContextProperty[] = "ombrixHelpContext";

// Help context 7 gives the anchor name "context-7"; ShowTopic builds it and then looks for it in
// the document.
QString TopicAnchor(int helpContext) {
    return QStringLiteral("context-%1").arg(helpContext);
}

// Anchor names live in the character formats of text fragments, so every fragment of every block
// is visited; the cost grows with the document's length.
bool DocumentHasAnchor(const QTextDocument* document, const QString& anchor) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().anchorNames().contains(anchor))
                return true;
        }
    }
    return false;
}

void OpenInHelpWindow(const HelpRequest& request) {
    ApplicationHelpWindow()->ShowTopic(request.helpFile, request.helpContext);
}

// Initialised on first use, so the default handler is in place even before anything calls
// SetHelpRequestHandler.
HelpRequestHandler& CurrentHandler() {
    static HelpRequestHandler handler = OpenInHelpWindow;
    return handler;
}

// F1 reaches the focused widget first and, when ignored there, each parent in
// turn; the first one that carries a help context answers it.
class HelpContextFilter : public QObject {
public:
    explicit HelpContextFilter(QObject* parent) : QObject(parent) {}

protected:
    // Only an unmodified F1 is taken; Shift+F1 or Ctrl+F1 pass on. Returning true stops the key
    // from going further up the parent chain, so the nearest widget with a context wins.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier)
            return false;
        // The property holds the latest value given to SetHelpContext, so a changed context takes
        // effect without a new filter.
        ShowHelpContext(watched->property(kHelpContextProperty).toInt());
        return true;
    }
};

}  // namespace

QString HelpFileFor(const QString& programFolder) {
    const QDir folder(programFolder);
    const QString beside = folder.filePath(QLatin1String(kHelpFileName));
    const QString installed = QDir::cleanPath(folder.filePath(QLatin1String(kDataFolderFromProgram)) +
                                              QLatin1Char('/') + QLatin1String(kHelpFileName));
    // The installed copy is used only when none lies beside the program. When neither exists, the
    // path beside the program is returned, so the error message names that one.
    return !QFile::exists(beside) && QFile::exists(installed) ? installed : beside;
}

QString HelpFilePath() {
    return HelpFileFor(QCoreApplication::applicationDirPath());
}

void ShowHelpTopic(int helpContext) {
    // The path is worked out for each request, so a help file that appears while the program runs
    // is found on the next request.
    CurrentHandler()(HelpRequest{HelpFilePath(), helpContext});
}

void ShowHelpContents() {
    ShowHelpTopic(kHelpContents);
}

void InstallHelpSystem() {
    SetHelpContextHandler(ShowHelpTopic);
}

HelpRequestHandler SetHelpRequestHandler(HelpRequestHandler handler) {
    // The old handler is moved out before the new one is stored. An empty handler falls back to
    // OpenInHelpWindow, so CurrentHandler never holds an empty function to call.
    HelpRequestHandler previous = std::move(CurrentHandler());
    CurrentHandler() = handler ? std::move(handler) : HelpRequestHandler(OpenInHelpWindow);
    return previous;
}

void SetHelpContext(QWidget* widget, int helpContext) {
    // A valid property means this widget already has a filter, so a second call only updates the
    // context instead of stacking another filter. The filter is parented to the widget and goes
    // with it.
    const bool hasFilter = widget->property(kHelpContextProperty).isValid();
    widget->setProperty(kHelpContextProperty, helpContext);
    if (!hasFilter)
        widget->installEventFilter(new HelpContextFilter(widget));
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), browser_(new QTextBrowser(this)) {
    setWindowTitle(tr("Ombrix Help"));
    resize(560, 440);

    auto* contentsButton = new QPushButton(tr("Contents"), this);
    auto* backButton = new QPushButton(tr("Back"), this);
    // Enabled only once the browser reports history to go back to, through backwardAvailable.
    backButton->setEnabled(false);
    connect(backButton, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(browser_, &QTextBrowser::backwardAvailable, backButton, &QPushButton::setEnabled);
    connect(contentsButton, &QPushButton::clicked, this, [this] {
        // Keeps the file currently loaded and swaps only the fragment, so Contents jumps to the
        // top of that same file.
        QUrl contents = browser_->source();
        contents.setFragment(TopicAnchor(kHelpContents));
        browser_->setSource(contents, QTextDocument::HtmlResource);
    });

    auto* closeButton = new QPushButton(tr("Close"), this);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contentsButton);
    buttons->addWidget(backButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(browser_);
}

bool HelpWindow::ShowTopic(const QString& helpFile, int helpContext) {
    // Checked here rather than left to the browser, which would show an empty
    // page without saying why.
    QFile file(helpFile);
    // Opened only to test that it can be read, then closed at once; the browser reads the file
    // itself.
    if (!file.open(QIODevice::ReadOnly)) {
        MessageDlg(tr("The help file \"%1\" cannot be opened: %2.")
                       .arg(QDir::toNativeSeparators(helpFile), file.errorString()),
                   MsgDlgType::Error, MsgDlgButtons::OK, 0);
        return false;
    }
    file.close();

    const QUrl fileUrl = QUrl::fromLocalFile(QFileInfo(helpFile).absoluteFilePath());
    // Reloading only for a different file keeps the browser's history. Comparing without the
    // fragment means another topic in the same file does not count as a new file.
    if (browser_->source().adjusted(QUrl::RemoveFragment) != fileUrl)
        browser_->setSource(fileUrl, QTextDocument::HtmlResource);

    QString anchor = TopicAnchor(helpContext);
    // The check runs on the document just loaded, so it must follow the setSource above.
    if (!DocumentHasAnchor(browser_->document(), anchor)) {
        if (helpContext != kHelpContents) {
            MessageDlg(tr("The help file \"%1\" has no topic for help context %2; showing its contents instead.")
                           .arg(QDir::toNativeSeparators(helpFile))
                           .arg(helpContext),
                       MsgDlgType::Error, MsgDlgButtons::OK, 0);
        }
        // A missing contents topic gives no message and still lands on the contents anchor.
        anchor = TopicAnchor(kHelpContents);
    }
    QUrl topicUrl = fileUrl;
    topicUrl.setFragment(anchor);
    browser_->setSource(topicUrl, QTextDocument::HtmlResource);
    BringUp();
    return true;
}

void HelpWindow::BringUp() {
    // A modal box blocks every window but its own: help that joined the modal
    // chain instead would block the box in turn, and the main window after it.
    QWidget* modal = QApplication::activeModalWidget();
    // Joins only a modal box other than the current host and other than this window itself.
    if (modal != nullptr && modal != modalHost_ && modal != this)
        JoinModalWindow(modal);
    // The window is placed beside the first visible, non-modal top-level window only when it is
    // not yet shown; once up, it stays where the user put it.
    if (!isVisible()) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != this && top->isVisible() && top->windowType() == Qt::Window && !top->isModal()) {
                PlaceBeside(*this, *top);
                break;
            }
        }
    }
    show();
    raise();
    activateWindow();
}

void HelpWindow::JoinModalWindow(QWidget* modal) {
    // Any earlier host is left first, so only one box ever carries this filter.
    LeaveModalWindow();
    const QRect geometry = this->geometry();
    const bool wasVisible = isVisible();
    // setParent hides the widget and may move it, so the geometry and visibility saved above are
    // restored after it.
    setParent(modal, Qt::Window);
    setGeometry(geometry);
    modalHost_ = modal;
    // Lets eventFilter see the box hide.
    modal->installEventFilter(this);
    if (wasVisible)
        show();
}

void HelpWindow::LeaveModalWindow() {
    if (modalHost_ == nullptr)
        return;
    modalHost_->removeEventFilter(this);
    modalHost_ = nullptr;
    const QRect geometry = this->geometry();
    const bool wasVisible = isVisible();
    setParent(nullptr, Qt::Window);
    setGeometry(geometry);
    if (wasVisible)
        show();
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        close();
    else
        QWidget::keyPressEvent(event);
}

bool HelpWindow::eventFilter(QObject* watched, QEvent* event) {
    // The box's Hide puts the window back at top level, so it no longer depends on the box and is
    // not deleted along with it.
    if (watched == modalHost_ && event->type() == QEvent::Hide)
        LeaveModalWindow();
    return QWidget::eventFilter(watched, event);
}

HelpWindow* ApplicationHelpWindow() {
    // QPointer becomes null if the window is deleted, so the next call creates a fresh one.
    static QPointer<HelpWindow> window;
    if (!window) {
        window = new HelpWindow;
        // Top-level windows without a parent outlive the event loop unless
        // someone deletes them; the help window goes when the program ends.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [] { delete window; });
    }
    return window;
}

}  // namespace ombrix
