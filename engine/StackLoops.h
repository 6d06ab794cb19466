#pragma once

// The loops that combine, value by value, what every image of a run gives the
// same channel of the same pixel, for the methods other than the mean. Each
// works on "lanes": the same stretch of a row taken from every image, count
// rows of `lanes` values, one per channel of each pixel. They have a plain
// per-pixel definition in the stack's plain path.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CombineMethod.h"

namespace ombrix {

// Two positions whose values a sorting network puts in order.
struct Comparator {
    std::uint32_t low;
    std::uint32_t high;
};

// The comparators that leave what `method` needs of count values in place:
// all of them sorted (the clipped mean), the middle one or two (the median),
// none (the minimum and maximum, which need no sorting).
std::vector<Comparator> NetworkFor(CombineMethod method, int count);

// Writes into result[l], for l < lanes, the method's value of rows[0][l] ..
// rows[count - 1][l]; network is NetworkFor(options.method, count). The rows'
// values are reordered. Not for the mean.
void CombineLanes(const CombineOptions& options, const std::vector<Comparator>& network, std::uint8_t* const* rows,
                  int count, std::size_t lanes, std::uint8_t* result);
void CombineLanes(const CombineOptions& options, const std::vector<Comparator>& network, std::uint16_t* const* rows,
                  int count, std::size_t lanes, std::uint16_t* result);

// The clipped mean of count values, by the rule itself: the plain definition
// CombineLanes is held to.
std::uint16_t PlainClippedMean(std::vector<std::uint16_t> values, const CombineOptions& options);

}  // namespace ombrix
