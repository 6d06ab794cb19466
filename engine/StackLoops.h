#pragma once

// The loops that combine, value by value, what every image of a run gives the
// same channel of the same pixel, for the methods other than the mean. Each
// works on "lanes": the same stretch of a row taken from every image, count
// rows of `lanes` values, one per channel of each pixel. They are held to the
// methods' plain definitions in the method table.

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

// What combining stacks of count values by a method needs, worked out once.
struct StackPlan {
    StackPlan(const CombineOptions& options, int count);

    CombineOptions options;
    int count;
    // The comparators that leave what the method needs in place: all values
    // sorted (the clipped mean), the middle one or two (the median), none (the
    // minimum and maximum, which need no sorting).
    std::vector<Comparator> network;
    // For the clipped mean of 8-bit values, when nothing is rejected: the mean
    // floor(S / count) of every sum S, so that most lanes need no division.
    std::vector<std::uint8_t> fullMeans;
};

// Keeps in extremes[i], for i < count, the smaller (or, not smallest, the
// larger) of it and values[i]: a running minimum or maximum over images.
void KeepExtremes(bool smallest, std::uint8_t* extremes, const std::uint8_t* values, std::size_t count);
void KeepExtremes(bool smallest, std::uint16_t* extremes, const std::uint16_t* values, std::size_t count);

// Writes into result[l], for l < lanes, the method's value of rows[0][l] ..
// rows[plan.count - 1][l]. The rows' values are reordered. A method without
// loops of its own here (the mean, which a run adds up instead) is combined by
// its plain definition, lane by lane.
void CombineLanes(const StackPlan& plan, std::uint8_t* const* rows, std::size_t lanes, std::uint8_t* result);
void CombineLanes(const StackPlan& plan, std::uint16_t* const* rows, std::size_t lanes, std::uint16_t* result);
// The same for a result of floating point (ResultDepth::Float).
void CombineLanes(const StackPlan& plan, std::uint16_t* const* rows, std::size_t lanes, float* result);

}  // namespace ombrix
