#pragma once

// Where the readers of this folder take a picture file's bytes from. Not part
// of the public interface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ReadOnlyFile.h"

namespace ombrix {

// The bytes of a picture file: a file image in memory, or a file read where
// and as far as its reader asks, so that a reader takes from a file only what
// its picture needs. Either way the bytes end where the file ended when it was
// opened. Reads report failure rather than throw: the readers are called back
// from libraries that an exception must not cross.
class PictureSource {
public:
    PictureSource(const std::uint8_t* data, std::size_t size, std::string name);
    explicit PictureSource(const ReadOnlyFile& file);

    // The name a reader's messages give.
    const std::string& Name() const { return name_; }
    std::uint64_t Size() const { return size_; }
    // The whole file image when it is in memory; nullptr for a file.
    const std::uint8_t* Memory() const { return memory_; }

    // Reads up to size bytes at offset, fewer only at the end. Nothing when the
    // file gives fewer bytes than it had (it was cut short since) or cannot be
    // read; Failure() then says why.
    std::optional<std::size_t> Read(std::uint64_t offset, std::uint8_t* into, std::size_t size);
    // "<file>: <reason>" of the read that failed; empty while none has.
    std::string Failure() const;

private:
    const std::uint8_t* memory_ = nullptr;
    const ReadOnlyFile* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::string name_;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace ombrix
