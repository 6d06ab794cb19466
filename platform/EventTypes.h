#pragma once

#include <QEvent>

namespace ombrix {

// The program's own event types, in one place so that no two share a number.

// Runs the calls that other threads wait to have run on the main thread.
inline constexpr QEvent::Type kSynchronizeEvent = static_cast<QEvent::Type>(QEvent::User + 1);

// The completion notice a worker posts to its target when its run has ended,
// however it ended.
inline constexpr QEvent::Type WM_DISTILL_DONE = static_cast<QEvent::Type>(QEvent::User + 52);  // 1052

}  // namespace ombrix
