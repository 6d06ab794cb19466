#include "FitsWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BitmapError.h"

namespace ombrix {
namespace {

// FITS files are made of blocks of 2880 bytes, headers of cards of 80.
constexpr std::size_t kBlock = 2880;
constexpr std::size_t kCard = 80;

// Cards laid out as CFITSIO lays them out: the name in 8 columns, "= ", a
// number right-aligned to column 30 or a string in quotes (at least 8
// characters between them) from column 11, the comment after " / " from
// column 32 or after the value; nothing beyond column 80.
class Header {
public:
    void Logical(std::string_view name, bool value, std::string_view comment) {
        Valued(name, RightAligned(value ? "T" : "F"), comment);
    }
    void Integer(std::string_view name, long long value, std::string_view comment) {
        Valued(name, RightAligned(std::to_string(value)), comment);
    }
    // At most 68 characters of the string, its quotes doubled, up to column
    // 79; a quote doubled at that column leaves the closing quote out, as
    // CFITSIO does.
    void Text(std::string_view name, std::string_view value, std::string_view comment) {
        std::string quoted = "'";
        const std::size_t length = std::min<std::size_t>(value.size(), 68);
        for (std::size_t i = 0; i < length && quoted.size() < 69; ++i) {
            quoted += value[i];
            if (value[i] == '\'')
                quoted += '\'';
        }
        if (quoted.size() < 9)
            quoted.resize(9, ' ');
        if (quoted.size() == 70)
            quoted.pop_back();
        else
            quoted += '\'';
        Valued(name, quoted, comment);
    }
    void Comment(std::string_view text) { Card(std::string("COMMENT ").append(text)); }

    // The header's bytes, ended and padded with spaces to a whole block.
    std::string Ended() {
        Card("END");
        bytes_.resize((bytes_.size() + kBlock - 1) / kBlock * kBlock, ' ');
        return bytes_;
    }

private:
    static std::string RightAligned(const std::string& value) {
        return std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
    }
    void Valued(std::string_view name, const std::string& value, std::string_view comment) {
        std::string card(name);
        card.resize(8, ' ');
        card += "= ";
        card += value;
        if (card.size() < 30)
            card.resize(30, ' ');
        // A comment only where " / " and some of it fit.
        if (!comment.empty() && card.size() < kCard - 2)
            card.append(" / ").append(comment);
        Card(std::move(card));
    }
    void Card(std::string text) {
        text.resize(kCard, ' ');
        bytes_ += text;
    }

    std::string bytes_;
};

bool EveryPixelGrey(const Bitmap& bitmap) {
    const PixelFormat format = bitmap.Format();
    if (IsGrey(format))
        return true;
    if (IsWide(format) || IsFloat(format)) {
        const std::size_t sample = IsFloat(format) ? 4 : 2;
        for (int y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* pixel = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x, pixel += 3 * sample)
                if (std::memcmp(pixel, pixel + sample, sample) != 0 ||
                    std::memcmp(pixel, pixel + 2 * sample, sample) != 0)
                    return false;
        }
        return true;
    }
    std::vector<TColor> colors(static_cast<std::size_t>(bitmap.Width()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        bitmap.ReadRow(y, colors.data());
        for (const TColor color : colors)
            if (RedOf(color) != GreenOf(color) || RedOf(color) != BlueOf(color))
                return false;
    }
    return true;
}

// Bytes gathered into writes of a size the sink takes well, in memory that
// is written over, never cleared. A row takes at most 65535 × 4 bytes, a
// quarter of a chunk.
class Chunks {
public:
    explicit Chunks(const ByteSink& sink) : sink_(sink), bytes_(new std::uint8_t[kChunk]) {}

