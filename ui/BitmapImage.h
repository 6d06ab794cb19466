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

}  // namespace ombrix
