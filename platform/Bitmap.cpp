#include "Bitmap.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "BmpCodec.h"
#include "ImageFile.h"
#include "StreamedBmp.h"

namespace ombrix {

int BitsPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::Indexed1:
        return 1;
    case PixelFormat::Indexed4:
        return 4;
    case PixelFormat::Indexed8:
        return 8;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
        return 16;
    case PixelFormat::Rgb24:
        return 24;
    case PixelFormat::Rgb32:
        return 32;
    }
    Q_UNREACHABLE();
}

int BgrPixelBytes(PixelFormat format) {
    switch (format) {
    case PixelFormat::Rgb24: return 3;
    case PixelFormat::Rgb32: return 4;
    default: return 0;
    }
}

bool IsIndexed(PixelFormat format) {
    return format == PixelFormat::Indexed1 || format == PixelFormat::Indexed4 || format == PixelFormat::Indexed8;
}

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

constexpr TColor kColorBits = 0x00FFFFFF;

// Loading reads a file's pixel rows in pieces of about this size.
constexpr std::size_t kReadPieceBytes = 256 * 1024;

std::size_t RowStride(int width, PixelFormat format) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(BitsPerPixel(format)) + 31) / 32 * 4;
}

std::string SizeText(int width, int height) {
    return "image of " + std::to_string(width) + " × " + std::to_string(height) + " pixels";
}

// A channel of `Bits` bits scaled to 8 bits and back, both rounded to nearest;
// the round trip gives every stored value back unchanged.
template <int Bits>
constexpr std::array<std::uint8_t, (1 << Bits)> kExpand = [] {
    constexpr int kMax = (1 << Bits) - 1;
    std::array<std::uint8_t, (1 << Bits)> table{};
    for (int v = 0; v <= kMax; ++v)
        table[v] = static_cast<std::uint8_t>((v * 255 + kMax / 2) / kMax);
    return table;
}();

template <int Bits>
constexpr std::array<std::uint8_t, 256> kReduce = [] {
    constexpr int kMax = (1 << Bits) - 1;
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c <= 255; ++c)
        table[c] = static_cast<std::uint8_t>((c * kMax + 127) / 255);
    return table;
}();

unsigned WordAt(const std::uint8_t* p) {
    return p[0] | unsigned{p[1]} << 8;
}

void PutWord(std::uint8_t* p, unsigned word) {
    p[0] = static_cast<std::uint8_t>(word);
    p[1] = static_cast<std::uint8_t>(word >> 8);
}

// The direct-colour formats: how one pixel's bytes become a colour and back,
// and how a stored value is copied so that it reads the same and is stored as
// SetPixel() would store that colour.
struct Rgb555Pixel {
    static constexpr int kBytes = 2;
    static TColor Decode(const std::uint8_t* p) {
        const unsigned word = WordAt(p);
        return MakeColor(kExpand<5>[(word >> 10) & 31], kExpand<5>[(word >> 5) & 31], kExpand<5>[word & 31]);
    }
    static void Encode(std::uint8_t* p, TColor c) {
        PutWord(p, unsigned{kReduce<5>[RedOf(c)]} << 10 | unsigned{kReduce<5>[GreenOf(c)]} << 5 |
                       kReduce<5>[BlueOf(c)]);
    }
    // The top bit carries nothing; SetPixel() leaves it 0.
    static void Copy(std::uint8_t* to, const std::uint8_t* from) { PutWord(to, WordAt(from) & 0x7FFF); }
};

struct Rgb565Pixel {
    static constexpr int kBytes = 2;
    static TColor Decode(const std::uint8_t* p) {
        const unsigned word = WordAt(p);
        return MakeColor(kExpand<5>[word >> 11], kExpand<6>[(word >> 5) & 63], kExpand<5>[word & 31]);
    }
    static void Encode(std::uint8_t* p, TColor c) {
        PutWord(p, unsigned{kReduce<5>[RedOf(c)]} << 11 | unsigned{kReduce<6>[GreenOf(c)]} << 5 |
                       kReduce<5>[BlueOf(c)]);
    }
    static void Copy(std::uint8_t* to, const std::uint8_t* from) {
        to[0] = from[0];
        to[1] = from[1];
    }
};

