#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DecodeRules.h"
#include "FitsFile.h"
#include "FitsReader.h"
#include "FitsWriter.h"
#include "Picture.h"
#include "PictureSource.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An image to write: its samples as physical values, plane by plane, row by
// row as the file stores them (the bottom row first).
struct FitsImage {
    int bitpix;  // CFITSIO's image type: BYTE_IMG, USHORT_IMG, ULONG_IMG...
    int width;
    int height;
    int planes;
    std::vector<double> values;
};

// Writes the units before the image: an empty primary one, then a table, so
// that the image is the file's third.
void WriteUnitsBefore(fitsfile* file, int* status) {
    fits_create_img(file, BYTE_IMG, 0, nullptr, status);
    char name[] = "COUNT";
    char format[] = "1J";
    char* names[] = {name};
    char* formats[] = {format};
    fits_create_tbl(file, BINARY_TBL, 0, 1, names, formats, nullptr, nullptr, status);
}

Bytes WriteFits(const FitsImage& image, bool unitsBefore = false, const char* rowOrder = nullptr) {
    void* memory = nullptr;
    std::size_t size = 0;
    fitsfile* file = nullptr;
    int status = 0;
    fits_create_memfile(&file, &memory, &size, 0, std::realloc, &status);
    if (unitsBefore)
        WriteUnitsBefore(file, &status);
    std::array<long, 3> axes{image.width, image.height, image.planes};
    fits_create_img(file, image.bitpix, image.planes == 1 ? 2 : 3, axes.data(), &status);
    if (rowOrder) {
        std::string order = rowOrder;
        fits_write_key(file, TSTRING, "ROWORDER", order.data(), nullptr, &status);
    }
    std::vector<double> values = image.values;
    fits_write_img(file, TDOUBLE, 1, static_cast<LONGLONG>(values.size()), values.data(), &status);
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0);
    Bytes bytes(static_cast<const std::uint8_t*>(memory), static_cast<const std::uint8_t*>(memory) + size);
    std::free(memory);
    return bytes;
}

// A header card of a whole number, as FITS writes it: the value right-aligned
// to the 30th column.
std::string Card(const std::string& key, const std::string& value) {
    std::string card = key + std::string(8 - key.size(), ' ') + "= ";
    return card + std::string(20 - value.size(), ' ') + value;
}

std::string Text(const Bytes& file) {
    return std::string(file.begin(), file.end());
}

Bitmap Decode(const Bytes& file) {
    return DecodePictureAs(PictureFormat::Fits, file.data(), file.size(), "x.fits");
}

// The rules, one sample at a time.
std::uint16_t Expected(int bitpix, double v) {
    const auto clamp = [&](double top) { return std::isnan(v) ? 0.0 : std::min(std::max(v, 0.0), top); };
    switch (bitpix) {
    case BYTE_IMG:
        return static_cast<std::uint16_t>(clamp(255));
    case SHORT_IMG:
    case USHORT_IMG:
        return static_cast<std::uint16_t>(clamp(65535));
    case LONG_IMG:
    case ULONG_IMG:
        return static_cast<std::uint16_t>(std::llround(clamp(4294967295.0) * 65535.0L / 4294967295.0L));
    default:
        return static_cast<std::uint16_t>(std::lround(clamp(1.0) * 65535.0));
    }
}

// Sample c (0 red, 1 green, 2 blue) of pixel (x, y) as the bitmap stores it.
std::uint16_t Stored(const Bitmap& bitmap, int x, int y, int c) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    if (bitmap.Format() == PixelFormat::Rgb48)
        return static_cast<std::uint16_t>(row[6 * x + 2 * (2 - c)] | row[6 * x + 2 * (2 - c) + 1] << 8);
    if (bitmap.Format() == PixelFormat::Grey16)
        return static_cast<std::uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
    if (bitmap.Format() == PixelFormat::Rgb24)
        return row[3 * x + 2 - c];
    return row[x];
}

