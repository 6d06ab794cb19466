#pragma once

#include <QWidget>

#include <memory>

#include "Bitmap.h"

namespace ombrix {

// A picture view that shows a bitmap at a zoom (1:1 unless told otherwise)
// and sizes itself to it. Only the part being painted is converted for the
// screen, so a large picture costs a copy of its pixels, not a screen image of
// its whole size.
class BitmapView : public QWidget {
    Q_OBJECT

public:
    explicit BitmapView(QWidget* parent = nullptr);

    // Shows a copy of picture and takes its size; an empty bitmap leaves the
    // view's size as it is and shows nothing.
    void SetPicture(const Bitmap& picture);
    // The same, sharing a picture that no one changes any more.
    void SetPicture(std::shared_ptr<const Bitmap> picture);
    const Bitmap& Picture() const { return *picture_; }

    // Each pixel of the picture takes zoom × zoom pixels of the view.
    void SetZoom(double zoom);
    double Zoom() const { return zoom_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void TakeSize();

    std::shared_ptr<const Bitmap> picture_;
    double zoom_ = 1;
};

}  // namespace ombrix
