#include <fitsio.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DecodeRules.h"
#include "FitsFile.h"
#include "FitsWriter.h"
#include "Picture.h"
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
