#include "FrameTransform.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ombrix {
namespace {

// Beyond these, a product of a coefficient and a coordinate of up to 2^16
// would not fit the 64 bits positions are worked out in: no image turned,
// scaled or slanted that far could be aligned to anything anyway.
constexpr double kMostLinear = 64;
constexpr double kMostShift = 1 << 24;
constexpr double kMostPerspective = 1.0 / 64;

// Floor of n / d for d > 0.
std::int64_t FloorDivide(__int128 n, __int128 d) {
    __int128 quotient = n / d;
    if (n % d != 0 && n < 0)
        --quotient;
    return static_cast<std::int64_t>(quotient);
}

}  // namespace

double FrameTransform::ShiftX(int width, int height) const {
    const double x = (width - 1) / 2.0;
    const double y = (height - 1) / 2.0;
    return (m[0] * x + m[1] * y + m[2]) / (m[6] * x + m[7] * y + m[8]) - x;
}

double FrameTransform::ShiftY(int width, int height) const {
    const double x = (width - 1) / 2.0;
    const double y = (height - 1) / 2.0;
    return (m[3] * x + m[4] * y + m[5]) / (m[6] * x + m[7] * y + m[8]) - y;
}

double FrameTransform::RotationDegrees() const {
    return std::atan2(m[3], m[0]) * 180 / std::numbers::pi;
}

double FrameTransform::Scale() const {
    return std::hypot(m[0], m[3]);
}

bool FrameTransform::Representable() const {
    for (const int i : {0, 1, 3, 4})
        if (!(std::abs(m[i]) <= kMostLinear))
            return false;
    return std::abs(m[2]) <= kMostShift && std::abs(m[5]) <= kMostShift && std::abs(m[6]) <= kMostPerspective &&
           std::abs(m[7]) <= kMostPerspective && std::abs(m[8] - 1) <= 0.5;
}

FixedTransform Fixed(const FrameTransform& transform) {
    if (!transform.Representable())
        throw std::invalid_argument("the transform is beyond what an image can be aligned by");
    FixedTransform fixed;
    for (std::size_t i = 0; i < 9; ++i)
        fixed.q[i] = std::llround(std::ldexp(transform.m[i], FixedTransform::kCoefficientBits));
    fixed.affine =
        fixed.q[6] == 0 && fixed.q[7] == 0 && fixed.q[8] == std::int64_t{1} << FixedTransform::kCoefficientBits;
    return fixed;
}

std::optional<SamplePoint> SampleAt(const FixedTransform& transform, int x, int y, int width, int height) {
    const std::array<std::int64_t, 9>& q = transform.q;
    const std::int64_t d = q[6] * x + q[7] * y + q[8];
    if (d <= 0)
        return std::nullopt;
    const std::int64_t u = FloorDivide(__int128{q[0] * x + q[1] * y + q[2]} * kPositionOne, d);
    const std::int64_t v = FloorDivide(__int128{q[3] * x + q[4] * y + q[5]} * kPositionOne, d);
    if (u < 0 || v < 0 || u > std::int64_t{width - 1} * kPositionOne || v > std::int64_t{height - 1} * kPositionOne)
        return std::nullopt;
    return SamplePoint{static_cast<int>(u >> kPositionBits), static_cast<int>(v >> kPositionBits),
                       static_cast<int>(u & (kPositionOne - 1)), static_cast<int>(v & (kPositionOne - 1))};
}

}  // namespace ombrix
