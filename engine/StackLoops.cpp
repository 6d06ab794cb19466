#include "StackLoops.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <type_traits>

#include "Color.h"

#include "HotLoop.h"

namespace ombrix {
namespace {

// Lanes combined at a time: every image's stretch of them stays in the
// processor's second-level cache while the network runs over it.
constexpr std::size_t kChunkLanes = 512;

// Batcher's odd-even merge sort, for any count (Knuth's formulation).
std::vector<Comparator> SortingNetwork(int count) {
    std::vector<Comparator> network;
    for (int p = 1; p < count; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < count; j += 2 * k)
                for (int i = 0; i < std::min(k, count - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        network.push_back({static_cast<std::uint32_t>(i + j), static_cast<std::uint32_t>(i + j + k)});
    return network;
}

// Only the comparators whose outcome reaches one of the wanted positions.
std::vector<Comparator> PrunedTo(const std::vector<Comparator>& network, std::set<std::uint32_t> wanted) {
    std::vector<Comparator> kept;
    for (auto c = network.rbegin(); c != network.rend(); ++c) {
        if (wanted.count(c->low) || wanted.count(c->high)) {
            kept.push_back(*c);
            wanted.insert(c->low);
            wanted.insert(c->high);
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// Written with conditionals rather than std::min and std::max, which the
// vectoriser does not take here.
OMBRIX_HOT_LOOP void CompareExchange(std::uint8_t* __restrict low, std::uint8_t* __restrict high, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t a = low[i];
        const std::uint8_t b = high[i];
        low[i] = a < b ? a : b;
        high[i] = a < b ? b : a;
    }
}

OMBRIX_HOT_LOOP void CompareExchange(std::uint16_t* __restrict low, std::uint16_t* __restrict high, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t a = low[i];
        const std::uint16_t b = high[i];
        low[i] = a < b ? a : b;
        high[i] = a < b ? b : a;
    }
}

template <typename T>
void Extreme(bool smallest, T* const* rows, int count, std::size_t from, std::size_t n, T* result) {
    std::copy_n(rows[0] + from, n, result);
    for (int f = 1; f < count; ++f)
        KeepExtremes(smallest, result, rows[f] + from, n);
}

using Wide = unsigned __int128;

// A result lane's value of a sum of count values: the integer quotient, or
// for a result of floating point FloatOfQuotient.
template <typename R>
R QuotientOf(std::uint64_t sum, std::uint64_t count) {
    if constexpr (std::is_same_v<R, float>)
        return FloatOfQuotient(sum, count);
    else
        return static_cast<R>(sum / count);
}

// Up to this many 8-bit values, the rule's products fit 64 bits for every
// kappa allowed: K² · (n·Q − S²) ≤ K² · n² · 255², and 10000 · (n·v − S)² is
// smaller.
constexpr std::uint64_t kNarrowClipCount = 1600;
static_assert(Wide{kMaxKappaHundredths} * kMaxKappaHundredths * kNarrowClipCount * kNarrowClipCount * 255 * 255 <=
              UINT64_MAX);
// Up to this many 8-bit values, sums of their squares fit 32 bits.
constexpr std::uint64_t kNarrowSumCount = UINT32_MAX / (255 * 255);

// Whether 10000 · (n·v − S)² > K² · (n·Q − S²), the right side given.
template <typename Arithmetic>
bool Rejected(std::uint64_t n, std::uint64_t v, std::uint64_t sum, Arithmetic limit) {
    const std::uint64_t nv = n * v;
    const std::uint64_t distance = nv > sum ? nv - sum : sum - nv;
    return Arithmetic{10000} * distance * distance > limit;
}

template <typename Arithmetic>
Arithmetic RejectionLimit(std::uint64_t n, std::uint64_t sum, Arithmetic squares, int kappaHundredths) {
    const Arithmetic spread = Arithmetic{n} * squares - Arithmetic{sum} * sum;
    return Arithmetic(kappaHundredths) * static_cast<std::uint64_t>(kappaHundredths) * spread;
}

// The values rejected are those outside an interval around the mean: on sorted
// values, a run at each end, found from the ends inwards.
template <typename Arithmetic, typename R, typename T>
R ClippedOfSorted(T* const* sorted, int count, std::size_t lane, std::uint64_t sum, std::uint64_t squares,
                  const CombineOptions& options, const std::uint8_t* fullMeans) {
    int low = 0;
    int high = count - 1;
    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        const auto n = static_cast<std::uint64_t>(high - low + 1);
        const Arithmetic limit = RejectionLimit<Arithmetic>(n, sum, squares, options.kappaHundredths);
        int newLow = low;
        while (newLow <= high && Rejected(n, sorted[newLow][lane], sum, limit))
            ++newLow;
        int newHigh = high;
        while (newHigh >= newLow && Rejected(n, sorted[newHigh][lane], sum, limit))
            --newHigh;
        if ((newLow == low && newHigh == high) || newLow > newHigh) {
            if (fullMeans && low == 0 && high == count - 1)
                return static_cast<R>(fullMeans[sum]);
            break;
        }
        for (int f = low; f < newLow; ++f) {
            sum -= sorted[f][lane];
            squares -= std::uint64_t{sorted[f][lane]} * sorted[f][lane];
        }
        for (int f = newHigh + 1; f <= high; ++f) {
            sum -= sorted[f][lane];
            squares -= std::uint64_t{sorted[f][lane]} * sorted[f][lane];
        }
        low = newLow;
        high = newHigh;
    }
    return QuotientOf<R>(sum, static_cast<std::uint64_t>(high - low + 1));
}

// The clipped means of n lanes of sorted rows, their sums and sums of squares
// first, in the narrowest integers that hold them.
OMBRIX_HOT_LOOP void AddSumsAndSquares(const std::uint8_t* row, std::size_t n, std::uint32_t* sums,
                                       std::uint32_t* squares) {
    for (std::size_t i = 0; i < n; ++i) {
        sums[i] += row[i];
        squares[i] += std::uint32_t{row[i]} * row[i];
    }
}

void AddSumsAndSquares(const std::uint16_t* row, std::size_t n, std::uint64_t* sums, std::uint64_t* squares) {
    for (std::size_t i = 0; i < n; ++i) {
        sums[i] += row[i];
        squares[i] += std::uint64_t{row[i]} * row[i];
    }
}

void AddSumsAndSquares(const std::uint8_t* row, std::size_t n, std::uint64_t* sums, std::uint64_t* squares) {
    for (std::size_t i = 0; i < n; ++i) {
        sums[i] += row[i];
        squares[i] += std::uint64_t{row[i]} * row[i];
    }
}

// The first round of the rule over every lane at once, for up to
// kNarrowClipCount 8-bit values: a lane whose smallest and largest values are
// kept rejects nothing (the rejected values lie outside an interval), and its
// result is the mean of all. Most lanes of real pictures end here.
OMBRIX_HOT_LOOP void MarkLanesKeepingAll(const std::uint8_t* lowest, const std::uint8_t* highest,
                                         const std::uint32_t* sums, const std::uint32_t* squares, std::size_t n,
                                         std::uint64_t count, std::uint64_t kappaSquared, std::uint8_t* keepsAll) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t sum = sums[i];
        const std::uint64_t limit = kappaSquared * (count * squares[i] - sum * sum);
        const std::uint64_t below = sum - count * lowest[i];
        const std::uint64_t above = count * highest[i] - sum;
        keepsAll[i] = static_cast<std::uint8_t>((10000 * below * below <= limit) & (10000 * above * above <= limit));
    }
}

template <typename Sum, typename T, typename R>
void ClipLanes(const StackPlan& plan, T* const* rows, std::size_t from, std::size_t n, R* result,
               std::vector<Sum>& sums, std::vector<Sum>& squares, std::vector<std::uint8_t>& keepsAll) {
    const int count = plan.count;
    const CombineOptions& options = plan.options;
    const std::uint8_t* fullMeans = sizeof(T) == 1 && !plan.fullMeans.empty() ? plan.fullMeans.data() : nullptr;
    sums.assign(n, 0);
    squares.assign(n, 0);
    for (int f = 0; f < count; ++f)
        AddSumsAndSquares(rows[f] + from, n, sums.data(), squares.data());
    const bool narrow = sizeof(T) == 1 && static_cast<std::uint64_t>(count) <= kNarrowClipCount;
    keepsAll.assign(n, 0);
    if constexpr (sizeof(T) == 1 && sizeof(Sum) == 4) {
        if (narrow && fullMeans)
            MarkLanesKeepingAll(rows[0] + from, rows[count - 1] + from, sums.data(), squares.data(), n,
                                static_cast<std::uint64_t>(count),
                                static_cast<std::uint64_t>(options.kappaHundredths) * options.kappaHundredths,
                                keepsAll.data());
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (keepsAll[i])
            result[i] = static_cast<R>(fullMeans[sums[i]]);
        else
            result[i] =
                narrow
                    ? ClippedOfSorted<std::uint64_t, R>(rows, count, from + i, sums[i], squares[i], options, fullMeans)
                    : ClippedOfSorted<Wide, R>(rows, count, from + i, sums[i], squares[i], options, fullMeans);
    }
}

// The lanes of a method without loops of its own, each by its plain definition.
template <typename T, typename R>
void PlainLanes(const StackPlan& plan, T* const* rows, std::size_t from, std::size_t n, R* result,
                std::vector<std::uint16_t>& values) {
    const MethodInfo& method = InfoOf(plan.options.method);
    for (std::size_t i = 0; i < n; ++i) {
        values.clear();
        for (int f = 0; f < plan.count; ++f)
            values.push_back(rows[f][from + i]);
        if constexpr (std::is_same_v<R, float>)
            result[i] = method.plainFloat(values, plan.options);
        else
            result[i] = static_cast<R>(method.plain(values, plan.options));
    }
}

// Lanes of values of type T into results of type R: of the same type, or
// floats of 16-bit values.
template <typename T, typename R>
void CombineLanesOf(const StackPlan& plan, T* const* rows, std::size_t lanes, R* result) {
    const CombineMethod method = plan.options.method;
    const int count = plan.count;
    std::vector<std::uint32_t> narrowSums;
    std::vector<std::uint32_t> narrowSquares;
    std::vector<std::uint8_t> keepsAll;
    std::vector<std::uint64_t> sums;
    std::vector<std::uint64_t> squares;
    std::vector<std::uint16_t> values;
    // The value each lane of a chunk chooses, where the results are floats.
    std::vector<T> chosen(std::is_same_v<R, T> ? 0 : kChunkLanes);
    for (std::size_t from = 0; from < lanes; from += kChunkLanes) {
        const std::size_t n = std::min(kChunkLanes, lanes - from);
        for (const Comparator& c : plan.network)
            CompareExchange(rows[c.low] + from, rows[c.high] + from, n);
        T* choice;
        if constexpr (std::is_same_v<R, T>)
            choice = result + from;
        else
            choice = chosen.data();
        switch (method) {
        case CombineMethod::Min:
        case CombineMethod::Max:
            Extreme(method == CombineMethod::Min, rows, count, from, n, choice);
            break;
        case CombineMethod::Median: {
            const T* lower = rows[(count - 1) / 2] + from;
            const T* upper = rows[count / 2] + from;
            for (std::size_t i = 0; i < n; ++i)
                choice[i] = static_cast<T>((unsigned{lower[i]} + upper[i]) / 2);
            break;
        }
        case CombineMethod::Clipped:
            if constexpr (sizeof(T) == 1) {
                if (static_cast<std::uint64_t>(count) <= kNarrowSumCount) {
                    ClipLanes(plan, rows, from, n, result + from, narrowSums, narrowSquares, keepsAll);
                    break;
                }
            }
            ClipLanes(plan, rows, from, n, result + from, sums, squares, keepsAll);
            break;
        case CombineMethod::Mean:
            PlainLanes(plan, rows, from, n, result + from, values);
            break;
        }
        if constexpr (!std::is_same_v<R, T>) {
            if (method == CombineMethod::Min || method == CombineMethod::Max || method == CombineMethod::Median)
                for (std::size_t i = 0; i < n; ++i)
                    result[from + i] = QuotientOf<R>(chosen[i], 1);
        }
    }
}

// Up to this many values, a table of every mean of 8-bit values is small.
constexpr int kMostFullMeansCount = 4096;

std::vector<Comparator> NetworkFor(CombineMethod method, int count) {
    switch (method) {
    case CombineMethod::Median:
        return PrunedTo(SortingNetwork(count),
                        {static_cast<std::uint32_t>((count - 1) / 2), static_cast<std::uint32_t>(count / 2)});
    case CombineMethod::Clipped:
        return SortingNetwork(count);
    case CombineMethod::Mean:
    case CombineMethod::Min:
    case CombineMethod::Max:
        break;
    }
    return {};
}

}  // namespace

// Written with conditionals, as CompareExchange is.
OMBRIX_HOT_LOOP void KeepExtremes(bool smallest, std::uint8_t* __restrict extremes,
                                  const std::uint8_t* __restrict values, std::size_t count) {
    if (smallest)
        for (std::size_t i = 0; i < count; ++i)
            extremes[i] = values[i] < extremes[i] ? values[i] : extremes[i];
    else
        for (std::size_t i = 0; i < count; ++i)
            extremes[i] = values[i] > extremes[i] ? values[i] : extremes[i];
}

OMBRIX_HOT_LOOP void KeepExtremes(bool smallest, std::uint16_t* __restrict extremes,
                                  const std::uint16_t* __restrict values, std::size_t count) {
    if (smallest)
        for (std::size_t i = 0; i < count; ++i)
            extremes[i] = values[i] < extremes[i] ? values[i] : extremes[i];
    else
        for (std::size_t i = 0; i < count; ++i)
            extremes[i] = values[i] > extremes[i] ? values[i] : extremes[i];
}

StackPlan::StackPlan(const CombineOptions& combine, int images)
    : options(combine), count(images), network(NetworkFor(combine.method, images)) {
    if (options.method != CombineMethod::Clipped || count > kMostFullMeansCount)
        return;
    fullMeans.resize(255 * static_cast<std::size_t>(count) + 1);
    for (std::size_t sum = 0; sum < fullMeans.size(); ++sum)
        fullMeans[sum] = static_cast<std::uint8_t>(sum / static_cast<std::size_t>(count));
}

void CombineLanes(const StackPlan& plan, std::uint8_t* const* rows, std::size_t lanes, std::uint8_t* result) {
    CombineLanesOf(plan, rows, lanes, result);
}

void CombineLanes(const StackPlan& plan, std::uint16_t* const* rows, std::size_t lanes, std::uint16_t* result) {
    CombineLanesOf(plan, rows, lanes, result);
}

void CombineLanes(const StackPlan& plan, std::uint16_t* const* rows, std::size_t lanes, float* result) {
    CombineLanesOf(plan, rows, lanes, result);
}

}  // namespace ombrix
