#include "NearestColor.h"

#include <algorithm>
#include <climits>

namespace ombrix {

int NearestColorIndex(const std::vector<TColor>& table, TColor color) {
    int bestIndex = 0;
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const int dr = RedOf(table[i]) - RedOf(color);
        const int dg = GreenOf(table[i]) - GreenOf(color);
        const int db = BlueOf(table[i]) - BlueOf(color);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = static_cast<int>(i);
        }
    }
    return bestIndex;
}

namespace {

constexpr std::uint32_t kNoCandidateList = 0xFFFFFFFF;
constexpr std::uint16_t kEndOfCandidates = 0xFFFF;

constexpr int SquareOf(int v) {
    return v * v;
}

// The table entry nearest to a colour among a list of candidates in table
// order, so that the first of equally near entries wins.
std::uint8_t NearestOf(const std::vector<TColor>& table, const std::uint16_t* list, int red, int green, int blue) {
    int bestDistance = INT_MAX;
    int bestIndex = 0;
    for (; *list != kEndOfCandidates; ++list) {
        const TColor entry = table[*list];
        const int distance =
            SquareOf(RedOf(entry) - red) + SquareOf(GreenOf(entry) - green) + SquareOf(BlueOf(entry) - blue);
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = *list;
        }
    }
    return static_cast<std::uint8_t>(bestIndex);
}

// Every index of a table, ended like a candidate list.
std::vector<std::uint16_t> AllEntriesOf(const std::vector<TColor>& table) {
    std::vector<std::uint16_t> all(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        all[i] = static_cast<std::uint16_t>(i);
    all.push_back(kEndOfCandidates);
    return all;
}

std::size_t LengthOf(const std::uint16_t* list) {
    std::size_t length = 0;
    while (list[length] != kEndOfCandidates)
        ++length;
    return length;
}

// Writes to out, in table order and ended by kEndOfCandidates, the entries of
// `from` that can be nearest to some colour of the cell whose lowest corner is
// low, `size` colours a side; returns their number. Every colour of the cell
// lies within `reach` of the entry whose furthest point of the cell is nearest,
// so an entry whose nearest point of the cell is further away than that can
// neither win nor tie anywhere in the cell. `from` must hold every entry that
// can.
std::size_t ListCandidates(const int low[3], int size, const std::vector<TColor>& table, const std::uint16_t* from,
                           std::uint16_t* out) {
    const auto nearestSquare = [&](TColor entry) {
        int sum = 0;
        const int v[3] = {RedOf(entry), GreenOf(entry), BlueOf(entry)};
        for (int c = 0; c < 3; ++c)
            sum += SquareOf(std::max({low[c] - v[c], 0, v[c] - (low[c] + size - 1)}));
        return sum;
    };
    const auto furthestSquare = [&](TColor entry) {
        int sum = 0;
        const int v[3] = {RedOf(entry), GreenOf(entry), BlueOf(entry)};
        for (int c = 0; c < 3; ++c)
            sum += SquareOf(std::max(v[c] - low[c], low[c] + size - 1 - v[c]));
        return sum;
    };
    int reach = INT_MAX;
    for (const std::uint16_t* i = from; *i != kEndOfCandidates; ++i)
        reach = std::min(reach, furthestSquare(table[*i]));
    std::size_t length = 0;
    for (const std::uint16_t* i = from; *i != kEndOfCandidates; ++i)
        if (nearestSquare(table[*i]) <= reach)
            out[length++] = *i;
    out[length] = kEndOfCandidates;
    return length;
}

// Whether entry `winner` is nearer than entry `loser`, or as near and earlier in
// the table, at every colour of the cell whose lowest corner is low, `size`
// colours a side. The difference of the two squared distances is a sum of one
// linear term per component, so its least value over the cell is found
// component by component, at one end of the cell's side.
bool WinsEverywhere(const std::vector<TColor>& table, int winner, int loser, const int low[3], int size) {
    const TColor w = table[static_cast<std::size_t>(winner)];
    const TColor l = table[static_cast<std::size_t>(loser)];
    const int wv[3] = {RedOf(w), GreenOf(w), BlueOf(w)};
    const int lv[3] = {RedOf(l), GreenOf(l), BlueOf(l)};
    int least = 0;
    for (int c = 0; c < 3; ++c) {
        // (x - l)^2 - (x - w)^2 = (w - l) * (2x - w - l)
        const int slope = wv[c] - lv[c];
        const int x = slope > 0 ? low[c] : low[c] + size - 1;
        least += slope * (2 * x - wv[c] - lv[c]);
    }
    return least > 0 || (least == 0 && winner < loser);
}

// Candidate lists of the cells of one size, cells of 2^Bits colours a side.
template <int Bits>
struct CandidateCells {
    static constexpr int kSideBits = 8 - Bits;
    static constexpr int kSize = 1 << Bits;

    static std::size_t CellOf(int red, int green, int blue) {
        return static_cast<std::size_t>((red >> Bits) << (2 * kSideBits) | (green >> Bits) << kSideBits | blue >> Bits);
    }
    void Reset() {
        start.assign(std::size_t{1} << (3 * kSideBits), kNoCandidateList);
        candidates.clear();
    }
    // The list of the cell of this colour, made from `from` if there is none yet.
    const std::uint16_t* ListFor(int red, int green, int blue, const std::vector<TColor>& table,
                                 const std::uint16_t* from) {
        const std::size_t cell = CellOf(red, green, blue);
        if (start[cell] == kNoCandidateList)
            Make(cell, red, green, blue, table, from);
        return candidates.data() + start[cell];
    }

    void Make(std::size_t cell, int red, int green, int blue, const std::vector<TColor>& table,
              const std::uint16_t* from) {
        const int low[3] = {red & -kSize, green & -kSize, blue & -kSize};
        start[cell] = static_cast<std::uint32_t>(candidates.size());
        candidates.resize(candidates.size() + LengthOf(from) + 1);
        const std::size_t length = ListCandidates(low, kSize, table, from, candidates.data() + start[cell]);
        candidates.resize(start[cell] + length + 1);
    }

    std::vector<std::uint32_t> start;       // into candidates, per cell
    std::vector<std::uint16_t> candidates;  // table indices, each cell's list ended by kEndOfCandidates
};

}  // namespace

