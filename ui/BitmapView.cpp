#include "BitmapView.h"

#include <QPaintEvent>
#include <QPainter>

#include "BitmapImage.h"

namespace ombrix {

BitmapView::BitmapView(QWidget* parent) : QWidget(parent) {}

void BitmapView::SetPicture(const Bitmap& picture) {
    picture_ = picture;
    if (picture_.Width() > 0 && picture_.Height() > 0)
        resize(picture_.Width(), picture_.Height());
    update();
}

QSize BitmapView::sizeHint() const {
    if (picture_.Width() == 0 || picture_.Height() == 0)
        return QWidget::sizeHint();
    return QSize(picture_.Width(), picture_.Height());
}

void BitmapView::paintEvent(QPaintEvent* event) {
    const QImage part = ToQImage(picture_, event->rect());
    if (part.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(event->rect().topLeft(), part);
}

}  // namespace ombrix
