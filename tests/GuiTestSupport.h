#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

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

}  // namespace ombrix::test
