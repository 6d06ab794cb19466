#include "FitsReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BitmapError.h"
#include "CodecModules.h"
#include "CodecSignatures.h"
#include "DecodeRules.h"
#include "FitsSamples.h"
#include "PictureSource.h"

namespace ombrix {
namespace {

using decode_rules::Fail;
using fits_samples::Samples;

// A header is read in blocks of 36 cards of 80 characters; a data unit is
// padded to whole blocks.
constexpr std::size_t kBlockBytes = 2880;
constexpr std::size_t kCardBytes = 80;
constexpr std::size_t kCardsPerBlock = kBlockBytes / kCardBytes;
constexpr std::size_t kSignatureBytes = 10;

// CFITSIO reads the sizes of nine axes; a file of more is left to it.
constexpr std::int64_t kMostAxes = 9;
// Units before the image, beyond which a file is left to the module.
constexpr int kMostUnits = 100;
// The rows of every plane read at once come to about this many bytes: few
// reads, and a band that stays in the processor's cache while its rows are
// turned into the bitmap's.
constexpr std::size_t kBandBytes = 256 * 1024;

// Thrown where a file is one that the module reads instead; caught in this
// file only.
struct LeftToModule {};

[[noreturn]] void Leave() {
    throw LeftToModule{};
}

std::uint64_t Padded(std::uint64_t bytes) {
    return (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

// size bytes of source at offset, all within the file: a file image's own,
// or read into buffer.
const std::uint8_t* Fetch(PictureSource& source, std::uint64_t offset, std::size_t size, std::uint8_t* buffer) {
    if (source.InMemory())
        return source.MemoryFrom(offset).data();
    const std::optional<std::size_t> read = source.Read(offset, buffer, size);
    if (!read)
        throw BitmapError(source.Failure());
    if (*read != size)
        Fail(source.Name(), "the file ends inside its image data");
    return buffer;
}

// A header's cards, read a block at a time from where the header starts.
class Cards {
public:
    Cards(PictureSource& source, std::uint64_t start) : source_(source), next_(start) {}

    // The next card; nullptr where the file ends before the block that
    // holds it does.
    const char* Next() {
        if (card_ == kCardsPerBlock) {
            if (next_ >= source_.Size() || source_.Size() - next_ < kBlockBytes)
                return nullptr;
            block_ = Fetch(source_, next_, kBlockBytes, buffer_.data());
            next_ += kBlockBytes;
            card_ = 0;
        }
        return reinterpret_cast<const char*>(block_) + kCardBytes * card_++;
    }
    // Where the block after the last card read begins: after the END card,
    // where the data unit begins.
    std::uint64_t BlockEnd() const { return next_; }

private:
    PictureSource& source_;
    std::uint64_t next_;
    std::size_t card_ = kCardsPerBlock;
    std::array<std::uint8_t, kBlockBytes> buffer_{};
    const std::uint8_t* block_ = nullptr;
};

bool IsKeywordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A card's keyword: capitals, digits, '-' and '_' from its first column,
// padded with spaces to the ninth. A card of other than FITS's printable
// characters, or of a keyword written otherwise (in small letters, or longer
// than 8 characters), is left to the module.
std::string_view KeywordOf(const char* card) {
    for (std::size_t i = 0; i < kCardBytes; ++i)
        if (card[i] < 32 || card[i] > 126)
            Leave();
    std::size_t length = 0;
    while (length < 8 && IsKeywordCharacter(card[length]))
        ++length;
    for (std::size_t i = length; i < 8; ++i)
        if (card[i] != ' ')
            Leave();
    if (length == 8 && card[8] != ' ' && card[8] != '=')
        Leave();
    return {card, length};
}

// A keyword's value as the card writes it: a string's characters (quotes
// undone, trailing spaces dropped), or the text of a number or logical.
struct Value {
    bool isString = false;
    std::string text;
};

// The value of a card that must have one ("= " in columns 9 and 10).
Value ValueOf(const char* card) {
    if (card[8] != '=' || card[9] != ' ')
        Leave();
    const std::string_view field(card + 10, kCardBytes - 10);
    std::size_t at = field.find_first_not_of(' ');
    if (at == std::string_view::npos)
        Leave();
    Value value;
    if (field[at] == '\'') {
        value.isString = true;
        for (++at;; ++at) {
            if (at >= field.size())
                Leave();
            if (field[at] == '\'') {
                if (at + 1 < field.size() && field[at + 1] == '\'') {
                    value.text += '\'';
                    ++at;
                    continue;
                }
                ++at;
                break;
            }
            value.text += field[at];
        }
        value.text.erase(value.text.find_last_not_of(' ') + 1);
    } else {
        const std::size_t end = std::min(field.find_first_of(" /", at), field.size());
        value.text = field.substr(at, end - at);
        at = end;
    }
    // Then spaces, and a comment or nothing.
    const std::size_t rest = field.find_first_not_of(' ', at);
    if (rest != std::string_view::npos && field[rest] != '/')
        Leave();
    return value;
}

bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number as FITS writes it: digits after an optional sign.
std::int64_t IntegerOf(const Value& value) {
    std::string_view text = value.text;
    if (value.isString || text.empty())
        Leave();
    const bool negative = text.front() == '-';
    if (text.front() == '+' || negative)
        text.remove_prefix(1);
    if (!IsDigits(text) || text.size() > 18)
        Leave();
    std::int64_t number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return negative ? -number : number;
}

// A real number as FITS writes it: [sign] digits [. digits] [E or D [sign]
// digits], read as CFITSIO reads it, to the nearest double.
double RealOf(const Value& value) {
    if (value.isString)
        Leave();
    std::string text = value.text;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
        rest.remove_prefix(1);
    const std::size_t exponent = rest.find_first_of("ED");
    std::string_view mantissa = rest.substr(0, exponent);
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    if ((!whole.empty() && !IsDigits(whole)) || (!fraction.empty() && !IsDigits(fraction)) ||
        (whole.empty() && fraction.empty()))
        Leave();
    if (exponent != std::string_view::npos) {
        std::string_view power = rest.substr(exponent + 1);
        if (!power.empty() && (power.front() == '+' || power.front() == '-'))
            power.remove_prefix(1);
        if (!IsDigits(power))
            Leave();
        text[text.size() - rest.size() + exponent] = 'E';
    }
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    double number = 0;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        Leave();
    return number;
}

// What a header unit says of its data, as far as this reader reads it.
struct Unit {
    int bitpix = 0;
    std::vector<std::int64_t> axes;
    double scale = 1;
    double zero = 0;
    std::optional<std::int64_t> blank;
    bool topDown = false;
    std::uint64_t dataStart = 0;
};

// Reads the header of the unit at start: the primary one, or an IMAGE
// extension. Tables and other extensions are left to the module, as are
// keywords this reader does not read the way CFITSIO does (written twice,
// or of odd values). A file that ends inside its first header is refused.
Unit ReadUnit(PictureSource& source, std::uint64_t start, bool primary) {
    Cards cards(source, start);
    const auto next = [&] {
        const char* card = cards.Next();
        if (!card) {
            if (!primary)
                Leave();
            Fail(source.Name(), "the file ends inside its headers");
        }
        return card;
    };
    const char* card = next();
    const std::string_view first = KeywordOf(card);
    if (primary) {
        const Value simple = ValueOf(card);
        if (first != "SIMPLE" || simple.isString || simple.text != "T")
            Leave();
    } else {
        const Value extension = ValueOf(card);
        if (first != "XTENSION" || !extension.isString || extension.text != "IMAGE")
            Leave();
    }
    Unit unit;
    card = next();
    if (KeywordOf(card) != "BITPIX")
        Leave();
    const std::int64_t bitpix = IntegerOf(ValueOf(card));
    if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 && bitpix != -64)
        Leave();
    unit.bitpix = static_cast<int>(bitpix);
    card = next();
    if (KeywordOf(card) != "NAXIS")
        Leave();
    const std::int64_t axes = IntegerOf(ValueOf(card));
    if (axes < 0 || axes > kMostAxes)
        Leave();
    for (std::int64_t axis = 1; axis <= axes; ++axis) {
        card = next();
        std::string keyword = "NAXIS";
        keyword += std::to_string(axis);
        if (KeywordOf(card) != keyword)
            Leave();
        const std::int64_t size = IntegerOf(ValueOf(card));
        if (size < 0)
            Leave();
        unit.axes.push_back(size);
    }
    // The keywords that change how the data read, each at most once (CFITSIO
    // takes the first of some and the last of others).
    std::vector<std::string> seen;
    const auto once = [&](std::string_view keyword) {
        if (std::find(seen.begin(), seen.end(), keyword) != seen.end())
            Leave();
        seen.emplace_back(keyword);
    };
    for (;;) {
        card = next();
        const std::string_view keyword = KeywordOf(card);
        if (keyword == "END") {
            if (std::string_view(card + 3, kCardBytes - 3).find_first_not_of(' ') != std::string_view::npos)
                Leave();
            break;
        }
        if (keyword == "BSCALE" || keyword == "BZERO") {
            once(keyword);
            (keyword == "BSCALE" ? unit.scale : unit.zero) = RealOf(ValueOf(card));
        } else if (keyword == "BLANK") {
            once(keyword);
            unit.blank = IntegerOf(ValueOf(card));
        } else if (keyword == "ROWORDER") {
            once(keyword);
            const Value order = ValueOf(card);
            // A value continued on CONTINUE cards, or not a string.
            if (!order.isString || (!order.text.empty() && order.text.back() == '&'))
                Leave();
            unit.topDown = order.text == "TOP-DOWN";
        } else if (keyword == "PCOUNT" || keyword == "GCOUNT") {
            once(keyword);
            if (IntegerOf(ValueOf(card)) != (keyword == "PCOUNT" ? 0 : 1))
                Leave();
        } else if (keyword == "GROUPS" || keyword == "XTENSION" || keyword == "SIMPLE" || keyword == "BITPIX" ||
                   keyword.starts_with("NAXIS")) {
            Leave();
        }
    }
    if (unit.scale == 0)
        Leave();
    unit.dataStart = cards.BlockEnd();
    return unit;
}

// The bytes of the data unit of a unit without an image (of fewer than two
// axes): nothing, or a line of samples.
std::uint64_t DataBytes(const Unit& unit) {
    if (unit.axes.empty())
        return 0;
    constexpr std::int64_t kMostSamples = std::int64_t{1} << 48;
    if (unit.axes[0] > kMostSamples)
        Leave();
    return static_cast<std::uint64_t>(unit.axes[0]) * static_cast<std::uint64_t>(std::abs(unit.bitpix) / 8);
}

// The samples of data of this BITPIX scaled so, by the type CFITSIO takes
// them to hold (its "equivalent type"): the narrowest integer type of up to
// 32 bits that holds every scaled value, or floating point when the scaling
// is fractional or none holds them. Nothing for 64-bit integers, which are
// refused.
std::optional<Samples> SamplesOf(int bitpix, double scale, double zero) {
    if (bitpix < 0)
        return Samples::Float;
    if (scale == 1.0 && zero == 0.0) {
        switch (bitpix) {
        case 8:
            return Samples::Eight;
        case 16:
            return Samples::Sixteen;
        case 32:
            return Samples::ThirtyTwo;
        default:
            return std::nullopt;
        }
    }
    constexpr double kTwo31 = 2147483648.0;
    constexpr double kTwo63 = 9223372036854775808.0;
    if (bitpix == 64 && scale == 1.0 && zero == kTwo63)
        return std::nullopt;
    const double least = bitpix == 8 ? 0.0 : bitpix == 16 ? -32768.0 : bitpix == 32 ? -kTwo31 : -kTwo63;
    const double most = bitpix == 8 ? 255.0 : bitpix == 16 ? 32767.0 : bitpix == 32 ? kTwo31 - 1 : kTwo63;
    const double low = scale >= 0 ? zero + scale * least : zero + scale * most;
    const double high = scale >= 0 ? zero + scale * most : zero + scale * least;
    // CFITSIO takes whole numbers by converting to long, and a zero point of
    // 2^31 or more as fractional, but for 2^31 and 2^63 themselves.
    const auto whole = [](double v) {
        return v >= -kTwo63 && v < kTwo63 && v == static_cast<double>(static_cast<std::int64_t>(v));
    };
    if (zero != kTwo31 && zero != kTwo63 && (!(zero < kTwo31 && whole(zero)) || !whole(scale)))
        return Samples::Float;
    if (low == -128.0 && high == 127.0)
        return Samples::Eight;
    if ((low >= -32768.0 && high <= 32767.0) || (low >= 0.0 && high <= 65535.0))
        return Samples::Sixteen;
    if ((low >= -kTwo31 && high <= kTwo31 - 1) || (low >= 0.0 && high < 2 * kTwo31))
        return Samples::ThirtyTwo;
    return Samples::Float;
}

// The image of a file, and how its samples become the bitmap's.
struct Image {
    PictureHeader header;
    int bitpix = 0;
    int planes = 1;
    Samples samples = Samples::Eight;
    double scale = 1;
    double zero = 0;
    std::optional<std::int64_t> blank;
    bool topDown = false;
    std::uint64_t dataStart = 0;
    std::size_t rowBytes = 0;
    int bandRows = 1;
};

// The image of a unit of two axes or more, by the rules and in the order of
// the module's reader.
Image ImageOf(const Unit& unit, PictureSource& source) {
    const std::string& name = source.Name();
    const std::optional<Samples> samples = SamplesOf(unit.bitpix, unit.scale, unit.zero);
    if (unit.bitpix == 64 && samples)
        Leave();
    Image image;
    const std::vector<std::int64_t>& axes = unit.axes;
    image.planes = axes.size() >= 3 ? static_cast<int>(std::min<std::int64_t>(axes[2], 4)) : 1;
    for (std::size_t axis = 3; axis < axes.size(); ++axis)
        if (axes[axis] != 1)
            image.planes = 4;
    if (image.planes != 1 && image.planes != 3)
        Fail(name, "a FITS image of other than 1 or 3 planes");
    decode_rules::CheckSize(name, axes[0], axes[1]);
    if (!samples)
        Fail(name, "a FITS image of 64-bit integers");
    // An integer's BLANK of a value outside its type's is compared by CFITSIO
    // in the type's bits.
    if (unit.blank && unit.bitpix > 0) {
        const std::int64_t top = (std::int64_t{1} << (unit.bitpix - 1)) - 1;
        const std::int64_t bottom = unit.bitpix == 8 ? 0 : -top - 1;
        if (*unit.blank < bottom || *unit.blank > (unit.bitpix == 8 ? 255 : top))
            Leave();
    }
    image.bitpix = unit.bitpix;
    image.samples = *samples;
    image.scale = unit.scale;
    image.zero = unit.zero;
    image.blank = unit.bitpix > 0 ? unit.blank : std::nullopt;
    image.topDown = unit.topDown;
    image.dataStart = unit.dataStart;
    const int width = static_cast<int>(axes[0]);
    const int height = static_cast<int>(axes[1]);
    image.rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(std::abs(unit.bitpix) / 8);
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(image.rowBytes) * static_cast<std::uint64_t>(height) *
                                    static_cast<std::uint64_t>(image.planes);
    if (image.dataStart + Padded(dataBytes) > source.Size())
        Fail(name, "the file ends inside its image data");
    const std::size_t bandRowBytes = image.rowBytes * static_cast<std::size_t>(image.planes);
    image.bandRows =
        static_cast<int>(std::clamp<std::size_t>(kBandBytes / bandRowBytes, 1, static_cast<std::size_t>(height)));
    const bool grey = image.planes == 1;
    if (image.samples == Samples::Eight)
        image.header = {width, height, grey ? PixelFormat::Indexed8 : PixelFormat::Rgb24,
                        grey ? decode_rules::GreyTable(8) : std::vector<TColor>{}};
    else
        image.header = {width, height, grey ? PixelFormat::Grey16 : PixelFormat::Rgb48, {}};
    image.header.decodingBytes = bandRowBytes * static_cast<std::uint64_t>(image.bandRows);
    return image;
}

// The first image of the file that holds one; nothing for a file left to the
// module.
std::optional<Image> FindImage(PictureSource& source) {
    decode_rules::CheckSignature(source, HasFitsSignature, kSignatureBytes, kSignatureBytes,
                                 "the file ends inside its headers", "not a FITS file");
    try {
        std::uint64_t start = 0;
        for (int unit = 0; unit < kMostUnits; ++unit) {
            if (unit > 0 && start >= source.Size())
                Fail(source.Name(), "no image in the FITS file");
            const Unit read = ReadUnit(source, start, unit == 0);
            if (read.axes.size() >= 2)
                return ImageOf(read, source);
            start = read.dataStart + Padded(DataBytes(read));
        }
    } catch (const LeftToModule&) {
    }
    return std::nullopt;
}

std::uint16_t BigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t BigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t BigEndian64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(BigEndian32(p)) << 32 | BigEndian32(p + 4);
}

// Sample x of a row as stored, at its value after BZERO and BSCALE, as
// CFITSIO reads it into doubles; an undefined one (BLANK) below any value
// the bitmap holds.
double ScaledSample(const Image& image, const std::uint8_t* row, int x) {
    const std::size_t at = static_cast<std::size_t>(x);
    std::int64_t whole = 0;
    switch (image.bitpix) {
    case 8:
        whole = row[at];
        break;
    case 16:
        whole = static_cast<std::int16_t>(BigEndian16(row + 2 * at));
        break;
    case 32:
        whole = static_cast<std::int32_t>(BigEndian32(row + 4 * at));
        break;
    case -32:
        return static_cast<double>(std::bit_cast<float>(BigEndian32(row + 4 * at))) * image.scale + image.zero;
    default:
        return std::bit_cast<double>(BigEndian64(row + 8 * at)) * image.scale + image.zero;
    }
    if (image.blank && whole == *image.blank)
        return -1.0;
    return static_cast<double>(whole) * image.scale + image.zero;
}

// Turns one stored row of each plane into a row of the bitmap, sample by
// sample through convert(row, x): red, the first plane, goes last of the
// bitmap's blue, green and red.
template <bool kWide, typename Convert>
void Interleave(const Image& image, const std::uint8_t* const* planeRows, std::uint8_t* target, Convert convert) {
    constexpr std::size_t kSampleBytes = kWide ? 2 : 1;
    const auto store = [](std::uint8_t* at, std::uint16_t value) {
        at[0] = static_cast<std::uint8_t>(value);
        if constexpr (kWide)
            at[1] = static_cast<std::uint8_t>(value >> 8);
    };
    const int width = image.header.width;
    if (image.planes == 1) {
        for (int x = 0; x < width; ++x)
            store(target + kSampleBytes * static_cast<std::size_t>(x), convert(planeRows[0], x));
        return;
    }
    const std::uint8_t* red = planeRows[0];
    const std::uint8_t* green = planeRows[1];
    const std::uint8_t* blue = planeRows[2];
    for (int x = 0; x < width; ++x) {
        std::uint8_t* pixel = target + 3 * kSampleBytes * static_cast<std::size_t>(x);
        store(pixel, convert(blue, x));
        store(pixel + kSampleBytes, convert(green, x));
        store(pixel + 2 * kSampleBytes, convert(red, x));
    }
}

void ConvertRow(const Image& image, const std::uint8_t* const* planeRows, std::uint8_t* target) {
    // The usual kinds of data, without a double for each sample.
    const bool unscaled = image.scale == 1.0 && !image.blank;
    if (image.bitpix == 16 && unscaled && image.zero == 32768.0) {
        Interleave<true>(image, planeRows, target, [](const std::uint8_t* row, int x) {
            return static_cast<std::uint16_t>(BigEndian16(row + 2 * x) ^ 0x8000);
        });
    } else if (image.bitpix == 16 && unscaled && image.zero == 0.0) {
        Interleave<true>(image, planeRows, target, [](const std::uint8_t* row, int x) {
            const auto v = static_cast<std::int16_t>(BigEndian16(row + 2 * x));
            return static_cast<std::uint16_t>(v < 0 ? 0 : v);
        });
    } else if (image.bitpix == 8 && unscaled && image.zero == 0.0) {
        Interleave<false>(image, planeRows, target,
                          [](const std::uint8_t* row, int x) { return std::uint16_t{row[x]}; });
    } else {
        const auto scaled = [&image](const std::uint8_t* row, int x) {
            return fits_samples::SampleOf(image.samples, ScaledSample(image, row, x));
        };
        if (image.samples == Samples::Eight)
            Interleave<false>(image, planeRows, target, scaled);
        else
            Interleave<true>(image, planeRows, target, scaled);
    }
}

// Reads the data unit a band of rows at a time, each plane's rows of the band
// in one read, and turns the rows the request keeps into the bitmap's.
Bitmap DecodeImage(PictureSource& source, const Image& image, Bitmap recycled, const DecodeRequest& request) {
    const std::string& name = source.Name();
    const PictureHeader& header = image.header;
    decode_rules::CheckUnchanged(name, header, request);
    Bitmap bitmap = decode_rules::NewBitmap(name, header.width, decode_rules::KeptHeight(header.height, request),
                                            header.format, header.table, std::move(recycled));
    decode_rules::PictureRows rows(bitmap, header.height, request.rows);
    const std::size_t planeBand = image.rowBytes * static_cast<std::size_t>(image.bandRows);
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(source.InMemory() ? 0 : planeBand * static_cast<std::size_t>(image.planes));
    } catch (const std::bad_alloc&) {
        Fail(name, "not enough memory to read the file");
    }
    std::array<const std::uint8_t*, 3> bands{};
    std::array<const std::uint8_t*, 3> planeRows{};
    const auto bitmapRow = [&](int fitsRow) {
        return rows.Kept(image.topDown ? fitsRow : header.height - 1 - fitsRow);
    };
    for (int first = 0; first < header.height; first += image.bandRows) {
        const int count = std::min(image.bandRows, header.height - first);
        bool kept = false;
        for (int fitsRow = first; fitsRow < first + count && !kept; ++fitsRow)
            kept = bitmapRow(fitsRow) != nullptr;
        if (!kept)
            continue;
        for (int plane = 0; plane < image.planes; ++plane) {
            const std::uint64_t row = static_cast<std::uint64_t>(plane) * static_cast<std::uint64_t>(header.height) +
                                      static_cast<std::uint64_t>(first);
            std::uint8_t* into = buffer.empty() ? nullptr : buffer.data() + planeBand * static_cast<std::size_t>(plane);
            bands[static_cast<std::size_t>(plane)] = Fetch(source, image.dataStart + row * image.rowBytes,
                                                           image.rowBytes * static_cast<std::size_t>(count), into);
        }
        for (int i = 0; i < count; ++i) {
            std::uint8_t* target = bitmapRow(first + i);
            if (!target)
                continue;
            for (int plane = 0; plane < image.planes; ++plane)
                planeRows[static_cast<std::size_t>(plane)] =
                    bands[static_cast<std::size_t>(plane)] + image.rowBytes * static_cast<std::size_t>(i);
            ConvertRow(image, planeRows.data(), target);
        }
    }
    return bitmap;
}

}  // namespace

std::optional<PictureHeader> ReadOwnFitsHeader(PictureSource& source) {
    if (const std::optional<Image> image = FindImage(source))
        return image->header;
    return std::nullopt;
}

PictureHeader ReadFitsPictureHeader(PictureSource& source) {
    if (const std::optional<Image> image = FindImage(source))
        return image->header;
    return LoadedCodec(CodecModule::Fits, source.Name()).readHeader(source);
}

Bitmap DecodeFitsPicture(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    if (const std::optional<Image> image = FindImage(source))
        return DecodeImage(source, *image, std::move(recycled), request);
    return LoadedCodec(CodecModule::Fits, source.Name()).decode(source, std::move(recycled), request);
}

}  // namespace ombrix
