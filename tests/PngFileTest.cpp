/*
 * Tests the PNG reader and writer against files that libpng itself writes. A Fixture holds samples
 * as a PNG stores them; PackedRows packs them into file rows, and WritePng hands those rows to
 * libpng through a WriteJob, gathering the output in AppendToFile and catching libpng errors with
 * setjmp and OnFixtureError. Decoded bitmaps are checked pixel by pixel against ExpectedColor,
 * ExpectedIndex and ExpectedSamples, and their row padding against zero. ChunkAt, FixCrc and
 * SetSize patch a good file into broken ones, each with its expected refusal. The encoder tests
 * run bitmaps through EncodePng and back through Decode, and read the written header's depth and
 * colour type.
 */
#include "Picture.h"
#include "PngFile.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "DecodeRules.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture as a PNG file stores it: `channels` samples per pixel, row by row.
struct Fixture {
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    int width = 0;
    int height = 0;
    // Holds width * height * channels values, each below 2^bitDepth; for the palette type the
    // single sample is an index, which may be at or beyond palette.size().
    std::vector<std::uint16_t> samples;
    // Filled only for PNG_COLOR_TYPE_PALETTE; the other colour types leave it empty.
    std::vector<png_color> palette;
};

// Grey and palette pictures both fall to the default of one sample per pixel.
int ChannelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// The file's rows: samples packed most significant bit first, 16-bit ones big
// endian. The unused bits at the end of a sub-byte row are set, which a
// reader must not carry into its bitmap.
std::vector<Bytes> PackedRows(const Fixture& f) {
    // Counts samples per row, not pixels: a 13-pixel RGB row has 39.
    const std::size_t perRow = static_cast<std::size_t>(f.width * ChannelsOf(f.colorType));
    std::vector<Bytes> rows;
    for (int y = 0; y < f.height; ++y) {
        // Rounds the row up to whole bytes: 13 grey samples at 2 bits are 26 bits, so 4 bytes.
        Bytes row((perRow * static_cast<std::size_t>(f.bitDepth) + 7) / 8, 0);
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint16_t v = f.samples[static_cast<std::size_t>(y) * perRow + i];
            if (f.bitDepth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else {
                const std::size_t bit = i * static_cast<std::size_t>(f.bitDepth);
                // Places the sample most significant bit first: at depth 2 the sample with i = 1
                // starts at bit 2, is shifted left by 8 - 2 - 2 = 4, and fills bits 5 and 4 of
                // byte 0.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - f.bitDepth - bit % 8));
            }
        }
        // Bits used in the last byte; for the 26-bit row this is 2, so 0xFF >> 2 sets its 6
        // trailing bits. It is zero when a row ends on a byte boundary, as every 8- and 16-bit row
        // does, and nothing is set.
        const std::size_t usedBits = perRow * static_cast<std::size_t>(f.bitDepth) % 8;
        if (usedBits)
            row.back() |= static_cast<std::uint8_t>(0xFF >> usedBits);
        rows.push_back(std::move(row));
    }
    return rows;
}

// What libpng's writer needs, made before its setjmp so a jump skips nothing.
struct WriteJob {
    // Must outlive the job; WriteWithLibpng reads the header fields and the palette through it.
    const Fixture* fixture = nullptr;
    std::vector<Bytes> rows;
    // Each entry points into the matching element of rows, so rows must not change once these are
    // taken.
    std::vector<png_bytep> rowPointers;
    // One alpha per palette entry, all zero, which the tRNS chunk then gives to every palette
    // entry.
    std::vector<png_byte> alphas;
    Bytes file;
    // Set by OnFixtureError before it jumps back, so WritePng can report why libpng gave up.
    std::string error;
};