struct Rgb24Pixel {
    static constexpr int kBytes = 3;
    static TColor Decode(const std::uint8_t* p) { return MakeColor(p[2], p[1], p[0]); }
    static void Encode(std::uint8_t* p, TColor c) {
        p[0] = BlueOf(c);
        p[1] = GreenOf(c);
        p[2] = RedOf(c);
    }
    static void Copy(std::uint8_t* to, const std::uint8_t* from) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
};

struct Rgb32Pixel {
    static constexpr int kBytes = 4;
    static TColor Decode(const std::uint8_t* p) { return MakeColor(p[2], p[1], p[0]); }
    static void Encode(std::uint8_t* p, TColor c) {
        Rgb24Pixel::Encode(p, c);
        p[3] = 0;
    }
    // A file may leave anything in the fourth byte; SetPixel() writes 0.
    static void Copy(std::uint8_t* to, const std::uint8_t* from) {
        Rgb24Pixel::Copy(to, from);
        to[3] = 0;
    }
};

template <int Bits>
std::uint8_t IndexAt(const std::uint8_t* row, int x) {
    if constexpr (Bits == 8) {
        return row[x];
    } else {
        constexpr int kPerByte = 8 / Bits;
        const int shift = 8 - Bits * (x % kPerByte + 1);
        return static_cast<std::uint8_t>((row[x / kPerByte] >> shift) & ((1 << Bits) - 1));
    }
}

template <int Bits>
void SetIndexAt(std::uint8_t* row, int x, std::uint8_t index) {
    if constexpr (Bits == 8) {
        row[x] = index;
    } else {
        constexpr int kPerByte = 8 / Bits;
        constexpr int kMask = (1 << Bits) - 1;
        const int shift = 8 - Bits * (x % kPerByte + 1);
        std::uint8_t& byte = row[x / kPerByte];
        byte = static_cast<std::uint8_t>((byte & ~(kMask << shift)) | index << shift);
    }
}

// Which source pixels a run of colours comes from: consecutive ones, or those a
// column map picks.
struct Consecutive {
    int first;
    int operator[](int i) const { return first + i; }
};

struct Mapped {
    const int* columns;
    int operator[](int i) const { return columns[i]; }
};

template <int Bits, class Columns>
void LoadIndexed(const std::uint8_t* row, Columns columns, int count, const std::vector<TColor>& table,
                 TColor* out) {
    const std::size_t tableSize = table.size();
    for (int i = 0; i < count; ++i) {
        const std::uint8_t index = IndexAt<Bits>(row, columns[i]);
        out[i] = index < tableSize ? table[index] : 0;
    }
}

template <class Pixel, class Columns>
void LoadDirect(const std::uint8_t* row, Columns columns, int count, TColor* out) {
    for (int i = 0; i < count; ++i)
        out[i] = Pixel::Decode(row + static_cast<std::size_t>(columns[i]) * Pixel::kBytes);
}

template <class Columns>
void LoadPixels(PixelFormat format, const std::vector<TColor>& table, const std::uint8_t* row, Columns columns,
                int count, TColor* out) {
    switch (format) {
    case PixelFormat::Indexed1:
        return LoadIndexed<1>(row, columns, count, table, out);
    case PixelFormat::Indexed4:
        return LoadIndexed<4>(row, columns, count, table, out);
    case PixelFormat::Indexed8:
        return LoadIndexed<8>(row, columns, count, table, out);
    case PixelFormat::Rgb555:
        return LoadDirect<Rgb555Pixel>(row, columns, count, out);
    case PixelFormat::Rgb565:
        return LoadDirect<Rgb565Pixel>(row, columns, count, out);
    case PixelFormat::Rgb24:
        return LoadDirect<Rgb24Pixel>(row, columns, count, out);
    case PixelFormat::Rgb32:
        return LoadDirect<Rgb32Pixel>(row, columns, count, out);
    }
}

