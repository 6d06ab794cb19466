#pragma once

class QWidget;

namespace ombrix {

// Moves a top-level window so that it sits in the middle of its screen's
// available area.
void CenterOnScreen(QWidget& window);

}  // namespace ombrix