// libpng's error callback: it must not return, so it saves the message in the job and jumps to the
// setjmp in WriteWithLibpng.
void OnFixtureError(png_structp png, png_const_charp message) {
    static_cast<WriteJob*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// libpng's write callback; its io pointer is the job passed to png_set_write_fn, and each piece is
// appended to the bytes of the file in order.
void AppendToFile(png_structp png, png_bytep data, std::size_t size) {
    Bytes& file = static_cast<WriteJob*>(png_get_io_ptr(png))->file;
    file.insert(file.end(), data, data + size);
}

// Also writes a gamma chunk and, where the colour type allows, transparency,
// which the reader must leave out of the pixels.
bool WriteWithLibpng(WriteJob& job) {
    const Fixture& f = *job.fixture;
    // The job is the error pointer, which is how OnFixtureError finds the field to fill.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnFixtureError, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns non-zero only when OnFixtureError jumps back; both structs are freed there
    // and the write counts as failed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &job, AppendToFile, nullptr);
    // Indexes beyond the palette are written on purpose.
    png_set_check_for_invalid_index(png, 0);
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), f.bitDepth,
                 f.colorType, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A gamma chunk that the reader must ignore, so expected colours are the stored samples
    // unchanged.
    png_set_gAMA(png, info, 0.3);
    if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, f.palette.data(), static_cast<int>(f.palette.size()));
        // Palette files get one zero alpha per entry.
        png_set_tRNS(png, info, job.alphas.data(), static_cast<int>(job.alphas.size()), nullptr);
    } else if (!(f.colorType & PNG_COLOR_MASK_ALPHA)) {
        png_color_16 transparent{};
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    png_write_info(png, info);
    // Gets every row whole; with PNG_INTERLACE_ADAM7 in the header, libpng sorts the rows into
    // passes itself.
    png_write_image(png, job.rowPointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Builds rows and their pointers before the write, so nothing with a destructor is created after
// setjmp.
Bytes WritePng(const Fixture& fixture) {
    WriteJob job;
    job.fixture = &fixture;
    job.rows = PackedRows(fixture);
    for (Bytes& row : job.rows)
        job.rowPointers.push_back(row.data());
    job.alphas.assign(fixture.palette.size(), 0);
    // ADD_FAILURE does not stop the test, so a failed write still returns whatever bytes were
    // written so far.
    if (!WriteWithLibpng(job))
        ADD_FAILURE() << "libpng cannot write the fixture: " << job.error;
    return job.file;
}

Fixture RandomFixture(int colorType, int bitDepth, bool interlaced, int width, int height) {
    // The seed depends on the parameters, so each combination gets the same samples on every run;
    // height is not part of it.
    std::mt19937 random(static_cast<unsigned>(colorType * 100 + bitDepth + 1000 * width));
    Fixture f{colorType, bitDepth, interlaced, width, height, {}, {}};
    // Samples span the whole range of the depth: 0..3 at 2 bits, 0..65535 at 16.
    std::uniform_int_distribution<unsigned> sample(0, (1u << bitDepth) - 1);
    f.samples.resize(static_cast<std::size_t>(width * height * ChannelsOf(colorType)));
    for (std::uint16_t& v : f.samples)
        v = static_cast<std::uint16_t>(sample(random));
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // Three quarters of the indexes the depth allows, so that some pixels
        // point beyond the palette.
        std::uniform_int_distribution<unsigned> byte(0, 255);
        // 3u << bitDepth >> 2 gives 1 entry at depth 1, 3 at depth 2, 12 at depth 4 and 192 at
        // depth 8; std::max keeps at least one.
        f.palette.resize(std::max(1u, 3u << bitDepth >> 2));
        for (png_color& c : f.palette)
            c = {static_cast<png_byte>(byte(random)), static_cast<png_byte>(byte(random)),
                 static_cast<png_byte>(byte(random))};
    }
    return f;
}

// Sixteen-bit samples are rounded to the nearest of 256 levels; narrower ones are scaled up with
// integer division, so at depth 2 the value 2 becomes 2 * 255 / 3 = 170, and 8-bit values stay as
// they are.
std::uint8_t EightBits(const Fixture& f, std::uint16_t v) {
    if (f.bitDepth == 16)
        return static_cast<std::uint8_t>(std::lround(v * 255.0 / 65535.0));
    return static_cast<std::uint8_t>(v * 255 / ((1 << f.bitDepth) - 1));
}

// The colour the decoding rules give the pixel: alpha, gamma and transparency
// ignored, 16-bit samples read as 8 bits, indexes beyond the palette black.
TColor ExpectedColor(const Fixture& f, int x, int y) {
    // Points at the pixel's first sample; any alpha sample after the colour ones is never read.
    const std::uint16_t* s = &f.samples[static_cast<std::size_t>((y * f.width + x) * ChannelsOf(f.colorType))];
    if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
        // An index at or beyond the palette's size gives black.
        if (s[0] >= f.palette.size())
            return 0;
        const png_color& c = f.palette[s[0]];
        return MakeColor(c.red, c.green, c.blue);
    }
    // True for RGB and RGB with alpha; both read their first three samples.
    if (f.colorType & PNG_COLOR_MASK_COLOR)
        return MakeColor(EightBits(f, s[0]), EightBits(f, s[1]), EightBits(f, s[2]));
    const std::uint8_t grey = EightBits(f, s[0]);
    return MakeColor(grey, grey, grey);
}

