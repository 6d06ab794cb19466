#pragma once

// What the fuzz targets check of one input, shared with the test that replays
// the inputs that once failed (tests/fuzz-regressions). Each returns what went
// wrong, or nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ombrix::test {

// The input as a picture file of any format: decoded or refused with a
// BitmapError, a decoded bitmap read back whole and round-tripped through BMP.
std::optional<std::string> CheckOnePicture(const std::uint8_t* data, std::size_t size);

// The input as a run: its first byte picks the method, the rest is cut into up
// to four files at each kFileSeparator. The run on the fast path must give
// what the plain per-pixel path gives. Needs a QCoreApplication.
std::optional<std::string> CheckOneRun(const std::uint8_t* data, std::size_t size);

// The input as a picture file rewritten in place after its check: the bytes
// before the first kFileSeparator are the file checked at its turn, those
// after it what the file holds when it is decoded. The picture is refused with
// a BitmapError or decoded to the size, format and table its check gave.
std::optional<std::string> CheckOneChange(const std::uint8_t* data, std::size_t size);

inline constexpr char kFileSeparator[] =
    "\xFE"
    "FILE"
    "\xFE";

}  // namespace ombrix::test
