#include "ColorSumGrid.h"

#include <algorithm>
#include <new>
#include <string>

#include "BitmapError.h"

namespace ombrix {

TColorSumGrid::TColorSumGrid(int width, int height) : width_(width) {
    try {
        sums_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory to sum images of " + std::to_string(width) + " × " +
                          std::to_string(height) + " pixels");
    }
}

void TColorSumGrid::Clear() {
    std::fill(sums_.begin(), sums_.end(), TColorSum{});
}

}  // namespace ombrix