// Stores in[0 .. count-1] as the pixels first .. first+count-1 of an indexed
// row; indexOf gives the table index for a colour.
template <int Bits, class IndexOf>
void StoreIndexedAs(std::uint8_t* row, int first, int count, const TColor* in, IndexOf& indexOf) {
    for (int i = 0; i < count; ++i)
        SetIndexAt<Bits>(row, first + i, indexOf(in[i]));
}

template <class IndexOf>
void StoreIndexed(PixelFormat format, std::uint8_t* row, int first, int count, const TColor* in, IndexOf&& indexOf) {
    switch (format) {
    case PixelFormat::Indexed1:
        return StoreIndexedAs<1>(row, first, count, in, indexOf);
    case PixelFormat::Indexed4:
        return StoreIndexedAs<4>(row, first, count, in, indexOf);
    default:
        return StoreIndexedAs<8>(row, first, count, in, indexOf);
    }
}

template <class Pixel>
void StoreDirectAs(std::uint8_t* row, int first, int count, const TColor* in) {
    std::uint8_t* p = row + static_cast<std::size_t>(first) * Pixel::kBytes;
    for (int i = 0; i < count; ++i, p += Pixel::kBytes)
        Pixel::Encode(p, in[i]);
}

void StoreDirect(PixelFormat format, std::uint8_t* row, int first, int count, const TColor* in) {
    switch (format) {
    case PixelFormat::Rgb555:
        return StoreDirectAs<Rgb555Pixel>(row, first, count, in);
    case PixelFormat::Rgb565:
        return StoreDirectAs<Rgb565Pixel>(row, first, count, in);
    case PixelFormat::Rgb24:
        return StoreDirectAs<Rgb24Pixel>(row, first, count, in);
    default:
        return StoreDirectAs<Rgb32Pixel>(row, first, count, in);
    }
}

constexpr std::uint32_t kNoCandidateList = 0xFFFFFFFF;
constexpr std::uint16_t kEndOfCandidates = 0xFFFF;

constexpr int SquareOf(int v) { return v * v; }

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
        return static_cast<std::size_t>((red >> Bits) << (2 * kSideBits) | (green >> Bits) << kSideBits |
                                        blue >> Bits);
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

    std::vector<std::uint32_t> start;         // into candidates, per cell
    std::vector<std::uint16_t> candidates;    // table indices, each cell's list ended by kEndOfCandidates
};

// Answers NearestColorIndex() for one table fast enough for whole photographs.
// A direct-mapped cache holds recent answers. A miss looks only at the entries
// that can be nearest to some colour in the colour's small cell of the RGB cube.
// Each small cell's list is made, the first time a colour falls into it, from
// the list of the large cell around it, which is made from the whole table.
class NearestIndexCache {
public:
    // Readies the cache for table, keeping what it knows if the table is the one
    // it already serves.
    void Use(const std::vector<TColor>& table) {
        if (!keys_.empty() && table == table_)
            return;
        table_ = table;
        keys_.assign(kSlots, kNoKey);
        indices_.assign(kSlots, 0);
        large_.Reset();
        small_.Reset();
        allEntries_ = AllEntriesOf(table_);
    }

    std::uint8_t IndexOf(TColor color) {
        color &= kColorBits;
        const std::size_t slot = (color * 0x9E3779B1u) >> (32 - kSlotBits);
        if (keys_[slot] != color) {
            keys_[slot] = color;
            indices_[slot] = Search(color);
        }
        return indices_[slot];
    }

private:
    static constexpr int kSlotBits = 16;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    static constexpr std::uint32_t kNoKey = 0xFFFFFFFF;  // no colour has bits above 23 set here