    // Room for size (at most a chunk) more bytes, which the caller writes.
    std::uint8_t* Room(std::size_t size) {
        if (used_ + size > kChunk)
            Flush();
        std::uint8_t* room = bytes_.get() + used_;
        used_ += size;
        return room;
    }
    void Flush() {
        if (used_ > 0)
            sink_(bytes_.get(), used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 20;
    const ByteSink& sink_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t used_ = 0;
};

// Stored samples of one channel of a row, big-endian: 16-bit ones as signed
// values less 32768 (BZERO 32768), floats as they are. On a machine that
// stores words low byte first, a swap of each, which the compiler makes wide.
void WideSamples(const std::uint8_t* row, int width, int channel, int channels, std::uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row + 2 * (channels * x + channel);
        if constexpr (std::endian::native == std::endian::little) {
            std::uint16_t v;
            std::memcpy(&v, p, sizeof v);
            v = static_cast<std::uint16_t>(__builtin_bswap16(v) ^ 0x80);
            std::memcpy(out + 2 * x, &v, sizeof v);
        } else {
            out[2 * x] = static_cast<std::uint8_t>(p[1] ^ 0x80);
            out[2 * x + 1] = p[0];
        }
    }
}

void FloatSamples(const std::uint8_t* row, int width, int channel, int channels, std::uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row + 4 * (channels * x + channel);
        if constexpr (std::endian::native == std::endian::little) {
            std::uint32_t v;
            std::memcpy(&v, p, sizeof v);
            v = __builtin_bswap32(v);
            std::memcpy(out + 4 * x, &v, sizeof v);
        } else {
            for (int b = 0; b < 4; ++b)
                out[4 * x + b] = p[3 - b];
        }
    }
}

}  // namespace

void WriteFits(const Bitmap& bitmap, const ResultFacts& facts, const ByteSink& sink) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        throw BitmapError("an empty image has no FITS form");
    const PixelFormat format = bitmap.Format();
    const bool floating = IsFloat(format);
    const bool wide = IsWide(format);
    const int channels = IsGrey(format) ? 1 : 3;
    const int planes = EveryPixelGrey(bitmap) ? 1 : 3;
    const int sampleBytes = floating ? 4 : wide ? 2 : 1;

    Header header;
    header.Logical("SIMPLE", true, "file does conform to FITS standard");
    header.Integer("BITPIX", floating ? -32 : 8 * sampleBytes, "number of bits per data pixel");
    header.Integer("NAXIS", planes == 1 ? 2 : 3, "number of data axes");
    header.Integer("NAXIS1", bitmap.Width(), "length of data axis 1");
    header.Integer("NAXIS2", bitmap.Height(), "length of data axis 2");
    if (planes == 3)
        header.Integer("NAXIS3", 3, "length of data axis 3");
    header.Logical("EXTEND", true, "FITS dataset may contain extensions");
    header.Comment("  FITS (Flexible Image Transport System) format is defined in 'Astronomy");
    header.Comment("  and Astrophysics', volume 376, page 359; bibcode: 2001A&A...376..359H");
    if (wide) {
        header.Integer("BZERO", 32768, "offset data range to that of unsigned short");
        header.Integer("BSCALE", 1, "default scaling factor");
    }
    header.Text("CREATOR", facts.program.empty() ? "Ombrix" : facts.program, "the program that made the file");
    if (facts.framesCombined > 0)
        header.Integer("NCOMBINE", facts.framesCombined, "the number of images combined");
    if (!facts.method.empty())
        header.Text("COMBMETH", facts.method, "how the images were combined");
    const std::string head = header.Ended();
    sink(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());

    const int width = bitmap.Width();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(sampleBytes);
    Chunks chunks(sink);
    std::vector<TColor> colors(floating || wide ? 0 : static_cast<std::size_t>(width));
    for (int plane = 0; plane < planes; ++plane) {
        // Red, green, blue: the bitmap's channels 2, 1, 0.
        const int channel = planes == 1 ? 0 : 2 - plane;
        for (int y = bitmap.Height() - 1; y >= 0; --y) {
            std::uint8_t* out = chunks.Room(rowBytes);
            if (floating) {
                FloatSamples(bitmap.ScanLine(y), width, channel, channels, out);
            } else if (wide) {
                WideSamples(bitmap.ScanLine(y), width, channel, channels, out);
            } else {
                bitmap.ReadRow(y, colors.data());
                for (int x = 0; x < width; ++x) {
                    const TColor color = colors[static_cast<std::size_t>(x)];
                    out[x] = plane == 0 ? RedOf(color) : plane == 1 ? GreenOf(color) : BlueOf(color);
                }
            }
        }
    }
    const std::size_t data = rowBytes * static_cast<std::size_t>(bitmap.Height()) * static_cast<std::size_t>(planes);
    const std::size_t padding = (kBlock - data % kBlock) % kBlock;
    std::fill_n(chunks.Room(padding), padding, std::uint8_t{0});
    chunks.Flush();
}

}  // namespace ombrix
