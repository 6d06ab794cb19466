#include "PictureSource.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace ombrix {
namespace {

// Large enough that the system's read calls cost little beside decoding, small
// enough to stay in the processor's cache while the reader takes it in.
constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

PictureSource::PictureSource(const std::uint8_t* data, std::size_t size, std::string name)
    : memory_(data), size_(size), name_(std::move(name)) {}

PictureSource::PictureSource(const ReadOnlyFile& file)
    : file_(&file), size_(file.Size()), name_(file.Path().string()) {}

std::optional<std::size_t> PictureSource::Read(std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - std::min(offset, size_)));
    if (count == 0)
        return 0;
    if (InMemory()) {
        std::memcpy(into, memory_ + offset, count);
        return count;
    }
    try {
        file_->ReadAt(offset, into, count);
    } catch (const std::exception& error) {
        failed_ = true;
        try {
            failure_ = error.what();
        } catch (const std::bad_alloc&) {
            // Failure() then says it in fewer words.
        }
        return std::nullopt;
    }
    return count;
}

std::string PictureSource::Failure() const {
    if (!failed_ || !failure_.empty())
        return failure_;
    return name_ + ": cannot read file";
}

SourcePieces::SourcePieces(PictureSource& source) : source_(source), buffer_(source.InMemory() ? 0 : kPieceBytes) {}

std::optional<std::span<const std::uint8_t>> SourcePieces::Next() {
    const std::uint64_t start = std::min(position_, source_.Size());
    if (source_.InMemory()) {
        position_ = source_.Size();
        return source_.MemoryFrom(start);
    }
    const std::optional<std::size_t> size = source_.Read(start, buffer_.data(), buffer_.size());
    if (!size)
        return std::nullopt;
    position_ = start + *size;
    return std::span<const std::uint8_t>(buffer_.data(), *size);
}

}  // namespace ombrix
