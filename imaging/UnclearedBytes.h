#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ombrix {

// A buffer for bytes that are always written before they are read: it grows
// without clearing what it adds (clearing costs as much as reading a small
// picture's rows into it), and drops what it held when it grows.
class UnclearedBytes {
public:
    // Room for at least size bytes; what the buffer held is kept only when it
    // had the room already.
    void Reserve(std::size_t size) {
        if (size > size_) {
            bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            size_ = size;
        }
    }
    std::uint8_t* data() const { return bytes_.get(); }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace ombrix
