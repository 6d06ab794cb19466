#include "CombineMethod.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>

#include "Color.h"

namespace ombrix {
namespace {

// The help file's topic "Choosing how the images are combined".
constexpr int kCombiningTopic = 22;

std::uint16_t MeanOf(std::span<std::uint16_t> values, const CombineOptions&) {
    return static_cast<std::uint16_t>(std::accumulate(values.begin(), values.end(), std::uint64_t{0}) / values.size());
}

std::uint16_t MedianOf(std::span<std::uint16_t> values, const CombineOptions&) {
    std::sort(values.begin(), values.end());
    return static_cast<std::uint16_t>((unsigned{values[(values.size() - 1) / 2]} + values[values.size() / 2]) / 2);
}

std::uint16_t SmallestOf(std::span<std::uint16_t> values, const CombineOptions&) {
    return *std::min_element(values.begin(), values.end());
}

std::uint16_t LargestOf(std::span<std::uint16_t> values, const CombineOptions&) {
    return *std::max_element(values.begin(), values.end());
}

// The values the rule as CombineOptions states it keeps, moved to the front;
// its products with kappa² and 10000 are reckoned in 128 bits, which hold them
// for any count a run can have.
std::span<std::uint16_t> KeptByClipping(std::span<std::uint16_t> values, const CombineOptions& options) {
    using Wide = unsigned __int128;
    std::span<std::uint16_t> kept = values;
    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        const std::uint64_t n = kept.size();
        const std::uint64_t sum = std::accumulate(kept.begin(), kept.end(), std::uint64_t{0});
        Wide squares = 0;
        for (const std::uint16_t v : kept)
            squares += std::uint64_t{v} * v;
        const auto kappaSquared = static_cast<Wide>(options.kappaHundredths) * options.kappaHundredths;
        const Wide limit = kappaSquared * (n * squares - Wide{sum} * sum);
        const auto keeps = [&](std::uint16_t v) {
            const std::uint64_t nv = n * v;
            const std::uint64_t distance = nv > sum ? nv - sum : sum - nv;
            return Wide{10000} * distance * distance <= limit;
        };
        const auto keptCount = static_cast<std::size_t>(std::partition(kept.begin(), kept.end(), keeps) - kept.begin());
        if (keptCount == kept.size() || keptCount == 0)
            break;
        kept = kept.first(keptCount);
    }
    return kept;
}

std::uint64_t SumOf(std::span<const std::uint16_t> values) {
    return std::accumulate(values.begin(), values.end(), std::uint64_t{0});
}

std::uint16_t ClippedMeanOf(std::span<std::uint16_t> values, const CombineOptions& options) {
    const std::span<std::uint16_t> kept = KeptByClipping(values, options);
    return static_cast<std::uint16_t>(SumOf(kept) / kept.size());
}

float FloatMeanOf(std::span<std::uint16_t> values, const CombineOptions&) {
    return FloatOfQuotient(SumOf(values), values.size());
}

float FloatClippedMeanOf(std::span<std::uint16_t> values, const CombineOptions& options) {
    const std::span<std::uint16_t> kept = KeptByClipping(values, options);
    return FloatOfQuotient(SumOf(kept), kept.size());
}

// The methods that choose one 16-bit value give it as a float.
template <PlainDefinition choose>
float FloatOfChosen(std::span<std::uint16_t> values, const CombineOptions& options) {
    return FloatOfQuotient(choose(values, options), 1);
}

constexpr const MethodSetting* kClippedSettings[] = {&kKappa, &kClipIterations};

constexpr auto kMethods = std::to_array<MethodInfo>({
    {.method = CombineMethod::Mean,
     .name = "mean",
     .label = "Mean",
     .prose = "the mean",
     .help = "floor of the sum over the count",
     .helpTopic = kCombiningTopic,
     .settings = {},
     .plain = MeanOf,
     .plainFloat = FloatMeanOf},
    {.method = CombineMethod::Median,
     .name = "median",
     .label = "Median",
     .prose = "the median",
     .help = "the middle value, of an even count floor((a + b) / 2) of the two middle values",
     .helpTopic = kCombiningTopic,
     .settings = {},
     .plain = MedianOf,
     .plainFloat = FloatOfChosen<MedianOf>},
    {.method = CombineMethod::Min,
     .name = "min",
     .label = "Minimum (darken)",
     .prose = "the minimum",
     .help = "",
     .helpTopic = kCombiningTopic,
     .settings = {},
     .plain = SmallestOf,
     .plainFloat = FloatOfChosen<SmallestOf>},
    {.method = CombineMethod::Max,
     .name = "max",
     .label = "Maximum (lighten)",
     .prose = "the maximum",
     .help = "",
     .helpTopic = kCombiningTopic,
     .settings = {},
     .plain = LargestOf,
     .plainFloat = FloatOfChosen<LargestOf>},
    {.method = CombineMethod::Clipped,
     .name = "clipped",
     .label = "Clipped mean",
     .prose = "the clipped mean",
     .help = "the sigma-clipped mean: up to --iterations times (default 5), stopping when nothing is rejected, with n "
             "values left, S their sum and Q the sum of their squares, every value v with 10000 * (n*v - S)^2 > "
             "K^2 * (n*Q - S^2) is rejected, K being --kappa in hundredths (default 3.00, from 1.00 to 100.00); the "
             "result is floor(S / n) of the values left",
     .helpTopic = kCombiningTopic,
     .settings = kClippedSettings,
     .plain = ClippedMeanOf,
     .plainFloat = FloatClippedMeanOf},
});

// Names every method, so that a method added to CombineMethod does not
// compile (-Wswitch) until it is named here and has its row.
constexpr bool IsAMethod(CombineMethod method) {
    switch (method) {
    case CombineMethod::Mean:
    case CombineMethod::Median:
    case CombineMethod::Min:
    case CombineMethod::Max:
    case CombineMethod::Clipped:
        return true;
    }
    return false;
}

// Each method's row stands at its place, and none is missing after the last.
constexpr bool EveryMethodHasItsRow() {
    for (std::size_t row = 0; row < kMethods.size(); ++row)
        if (kMethods[row].method != static_cast<CombineMethod>(row))
            return false;
    return !IsAMethod(static_cast<CombineMethod>(kMethods.size()));
}
static_assert(EveryMethodHasItsRow(), "every method needs its row in kMethods, in the order of CombineMethod");

constexpr auto kDepths = std::to_array<DepthInfo>({
    {.depth = ResultDepth::First,
     .name = "first",
     .label = "As the first image",
     .help = "as the first image: 8 or 16 bits a channel, grey, colour or a palette"},
    {.depth = ResultDepth::Sixteen,
     .name = "16",
     .label = "16 bits",
     .help = "16 bits a channel: every value enters in 16-bit units (an 8-bit value v as v * 257) and is combined "
             "as values of 16-bit images are; grey when the first image is grey, otherwise colour"},
    {.depth = ResultDepth::Float,
     .name = "float",
     .label = "Floating point",
     .help = "32-bit floating point in 0...1, grey or colour as at 16: of the same 16-bit values, the mean and the "
             "clipped mean are the single-precision float nearest to S / (n * 65535) of the n values averaged, S "
             "their sum; the median, minimum and maximum the chosen 16-bit value / 65535; saved as TIFF or FITS "
             "only"},
});

constexpr bool IsADepth(ResultDepth depth) {
    switch (depth) {
    case ResultDepth::First:
    case ResultDepth::Sixteen:
    case ResultDepth::Float:
        return true;
    }
    return false;
}

constexpr bool EveryDepthHasItsRow() {
    for (std::size_t row = 0; row < kDepths.size(); ++row)
        if (kDepths[row].depth != static_cast<ResultDepth>(row))
            return false;
    return !IsADepth(static_cast<ResultDepth>(kDepths.size()));
}
static_assert(EveryDepthHasItsRow(), "every depth needs its row in kDepths, in the order of ResultDepth");

}  // namespace