    std::uint8_t Search(TColor color) {
        const int red = RedOf(color);
        const int green = GreenOf(color);
        const int blue = BlueOf(color);
        const std::size_t cell = CandidateCells<2>::CellOf(red, green, blue);
        if (small_.start[cell] == kNoCandidateList)
            small_.Make(cell, red, green, blue, table_, large_.ListFor(red, green, blue, table_, allEntries_.data()));
        return NearestOf(table_, small_.candidates.data() + small_.start[cell], red, green, blue);
    }

    std::vector<TColor> table_;
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint8_t> indices_;
    std::vector<std::uint16_t> allEntries_;
    CandidateCells<4> large_;
    CandidateCells<2> small_;
};

NearestIndexCache& IndexCacheFor(const std::vector<TColor>& table) {
    // One per thread, so that workers converting images at the same time share nothing.
    thread_local NearestIndexCache cache;
    cache.Use(table);
    return cache;
}

// Stores colours as pixels first .. first+count-1 of a row, as SetPixel() would.
void StoreConverted(PixelFormat format, const std::vector<TColor>& table, std::uint8_t* row, int first, int count,
                    const TColor* in) {
    if (IsIndexed(format)) {
        NearestIndexCache& cache = IndexCacheFor(table);
        StoreIndexed(format, row, first, count, in, [&cache](TColor color) { return cache.IndexOf(color); });
    } else {
        StoreDirect(format, row, first, count, in);
    }
}

}  // namespace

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
    ListCandidates(low, kSize, table_, large.candidates.data() + large.start[CandidateCells<4>::CellOf(red, green, blue)],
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
    std::atomic_ref<std::uint32_t>(cellStates_[cell]).store(static_cast<std::uint32_t>(line + 1),
                                                           std::memory_order_release);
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

void HeldColors(PixelFormat format, const std::vector<TColor>& table, TColor* colors, std::size_t count) {
    switch (format) {
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed4:
    case PixelFormat::Indexed8: {
        if (table.empty()) {
            std::fill(colors, colors + count, TColor{0});
            return;
        }
        NearestIndexCache& cache = IndexCacheFor(table);
        for (std::size_t i = 0; i < count; ++i)
            colors[i] = table[cache.IndexOf(colors[i])];
        return;
    }
    case PixelFormat::Rgb555:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t stored[2];
            Rgb555Pixel::Encode(stored, colors[i]);
            colors[i] = Rgb555Pixel::Decode(stored);
        }
        return;
    case PixelFormat::Rgb565:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t stored[2];
            Rgb565Pixel::Encode(stored, colors[i]);
            colors[i] = Rgb565Pixel::Decode(stored);
        }
        return;
    case PixelFormat::Rgb24:
    case PixelFormat::Rgb32:
        for (std::size_t i = 0; i < count; ++i)
            colors[i] &= 0x00FFFFFF;
        return;
    }
}

namespace {

// Copies the first count pixels of a row, leaving the rest of the target row alone.
void CopyPixels(PixelFormat format, std::uint8_t* to, const std::uint8_t* from, int count) {
    const std::size_t bits = static_cast<std::size_t>(count) * static_cast<std::size_t>(BitsPerPixel(format));
    const std::size_t wholeBytes = bits / 8;
    std::memcpy(to, from, wholeBytes);
    if (const std::size_t restBits = bits % 8) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - restBits));
        to[wholeBytes] = static_cast<std::uint8_t>((to[wholeBytes] & ~mask) | (from[wholeBytes] & mask));
    }
}

// For two rows of one format: copies the stored values of the picked source
// columns to the pixels first .. first+count-1; remap turns source indices into
// the indices SetPixel() would store for their colours.
template <int Bits>
void CopyIndexedAs(const std::uint8_t* from, const int* columns, int count, std::uint8_t* to, int first,
                   const std::array<std::uint8_t, 256>& remap) {
    for (int i = 0; i < count; ++i)
        SetIndexAt<Bits>(to, first + i, remap[IndexAt<Bits>(from, columns[i])]);
}

