#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace ombrix {

// Gives out memory that is already zero, so that containers of plain values
// need no pass of their own to clear it: value-initialising an element leaves
// the zero that is there. For containers that are sized once, never shrunk and
// grown again in place (where the zero would be gone). Blocks of a megabyte or more come
// straight from the system, on huge pages where it offers them: a picture's
// pixels or sums are touched once each right after they are allocated, and on
// these machines first touching memory costs more than the work done in it.
template <typename T>
class LargeAllocator {
public:
    using value_type = T;

    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kLargeBytes) {
            void* block = std::calloc(count, sizeof(T));
            if (block == nullptr)
                throw std::bad_alloc();
            return static_cast<T*>(block);
        }
        // Mapped with room to spare, then cut to a huge-page boundary at both ends.
        const std::size_t rounded = RoundedSize(bytes);
        void* mapping =
            ::mmap(nullptr, rounded + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        auto* start = static_cast<std::byte*>(mapping);
        auto* aligned = reinterpret_cast<std::byte*>((reinterpret_cast<std::uintptr_t>(start) + kHugePageBytes - 1) /
                                                     kHugePageBytes * kHugePageBytes);
        if (aligned != start)
            ::munmap(start, static_cast<std::size_t>(aligned - start));
        if (const std::size_t tail = kHugePageBytes - static_cast<std::size_t>(aligned - start))
            ::munmap(aligned + rounded, tail);
        ::madvise(aligned, rounded, MADV_HUGEPAGE);
        // Not handed down to a child process (the camera raw reader starts
        // one for every file it reads, which never touches pictures or
        // sums): at each start the system would otherwise mark every page
        // copy-on-write, and the program's next write to each copy it.
        ::madvise(aligned, rounded, MADV_DONTFORK);
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kLargeBytes)
            std::free(block);
        else
            ::munmap(block, RoundedSize(bytes));
    }

    // Value-initialising a plain value would write the zero the memory holds already.
    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (std::is_trivially_default_constructible_v<U>)
            ::new (static_cast<void*>(place)) U;
        else
            ::new (static_cast<void*>(place)) U();
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }

private:
    static std::size_t RoundedSize(std::size_t bytes) {
        return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    }

    static constexpr std::size_t kLargeBytes = std::size_t{1} << 20;
    static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
};

}  // namespace ombrix
