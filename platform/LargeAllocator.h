#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace ombrix {

// Allocates blocks of a megabyte or more on huge pages where the system offers
// them: a picture's pixels or sums are touched once each right after they are
// allocated, and on 4 KiB pages that first touch costs more than the work.
template <typename T>
class LargeAllocator {
public:
    using value_type = T;

    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kLargeBytes)
            return std::allocator<T>().allocate(count);
        const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        void* block = std::aligned_alloc(kHugePageBytes, rounded);
        if (block == nullptr)
            throw std::bad_alloc();
        ::madvise(block, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        if (count * sizeof(T) < kLargeBytes)
            std::allocator<T>().deallocate(block, count);
        else
            std::free(block);
    }

    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }

private:
    static constexpr std::size_t kLargeBytes = std::size_t{1} << 20;
    static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
};

}  // namespace ombrix