// Values across each type's range, its edges and beyond them.
std::vector<double> ValuesFor(int bitpix, std::size_t count, std::mt19937& random) {
    std::vector<double> edges;
    double top = 0;
    switch (bitpix) {
    case BYTE_IMG:
        edges = {0, 1, 127, 128, 254, 255};
        top = 255;
        break;
    case SHORT_IMG:
        edges = {-32768, -1, 0, 1, 32767};
        top = 32767;
        break;
    case USHORT_IMG:
        edges = {0, 1, 32767, 32768, 65534, 65535};
        top = 65535;
        break;
    case LONG_IMG:
        edges = {-2147483648.0, -1, 0, 32768, 65537, 98305, 2147483647.0};
        top = 2147483647.0;
        break;
    case ULONG_IMG:
        edges = {0, 32768, 32769, 65537, 4294967294.0, 4294967295.0};
        top = 4294967295.0;
        break;
    default:
        edges = {-0.5, 0, 0.5 / 65535, 1.5 / 65535, 0.5, 1, 1.5, std::numeric_limits<double>::quiet_NaN()};
        top = 1;
        break;
    }
    std::vector<double> values;
    std::uniform_real_distribution<double> any(0, top);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = i < edges.size() ? edges[i] : any(random);
        values.push_back(bitpix > 0 ? std::round(v) : bitpix == FLOAT_IMG ? static_cast<float>(v) : v);
    }
    return values;
}

// Every sample type, grey and colour, after an empty primary unit and a
// table, bottom row first or top row first, gives the samples the rules
// give; and keeps the rules every reader keeps.
TEST(FitsDecode, GivesTheSamplesTheRulesGive) {
    std::mt19937 random(7);
    const Bytes smaller = WriteFits({USHORT_IMG, 4, 4, 1, std::vector<double>(16, 3)});
    for (const int bitpix : {BYTE_IMG, SHORT_IMG, USHORT_IMG, LONG_IMG, ULONG_IMG, FLOAT_IMG, DOUBLE_IMG}) {
        for (const int planes : {1, 3}) {
            for (const bool topDown : {false, true}) {
                SCOPED_TRACE(std::to_string(bitpix) + " bits, " + std::to_string(planes) + " planes" +
                             (topDown ? ", top down" : ""));
                const FitsImage image{bitpix, 11, 7, planes, ValuesFor(bitpix, 11 * 7 * 3, random)};
                const Bytes file = WriteFits(image, bitpix == USHORT_IMG, topDown ? "TOP-DOWN" : nullptr);
                const Bitmap bitmap = test::ExpectReaderRules(PictureFormat::Fits, file, smaller);
                const bool eight = bitpix == BYTE_IMG;
                EXPECT_EQ(bitmap.Format(), eight ? (planes == 1 ? PixelFormat::Indexed8 : PixelFormat::Rgb24)
                                                 : (planes == 1 ? PixelFormat::Grey16 : PixelFormat::Rgb48));
                if (eight && planes == 1) {
                    EXPECT_EQ(bitmap.ColorTable(), decode_rules::GreyTable(8));
                }
                for (int row = 0; row < image.height; ++row) {
                    const int y = topDown ? row : image.height - 1 - row;
                    for (int x = 0; x < image.width; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            const int plane = planes == 1 ? 0 : c;
                            const double v =
                                image.values[static_cast<std::size_t>((plane * image.height + row) * image.width + x)];
                            if (planes == 1 && c > 0)
                                continue;
                            ASSERT_EQ(Stored(bitmap, x, y, c), Expected(bitpix, v)) << x << ", " << y << ": " << v;
                        }
                    }
                }
            }
        }
    }
}

TEST(FitsDecode, RefusesWhatItCannotRead) {
    const Bytes good = WriteFits({BYTE_IMG, 40, 30, 3, std::vector<double>(40 * 30 * 3, 9)});
    // The header of a picture too large, whose data is never reached.
    Bytes huge = WriteFits({BYTE_IMG, 4, 4, 1, std::vector<double>(16, 1)});
    for (const std::string axis : {"NAXIS1", "NAXIS2"}) {
        const std::string card = Card(axis, "4");
        const std::string large = Card(axis, "70000");
        std::copy(large.begin(), large.end(), huge.begin() + static_cast<std::ptrdiff_t>(Text(huge).find(card)));
    }
    Bytes noImage;
    {
        void* memory = nullptr;
        std::size_t size = 0;
        fitsfile* file = nullptr;
        int status = 0;
        fits_create_memfile(&file, &memory, &size, 0, std::realloc, &status);
        WriteUnitsBefore(file, &status);
        fits_close_file(file, &status);
        noImage.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
        std::free(memory);
    }
    struct Case {
        const char* what;
        Bytes file;
        std::string refusal;
    };
    const Case cases[] = {
        {"empty", {}, "x.fits: the file ends inside its headers"},
        {"no image", noImage, "x.fits: no image in the FITS file"},
        {"two planes", WriteFits({BYTE_IMG, 4, 4, 2, std::vector<double>(32, 1)}),
         "x.fits: a FITS image of other than 1 or 3 planes"},
        {"64-bit integers", WriteFits({LONGLONG_IMG, 4, 4, 1, std::vector<double>(16, 1)}),
         "x.fits: a FITS image of 64-bit integers"},
        {"too large", huge, "x.fits: image of 70000 \u00D7 70000 pixels is too large"},
        {"cut in the image data", Bytes(good.begin(), good.begin() + 2880 + 100),
         "x.fits: the file ends inside its image data"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 1000), "x.fits: the file ends inside its headers"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::RefusalOf([&] { Decode(c.file); }), c.refusal) << c.what;
}

