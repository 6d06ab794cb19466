#pragma once

#include <QImage>

#include "Bitmap.h"

namespace ombrix {

// The bitmap's pixels as read, for showing on screen: a null image for an empty
// bitmap. Throws BitmapError when the memory cannot be had.
QImage ToQImage(const Bitmap& bitmap);

// The pixels of one area of the bitmap (cut to the bitmap), the same way: a
// null image when the area holds none.
QImage ToQImage(const Bitmap& bitmap, const QRect& area);

// The side of a picture's side of `side` pixels shown at zoom (at least 1).
int ZoomedSide(int side, double zoom);

// One area of the bitmap shown at zoom (area in the zoomed picture's pixels,
// cut to it): each shown pixel is the bitmap's pixel under its centre, read
// as ToQImage reads it, so that only the rows and columns shown are read. A
// null image when the area holds none. Throws BitmapError like ToQImage.
QImage ToZoomedQImage(const Bitmap& bitmap, double zoom, const QRect& area);

}  // namespace ombrix