template <class Pixel>
void CopyDirectAs(const std::uint8_t* from, const int* columns, int count, std::uint8_t* to, int first) {
    std::uint8_t* p = to + static_cast<std::size_t>(first) * Pixel::kBytes;
    for (int i = 0; i < count; ++i, p += Pixel::kBytes)
        Pixel::Copy(p, from + static_cast<std::size_t>(columns[i]) * Pixel::kBytes);
}

void CopyPickedPixels(PixelFormat format, const std::uint8_t* from, const int* columns, int count, std::uint8_t* to,
                      int first, const std::array<std::uint8_t, 256>& remap) {
    switch (format) {
    case PixelFormat::Indexed1:
        return CopyIndexedAs<1>(from, columns, count, to, first, remap);
    case PixelFormat::Indexed4:
        return CopyIndexedAs<4>(from, columns, count, to, first, remap);
    case PixelFormat::Indexed8:
        return CopyIndexedAs<8>(from, columns, count, to, first, remap);
    case PixelFormat::Rgb555:
        return CopyDirectAs<Rgb555Pixel>(from, columns, count, to, first);
    case PixelFormat::Rgb565:
        return CopyDirectAs<Rgb565Pixel>(from, columns, count, to, first);
    case PixelFormat::Rgb24:
        return CopyDirectAs<Rgb24Pixel>(from, columns, count, to, first);
    case PixelFormat::Rgb32:
        return CopyDirectAs<Rgb32Pixel>(from, columns, count, to, first);
    }
}

// A row of width white pixels, or of the table's nearest colour to white.
std::vector<std::uint8_t> WhiteRow(PixelFormat format, const std::vector<TColor>& table, int width,
                                   std::size_t stride) {
    std::vector<std::uint8_t> row(stride);
    const std::vector<TColor> whites(static_cast<std::size_t>(width), kWhite);
    if (IsIndexed(format)) {
        const auto whiteIndex = static_cast<std::uint8_t>(NearestColorIndex(table, kWhite));
        StoreIndexed(format, row.data(), 0, width, whites.data(), [whiteIndex](TColor) { return whiteIndex; });
    } else {
        StoreDirect(format, row.data(), 0, width, whites.data());
    }
    return row;
}

// Where a stretch lands on the target: the clipped target area, and the source
// row and columns each of its pixels takes.
struct StretchPlan {
    int left;
    int top;
    int right;
    int bottom;
    bool unscaledAtOrigin;  // dest is src's own size at 0,0
    std::vector<int> columns;  // for target columns left .. right-1
    std::vector<int> rows;     // for target rows top .. bottom-1
};

void DrawSameFormat(Bitmap& target, const Bitmap& src, const StretchPlan& plan) {
    const PixelFormat format = target.Format();
    // Direct values come back unchanged from Pixel() and SetPixel(), except the
    // bits Copy() clears; an index does too unless it lies beyond the table or
    // names a repeated entry.
    bool valuesUnchanged = format == PixelFormat::Rgb24 || format == PixelFormat::Rgb565;
    std::array<std::uint8_t, 256> remap{};
    if (IsIndexed(format)) {
        const std::vector<TColor>& table = target.ColorTable();
        valuesUnchanged = true;
        for (std::size_t i = 0; i < (std::size_t{1} << BitsPerPixel(format)); ++i) {
            remap[i] = static_cast<std::uint8_t>(NearestColorIndex(table, i < table.size() ? table[i] : 0));
            valuesUnchanged = valuesUnchanged && remap[i] == i;
        }
    }
    if (valuesUnchanged && plan.unscaledAtOrigin) {
        for (int y = plan.top; y < plan.bottom; ++y)
            CopyPixels(format, target.ScanLine(y), src.ScanLine(y), plan.right);
        return;
    }
    const int count = plan.right - plan.left;
    for (int y = plan.top; y < plan.bottom; ++y)
        CopyPickedPixels(format, src.ScanLine(plan.rows[y - plan.top]), plan.columns.data(), count, target.ScanLine(y),
                         plan.left, remap);
}