// The program's FITS file of bitmap (WriteFits).
Bytes Encode(const Bitmap& bitmap, const ResultFacts& facts = {}) {
    Bytes file;
    WriteFits(bitmap, facts,
              [&](const std::uint8_t* data, std::size_t size) { file.insert(file.end(), data, data + size); });
    return file;
}

// CFITSIO's FITS file of bitmap, the one the program's is held to.
Bytes EncodedByCfitsio(const Bitmap& bitmap, const ResultFacts& facts) {
    Bytes file;
    EncodeFits(bitmap, facts,
               [&](const std::uint8_t* data, std::size_t size) { file.insert(file.end(), data, data + size); });
    return file;
}

// A bitmap of the format whose stored bytes are f(byte index, row).
Bitmap StoredBitmap(PixelFormat format, int width, int height, std::uint8_t (*f)(int, int)) {
    Bitmap bitmap;
    bitmap.Reset(format);
    bitmap.Allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * BitsPerPixel(format) / 8; ++i)
            bitmap.ScanLine(y)[i] = f(i, y);
    return bitmap;
}

// Results are written as 16-bit samples when they have them, 8-bit otherwise,
// grey as one plane; each is read back as it was.
TEST(FitsEncode, WritesWhatReadsBack) {
    std::mt19937 random(8);
    struct Case {
        const char* what;
        Bitmap bitmap;
        Bitmap readBack;
        int bitpix;
        int axes;
    };
    const Bitmap colour16 = test::RandomBitmap(random, 13, 5, PixelFormat::Rgb48);
    const Bitmap colour8 = test::RandomBitmap(random, 13, 5, PixelFormat::Rgb24);
    const Bitmap palette = test::RandomBitmap(random, 13, 5, PixelFormat::Indexed4);
    Bitmap palette24 = test::SolidBitmap(13, 5, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            palette24.SetPixel(x, y, palette.Pixel(x, y));
    // Grey in three equal channels: read back as grey.
    const auto greyBytes = [](int i, int y) { return static_cast<std::uint8_t>(i % 2 ? y * 50 : i / 6 * 19); };
    const Bitmap grey48 = StoredBitmap(PixelFormat::Rgb48, 13, 5, greyBytes);
    const Bitmap grey16 = StoredBitmap(PixelFormat::Grey16, 13, 5, [](int i, int y) {
        return static_cast<std::uint8_t>(i % 2 ? y * 50 : i / 2 * 19);
    });
    const Case cases[] = {
        {"16-bit colour", colour16, colour16, 16, 3}, {"8-bit colour", colour8, colour8, 8, 3},
        {"palette", palette, palette24, 8, 3},        {"16-bit grey in three channels", grey48, grey16, 16, 2},
        {"16-bit grey", grey16, grey16, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = Encode(c.bitmap);
        EXPECT_EQ(Decode(file), c.readBack);
        const std::string header = Text(file).substr(0, 2880);
        EXPECT_NE(header.find(Card("BITPIX", std::to_string(c.bitpix))), std::string::npos);
        EXPECT_NE(header.find(Card("NAXIS", std::to_string(c.axes))), std::string::npos);
        EXPECT_NE(header.find("CREATOR = 'Ombrix  '"), std::string::npos);
        EXPECT_EQ(header.find(Card("BZERO", "32768")) != std::string::npos, c.bitpix == 16);
    }
    EXPECT_EQ(test::RefusalOf([] { Encode(Bitmap()); }), "an empty image has no FITS form");
}

// The program writes the file CFITSIO writes, byte for byte: every kind of
// result (colour and grey of 8 and 16 bits and of floating point, a colour
// table, grey in three channels), sized to fill its blocks exactly or not,
// with the facts of a run or without, a method whose name fills its card, and
// a name holding a quote.
TEST(FitsEncode, WritesWhatCfitsioWrites) {
    std::mt19937 random(9);
    const auto floats = [](int i, int y) {
        return static_cast<std::uint8_t>(i % 4 == 3 ? 0x30 + (i / 4 + y) % 15 : i * 37 + y);
    };
    const auto greyWords = [](int i, int y) { return static_cast<std::uint8_t>(i % 2 ? y * 50 : i / 6 * 19); };
    const Bitmap cases[] = {
        test::RandomBitsBitmap(random, 13, 5, PixelFormat::Rgb48),
        test::RandomBitmap(random, 13, 5, PixelFormat::Rgb24),
        test::RandomBitmap(random, 13, 5, PixelFormat::Indexed4),
        test::RandomBitsBitmap(random, 13, 5, PixelFormat::Grey16),
        StoredBitmap(PixelFormat::Rgb48, 13, 5, greyWords),
        StoredBitmap(PixelFormat::RgbFloat, 13, 5, floats),
        StoredBitmap(PixelFormat::GreyFloat, 13, 5, floats),
        // Three planes of 48 × 30 16-bit samples fill three blocks exactly.
        test::RandomBitsBitmap(random, 48, 30, PixelFormat::Rgb48),
        test::RandomBitmap(random, 700, 300, PixelFormat::Rgb24),
    };
    const ResultFacts facts[] = {
        {},
        {12, "clipped, kappa 3.00, iterations 5", "Ombrix 9.9", {}, {}},
        {65535, "clipped, kappa 100.00, iterations 100 and a name too long for its card", "O'Brien's", {}, {}},
    };
    for (std::size_t c = 0; c < std::size(cases); ++c)
        for (std::size_t f = 0; f < std::size(facts); ++f) {
            SCOPED_TRACE("case " + std::to_string(c) + ", facts " + std::to_string(f));
            const Bytes ours = Encode(cases[c], facts[f]);
            const Bytes theirs = EncodedByCfitsio(cases[c], facts[f]);
            ASSERT_EQ(Text(ours).substr(0, 2880), Text(theirs).substr(0, 2880));
            EXPECT_EQ(ours, theirs);
        }
}

// Results of floating point are written as 32-bit floats (BITPIX -32), every
// value as it is, which the reader takes back as 16 bits of round(v * 65535);
// the facts of the run go into its keywords.
TEST(FitsEncode, WritesFloatsAndTheFactsOfTheRun) {
    const auto floats = [](int i, int y) {
        // Floats of 0 ... 1: the exponent's byte below 0x3F80, any other bytes.
        return static_cast<std::uint8_t>(i % 4 == 3 ? 0x30 + (i / 4 + y) % 15 : i * 37 + y);
    };
    for (const auto& [format, axes] : {std::pair{PixelFormat::RgbFloat, 3}, std::pair{PixelFormat::GreyFloat, 2}}) {
        SCOPED_TRACE(axes);
        const Bitmap bitmap = StoredBitmap(format, 13, 5, floats);
        const Bytes file = Encode(bitmap, {12, "clipped, kappa 3.00, iterations 5", "Ombrix 9.9", {}, {}});
        const std::string header = Text(file).substr(0, 2880);
        EXPECT_NE(header.find(Card("BITPIX", "-32")), std::string::npos);
        EXPECT_NE(header.find(Card("NAXIS", std::to_string(axes))), std::string::npos);
        EXPECT_NE(header.find(Card("NCOMBINE", "12")), std::string::npos);
        EXPECT_NE(header.find("COMBMETH= 'clipped, kappa 3.00, iterations 5'"), std::string::npos);
        EXPECT_NE(header.find("CREATOR = 'Ombrix 9.9'"), std::string::npos);
        const Bitmap read = Decode(file);
        ASSERT_EQ(read.Format(), axes == 2 ? PixelFormat::Grey16 : PixelFormat::Rgb48);
        const int channels = axes == 2 ? 1 : 3;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                for (int c = 0; c < channels; ++c) {
                    float v;
                    std::memcpy(&v, bitmap.ScanLine(y) + 4 * (channels * x + c), 4);
                    const std::uint8_t* word = read.ScanLine(y) + 2 * (channels * x + c);
                    ASSERT_EQ(word[0] | word[1] << 8, std::lround(v * 65535.0)) << x << ", " << y;
                }
    }
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A card of the keyword and the value as written, from the 11th column.
std::string Written(const std::string& key, const std::string& value) {
    return key + std::string(8 - key.size(), ' ') + "= " + value;
}

// A unit written by hand: its cards, each padded to 80 columns, END unless
// left out, spaces to a whole block; then its data, zeros to a whole block.
Bytes HandMade(const std::vector<std::string>& cards, const Bytes& data, bool end = true) {
    std::string header;
    for (const std::string& card : cards)
        header += card + std::string(80 - card.size(), ' ');
    if (end)
        header += "END" + std::string(77, ' ');
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    Bytes unit(header.begin(), header.end());
    unit.insert(unit.end(), data.begin(), data.end());
    unit.resize(header.size() + (data.size() + 2879) / 2880 * 2880, 0);
    return unit;
}

// The cards that open a unit of an image of these axes: the primary one, or
// an IMAGE extension.
std::vector<std::string> Opening(int bitpix, const std::vector<long long>& axes, bool extension = false) {
    std::vector<std::string> cards{extension ? Written("XTENSION", "'IMAGE   '") : Card("SIMPLE", "T"),
                                   Card("BITPIX", std::to_string(bitpix)), Card("NAXIS", std::to_string(axes.size()))};
    for (std::size_t i = 0; i < axes.size(); ++i)
        cards.push_back(Card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i])));
    if (extension) {
        cards.push_back(Card("PCOUNT", "0"));
        cards.push_back(Card("GCOUNT", "1"));
    }
    return cards;
}