// The index an indexed result stores: the file's own, even one beyond the
// palette.
unsigned ExpectedIndex(const Fixture& f, int x, int y) {
    return f.samples[static_cast<std::size_t>((y * f.width + x) * ChannelsOf(f.colorType))];
}

// The red, green and blue samples of a 16-bit picture's pixel, grey in all
// three.
std::array<std::uint16_t, 3> ExpectedSamples(const Fixture& f, int x, int y) {
    // Raw 16-bit values with no scaling, since wide bitmaps keep the samples exactly.
    const std::uint16_t* s = &f.samples[static_cast<std::size_t>((y * f.width + x) * ChannelsOf(f.colorType))];
    if (f.colorType & PNG_COLOR_MASK_COLOR)
        return {s[0], s[1], s[2]};
    return {s[0], s[0], s[0]};
}

// The red, green and blue words an Rgb48 bitmap stores for pixel (x, y), the
// grey word of Grey16 in all three.
std::array<std::uint16_t, 3> StoredSamples(const Bitmap& bitmap, int x, int y) {
    // Words are stored low byte first, and an Rgb48 pixel holds blue at offset 0 and red at offset
    // 4, which is why the words are read in reverse.
    if (bitmap.Format() == PixelFormat::Grey16) {
        const std::uint8_t* p = bitmap.ScanLine(y) + 2 * static_cast<std::size_t>(x);
        const auto grey = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        return {grey, grey, grey};
    }
    const std::uint8_t* p = bitmap.ScanLine(y) + 6 * static_cast<std::size_t>(x);
    const auto word = [p](int at) { return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8); };
    return {word(4), word(2), word(0)};
}

