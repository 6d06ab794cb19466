/*
 * Routes every message box through one replaceable handler. MessageDlg packs its arguments into a
 * request and passes it to the installed handler, or, when none is installed, shows a modal
 * QMessageBox built from that request. Both handlers live in function-local statics, created on
 * first use. The default box reaches the help layer only through ShowHelpContext, which does
 * nothing while no help handler is set.
 */
#include "MessageDlg.h"

#include <QApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>

#include <utility>

namespace ombrix {
namespace {

QMessageBox::Icon IconFor(MsgDlgType type) {
    switch (type) {
    case MsgDlgType::Error:
        return QMessageBox::Critical;
    case MsgDlgType::Information:
        return QMessageBox::Information;
    case MsgDlgType::Plain:
        break;
    }
    return QMessageBox::NoIcon;
}

QString TitleFor(MsgDlgType type) {
    switch (type) {
    case MsgDlgType::Error:
        return QStringLiteral("Error");
    case MsgDlgType::Information:
        return QStringLiteral("Information");
    case MsgDlgType::Plain:
        break;
    }
    return QApplication::applicationName();
}

MsgDlgResult ShowMessageBox(const MessageRequest& request) {
    // The box gets exactly one button, which is also its default and escape button, so Enter and
    // Esc both press it. The answer is OK only when that button is Ok, so a Cancel-only box always
    // answers Cancel.
    QMessageBox box(IconFor(request.type), TitleFor(request.type), request.text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    const QMessageBox::StandardButton button =
        request.buttons == MsgDlgButtons::OK ? QMessageBox::Ok : QMessageBox::Cancel;
    box.setStandardButtons(button);
    box.setDefaultButton(button);
    box.setEscapeButton(button);
    // A help context of 0 adds no shortcut. Otherwise F1 calls ShowHelpContext with the context
    // captured by value. The shortcut is a child of the box and ends with it.
    if (request.helpContext != 0) {
        auto* help = new QShortcut(QKeySequence::HelpContents, &box);
        QObject::connect(help, &QShortcut::activated, &box,
                         [context = request.helpContext] { ShowHelpContext(context); });
    }
    return box.exec() == QMessageBox::Ok ? MsgDlgResult::OK : MsgDlgResult::Cancel;
}

MessageHandler& InstalledMessageHandler() {
    // A function-local static exists from its first call on, whatever order the program's other
    // statics are set up in.
    static MessageHandler handler;
    return handler;
}

HelpContextHandler& InstalledHelpContextHandler() {
    static HelpContextHandler handler;
    return handler;
}

}  // namespace

MsgDlgResult MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons, int helpContext) {
    const MessageRequest request{type, text, buttons, helpContext};
    // A copy, so that a handler may install another one while it runs.
    const MessageHandler handler = InstalledMessageHandler();
    // An empty handler means none is installed, so the default box is shown.
    return handler ? handler(request) : ShowMessageBox(request);
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    // Returns the previous handler. Installing an empty one restores the default, because
    // MessageDlg falls back to the box.
    return std::exchange(InstalledMessageHandler(), std::move(handler));
}

void SetHelpContextHandler(HelpContextHandler handler) {
    InstalledHelpContextHandler() = std::move(handler);
}

void ShowHelpContext(int helpContext) {
    if (const HelpContextHandler& handler = InstalledHelpContextHandler())
        handler(helpContext);
}

}  // namespace ombrix