void PutBigEndian(Bytes& bytes, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Samples of a type as a file may hold them: any bits of an integer, with
// `blank` at every fifth; floats mostly in and around 0...1, with NaN,
// infinities, the halfway points of 1/65535 and any bits besides.
Bytes Samples(int bitpix, std::size_t count, std::mt19937& random, std::optional<std::int64_t> blank = {}) {
    Bytes bytes;
    std::uniform_real_distribution<double> near(-0.25, 1.25);
    std::uniform_int_distribution<std::uint64_t> bits;
    const std::array<double, 7> special{std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        1.0,
                                        0.5 / 65535,
                                        32767.5 / 65535,
                                        -0.0};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t any = bits(random);
        const std::size_t pick = i % 10;
        if (bitpix > 0) {
            PutBigEndian(bytes, blank && i % 5 == 0 ? static_cast<std::uint64_t>(*blank) : any, bitpix / 8);
            continue;
        }
        const double v = pick < 6 ? near(random) : pick < 9 ? special[(i / 10 + pick) % special.size()] : 0;
        if (bitpix == -32)
            PutBigEndian(bytes, pick == 9 ? any >> 32 : std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
        else
            PutBigEndian(bytes, pick == 9 ? any : std::bit_cast<std::uint64_t>(v), 8);
    }
    return bytes;
}

Bitmap DecodeByModule(const Bytes& file, const DecodeRequest& request = {}) {
    PictureSource source(file.data(), file.size(), "x.fits");
    return DecodeFits(source, {}, request);
}

Bitmap DecodeOwn(const Bytes& file, const DecodeRequest& request = {}) {
    PictureSource source(file.data(), file.size(), "x.fits");
    return DecodeFitsPicture(source, {}, request);
}

std::optional<PictureHeader> OwnHeader(const Bytes& file) {
    PictureSource source(file.data(), file.size(), "x.fits");
    return ReadOwnFitsHeader(source);
}

PictureHeader ModuleHeader(const Bytes& file) {
    PictureSource source(file.data(), file.size(), "x.fits");
    return ReadFitsHeader(source);
}

// The program reads these files itself, and gives what CFITSIO gives of
// them, whole and row by row, and the header CFITSIO gives but for what
// decoding takes besides.
// Where two bitmaps first differ, if they do.
std::string Difference(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format() ||
        a.ColorTable() != b.ColorTable())
        return "another size, format or table";
    for (int y = 0; y < a.Height(); ++y)
        for (std::size_t i = 0; i < a.Stride(); ++i)
            if (a.ScanLine(y)[i] != b.ScanLine(y)[i])
                return "row " + std::to_string(y) + ", byte " + std::to_string(i) + ": " +
                       std::to_string(a.ScanLine(y)[i]) + " rather than " + std::to_string(b.ScanLine(y)[i]);
    return {};
}

