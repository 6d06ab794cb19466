#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LargeAllocator.h"

namespace ombrix {

// The running sums of one pixel's colour components, in the order 24-bit
// bitmaps store them: a row of sums is then also a row of 16-bit components onto
// which a stored row's bytes add one by one.
struct TColorSum {
    std::uint16_t B;
    std::uint16_t G;
    std::uint16_t R;
};
static_assert(sizeof(TColorSum) == 3 * sizeof(std::uint16_t), "a row of sums must be a row of components");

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
    // Every sum back to zero.
    void Clear();

    Column operator[](int x) { return Column(sums_.data() + x, static_cast<std::size_t>(width_)); }
    TColorSum* Row(int y) { return sums_.data() + static_cast<std::size_t>(y) * width_; }
    // Row y's sums as 16-bit components: blue, green and red of each pixel in turn.
    std::uint16_t* Components(int y) { return reinterpret_cast<std::uint16_t*>(Row(y)); }
    const TColorSum* Row(int y) const { return sums_.data() + static_cast<std::size_t>(y) * width_; }

private:
    int width_;
    std::vector<TColorSum, LargeAllocator<TColorSum>> sums_;
};

}  // namespace ombrix
