#pragma once

#include <QWidget>

#include "Bitmap.h"

namespace ombrix {

// A picture view that shows a bitmap of its own at 1:1 and sizes itself to it.
// Only the part being painted is converted for the screen, so a large picture
// costs a copy of its pixels, not a screen image of its whole size.
class BitmapView : public QWidget {
    Q_OBJECT

public:
    explicit BitmapView(QWidget* parent = nullptr);

    // Shows a copy of picture and takes its size; an empty bitmap leaves the
    // view's size as it is and shows nothing.
    void SetPicture(const Bitmap& picture);
    const Bitmap& Picture() const { return picture_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bitmap picture_;
};

}  // namespace ombrix
