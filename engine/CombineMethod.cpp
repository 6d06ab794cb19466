#include "CombineMethod.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>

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

// The rule as CombineOptions states it; its products with kappa² and 10000
// are reckoned in 128 bits, which hold them for any count a run can have.
std::uint16_t ClippedMeanOf(std::span<std::uint16_t> values, const CombineOptions& options) {
    using Wide = unsigned __int128;
    const auto sumOf = [](std::span<const std::uint16_t> kept) {
        return std::accumulate(kept.begin(), kept.end(), std::uint64_t{0});
    };
    std::span<std::uint16_t> kept = values;
    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        const std::uint64_t n = kept.size();
        const std::uint64_t sum = sumOf(kept);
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
    return static_cast<std::uint16_t>(sumOf(kept) / kept.size());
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
     .plain = MeanOf},
    {.method = CombineMethod::Median,
     .name = "median",
     .label = "Median",
     .prose = "the median",
     .help = "the middle value, of an even count floor((a + b) / 2) of the two middle values",
     .helpTopic = kCombiningTopic,
     .settings = {},
     .plain = MedianOf},
    {.method = CombineMethod::Min,
     .name = "min",
     .label = "Minimum (darken)",
     .prose = "the minimum",
     .help = "",
     .helpTopic = kCombiningTopic,
     .settings = {},
     .plain = SmallestOf},
    {.method = CombineMethod::Max,
     .name = "max",
     .label = "Maximum (lighten)",
     .prose = "the maximum",
     .help = "",
     .helpTopic = kCombiningTopic,
     .settings = {},
     .plain = LargestOf},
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
     .plain = ClippedMeanOf},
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

}  // namespace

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