void DrawConverted(Bitmap& target, const Bitmap& src, const StretchPlan& plan) {
    const int count = plan.right - plan.left;
    std::vector<TColor> colors(static_cast<std::size_t>(count));
    int loadedRow = -1;
    for (int y = plan.top; y < plan.bottom; ++y) {
        const int sourceRow = plan.rows[y - plan.top];
        if (sourceRow != loadedRow) {
            LoadPixels(src.Format(), src.ColorTable(), src.ScanLine(sourceRow), Mapped{plan.columns.data()}, count,
                       colors.data());
            loadedRow = sourceRow;
        }
        StoreConverted(target.Format(), target.ColorTable(), target.ScanLine(y), plan.left, count, colors.data());
    }
}

}  // namespace

Bitmap::Bitmap() = default;

namespace {

void CheckSize(int width, int height) {
    if (width > kMaxSide || height > kMaxSide || std::int64_t{width} * height > kMaxPixels)
        throw BitmapError(SizeText(width, height) + " is too large");
}

template <typename Pixels>
Pixels ZeroPixels(std::size_t size, int width, int height) {
    try {
        return Pixels(size);
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory for an " + SizeText(width, height));
    }
}

}  // namespace

void Bitmap::Allocate(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    CheckSize(width, height);
    const std::size_t stride = RowStride(width, format_);
    pixels_ = ZeroPixels<decltype(pixels_)>(stride * static_cast<std::size_t>(height), width, height);
    width_ = width;
    height_ = height;
    stride_ = stride;
}

void Bitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    CheckSize(width, height);
    if (width == width_ && height == height_)
        return;

    const std::size_t stride = RowStride(width, format_);
    auto pixels = ZeroPixels<decltype(pixels_)>(stride * static_cast<std::size_t>(height), width, height);
    std::vector<std::uint8_t> whiteRow;
    try {
        whiteRow = WhiteRow(format_, colorTable_, width, stride);
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory for an " + SizeText(width, height));
    }

    const int keptWidth = std::min(width, width_);
    const int keptHeight = std::min(height, height_);
    if (width > 0) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * stride;
            std::memcpy(row, whiteRow.data(), stride);
            if (y < keptHeight && keptWidth > 0)
                CopyPixels(format_, row, ScanLine(y), keptWidth);
        }
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
    pixels_ = std::move(pixels);
}

void Bitmap::Reset(PixelFormat format, std::vector<TColor> colorTable) {
    if (IsIndexed(format)) {
        const std::size_t capacity = std::size_t{1} << BitsPerPixel(format);
        if (colorTable.size() > capacity)
            colorTable.resize(capacity);
        if (colorTable.empty())
            colorTable = {MakeColor(0, 0, 0), kWhite};
        for (TColor& entry : colorTable)
            entry &= kColorBits;
    } else {
        colorTable.clear();
    }
    width_ = 0;
    height_ = 0;
    format_ = format;
    colorTable_ = std::move(colorTable);
    stride_ = 0;
    pixels_.clear();
    pixels_.shrink_to_fit();
}

TColor Bitmap::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    TColor color = 0;
    LoadPixels(format_, colorTable_, ScanLine(y), Consecutive{x}, 1, &color);
    return color;
}

void Bitmap::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    if (IsIndexed(format_))
        StoreIndexed(format_, ScanLine(y), x, 1, &color,
                     [this](TColor c) { return static_cast<std::uint8_t>(NearestColorIndex(colorTable_, c)); });
    else
        StoreDirect(format_, ScanLine(y), x, 1, &color);
}

void Bitmap::ReadRow(int y, TColor* out) const {
    LoadPixels(format_, colorTable_, ScanLine(y), Consecutive{0}, width_, out);
}

