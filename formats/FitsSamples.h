#pragma once

// How a FITS sample, at its value after BZERO and BSCALE, becomes a sample of
// the bitmap: the rules both FITS readers keep (the program's own,
// FitsReader.h, and the codec module's, FitsFile.h). Not part of the public
// interface.

#include <cmath>
#include <cstdint>

namespace ombrix::fits_samples {

// What the samples of an image become, by the type they hold once scaled.
enum class Samples { Eight, Sixteen, ThirtyTwo, Float };

// Clamped to 0...255.
inline std::uint16_t EightBit(double v) {
    return v >= 255.0 ? 255 : v > 0.0 ? static_cast<std::uint16_t>(std::lround(v)) : 0;
}
// Clamped to 0...65535.
inline std::uint16_t SixteenBit(double v) {
    return v >= 65535.0 ? 65535 : v > 0.0 ? static_cast<std::uint16_t>(std::lround(v)) : 0;
}
// Clamped to 0...4294967295, then round(v * 65535 / 4294967295).
inline std::uint16_t FromThirtyTwoBit(double v) {
    constexpr std::uint64_t kTop = 4294967295u;
    const std::uint64_t whole = v >= static_cast<double>(kTop) ? kTop
                                : v > 0.0                      ? static_cast<std::uint64_t>(std::llround(v))
                                                               : 0;
    return static_cast<std::uint16_t>((2 * whole * 65535 + kTop) / (2 * kTop));
}
// Taken to lie in 0...1, clamped to it, as round(v * 65535).
inline std::uint16_t FromFloat(double v) {
    // NaN fails both comparisons, and is 0.
    return v >= 1.0 ? 65535 : v > 0.0 ? static_cast<std::uint16_t>(std::lround(v * 65535.0)) : 0;
}

inline std::uint16_t SampleOf(Samples samples, double v) {
    switch (samples) {
    case Samples::Eight:
        return EightBit(v);
    case Samples::Sixteen:
        return SixteenBit(v);
    case Samples::ThirtyTwo:
        return FromThirtyTwoBit(v);
    case Samples::Float:
        return FromFloat(v);
    }
    return 0;
}

}  // namespace ombrix::fits_samples
