/*
 * Places top-level windows inside a screen's available area, using the screen of the window (or of
 * the other window), falling back to the primary screen, and doing nothing when there is none.
 */
#include "ScreenPlacement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ombrix {

void CenterOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    window.setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(), screen->availableGeometry()));
}

// QRect's right() is left + width − 1, hence the +1. With an area of 0–1919 and the other window
// at 1000–1599, a 500-wide window goes to 500; with the other window at 200–799, it goes to 1420.
// The top is clamped so the bottom stays on screen, or to the area's top when the window is taller
// than the area. The final max keeps an over-wide window's left edge visible.
void PlaceBeside(QWidget& window, const QWidget& other) {
    const QScreen* screen = other.screen() ? other.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const QRect beside = other.frameGeometry();
    const int width = window.frameGeometry().width();
    int left = beside.right() + 1;
    if (left + width > area.right() + 1)
        left = beside.left() - width >= area.left() ? beside.left() - width : area.right() + 1 - width;
    const int top =
        std::clamp(beside.top(), area.top(), std::max(area.top(), area.bottom() + 1 - window.frameGeometry().height()));
    window.move(std::max(left, area.left()), top);
}

}  // namespace ombrix
