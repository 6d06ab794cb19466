#pragma once

#include <cstdint>

namespace ombrix {

// A colour value: red in bits 0-7, green in bits 8-15, blue in bits 16-23 (0x00BBGGRR).
using TColor = std::uint32_t;

constexpr std::uint8_t RedOf(TColor c) {
    return static_cast<std::uint8_t>(c);
}
constexpr std::uint8_t GreenOf(TColor c) {
    return static_cast<std::uint8_t>(c >> 8);
}
constexpr std::uint8_t BlueOf(TColor c) {
    return static_cast<std::uint8_t>(c >> 16);
}
constexpr TColor MakeColor(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

constexpr TColor kWhite = 0x00FFFFFF;

// A 16-bit sample as an 8-bit one: round(v * 255 / 65535). (65535 is odd, so
// no value lies half-way.)
constexpr std::uint8_t EightBitsOf(std::uint16_t v) {
    return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
}

// The grey nearest to a colour, at the colour's own depth (8 or 16 bits), as
// the distance between colours is reckoned (the sum of the channels' squared
// differences): their mean, rounded (a third never lies half-way). An 8-bit
// grey ramp's nearest entry is the same.
constexpr std::uint16_t GreyOf(std::uint32_t blue, std::uint32_t green, std::uint32_t red) {
    return static_cast<std::uint16_t>((blue + green + red + 1) / 3);
}

// A floating-point result's value of sum / count in 16-bit units: the
// single-precision float nearest to the double-precision value
// sum / (count * 65535), in 0...1 for a sum of count values of 16 bits.
inline float FloatOfQuotient(std::uint64_t sum, std::uint64_t count) {
    return static_cast<float>(static_cast<double>(sum) / (static_cast<double>(count) * 65535.0));
}

// A floating-point value as an 8-bit one: round(v * 255), v taken in 0...1
// (anything outside it, NaN too, clamped into it).
inline std::uint8_t EightBitsOfFloat(float v) {
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(static_cast<double>(v) * 255.0 + 0.5);
}

}  // namespace ombrix
