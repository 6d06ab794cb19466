#pragma once

// Where each pixel of the working image lies in an image aligned to it, and
// how the image's value there is found: the definition every path of an
// aligned run follows, in whole numbers so that each finds the same.

#include <array>
#include <cstdint>
#include <optional>

namespace ombrix {

// A 3 × 3 matrix m, row by row, taking the working image's pixel (x, y),
// pixel centres at whole numbers, to (u, v) in the aligned image's pixels:
// u = (m0 x + m1 y + m2) / w, v = (m3 x + m4 y + m5) / w, w = m6 x + m7 y + m8.
struct FrameTransform {
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

    // How far the working image's centre moved: where it lies in the image,
    // less where it lies in the working image.
    double ShiftX(int width, int height) const;
    double ShiftY(int width, int height) const;
    // How far the scene turned in the image, in degrees: clockwise on screen
    // is positive, y running down.
    double RotationDegrees() const;
    double Scale() const;
    // Whether every coefficient lies within what FixedTransform holds.
    bool Representable() const;
};

// Positions are kept in 1/256 of a pixel: finer than any registration is
// accurate to, and the weights of four samples still fit 32 bits at 16 bits a
// sample.
inline constexpr int kPositionBits = 8;
inline constexpr int kPositionOne = 1 << kPositionBits;

// A FrameTransform's coefficients in units of 2^-32 (rounded to nearest).
// Affine transforms (m6 = m7 = 0, m8 = 1) are told apart, so that positions
// along a row follow by adding a step.
struct FixedTransform {
    static constexpr int kCoefficientBits = 32;
    std::array<std::int64_t, 9> q{};
    bool affine = true;
};

// Throws std::invalid_argument for a transform that is not Representable.
FixedTransform Fixed(const FrameTransform& transform);

// Where a working pixel's value is sampled: the pixel at (x0, y0) and its
// neighbours to the right and below, weighted by fx and fy (in 1/256).
struct SamplePoint {
    int x0 = 0;
    int y0 = 0;
    int fx = 0;
    int fy = 0;
};

// The sample point of working pixel (x, y) in an image of width × height:
// with n = m0 x + m1 y + m2 (and so on) in the fixed coefficients, the
// position u = floor(256 n / d) in 1/256 pixel, likewise v. The pixel is
// covered when d > 0 and 0 ≤ u ≤ 256 (width − 1), 0 ≤ v ≤ 256 (height − 1):
// nothing is made up beyond the image's edge. Nothing when not covered.
std::optional<SamplePoint> SampleAt(const FixedTransform& transform, int x, int y, int width, int height);

// Bilinear interpolation of one channel: the four samples p00 (at x0, y0),
// p01 (right of it), p10 (below), p11, weighted by fx and fy out of 256, the
// sum rounded half up. On the right or bottom edge the weight of the missing
// neighbour is 0, so any value may stand in for it.
inline std::uint32_t Bilinear(std::uint32_t p00, std::uint32_t p01, std::uint32_t p10, std::uint32_t p11, int fx,
                              int fy) {
    const auto wx = static_cast<std::uint32_t>(fx);
    const auto wy = static_cast<std::uint32_t>(fy);
    const std::uint32_t top = p00 * (kPositionOne - wx) + p01 * wx;
    const std::uint32_t bottom = p10 * (kPositionOne - wx) + p11 * wx;
    return (top * (kPositionOne - wy) + bottom * wy + (1u << (2 * kPositionBits - 1))) >> (2 * kPositionBits);
}

}  // namespace ombrix