void ExpectReadAsTheModuleReads(const Bytes& file) {
    const std::optional<std::string> refusal = test::RefusalOf([&] { DecodeByModule(file); });
    if (refusal) {
        // Refused here, for the same reason, rather than left to the module.
        EXPECT_EQ(test::RefusalOf([&] { OwnHeader(file); }), refusal);
        EXPECT_EQ(test::RefusalOf([&] { DecodeOwn(file); }), refusal);
        return;
    }
    const std::optional<PictureHeader> own = OwnHeader(file);
    ASSERT_TRUE(own) << "left to the module";
    PictureHeader module = ModuleHeader(file);
    module.decodingBytes = own->decodingBytes;
    EXPECT_EQ(*own, module);
    const Bitmap expected = DecodeByModule(file);
    EXPECT_EQ(Difference(DecodeOwn(file), expected), "");
    std::vector<int> someRows{0, expected.Height() / 2, expected.Height() - 1};
    someRows.erase(std::unique(someRows.begin(), someRows.end()), someRows.end());
    EXPECT_EQ(Difference(DecodeOwn(file, {nullptr, someRows}), test::RowsOf(expected, someRows)), "");
}

struct Scaling {
    const char* what;
    std::vector<std::string> cards;
};

// Every sample type, grey and colour, unscaled and scaled (to unsigned
// types, to fractions, to values no integer type holds, turned over), with
// BLANK, top row first or bottom row first.
TEST(FitsOwnReader, ReadsWhatCfitsioReads) {
    std::mt19937 random(11);
    const std::vector<Scaling> scalings{
        {"unscaled", {}},
        {"unsigned", {Card("BZERO", "32768"), Card("BSCALE", "1")}},
        {"signed bytes", {Card("BZERO", "-128")}},
        {"unsigned 32 bits", {Card("BZERO", "2147483648")}},
        {"fractional", {Card("BSCALE", "0.5"), Card("BZERO", "10.25")}},
        {"doubled", {Card("BSCALE", "2")}},
        {"turned over", {Card("BSCALE", "-1"), Card("BZERO", "255")}},
        {"shifted by one", {Card("BZERO", "1")}},
        {"far zero point", {Card("BZERO", "1.0E10")}},
        {"far negative zero point", {Card("BZERO", "-1.0E10")}},
        {"huge scale", {Card("BSCALE", "3.0E9")}},
        {"tiny scale, D exponent", {Card("BSCALE", "1.5D-5"), Card("BZERO", "-3.")}},
        {"of floats", {Card("BSCALE", "0.001"), Card("BZERO", ".25")}},
    };
    for (const int bitpix : {8, 16, 32, -32, -64}) {
        for (const Scaling& scaling : scalings) {
            for (const int planes : {1, 3}) {
                const bool topDown = random() % 2 == 0;
                const int width = planes == 1 ? 13 : 1 + static_cast<int>(random() % 40);
                const int height = 1 + static_cast<int>(random() % 9);
                SCOPED_TRACE(std::to_string(bitpix) + " bits, " + scaling.what + ", " + std::to_string(planes) +
                             " planes, " + std::to_string(width) + " x " + std::to_string(height));
                std::vector<long long> axes{width, height};
                if (planes == 3)
                    axes.push_back(3);
                std::vector<std::string> cards = Opening(bitpix, axes);
                cards.insert(cards.end(), scaling.cards.begin(), scaling.cards.end());
                if (topDown)
                    cards.push_back(Written("ROWORDER", "'TOP-DOWN'"));
                const std::size_t count = static_cast<std::size_t>(width * height * planes);
                ExpectReadAsTheModuleReads(HandMade(cards, Samples(bitpix, count, random)));
            }
        }
    }
}

