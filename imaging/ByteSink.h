#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ombrix {

// Receives a file image piece by piece, in order.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

}  // namespace ombrix
