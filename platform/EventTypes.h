#pragma once

#include <QEvent>

namespace ombrix {

// The event types of the thread layer. The layers above keep theirs beside
// the code that posts them, each checked against these.

// Runs the calls that other threads wait to have run on the main thread.
inline constexpr QEvent::Type kSynchronizeEvent = static_cast<QEvent::Type>(QEvent::User + 1);

}  // namespace ombrix
