#include "ImageAccumulator.h"

#include "StretchDraw.h"

namespace ombrix {

void ImageAccumulator::AddDrawn(const Bitmap& working, const Bitmap& image) {
    if (image.Width() == working.Width() && image.Height() == working.Height() && image.Format() == working.Format() &&
        image.ColorTable() == working.ColorTable()) {
        AddBitmap(image);
        return;
    }
    Bitmap drawn;
    drawn.Reset(working.Format(), working.ColorTable());
    drawn.Allocate(working.Width(), working.Height());
    StretchDraw(drawn, {0, 0, working.Width(), working.Height()}, image);
    AddBitmap(drawn);
}

}  // namespace ombrix
