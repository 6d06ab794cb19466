#include "CombineMethod.h"

#include <array>
#include <utility>

namespace ombrix {
namespace {

constexpr std::array<std::pair<CombineMethod, std::string_view>, 5> kNames{{
    {CombineMethod::Mean, "mean"},
    {CombineMethod::Median, "median"},
    {CombineMethod::Min, "min"},
    {CombineMethod::Max, "max"},
    {CombineMethod::Clipped, "clipped"},
}};

}  // namespace

std::string_view MethodName(CombineMethod method) {
    for (const auto& [m, name] : kNames)
        if (m == method)
            return name;
    return "mean";
}

std::optional<CombineMethod> MethodOfName(std::string_view name) {
    for (const auto& [method, n] : kNames)
        if (n == name)
            return method;
    return std::nullopt;
}

}  // namespace ombrix
