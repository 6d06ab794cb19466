/*
 * Gives WholeFile its bytes: a view into an in-memory source, otherwise a copy read into the owned
 * vector.
 */
#include "WholeFile.h"

#include <algorithm>
#include <new>

#include "BitmapError.h"
#include "DecodeRules.h"

namespace ombrix {

WholeFile::WholeFile(PictureSource& source, std::uint64_t size) {
    // Clamped first, so the 6 GiB limit weighs only what the source actually holds.
    size = std::min(size, source.Size());
    if (size > kMostWholeFileBytes)
        decode_rules::Fail(source.Name(), "the file is larger than 6 GiB, the most Ombrix reads of such a file");
    if (source.InMemory()) {
        bytes_ = source.MemoryFrom(0).first(static_cast<std::size_t>(size));
        return;
    }
    try {
        owned_.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        decode_rules::Fail(source.Name(), "not enough memory to read the file");
    }
    const std::optional<std::size_t> read = source.Read(0, owned_.data(), owned_.size());
    if (!read)
        throw BitmapError(source.Failure());
    // A short read leaves the span at the bytes actually got, not the size allocated.
    bytes_ = std::span<const std::uint8_t>(owned_).first(*read);
}

}  // namespace ombrix
