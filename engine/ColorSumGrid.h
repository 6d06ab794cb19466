#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LargeAllocator.h"

namespace ombrix {

// The running sums of one pixel's colour components.
struct TColorSum {
    std::uint16_t R;
    std::uint16_t G;
    std::uint16_t B;
};

// The sums of every pixel of the first image's size, addressed as grid[x][y];
// stored as one block in row order so that a row can be added in one pass.
class TColorSumGrid {
public:
    // Throws BitmapError when the memory cannot be had.
    TColorSumGrid(int width, int height);

    class Column {
    public:
        TColorSum& operator[](int y) { return cells_[static_cast<std::size_t>(y) * stride_]; }

    private:
        friend class TColorSumGrid;
        Column(TColorSum* cells, std::size_t stride) : cells_(cells), stride_(stride) {}
        TColorSum* cells_;
        std::size_t stride_;
    };

    int Width() const { return width_; }

    Column operator[](int x) { return Column(sums_.data() + x, static_cast<std::size_t>(width_)); }
    TColorSum* Row(int y) { return sums_.data() + static_cast<std::size_t>(y) * width_; }
    const TColorSum* Row(int y) const { return sums_.data() + static_cast<std::size_t>(y) * width_; }

private:
    int width_;
    std::vector<TColorSum, LargeAllocator<TColorSum>> sums_;
};

}  // namespace ombrix
