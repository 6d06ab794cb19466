#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ombrix {

enum class MsgDlgType { Error, Information, Plain };

enum class MsgDlgButtons { OK, Cancel };

// What the user answered: the button pressed (Cancel also for Esc or the close box).
enum class MsgDlgResult { OK, Cancel };

struct MessageRequest {
    MsgDlgType type;
    QString text;
    MsgDlgButtons buttons;
    int helpContext;  // 0: none
};

// Every message box of the program goes through MessageDlg. The handler shows
// it; the default one shows a modal QMessageBox on which F1 asks for help on
// helpContext. Tests replace the handler to capture and answer the boxes.
using MessageHandler = std::function<MsgDlgResult(const MessageRequest&)>;

MsgDlgResult MessageDlg(const QString& text, MsgDlgType type, MsgDlgButtons buttons, int helpContext);

// Installs handler (an empty one restores the default); returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

// What F1 on a message box (or on any control carrying a help context) asks
// for; set by the program's help layer. Without one, F1 does nothing.
using HelpContextHandler = std::function<void(int helpContext)>;
void SetHelpContextHandler(HelpContextHandler handler);
void ShowHelpContext(int helpContext);

}  // namespace ombrix
