#pragma once

class QWidget;

namespace ombrix {

// Moves a top-level window so that it sits in the middle of its screen's
// available area.
void CenterOnScreen(QWidget& window);

// Moves a top-level window next to another one: to its right where the
// screen has room, else to its left, else as far right as the screen allows,
// level with its top.
void PlaceBeside(QWidget& window, const QWidget& other);

}  // namespace ombrix
