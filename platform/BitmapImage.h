#pragma once

#include <QImage>

#include "Bitmap.h"

namespace ombrix {

// The bitmap's pixels as read, for showing on screen: a null image for an empty
// bitmap. Throws BitmapError when the memory cannot be had.
QImage ToQImage(const Bitmap& bitmap);

}  // namespace ombrix
