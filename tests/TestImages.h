#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <random>

#include "Bitmap.h"

namespace ombrix::test {

// A bitmap of one colour.
Bitmap SolidBitmap(int width, int height, TColor color, PixelFormat format = PixelFormat::Rgb24);

// A bitmap of random pixels; indexed formats get a random table of the given size.
Bitmap RandomBitmap(std::mt19937& random, int width, int height, PixelFormat format, int tableSize = 0);

// Writes bitmap as a BMP file named name inside dir and returns its path.
QString WriteBmp(const QTemporaryDir& dir, const QString& name, const Bitmap& bitmap);

}  // namespace ombrix::test
