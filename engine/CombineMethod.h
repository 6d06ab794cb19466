#pragma once

// How a run combines the values its images give each pixel's channel, and the
// table that tells everything the program knows of each method: the command
// line's options and help, the window's Method box and the plain path are
// built from it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "AlignOptions.h"

namespace ombrix {

// The methods, in the order the window lists them; the first is the default.
enum class CombineMethod { Mean, Median, Min, Max, Clipped };

inline constexpr int kMinKappaHundredths = 100;
inline constexpr int kMaxKappaHundredths = 10000;
inline constexpr int kDefaultKappaHundredths = 300;
inline constexpr int kMaxClipIterations = 100;
inline constexpr int kDefaultClipIterations = 5;

// What the result holds of each channel. At First, the first image's format
// decides, as it always has. At Sixteen, every value enters in 16-bit units (an
// 8-bit value v as v · 257) and each method combines them as it combines the
// values of a first image of 16 bits; a grey first image gives a grey result
// (Grey16), any other one of three channels (Rgb48). At Float, the same values
// give a result of floating point in 0...1 (RgbFloat, GreyFloat): the mean and
// the clipped mean are FloatOfQuotient(S, n) of the values they average, the
// median, minimum and maximum FloatOfQuotient(v, 1) of the 16-bit value chosen.
enum class ResultDepth { First, Sixteen, Float };

// The sigma-clipped mean repeats up to `iterations` times, stopping early when
// nothing is rejected: with n values left, S their sum and Q the sum of their
// squares, every value v with 10000 · (n·v − S)² > K² · (n·Q − S²) is
// rejected, K being kappa in hundredths; the result is floor(S / n) of the
// values left. From kappa 1.00 up, a value always remains.
struct CombineOptions {
    CombineMethod method = CombineMethod::Mean;
    int kappaHundredths = kDefaultKappaHundredths;
    int iterations = kDefaultClipIterations;
    ResultDepth depth = ResultDepth::First;
    // Whether the images are aligned to the first before they are combined.
    AlignOptions align = {};
    // Whether an image whose colour profile is not the first image's is
    // converted into the first image's profile before it is combined
    // (ConvertedColours in ColourProfile.h; a picture without a profile is
    // taken as sRGB).
    bool convertProfiles = false;
};

// A number a method takes besides the images' values.
struct MethodSetting {
    std::string_view option;  // the command line's, without its dashes
    std::string_view what;    // what it is to the methods that take it
    int decimals;             // the value is kept as a whole number of 10^-decimals
    int least;
    int most;
    int byDefault;
    int CombineOptions::*value;  // where the options keep it
};

// CombineOptions::kappaHundredths.
inline constexpr MethodSetting kKappa{.option = "kappa",
                                      .what = "kappa",
                                      .decimals = 2,
                                      .least = kMinKappaHundredths,
                                      .most = kMaxKappaHundredths,
                                      .byDefault = kDefaultKappaHundredths,
                                      .value = &CombineOptions::kappaHundredths};
// CombineOptions::iterations.
inline constexpr MethodSetting kClipIterations{.option = "iterations",
                                               .what = "rounds at most",
                                               .decimals = 0,
                                               .least = 1,
                                               .most = kMaxClipIterations,
                                               .byDefault = kDefaultClipIterations,
                                               .value = &CombineOptions::iterations};

// Every setting, in the order the command line lists them.
inline constexpr const MethodSetting* kMethodSettings[] = {&kKappa, &kClipIterations};

// A value of setting as the user writes it: 3.00 for kappa 300.
std::string SettingText(const MethodSetting& setting, int value);

// A method's plain definition: its value of one channel of one pixel, given
// the value every image gives it (at least one, in any order; it may reorder
// them). The fast loops are held to it.
using PlainDefinition = std::uint16_t (*)(std::span<std::uint16_t> values, const CombineOptions& options);
// The same of 16-bit values for a result of floating point (ResultDepth::Float).
using PlainFloatDefinition = float (*)(std::span<std::uint16_t> values, const CombineOptions& options);

struct MethodInfo {
    CombineMethod method;
    std::string_view name;   // on the command line and in the work log
    std::string_view label;  // in the window's Method box
    std::string_view prose;  // in the tool's sentences: "the clipped mean"
    // What the tool's --help says of it after its name; nothing when its name
    // says it all.
    std::string_view help;
    int helpTopic;  // the window's help topic on it
    std::span<const MethodSetting* const> settings;
    PlainDefinition plain;
    PlainFloatDefinition plainFloat;

    bool Takes(const MethodSetting& setting) const;
};

// Every method, in the order of CombineMethod.
std::span<const MethodInfo> Methods();
const MethodInfo& InfoOf(CombineMethod method);

std::string_view MethodName(CombineMethod method);
// The method with the settings it takes, as the work log names it:
// "clipped, kappa 3.00, iterations 5".
std::string MethodWithSettings(const CombineOptions& options);
std::optional<CombineMethod> MethodOfName(std::string_view name);

struct DepthInfo {
    ResultDepth depth;
    std::string_view name;   // on the command line (--depth) and in the work log
    std::string_view label;  // in the window's Result depth box
    std::string_view help;   // what the tool's --help says of it after its name
};

// Every depth, in the order of ResultDepth (the window's box lists them so).
std::span<const DepthInfo> Depths();
const DepthInfo& InfoOf(ResultDepth depth);
std::optional<ResultDepth> DepthOfName(std::string_view name);

}  // namespace ombrix