// Whether every bit of every row after its last pixel is zero.
bool PaddingIsZero(const Bitmap& bitmap) {
    // Bits of pixel data in each row: 13 Indexed4 pixels use 52 bits, so the low 4 bits of byte 6
    // and every byte from 7 to Stride() - 1 must be zero.
    const std::size_t usedBits = static_cast<std::size_t>(bitmap.Width() * BitsPerPixel(bitmap.Format()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        if (usedBits % 8 && (row[usedBits / 8] & (0xFF >> usedBits % 8)))
            return false;
        for (std::size_t i = (usedBits + 7) / 8; i < bitmap.Stride(); ++i)
            if (row[i])
                return false;
    }
    return true;
}

// The fixed name "x.png" starts every refusal message that the tests expect.
Bitmap Decode(const Bytes& file) {
    return DecodePictureAs(PictureFormat::Png, file.data(), file.size(), "x.png");
}

// Runs the decode through test::RefusalOf, so a refusal can be compared as text with the expected
// message.
std::optional<std::string> RefusalOf(const Bytes& file) {
    return test::RefusalOf([&] { Decode(file); });
}

struct ColorCase {
    int colorType;
    int bitDepth;
    PixelFormat format;
};

// The format each colour type and depth must decode to: 2-bit files, grey or palette, become
// Indexed4, and the alpha types become the same formats as their types without alpha at the same
// depth.
constexpr ColorCase kColorCases[] = {
    {PNG_COLOR_TYPE_GRAY, 1, PixelFormat::Indexed1},      {PNG_COLOR_TYPE_GRAY, 2, PixelFormat::Indexed4},
    {PNG_COLOR_TYPE_GRAY, 4, PixelFormat::Indexed4},      {PNG_COLOR_TYPE_GRAY, 8, PixelFormat::Indexed8},
    {PNG_COLOR_TYPE_GRAY, 16, PixelFormat::Grey16},       {PNG_COLOR_TYPE_GRAY_ALPHA, 8, PixelFormat::Indexed8},
    {PNG_COLOR_TYPE_GRAY_ALPHA, 16, PixelFormat::Grey16}, {PNG_COLOR_TYPE_PALETTE, 1, PixelFormat::Indexed1},
    {PNG_COLOR_TYPE_PALETTE, 2, PixelFormat::Indexed4},   {PNG_COLOR_TYPE_PALETTE, 4, PixelFormat::Indexed4},
    {PNG_COLOR_TYPE_PALETTE, 8, PixelFormat::Indexed8},   {PNG_COLOR_TYPE_RGB, 8, PixelFormat::Rgb24},
    {PNG_COLOR_TYPE_RGB, 16, PixelFormat::Rgb48},         {PNG_COLOR_TYPE_RGB_ALPHA, 8, PixelFormat::Rgb24},
    {PNG_COLOR_TYPE_RGB_ALPHA, 16, PixelFormat::Rgb48},
};

struct Size {
    int width;
    int height;
};

// Parameters: colour case, whether the file is Adam7-interlaced, and picture size.
class PngDecodeTest : public ::testing::TestWithParam<std::tuple<ColorCase, bool, Size>> {};

// 13 x 9 leaves unused bits at the end of sub-byte rows; 3 x 2 leaves some
// interlace passes empty.
INSTANTIATE_TEST_SUITE_P(EveryColorTypeAndDepth, PngDecodeTest,
                         ::testing::Combine(::testing::ValuesIn(kColorCases), ::testing::Bool(),
                                            ::testing::Values(Size{13, 9}, Size{3, 2})),
                         [](const auto& colorCase) {
                             // Names each instance from its parameters, such as
                             // type0_2bit_adam7_13x9.
                             const ColorCase& c = std::get<0>(colorCase.param);
                             const Size& size = std::get<2>(colorCase.param);
                             return "type" + std::to_string(c.colorType) + "_" + std::to_string(c.bitDepth) + "bit" +
                                    (std::get<1>(colorCase.param) ? "_adam7_" : "_") + std::to_string(size.width) +
                                    "x" + std::to_string(size.height);
                         });

TEST_P(PngDecodeTest, GivesTheColoursTheRulesGive) {
    const auto& [c, interlaced, size] = GetParam();
    const Fixture f = RandomFixture(c.colorType, c.bitDepth, interlaced, size.width, size.height);
    const Bitmap bitmap = Decode(WritePng(f));

    ASSERT_EQ(bitmap.Width(), f.width);
    ASSERT_EQ(bitmap.Height(), f.height);
    EXPECT_EQ(bitmap.Format(), c.format);
    // A palette file's table must be exactly the file's palette, shorter than the index range,
    // while the out-of-range indexes stay in the pixels.
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<TColor> palette;
        for (const png_color& entry : f.palette)
            palette.push_back(MakeColor(entry.red, entry.green, entry.blue));
        EXPECT_EQ(bitmap.ColorTable(), palette);
    } else if (IsIndexed(c.format)) {
        // Grey pictures read as indexed get a grey ramp of the file's depth, capped at 8 bits, so
        // 2-bit grey in Indexed4 has a 2-bit ramp.
        EXPECT_EQ(bitmap.ColorTable(), decode_rules::GreyTable(std::min(c.bitDepth, 8)));
    }
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            EXPECT_EQ(bitmap.Pixel(x, y), ExpectedColor(f, x, y)) << x << ", " << y;
            if (IsIndexed(c.format)) {
                EXPECT_EQ(test::StoredIndex(bitmap, x, y), ExpectedIndex(f, x, y)) << x << ", " << y;
            }
            // Wide formats are also checked word by word, which the 8-bit colour of Pixel cannot
            // show.
            if (IsWide(c.format)) {
                EXPECT_EQ(StoredSamples(bitmap, x, y), ExpectedSamples(f, x, y)) << x << ", " << y;
            }
        }
    }
    // PackedRows set the unused bits of sub-byte rows, and none of them may show up here.
    EXPECT_TRUE(PaddingIsZero(bitmap));
}

