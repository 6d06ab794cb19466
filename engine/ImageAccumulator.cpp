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

void ImageAccumulator::AddDecoded(const Bitmap& working, const DeferredPicture& picture) {
    AddDrawn(working, picture.Decode({}, RowsDrawnFrom(picture.Header().height, working.Height())));
}

std::vector<int> RowsDrawnFrom(int pictureHeight, int workingHeight) {
    return pictureHeight > workingHeight ? CentreSamples(workingHeight, pictureHeight) : std::vector<int>{};
}

}  // namespace ombrix
