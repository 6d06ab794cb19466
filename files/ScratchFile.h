#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix {

// An unnamed file in the temporary folder ($TMPDIR, else /tmp), for data too
// large to hold in memory: it has no name to clean up and is gone once closed,
// however the program ends. Pieces are appended by one thread and read at
// their offsets by any. Every failure throws StorageError with the reason.
class ScratchFile {
public:
    ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    // Appends size bytes; returns the offset they start at.
    std::uint64_t Append(const void* data, std::size_t size);
    void ReadAt(std::uint64_t offset, void* into, std::size_t size) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace ombrix