std::span<const DepthInfo> Depths() {
    return kDepths;
}

const DepthInfo& InfoOf(ResultDepth depth) {
    const auto row = static_cast<std::size_t>(depth);
    if (row >= kDepths.size())
        throw std::out_of_range("no such result depth");
    return kDepths[row];
}

std::optional<ResultDepth> DepthOfName(std::string_view name) {
    for (const DepthInfo& info : kDepths)
        if (info.name == name)
            return info.depth;
    return std::nullopt;
}

std::string SettingText(const MethodSetting& setting, int value) {
    if (setting.decimals == 0)
        return std::to_string(value);
    int scale = 1;
    for (int d = 0; d < setting.decimals; ++d)
        scale *= 10;
    std::string fraction = std::to_string(value % scale);
    fraction.insert(0, static_cast<std::size_t>(setting.decimals) - fraction.size(), '0');
    return std::to_string(value / scale) + '.' + fraction;
}

std::string MethodWithSettings(const CombineOptions& options) {
    const MethodInfo& method = InfoOf(options.method);
    std::string text(method.name);
    for (const MethodSetting* setting : method.settings)
        text += ", " + std::string(setting->option) + ' ' + SettingText(*setting, options.*(setting->value));
    return text;
}

bool MethodInfo::Takes(const MethodSetting& setting) const {
    return std::find(settings.begin(), settings.end(), &setting) != settings.end();
}

std::span<const MethodInfo> Methods() {
    return kMethods;
}

const MethodInfo& InfoOf(CombineMethod method) {
    const auto row = static_cast<std::size_t>(method);
    if (row >= kMethods.size())
        throw std::out_of_range("no such combining method");
    return kMethods[row];
}

std::string_view MethodName(CombineMethod method) {
    return InfoOf(method).name;
}

std::optional<CombineMethod> MethodOfName(std::string_view name) {
    for (const MethodInfo& info : kMethods)
        if (info.name == name)
            return info.method;
    return std::nullopt;
}

}  // namespace ombrix
