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

}  // namespace ombrix