// The candidate lists of the cells the cache has met so far, large and small.
struct NearestIndexCache::Cells {
    std::vector<std::uint16_t> allEntries;
    CandidateCells<4> large;
    CandidateCells<2> small;
};

NearestIndexCache::NearestIndexCache() : cells_(std::make_unique<Cells>()) {}

NearestIndexCache::~NearestIndexCache() = default;

NearestIndexCache& NearestIndexCache::ForThisThread(const std::vector<TColor>& table) {
    thread_local NearestIndexCache cache;
    cache.Use(table);
    return cache;
}

void NearestIndexCache::Use(const std::vector<TColor>& table) {
    if (!keys_.empty() && table == table_)
        return;
    table_ = table;
    keys_.assign(kSlots, kNoKey);
    indices_.assign(kSlots, 0);
    cells_->large.Reset();
    cells_->small.Reset();
    cells_->allEntries = AllEntriesOf(table_);
}

// Each small cell's list is made, the first time a colour falls into it, from
// the list of the large cell around it, which is made from the whole table.
std::uint8_t NearestIndexCache::Search(TColor color) {
    const int red = RedOf(color);
    const int green = GreenOf(color);
    const int blue = BlueOf(color);
    CandidateCells<2>& small = cells_->small;
    const std::size_t cell = CandidateCells<2>::CellOf(red, green, blue);
    if (small.start[cell] == kNoCandidateList)
        small.Make(cell, red, green, blue, table_,
                   cells_->large.ListFor(red, green, blue, table_, cells_->allEntries.data()));
    return NearestOf(table_, small.candidates.data() + small.start[cell], red, green, blue);
}

// The lists of the large cells are made at once, for the whole cube, so that
// afterwards they are only read, whichever thread reads them.
struct NearestColorMap::Cells {
    explicit Cells(const std::vector<TColor>& table) : allEntries(AllEntriesOf(table)) {
        large.Reset();
        constexpr int kSize = CandidateCells<4>::kSize;
        for (int red = 0; red < 256; red += kSize)
            for (int green = 0; green < 256; green += kSize)
                for (int blue = 0; blue < 256; blue += kSize)
                    large.ListFor(red, green, blue, table, allEntries.data());
    }

    std::vector<std::uint16_t> allEntries;
    CandidateCells<4> large;
};

