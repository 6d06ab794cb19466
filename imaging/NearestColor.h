#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Color.h"
#include "LargeAllocator.h"

namespace ombrix {

// Each bit of an 8-bit value moved to three times its place.
constexpr std::array<std::uint32_t, 256> SpreadBits() {
    std::array<std::uint32_t, 256> spread{};
    for (std::uint32_t value = 0; value < 256; ++value)
        for (int bit = 0; bit < 8; ++bit)
            spread[value] |= ((value >> bit) & 1u) << (3 * bit);
    return spread;
}

// NearestColorIndex() for every colour of the RGB cube and one table, worked
// out a small cell of the cube at a time the first time a colour of the cell is
// asked for, and kept: for converting many pictures onto the same table. Safe to
// use from several threads at once.
class NearestColorMap {
public:
    explicit NearestColorMap(std::vector<TColor> table);
    NearestColorMap(const NearestColorMap&) = delete;
    NearestColorMap& operator=(const NearestColorMap&) = delete;
    ~NearestColorMap();

    const std::vector<TColor>& Table() const { return table_; }
    std::uint8_t IndexOf(int red, int green, int blue) {
        const std::size_t number = ColorNumber(red, green, blue);
        const std::size_t cell = number / kLineBytes;
        const std::uint32_t state = std::atomic_ref<std::uint32_t>(cellStates_[cell]).load(std::memory_order_acquire);
        if (state == kUnknownCell || state == kCellBeingFilled)
            return IndexOfUnfilled(cell, red, green, blue);
        return lines_[kLineBytes * (state - 1) + number % kLineBytes];
    }
    std::uint8_t IndexOf(TColor color) { return IndexOf(RedOf(color), GreenOf(color), BlueOf(color)); }
    // IndexOf() of count pixels whose first three bytes are blue, green and red,
    // pixelBytes (3 or 4) apart: pixel i, or pixel columns[i] when columns is
    // given. Many at once go faster than one by one.
    void IndicesOfBgr(const std::uint8_t* pixels, int pixelBytes, const int* columns, std::size_t count,
                      std::uint8_t* indices);
    // Replaces each colour by its nearest table entry's colour.
    void Snap(TColor* colors, std::size_t count);

private:
    struct Cells;

    // The 64 colours of a small cell have their indices in one line of lines_:
    // a cell's state is 0 while not yet known, kCellBeingFilled while a thread
    // works it out, then that line's number + 1. The first lines each hold one
    // entry's index throughout.
    static constexpr std::uint32_t kUnknownCell = 0;
    static constexpr std::uint32_t kCellBeingFilled = 0xFFFFFFFF;
    static constexpr std::size_t kLineBytes = 64;
    static constexpr std::size_t kSharedLines = 256;

    static constexpr std::array<std::uint32_t, 256> kSpreadBits = SpreadBits();

    // Colours are numbered in Morton order (the bits of red, green and blue
    // interleaved): the 64 colours of a small cell are numbers cell * 64 ..
    // cell * 64 + 63, and cells near each other in colour have states near each
    // other in memory, where colour order would scatter a picture's neighbouring
    // pixels, a little apart in colour, over the same cache sets.
    static std::size_t ColorNumber(int red, int green, int blue) {
        return kSpreadBits[static_cast<std::size_t>(red)] << 2 | kSpreadBits[static_cast<std::size_t>(green)] << 1 |
               kSpreadBits[static_cast<std::size_t>(blue)];
    }

    std::uint8_t IndexOfUnfilled(std::size_t cell, int red, int green, int blue);
    void FillCell(std::size_t cell, int red, int green, int blue);
    template <int PixelBytes>
    void IndicesOfBgrAs(const std::uint8_t* pixels, const int* columns, std::size_t count, std::uint8_t* indices);

    std::vector<TColor> table_;
    std::unique_ptr<Cells> cells_;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> cellStates_;
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> lines_;  // room for every cell; pages used as handed out
    std::atomic<std::uint32_t> linesHandedOut_{0};
};

// The index of the table entry nearest to color (smallest squared distance over
// R, G and B; a tie goes to the lowest index). 0 for an empty table.
int NearestColorIndex(const std::vector<TColor>& table, TColor color);

// NearestColorIndex() for one table, fast enough for whole photographs: recent
// answers are kept, and a colour not among them is looked for only among the
// entries that can be nearest to some colour of its small cell of the cube.
// One per thread, so that threads converting pictures at the same time share
// nothing.
class NearestIndexCache {
public:
    // This thread's cache, readied for table (keeping what it knows when the
    // table is the one it served last).
    static NearestIndexCache& ForThisThread(const std::vector<TColor>& table);

    NearestIndexCache(const NearestIndexCache&) = delete;
    NearestIndexCache& operator=(const NearestIndexCache&) = delete;
    ~NearestIndexCache();

    std::uint8_t IndexOf(TColor color) {
        color &= 0x00FFFFFF;
        const std::size_t slot = (color * 0x9E3779B1u) >> (32 - kSlotBits);
        if (keys_[slot] != color) {
            keys_[slot] = color;
            indices_[slot] = Search(color);
        }
        return indices_[slot];
    }

private:
    struct Cells;
    static constexpr int kSlotBits = 16;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    static constexpr std::uint32_t kNoKey = 0xFFFFFFFF;  // no colour has bits above 23 set here

    NearestIndexCache();
    void Use(const std::vector<TColor>& table);
    std::uint8_t Search(TColor color);

    std::vector<TColor> table_;
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint8_t> indices_;
    std::unique_ptr<Cells> cells_;
};

}  // namespace ombrix
