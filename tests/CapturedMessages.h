#pragma once

#include <vector>

#include "MessageDlg.h"

namespace ombrix::test {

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

}  // namespace ombrix::test