NearestColorMap::NearestColorMap(std::vector<TColor> table)
    : table_(std::move(table)),
      cells_(std::make_unique<Cells>(table_)),
      cellStates_(std::size_t{1} << (3 * CandidateCells<2>::kSideBits)),
      lines_(kLineBytes * (kSharedLines + (std::size_t{1} << (3 * CandidateCells<2>::kSideBits)))) {
    for (std::size_t index = 0; index < kSharedLines; ++index)
        std::fill_n(lines_.begin() + static_cast<std::ptrdiff_t>(kLineBytes * index), kLineBytes,
                    static_cast<std::uint8_t>(index));
}

NearestColorMap::~NearestColorMap() = default;

// Most small cells lie wholly in the region of one entry: the entry nearest to
// the cell's middle is then nearest everywhere in it, and the cell shares the
// line that holds that entry's index 64 times. The other cells each get a line
// of their own, handed out in turn, so that the memory in use grows with the
// cells asked for, not with the cube. Looking up a colour is then always the
// same two loads, with no branch to mispredict.
void NearestColorMap::FillCell(std::size_t cell, int red, int green, int blue) {
    constexpr int kSize = CandidateCells<2>::kSize;
    static_assert(kSize * kSize * kSize == kLineBytes, "a small cell's colours fill one line");
    const int low[3] = {red & -kSize, green & -kSize, blue & -kSize};
    const CandidateCells<4>& large = cells_->large;
    std::array<std::uint16_t, 257> candidates;
    ListCandidates(low, kSize, table_,
                   large.candidates.data() + large.start[CandidateCells<4>::CellOf(red, green, blue)],
                   candidates.data());
    const int middle = NearestOf(table_, candidates.data(), low[0] + kSize / 2, low[1] + kSize / 2, low[2] + kSize / 2);
    std::size_t left = 0;
    for (const std::uint16_t* i = candidates.data(); *i != kEndOfCandidates; ++i)
        if (*i == middle || !WinsEverywhere(table_, middle, *i, low, kSize))
            candidates[left++] = *i;
    candidates[left] = kEndOfCandidates;

    std::size_t line = static_cast<std::size_t>(middle);
    if (left > 1) {
        line = kSharedLines + linesHandedOut_.fetch_add(1, std::memory_order_relaxed);
        std::uint8_t* indices = lines_.data() + kLineBytes * line;
        for (int r = low[0]; r < low[0] + kSize; ++r)
            for (int g = low[1]; g < low[1] + kSize; ++g)
                for (int b = low[2]; b < low[2] + kSize; ++b)
                    indices[ColorNumber(r, g, b) % kLineBytes] = NearestOf(table_, candidates.data(), r, g, b);
    }
    std::atomic_ref<std::uint32_t>(cellStates_[cell])
        .store(static_cast<std::uint32_t>(line + 1), std::memory_order_release);
}

// One thread fills a cell, so that each cell takes at most one line of those
// set aside; another thread that asks meanwhile searches the large cell's
// candidates for its colour instead of waiting.
std::uint8_t NearestColorMap::IndexOfUnfilled(std::size_t cell, int red, int green, int blue) {
    std::uint32_t expected = kUnknownCell;
    if (std::atomic_ref<std::uint32_t>(cellStates_[cell])
            .compare_exchange_strong(expected, kCellBeingFilled, std::memory_order_acquire)) {
        FillCell(cell, red, green, blue);
        return IndexOf(red, green, blue);
    }
    if (expected != kCellBeingFilled)
        return IndexOf(red, green, blue);
    const CandidateCells<4>& large = cells_->large;
    return NearestOf(table_, large.candidates.data() + large.start[CandidateCells<4>::CellOf(red, green, blue)], red,
                     green, blue);
}

template <int PixelBytes>
void NearestColorMap::IndicesOfBgrAs(const std::uint8_t* pixels, const int* columns, std::size_t count,
                                     std::uint8_t* indices) {
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t* p = pixels + PixelBytes * (columns ? static_cast<std::size_t>(columns[x]) : x);
        indices[x] = IndexOf(p[2], p[1], p[0]);
    }
}

void NearestColorMap::IndicesOfBgr(const std::uint8_t* pixels, int pixelBytes, const int* columns, std::size_t count,
                                   std::uint8_t* indices) {
    if (pixelBytes == 4)
        IndicesOfBgrAs<4>(pixels, columns, count, indices);
    else
        IndicesOfBgrAs<3>(pixels, columns, count, indices);
}

void NearestColorMap::Snap(TColor* colors, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        colors[i] = table_[IndexOf(colors[i])];
}

}  // namespace ombrix
