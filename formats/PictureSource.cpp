#include "PictureSource.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace ombrix {

PictureSource::PictureSource(const std::uint8_t* data, std::size_t size, std::string name)
    : memory_(data), size_(size), name_(std::move(name)) {}

PictureSource::PictureSource(const ReadOnlyFile& file)
    : file_(&file), size_(file.Size()), name_(file.Path().string()) {}

std::optional<std::size_t> PictureSource::Read(std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - std::min(offset, size_)));
    if (count == 0)
        return 0;
    if (memory_) {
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

}  // namespace ombrix
