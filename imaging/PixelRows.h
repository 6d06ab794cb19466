#pragma once

// How each pixel format packs colours into a row, for the code of this folder
// that reads and writes rows: a bitmap's own pixels, stretch drawing and the
// colours a format can hold. Not part of the folder's public interface.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Color.h"
#include "PixelFormat.h"

namespace ombrix::pixel_rows {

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

inline unsigned WordAt(const std::uint8_t* p) {
    return p[0] | unsigned{p[1]} << 8;
}

inline void PutWord(std::uint8_t* p, unsigned word) {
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
        PutWord(p,
                unsigned{kReduce<5>[RedOf(c)]} << 10 | unsigned{kReduce<5>[GreenOf(c)]} << 5 | kReduce<5>[BlueOf(c)]);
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
        PutWord(p,
                unsigned{kReduce<5>[RedOf(c)]} << 11 | unsigned{kReduce<6>[GreenOf(c)]} << 5 | kReduce<5>[BlueOf(c)]);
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

struct Rgb48Pixel {
    static constexpr int kBytes = 6;
    static TColor Decode(const std::uint8_t* p) {
        return MakeColor(EightBitsOf(static_cast<std::uint16_t>(WordAt(p + 4))),
                         EightBitsOf(static_cast<std::uint16_t>(WordAt(p + 2))),
                         EightBitsOf(static_cast<std::uint16_t>(WordAt(p))));
    }
    static void Encode(std::uint8_t* p, TColor c) {
        PutWord(p, BlueOf(c) * 257u);
        PutWord(p + 2, GreenOf(c) * 257u);
        PutWord(p + 4, RedOf(c) * 257u);
    }
    static void Copy(std::uint8_t* to, const std::uint8_t* from) {
        for (int i = 0; i < kBytes; ++i)
            to[i] = from[i];
    }
};

struct Grey16Pixel {
    static constexpr int kBytes = 2;
    static TColor Decode(const std::uint8_t* p) {
        const std::uint8_t grey = EightBitsOf(static_cast<std::uint16_t>(WordAt(p)));
        return MakeColor(grey, grey, grey);
    }
    // An 8-bit colour is stored as its 8-bit grey's value v * 257.
    static void Encode(std::uint8_t* p, TColor c) { PutWord(p, GreyOf(BlueOf(c), GreenOf(c), RedOf(c)) * 257u); }
    static void Copy(std::uint8_t* to, const std::uint8_t* from) {
        to[0] = from[0];
        to[1] = from[1];
    }
};

inline float FloatAt(const std::uint8_t* p) {
    return std::bit_cast<float>(WordAt(p) | std::uint32_t{WordAt(p + 2)} << 16);
}

inline void PutFloat(std::uint8_t* p, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    PutWord(p, bits & 0xFFFF);
    PutWord(p + 2, bits >> 16);
}

// An 8-bit colour is stored as its 16-bit value (v * 257) would be.
struct RgbFloatPixel {
    static constexpr int kBytes = 12;
    static TColor Decode(const std::uint8_t* p) {
        return MakeColor(EightBitsOfFloat(FloatAt(p + 8)), EightBitsOfFloat(FloatAt(p + 4)),
                         EightBitsOfFloat(FloatAt(p)));
    }
    static void Encode(std::uint8_t* p, TColor c) {
        PutFloat(p, FloatOfQuotient(BlueOf(c) * 257u, 1));
        PutFloat(p + 4, FloatOfQuotient(GreenOf(c) * 257u, 1));
        PutFloat(p + 8, FloatOfQuotient(RedOf(c) * 257u, 1));
    }
    static void Copy(std::uint8_t* to, const std::uint8_t* from) {
        for (int i = 0; i < kBytes; ++i)
            to[i] = from[i];
    }
};

struct GreyFloatPixel {
    static constexpr int kBytes = 4;
    static TColor Decode(const std::uint8_t* p) {
        const std::uint8_t grey = EightBitsOfFloat(FloatAt(p));
        return MakeColor(grey, grey, grey);
    }
    static void Encode(std::uint8_t* p, TColor c) {
        PutFloat(p, FloatOfQuotient(GreyOf(BlueOf(c), GreenOf(c), RedOf(c)) * 257u, 1));
    }
    static void Copy(std::uint8_t* to, const std::uint8_t* from) {
        for (int i = 0; i < kBytes; ++i)
            to[i] = from[i];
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
void LoadIndexed(const std::uint8_t* row, Columns columns, int count, const std::vector<TColor>& table, TColor* out) {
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
    case PixelFormat::Rgb48:
        return LoadDirect<Rgb48Pixel>(row, columns, count, out);
    case PixelFormat::Grey16:
        return LoadDirect<Grey16Pixel>(row, columns, count, out);
    case PixelFormat::RgbFloat:
        return LoadDirect<RgbFloatPixel>(row, columns, count, out);
    case PixelFormat::GreyFloat:
        return LoadDirect<GreyFloatPixel>(row, columns, count, out);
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

inline void StoreDirect(PixelFormat format, std::uint8_t* row, int first, int count, const TColor* in) {
    switch (format) {
    case PixelFormat::Rgb555:
        return StoreDirectAs<Rgb555Pixel>(row, first, count, in);
    case PixelFormat::Rgb565:
        return StoreDirectAs<Rgb565Pixel>(row, first, count, in);
    case PixelFormat::Rgb24:
        return StoreDirectAs<Rgb24Pixel>(row, first, count, in);
    case PixelFormat::Rgb48:
        return StoreDirectAs<Rgb48Pixel>(row, first, count, in);
    case PixelFormat::Grey16:
        return StoreDirectAs<Grey16Pixel>(row, first, count, in);
    case PixelFormat::RgbFloat:
        return StoreDirectAs<RgbFloatPixel>(row, first, count, in);
    case PixelFormat::GreyFloat:
        return StoreDirectAs<GreyFloatPixel>(row, first, count, in);
    default:
        return StoreDirectAs<Rgb32Pixel>(row, first, count, in);
    }
}

// Stores colours as pixels first .. first+count-1 of a row, as SetPixel() would.
void StoreConverted(PixelFormat format, const std::vector<TColor>& table, std::uint8_t* row, int first, int count,
                    const TColor* in);

// Stores pixels of one of the formats of 16 bits a channel as pixels first ..
// first+count-1 of a row of the other, keeping every bit: a grey value goes to
// all three channels, a colour becomes its grey (GreyOf).
void StoreWideConverted(PixelFormat from, const std::uint8_t* source, const int* columns, int count, PixelFormat to,
                        std::uint8_t* row, int first);

// Stores the blue, green and red bytes of pixels columns[0 .. count-1] (or
// 0 .. count-1, columns being null) of a row of pixelBytes (3 or 4) a pixel
// as Rgb48 pixels first .. first+count-1, each byte v as v * 257.
void WidenBgr(const std::uint8_t* source, int pixelBytes, const int* columns, int count, std::uint8_t* row, int first);

// Copies the first count pixels of a row, leaving the rest of the target row alone.
void CopyPixels(PixelFormat format, std::uint8_t* to, const std::uint8_t* from, int count);

// For two rows of one format: copies the stored values of the picked source
// columns to the pixels first .. first+count-1; remap turns source indices into
// the indices SetPixel() would store for their colours.
void CopyPickedPixels(PixelFormat format, const std::uint8_t* from, const int* columns, int count, std::uint8_t* to,
                      int first, const std::array<std::uint8_t, 256>& remap);

}  // namespace ombrix::pixel_rows
