#pragma once

// Where the readers of this folder take a picture file's bytes from. Not part
// of the public interface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
    // Whether it is a file image in memory, rather than a file.
    bool InMemory() const { return file_ == nullptr; }
    // Of a file, the file itself; null for a file image in memory.
    const ReadOnlyFile* File() const { return file_; }
    // Of a file image in memory, its bytes from offset (at most Size()) on.
    std::span<const std::uint8_t> MemoryFrom(std::uint64_t offset) const {
        return {memory_ + offset, static_cast<std::size_t>(size_ - offset)};
    }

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

// A picture source read from its start onwards, a piece at a time: a file
// image in memory all at once, a file into a buffer of its own, 64 KiB at a
// time, so that reading stops where its reader stops asking.
class SourcePieces {
public:
    explicit SourcePieces(PictureSource& source);

    // The bytes after the last piece (or skip); empty at the end. Nothing when
    // the file cannot be read: the source says why.
    std::optional<std::span<const std::uint8_t>> Next();
    // Passes over count bytes after the last piece without reading them.
    void Skip(std::uint64_t count) { position_ += count; }

private:
    PictureSource& source_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t position_ = 0;
};

}  // namespace ombrix
