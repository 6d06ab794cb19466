#pragma once

#include <QApplication>
#include <QListWidget>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MessageDlg.h"

namespace ombrix::test {

// Answers the next modal window of type Window as soon as it is up: a test
// creates one, then does what opens the window, whose exec() runs the answer
// from inside its own event loop.
template <class Window>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(Window&)> answer) : timer_(std::make_unique<QTimer>()) {
        timer_->setInterval(0);
        QObject::connect(timer_.get(), &QTimer::timeout, [this, answer = std::move(answer)] {
            auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
            if (window == nullptr)
                return;
            timer_->stop();
            answered_ = true;
            answer(*window);
        });
        timer_->start();
    }

    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    bool Answered() const { return answered_; }

private:
    std::unique_ptr<QTimer> timer_;
    bool answered_ = false;
};

// Answers every message box with OK and keeps it, while it lives.
class CapturedMessages {
public:
    CapturedMessages()
        : previous_(SetMessageHandler([this](const MessageRequest& request) {
              boxes.push_back(request);
              return MsgDlgResult::OK;
          })) {}
    ~CapturedMessages() { SetMessageHandler(previous_); }
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    std::vector<MessageRequest> boxes;

private:
    MessageHandler previous_;
};

// Double-clicks item as the window system delivers it: a click, then the
// second press as a double click.
inline void DoubleClickItem(QListWidget* list, QListWidgetItem* item) {
    const QPoint centre = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

// The texts of a list's entries, in order.
// The control of a window by its name; a test of a control that is gone
// fails with its name rather than dereferencing nothing.
template <class T>
T* NamedChild(const QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr)
        throw std::runtime_error(std::string("the main window has no control ") + name);
    return child;
}

inline QStringList Texts(const QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.push_back(list->item(row)->text());
    return texts;
}

}  // namespace ombrix::test