class PngRowsTest : public ::testing::TestWithParam<std::tuple<ColorCase, bool>> {};

INSTANTIATE_TEST_SUITE_P(EveryColorTypeAndDepth, PngRowsTest,
                         ::testing::Combine(::testing::ValuesIn(kColorCases), ::testing::Bool()),
                         [](const auto& rowsCase) {
                             const ColorCase& c = std::get<0>(rowsCase.param);
                             return "type" + std::to_string(c.colorType) + "_" + std::to_string(c.bitDepth) + "bit" +
                                    (std::get<1>(rowsCase.param) ? "_adam7" : "");
                         });

// A picture drawn smaller is decoded keeping only the rows drawing samples:
// they are those rows of the whole picture, bit for bit, interlaced or not.
TEST_P(PngRowsTest, KeepingSomeRowsGivesThoseOfTheWholePicture) {
    const auto& [c, interlaced] = GetParam();
    // Thirty-seven rows give the row sets more to choose from and spread the rows over all
    // interlace passes.
    const Bytes file = WritePng(RandomFixture(c.colorType, c.bitDepth, interlaced, 13, 37));
    const Bitmap whole = Decode(file);
    for (const std::vector<int>& rows : test::SampledRowSets(whole.Height())) {
        SCOPED_TRACE(rows.size());
        // Decoding only the listed rows must give exactly those rows of the whole decode.
        EXPECT_EQ(DecodePictureAs(PictureFormat::Png, file.data(), file.size(), "x.png", {}, {nullptr, rows}),
                  test::RowsOf(whole, rows));
    }
}

TEST(PngDecode, KeepsEvery16BitGreyValue) {
    // 256 × 256 grey samples hold each 16-bit value once: pixel (x, y) holds y * 256 + x.
    Fixture f{PNG_COLOR_TYPE_GRAY, 16, false, 256, 256, {}, {}};
    for (unsigned v = 0; v < 65536; ++v)
        f.samples.push_back(static_cast<std::uint16_t>(v));
    const Bitmap bitmap = Decode(WritePng(f));
    ASSERT_EQ(bitmap.Format(), PixelFormat::Grey16);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const auto v = static_cast<std::uint16_t>(y * 256 + x);
            ASSERT_EQ(StoredSamples(bitmap, x, y), (std::array<std::uint16_t, 3>{v, v, v})) << v;
        }
    }
}

