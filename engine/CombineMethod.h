#pragma once

// How a run combines the values its images give each pixel's channel.

#include <optional>
#include <string_view>

namespace ombrix {

enum class CombineMethod {
    Mean,     // floor of the sum over the count
    Median,   // the middle value; of an even count, floor((a + b) / 2) of the two middle ones
    Min,      // the smallest
    Max,      // the largest
    Clipped,  // the mean of the values left once outliers are rejected (see CombineOptions)
};

// The sigma-clipped mean repeats up to `iterations` times, stopping early when
// nothing is rejected: with n values left, S their sum and Q the sum of their
// squares, every value v with 10000 · (n·v − S)² > K² · (n·Q − S²) is
// rejected, K being kappa in hundredths; the result is floor(S / n) of the
// values left. From kappa 1.00 up, a value always remains.
struct CombineOptions {
    CombineMethod method = CombineMethod::Mean;
    int kappaHundredths = 300;
    int iterations = 5;
};

inline constexpr int kMinKappaHundredths = 100;
inline constexpr int kMaxKappaHundredths = 10000;
inline constexpr int kMaxClipIterations = 100;

// "mean", "median", "min", "max", "clipped": the names the work log and the
// command line use.
std::string_view MethodName(CombineMethod method);
std::optional<CombineMethod> MethodOfName(std::string_view name);

}  // namespace ombrix