// Undefined integer samples (BLANK) are 0, whatever the scaling makes of
// the value BLANK names.
TEST(FitsOwnReader, ReadsBlankAsZero) {
    std::mt19937 random(12);
    struct Case {
        int bitpix;
        std::int64_t blank;
        std::vector<std::string> scaling;
    };
    const Case cases[] = {{8, 200, {}},
                          {16, 1000, {}},
                          {16, -32768, {Card("BZERO", "32768")}},
                          {16, 7, {Card("BSCALE", "0.5")}},
                          {32, 123456789, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitpix);
        std::vector<std::string> cards = Opening(c.bitpix, {10, 4});
        cards.insert(cards.end(), c.scaling.begin(), c.scaling.end());
        cards.push_back(Card("BLANK", std::to_string(c.blank)));
        const Bytes file = HandMade(cards, Samples(c.bitpix, 40, random, c.blank));
        ExpectReadAsTheModuleReads(file);
        const Bitmap bitmap = DecodeOwn(file);
        for (int i = 0; i < 40; i += 5)
            EXPECT_EQ(Stored(bitmap, i % 10, 3 - i / 10, 0), 0) << i;
    }
}

// The image after units without one, a header of several blocks, planes of
// further axes of 1, keywords written in other ways FITS allows, a picture
// of one pixel and one wider than a band of reading.
TEST(FitsOwnReader, ReadsImagesWhereverTheyLie) {
    std::mt19937 random(13);
    const Bytes emptyPrimary = HandMade({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0")}, {});
    const Bytes linePrimary = HandMade(Opening(16, {5}), Samples(16, 5, random));
    std::vector<std::string> comments = Opening(16, {7, 5});
    for (int i = 0; i < 80; ++i)
        comments.push_back("COMMENT a header of more than one block " + std::to_string(i));
    comments.push_back(Card("BZERO", "32768"));
    std::vector<std::string> written = Opening(-32, {6, 3});
    written.push_back(Written("ROWORDER", "  'TOP-DOWN'  / first row first"));
    written.push_back(Written("BZERO", "+0.0E+00"));
    written.push_back("HIERARCH OTHER PROGRAM KEY = 'x'");
    written.push_back("        blank keyword's commentary");
    const auto extension = [&](int bitpix, const std::vector<long long>& axes) {
        long long count = 1;
        for (const long long axis : axes)
            count *= axis;
        return HandMade(Opening(bitpix, axes, true), Samples(bitpix, static_cast<std::size_t>(count), random));
    };
    const auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"an extension after an empty primary unit", join(emptyPrimary, extension(16, {9, 4, 3}))},
        {"an extension after a line", join(linePrimary, extension(-64, {3, 8}))},
        {"a header of three blocks", HandMade(comments, Samples(16, 35, random))},
        {"keywords written otherwise", HandMade(written, Samples(-32, 18, random))},
        {"one plane of three axes", HandMade(Opening(8, {4, 4, 1}), Samples(8, 16, random))},
        {"four axes, the last of 1", HandMade(Opening(32, {4, 3, 3, 1}), Samples(32, 36, random))},
        {"one pixel", HandMade(Opening(16, {1, 1}), Samples(16, 1, random))},
        {"rows wider than a band", HandMade(Opening(-64, {12000, 5, 3}), Samples(-64, 180000, random))},
        {"more units after the image", join(HandMade(Opening(8, {3, 2}), Samples(8, 6, random)), emptyPrimary)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectReadAsTheModuleReads(c.file);
    }
}

// Files the program leaves to CFITSIO, which reads them as before: a
// tile-compressed image, tables before the image, keywords written twice or
// in small letters, random groups, 64-bit integers scaled.
TEST(FitsOwnReader, LeavesOtherFilesToTheModule) {
    std::mt19937 random(14);
    Bytes compressed;
    {
        void* memory = nullptr;
        std::size_t size = 0;
        fitsfile* file = nullptr;
        int status = 0;
        fits_create_memfile(&file, &memory, &size, 0, std::realloc, &status);
        fits_set_compression_type(file, RICE_1, &status);
        std::array<long, 2> axes{20, 10};
        fits_create_img(file, USHORT_IMG, 2, axes.data(), &status);
        std::vector<std::uint16_t> values(200);
        for (std::uint16_t& v : values)
            v = static_cast<std::uint16_t>(random());
        fits_write_img(file, TUSHORT, 1, 200, values.data(), &status);
        fits_close_file(file, &status);
        EXPECT_EQ(status, 0);
        compressed.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
        std::free(memory);
    }
    std::vector<std::string> twice = Opening(16, {4, 4});
    twice.push_back(Card("BZERO", "32768"));
    twice.push_back(Card("BZERO", "0"));
    std::vector<std::string> small = Opening(16, {4, 4});
    small.push_back("bzero   =                32768");
    std::vector<std::string> groups = Opening(16, {0, 4, 4});
    groups.push_back(Written("GROUPS", "T"));
    std::vector<std::string> wide = Opening(64, {4, 4});
    wide.push_back(Card("BSCALE", "0.5"));
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"tile-compressed", compressed},
        {"a table first", WriteFits({USHORT_IMG, 6, 5, 1, std::vector<double>(30, 7)}, true)},
        {"BZERO twice", HandMade(twice, Samples(16, 16, random))},
        {"in small letters", HandMade(small, Samples(16, 16, random))},
        {"random groups", HandMade(groups, Samples(16, 16, random))},
        {"64-bit integers scaled", HandMade(wide, Samples(32, 32, random))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(OwnHeader(c.file));
        EXPECT_EQ(test::RefusalOf([&] { DecodeOwn(c.file); }), test::RefusalOf([&] { DecodeByModule(c.file); }));
        if (!test::RefusalOf([&] { DecodeByModule(c.file); })) {
            EXPECT_EQ(DecodeOwn(c.file), DecodeByModule(c.file));
        }
    }
}