// Reads a big-endian 32-bit field, as PNG chunk lengths are stored.
std::uint32_t LoadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The offset of the first chunk of this type (at its length field).
std::size_t ChunkAt(const Bytes& file, const char* type) {
    // Starts after the 8-byte signature; each chunk takes 12 bytes (length, type, CRC) plus its
    // data. If the type is not found, file.at throws std::out_of_range once the walk runs past the
    // end.
    std::size_t at = 8;
    while (std::memcmp(&file.at(at + 4), type, 4) != 0)
        at += 12 + LoadU32(&file[at]);
    return at;
}

// Makes a chunk's checksum right again after its data was changed.
void FixCrc(Bytes& file, std::size_t chunk) {
    const std::uint32_t length = LoadU32(&file[chunk]);
    // The CRC covers the type and the data, 4 + length bytes from chunk + 4, and is written
    // big-endian right after the data.
    const auto crc = static_cast<std::uint32_t>(crc32(0, &file[chunk + 4], 4 + length));
    for (int i = 0; i < 4; ++i)
        file[chunk + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

void SetSize(Bytes& file, std::uint32_t width, std::uint32_t height) {
    // The IHDR data starts 8 bytes into the chunk: width at +8, height at +12.
    const std::size_t ihdr = ChunkAt(file, "IHDR");
    for (int i = 0; i < 4; ++i) {
        file[ihdr + 8 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        file[ihdr + 12 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    FixCrc(file, ihdr);
}

TEST(PngDecode, RefusesWhatItCannotRead) {
    const Bytes good = WritePng(RandomFixture(PNG_COLOR_TYPE_RGB, 8, false, 40, 30));
    // Taken from the good file; the cases that capture it cut or patch each copy at the same
    // offset.
    const std::size_t idat = ChunkAt(good, "IDAT");
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        std::string refusal;
    };
    const Case cases[] = {
        {"empty", [](Bytes& f) { f.clear(); }, "x.png: not a PNG file"},
        {"a BMP", [](Bytes& f) { f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}; }, "x.png: not a PNG file"},
        {"signature changed", [](Bytes& f) { f[1] = 'p'; }, "x.png: not a PNG file"},
        {"signature only", [](Bytes& f) { f.resize(8); }, "x.png: the file ends inside its header"},
        {"cut in the header", [](Bytes& f) { f.resize(20); }, "x.png: the file ends inside its header"},
        {"cut in the image data", [&](Bytes& f) { f.resize(idat + 30); }, "x.png: the file ends inside its image data"},
        {"no end chunk", [](Bytes& f) { f.resize(ChunkAt(f, "IEND")); },
         "x.png: the file ends after its image data, before its end chunk"},
        {"header checksum", [](Bytes& f) { f[ChunkAt(f, "IHDR") + 8 + 13] ^= 1; }, "x.png: IHDR: CRC error"},
        {"image data checksum", [&](Bytes& f) { f[idat + 8 + LoadU32(&f[idat])] ^= 1; }, "x.png: IDAT: CRC error"},
        {"zlib checksum",
         [&](Bytes& f) {
             // Flips the last data byte of the IDAT chunk and then fixes its CRC, so only zlib's
             // own check can find the change.
             f[idat + 8 + LoadU32(&f[idat]) - 1] ^= 1;
             FixCrc(f, idat);
         },
         "x.png: IDAT: incorrect data check"},
        {"not a zlib stream",
         [&](Bytes& f) {
             // Clears the first byte of the zlib stream, with the CRC fixed again, so the stream
             // header itself fails.
             f[idat + 8] = 0;
             FixCrc(f, idat);
         },
         "x.png: IDAT: incorrect header check"},
        {"too large", [](Bytes& f) { SetSize(f, 70000, 70000); },
         "x.png: image of 70000 \u00D7 70000 pixels is too large"},
        {"beyond libpng's own width limit", [](Bytes& f) { SetSize(f, 2000000, 1); },
         "x.png: image of 2000000 \u00D7 1 pixels is too large"},
        {"zero width", [](Bytes& f) { SetSize(f, 0, 30); }, "x.png: zero width"},
        {"zero height", [](Bytes& f) { SetSize(f, 40, 0); }, "x.png: zero height"},
        {"too many pixels", [](Bytes& f) { SetSize(f, 65535, 4097); },
         "x.png: image of 65535 \u00D7 4097 pixels is too large"},
    };
    // Every case starts from a fresh copy of the good file, so the changes never add up.
    for (const Case& c : cases) {
        Bytes file = good;
        c.change(file);
        EXPECT_EQ(RefusalOf(file), c.refusal) << c.what;
    }
}

TEST(PngDecode, KnowsItsSignature) {
    const Bytes file = WritePng(RandomFixture(PNG_COLOR_TYPE_GRAY, 8, false, 2, 2));
    EXPECT_TRUE(HasPngSignature(file.data(), file.size()));
    // Eight bytes, the signature alone, are enough to be recognised; seven are not.
    EXPECT_TRUE(HasPngSignature(file.data(), 8));
    EXPECT_FALSE(HasPngSignature(file.data(), 7));
    const std::uint8_t bmp[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(HasPngSignature(bmp, sizeof bmp));
}

Bytes Encode(const Bitmap& bitmap) {
    Bytes file;
    // The sink may be called many times; each piece is appended in order.
    EncodePng(bitmap, [&](const std::uint8_t* data, std::size_t size) { file.insert(file.end(), data, data + size); });
    return file;
}

// The bit depth and colour type the header gives.
std::pair<int, int> DepthAndColorType(const Bytes& file) {
    const std::size_t ihdr = ChunkAt(file, "IHDR");
    // Depth and colour type follow the 4-byte width and height in the IHDR data, at chunk offsets
    // 16 and 17.
    return {file[ihdr + 16], file[ihdr + 17]};
}

::testing::AssertionResult SamePixels(const Bitmap& a, const Bitmap& b) {
    // Compares decoded colours only, not format or stored bits, and reports the first differing
    // pixel in hex.
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure() << "the sizes differ";
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << ", " << y << ": " << std::hex << a.Pixel(x, y)
                                                     << " became " << b.Pixel(x, y);
    return ::testing::AssertionSuccess();
}

TEST(PngEncode, KeepsEveryFormatsColours) {
    std::mt19937 random(7);
    for (const PixelFormat format : test::kAllFormats) {
        SCOPED_TRACE(BitsPerPixel(format));
        const Bitmap bitmap = test::RandomBitmap(random, 37, 11, format);
        const Bytes file = Encode(bitmap);
        const Bitmap decoded = Decode(file);
        EXPECT_TRUE(SamePixels(bitmap, decoded));
        if (IsIndexed(format)) {
            // Indexed bitmaps are written as palette files of the same depth and must come back
            // with the same format and table.
            EXPECT_EQ(DepthAndColorType(file), std::make_pair(BitsPerPixel(format), PNG_COLOR_TYPE_PALETTE));
            EXPECT_EQ(decoded.Format(), format);
            EXPECT_EQ(decoded.ColorTable(), bitmap.ColorTable());
        } else {
            // The others are written at 16 bits only for wide formats, and as grey only for
            // Grey16; everything else becomes 8- or 16-bit RGB.
            EXPECT_EQ(DepthAndColorType(file),
                      std::make_pair(IsWide(format) ? 16 : 8,
                                     format == PixelFormat::Grey16 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB));
        }
    }
}

TEST(PngEncode, KeepsSixteenBitSamplesAsStored) {
    std::mt19937 random(11);
    // Any 16-bit samples, not only the v * 257 that 8-bit colours become.
    for (const auto& [format, colorType] :
         {std::pair{PixelFormat::Rgb48, PNG_COLOR_TYPE_RGB}, std::pair{PixelFormat::Grey16, PNG_COLOR_TYPE_GRAY}}) {
        const Bitmap bitmap = test::RandomBitsBitmap(random, 37, 11, format);
        const Bytes file = Encode(bitmap);
        EXPECT_EQ(DepthAndColorType(file), std::make_pair(16, colorType));
        // Whole-bitmap equality, stricter than SamePixels: the decoded format and every stored
        // word must match.
        EXPECT_TRUE(Decode(file) == bitmap);
    }
}

// Indexes beyond the table (read as black), stray bits in 5-5-5 and 32-bit
// pixels, tables shorter than the format allows.
TEST(PngEncode, KeepsTheColoursOfOddStoredBits) {
    std::mt19937 random(8);
    for (const PixelFormat format : test::kAllFormats) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(BitsPerPixel(format));
            const Bitmap bitmap = test::RandomBitsBitmap(random, 29, 7, format);
            EXPECT_TRUE(SamePixels(bitmap, Decode(Encode(bitmap))));
        }
    }
}

TEST(PngEncode, WritesGreyRampsAsGrey) {
    struct Case {
        PixelFormat format;
        int rampBits;
    };
    // Ramps as deep as the format, and ramps shallower than it: 2 bits in Indexed4, and 1 and 4
    // bits in Indexed8.
    const Case cases[] = {{PixelFormat::Indexed1, 1}, {PixelFormat::Indexed4, 4}, {PixelFormat::Indexed8, 8},
                          {PixelFormat::Indexed4, 2}, {PixelFormat::Indexed8, 1}, {PixelFormat::Indexed8, 4}};
    std::mt19937 random(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(BitsPerPixel(c.format)) + " bits, ramp of " + std::to_string(c.rampBits));
        // Any stored index, also beyond a ramp shorter than the format allows.
        const Bitmap bits = test::RandomBitsBitmap(random, 21, 5, c.format);
        Bitmap bitmap;
        // The grey ramp replaces the table first; the random stored bits are then copied in row by
        // row.
        bitmap.Reset(c.format, decode_rules::GreyTable(c.rampBits));
        bitmap.SetSize(bits.Width(), bits.Height());
        for (int y = 0; y < bits.Height(); ++y)
            std::memcpy(bitmap.ScanLine(y), bits.ScanLine(y), bits.Stride());

        const Bytes file = Encode(bitmap);
        // The file's grey depth follows the ramp, not the format.
        EXPECT_EQ(DepthAndColorType(file), std::make_pair(c.rampBits, PNG_COLOR_TYPE_GRAY));
        const Bitmap decoded = Decode(file);
        EXPECT_TRUE(SamePixels(bitmap, decoded));
        EXPECT_EQ(decoded.ColorTable(), decode_rules::GreyTable(c.rampBits));
        // Only a ramp as deep as the format decodes back to the same format and bits; for the
        // others just the colours and table are checked.
        if (c.rampBits == BitsPerPixel(c.format)) {
            EXPECT_TRUE(decoded == bitmap);
        }
    }
}

TEST(PngEncode, RefusesAnEmptyImage) {
    try {
        // A default-constructed Bitmap is the empty image that the encoder must refuse.
        Encode(Bitmap());
        FAIL() << "an empty image was written";
    } catch (const BitmapError& error) {
        EXPECT_STREQ(error.what(), "an empty image has no PNG form");
    }
}

TEST(PngEncode, PassesOnTheSinksError) {
    std::mt19937 random(10);
    // The test relies on a 300 × 200 picture being handed to the sink in at least two pieces.
    const Bitmap bitmap = test::RandomBitmap(random, 300, 200, PixelFormat::Rgb24);
    // Counts sink calls; the second throws, and the count must stay at 2, showing that the encoder
    // called the sink no more after the throw.
    int pieces = 0;
    try {
        EncodePng(bitmap, [&](const std::uint8_t*, std::size_t) {
            if (++pieces == 2)
                throw BitmapError("disk full");
        });
        FAIL() << "the sink's error was lost";
    } catch (const BitmapError& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_EQ(pieces, 2);
}

}  // namespace
}  // namespace ombrix
