#pragma once

#include <QString>

namespace ombrix {

// Natural order: runs of digits compare by their value, the rest ignoring case
// ("img2" before "img10").
bool NaturalLess(const QString& a, const QString& b);

}  // namespace ombrix