// Files the program refuses itself, for the reasons CFITSIO's reader gives,
// before it takes memory for their pixels.
TEST(FitsOwnReader, RefusesAsTheModuleRefuses) {
    std::mt19937 random(15);
    const Bytes good = HandMade(Opening(16, {40, 30, 3}), Samples(16, 3600, random));
    std::vector<std::string> longHeader = Opening(16, {4, 4});
    for (int i = 0; i < 40; ++i)
        longHeader.push_back("COMMENT " + std::to_string(i));
    const Bytes twoBlocks = HandMade(longHeader, Samples(16, 16, random));
    struct Case {
        const char* what;
        Bytes file;
        std::string refusal;
    };
    const Case cases[] = {
        {"the header cut short", Bytes(good.begin(), good.begin() + 1000), "x.fits: the file ends inside its headers"},
        {"the second block of the header cut short", Bytes(twoBlocks.begin(), twoBlocks.begin() + 2880 + 500),
         "x.fits: the file ends inside its headers"},
        {"no END", HandMade(Opening(16, {4, 4}), {}, false), "x.fits: the file ends inside its headers"},
        {"the data cut short", Bytes(good.begin(), good.end() - 2880), "x.fits: the file ends inside its image data"},
        {"the data's padding cut short", Bytes(good.begin(), good.end() - 1),
         "x.fits: the file ends inside its image data"},
        {"four axes", HandMade(Opening(8, {4, 4, 3, 2}), Samples(8, 96, random)),
         "x.fits: a FITS image of other than 1 or 3 planes"},
        {"two planes", HandMade(Opening(8, {4, 4, 2}), Samples(8, 32, random)),
         "x.fits: a FITS image of other than 1 or 3 planes"},
        {"no planes", HandMade(Opening(8, {4, 4, 0}), {}), "x.fits: a FITS image of other than 1 or 3 planes"},
        {"absurd sizes", HandMade(Opening(16, {1000000000000000LL, 1000000000000000LL}), {}),
         "x.fits: image of 1000000000000000 \u00D7 1000000000000000 pixels is too large"},
        {"no width", HandMade(Opening(16, {0, 4}), {}), "x.fits: zero width"},
        {"64-bit integers", HandMade(Opening(64, {4, 4}), Samples(32, 32, random)),
         "x.fits: a FITS image of 64-bit integers"},
        {"no image", HandMade({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0")}, {}),
         "x.fits: no image in the FITS file"},
        {"not FITS", Bytes{'S', 'I', 'M', 'P'}, "x.fits: the file ends inside its headers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(test::RefusalOf([&] { DecodeByModule(c.file); }), c.refusal);
        EXPECT_EQ(test::RefusalOf([&] { DecodeOwn(c.file); }), c.refusal);
        // Refused here, not left to the module.
        EXPECT_EQ(test::RefusalOf([&] { OwnHeader(c.file); }), c.refusal);
    }
}

}  // namespace
}  // namespace ombrix