void Bitmap::WriteRow(int y, const TColor* in) {
    StoreConverted(format_, colorTable_, ScanLine(y), 0, width_, in);
}

void Bitmap::StretchDraw(const Rect& dest, const Bitmap& src) {
    if (&src == this) {
        const Bitmap copy = src;
        StretchDraw(dest, copy);
        return;
    }
    const std::int64_t destWidth = std::int64_t{dest.right} - dest.left;
    const std::int64_t destHeight = std::int64_t{dest.bottom} - dest.top;
    if (destWidth <= 0 || destHeight <= 0 || src.width_ == 0 || src.height_ == 0)
        return;

    StretchPlan plan{std::clamp(dest.left, 0, width_),
                     std::clamp(dest.top, 0, height_),
                     std::clamp(dest.right, 0, width_),
                     std::clamp(dest.bottom, 0, height_),
                     dest.left == 0 && dest.top == 0 && destWidth == src.width_ && destHeight == src.height_,
                     {},
                     {}};
    if (plan.left >= plan.right || plan.top >= plan.bottom)
        return;
    for (int x = plan.left; x < plan.right; ++x)
        plan.columns.push_back(CentreSample(x - std::int64_t{dest.left}, destWidth, src.width_));
    for (int y = plan.top; y < plan.bottom; ++y)
        plan.rows.push_back(CentreSample(y - std::int64_t{dest.top}, destHeight, src.height_));

    if (format_ == src.format_ && colorTable_ == src.colorTable_)
        DrawSameFormat(*this, src, plan);
    else
        DrawConverted(*this, src, plan);
}

void Bitmap::LoadFromFile(const std::string& path) {
    const std::unique_ptr<StreamedBmp> file = StreamedBmp::Open(path);
    if (!file) {
        LoadWholeFile(path);
        return;
    }
    // Read straight into the new bitmap's rows, a piece of the file at a time.
    const BmpLayout& layout = file->Layout();
    Bitmap loaded;
    loaded.Reset(layout.Format(), layout.ColorTable());
    try {
        loaded.Allocate(layout.Width(), layout.Height());
    } catch (const BitmapError& error) {
        throw BitmapError(path + ": " + error.what());
    }
    const int rowsPerPiece = std::max<int>(1, static_cast<int>(kReadPieceBytes / layout.FileRowBytes()));
    std::vector<std::uint8_t> piece;
    for (int top = 0; top < loaded.Height(); top += rowsPerPiece) {
        const int bottom = std::min(loaded.Height(), top + rowsPerPiece);
        const BmpLayout::Span span = layout.RowsSpan(top, bottom - 1);
        piece.resize(span.size);
        file->ReadAt(span.offset, piece.data(), piece.size());
        for (int y = top; y < bottom; ++y)
            layout.DecodeRow(piece.data() + (layout.FileRowOffset(y) - span.offset), loaded.ScanLine(y));
    }
    *this = std::move(loaded);
}

// For data that can only be decoded as a whole (RLE).
void Bitmap::LoadWholeFile(const std::string& path) {
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        throw BitmapError(path + ": cannot open file");
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(file.size()));
    } catch (const std::bad_alloc&) {
        throw BitmapError(path + ": not enough memory to read the file");
    }
    const auto size = static_cast<qint64>(data.size());
    if (file.read(reinterpret_cast<char*>(data.data()), size) != size)
        throw BitmapError(path + ": cannot read file (" + file.errorString().toStdString() + ')');
    LoadFromMemory(data.data(), data.size(), path);
}

void Bitmap::LoadFromMemory(const std::uint8_t* data, std::size_t size, const std::string& name) {
    *this = DecodeBmp(data, size, name);
}

std::vector<std::uint8_t> Bitmap::EncodeBmp() const {
    return ombrix::EncodeBmp(*this);
}

void Bitmap::SaveToFile(const std::string& path) const {
    SaveBmpFile(*this, QFile::decodeName(path.c_str()));
}

}  // namespace ombrix
