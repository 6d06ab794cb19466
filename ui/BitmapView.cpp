/*
 * Keeps the shown bitmap behind a shared pointer that is never null, so sizing and painting can
 * dereference it without a check. Setting a picture or a zoom resizes the widget to the picture's
 * zoomed size and schedules a repaint. Painting converts only the exposed rectangle, and uses the
 * plain conversion when the zoom is exactly 1.
 */
#include "BitmapView.h"

#include <QPaintEvent>
#include <QPainter>

#include <utility>

#include "BitmapImage.h"

namespace ombrix {

BitmapView::BitmapView(QWidget* parent) : QWidget(parent), picture_(std::make_shared<const Bitmap>()) {}

void BitmapView::SetPicture(const Bitmap& picture) {
    SetPicture(std::make_shared<const Bitmap>(picture));
}

void BitmapView::SetPicture(std::shared_ptr<const Bitmap> picture) {
    // A null pointer is replaced by an empty bitmap, which keeps picture_ dereferenceable
    // everywhere else.
    picture_ = picture ? std::move(picture) : std::make_shared<const Bitmap>();
    TakeSize();
    update();
}

void BitmapView::SetZoom(double zoom) {
    if (zoom == zoom_)
        return;
    zoom_ = zoom;
    TakeSize();
    update();
}

void BitmapView::TakeSize() {
    // An empty picture keeps the widget's current size, so clearing the view does not collapse it
    // to nothing.
    if (picture_->Width() > 0 && picture_->Height() > 0)
        resize(sizeHint());
}

QSize BitmapView::sizeHint() const {
    if (picture_->Width() == 0 || picture_->Height() == 0)
        return QWidget::sizeHint();
    return QSize(ZoomedSide(picture_->Width(), zoom_), ZoomedSide(picture_->Height(), zoom_));
}

void BitmapView::paintEvent(QPaintEvent* event) {
    const QImage part =
        zoom_ == 1 ? ToQImage(*picture_, event->rect()) : ToZoomedQImage(*picture_, zoom_, event->rect());
    if (part.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(event->rect().topLeft(), part);
}

}  // namespace ombrix
