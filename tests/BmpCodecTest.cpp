#include "BmpCodec.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include <sys/resource.h>

#include "BmpFile.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

const std::filesystem::path kSuite = std::filesystem::path(OMBRIX_TESTDATA) / "bmpsuite";

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bitmap Decode(const std::vector<std::uint8_t>& bytes, const std::string& name = "test.bmp") {
    return DecodeBmp(bytes.data(), bytes.size(), name);
}

// The message DecodeBmp refuses the bytes with, or nothing if it loads them.
std::optional<std::string> RefusalOf(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    return test::RefusalOf([&] { Decode(bytes, name); });
}

// What the reader does with each file of the suite: loads it in `format`, or
// refuses it with `refusal`. Files that load are compared with the PNG beside
// them unless `reference` names another; b/ files that load are only held to
// their size, as their PNGs are not an authority. Everything that loads must
// load again equal once saved.
struct SuiteCase {
    const char* file;
    std::optional<PixelFormat> format;
    const char* refusal = "";
    const char* reference = "";
    int tolerance = 0;          // per channel
    bool swapRedGreen = false;  // the reference applies a colour profile that swaps them
};

void PrintTo(const SuiteCase& c, std::ostream* out) {
    *out << c.file;
}

// Compares red, green and blue with the reference rendering wherever it is not
// fully transparent: the suite's PNGs of images with alpha keep no colour there.
// Pixels that an RLE stream skips are transparent in the suite's references,
// and index 0 or black is an accepted rendering of them: where an RLE image
// differs from its reference, the pixel must be index 0 and the reference black
// or table entry 0.
::testing::AssertionResult MatchesReference(const Bitmap& bitmap, const SuiteCase& c) {
    const std::filesystem::path png = *c.reference ? kSuite / c.reference : (kSuite / c.file).replace_extension(".png");
    const QImage reference = QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_ARGB32);
    if (reference.isNull())
        return ::testing::AssertionFailure() << "cannot read " << png;
    if (reference.width() != bitmap.Width() || reference.height() != bitmap.Height())
        return ::testing::AssertionFailure() << "size " << bitmap.Width() << "x" << bitmap.Height() << ", reference "
                                             << reference.width() << "x" << reference.height();
    const bool rle = std::string(c.file).find("rle") != std::string::npos;
    const TColor entry0 = bitmap.ColorTable().empty() ? 0 : bitmap.ColorTable()[0];
    const auto near = [&](int a, int b) { return std::abs(a - b) <= c.tolerance; };
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const QRgb expected = reference.pixel(x, y);
            if (qAlpha(expected) == 0)
                continue;
            const TColor actual = bitmap.Pixel(x, y);
            const int red = c.swapRedGreen ? GreenOf(actual) : RedOf(actual);
            const int green = c.swapRedGreen ? RedOf(actual) : GreenOf(actual);
            if (near(red, qRed(expected)) && near(green, qGreen(expected)) && near(BlueOf(actual), qBlue(expected)))
                continue;
            const TColor wanted = MakeColor(qRed(expected), qGreen(expected), qBlue(expected));
            if (rle && test::StoredIndex(bitmap, x, y) == 0 && (wanted == 0 || wanted == entry0))
                continue;
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is " << actual << ", reference " << wanted;
        }
    }
    return ::testing::AssertionSuccess();
}

constexpr auto I1 = PixelFormat::Indexed1;
constexpr auto I4 = PixelFormat::Indexed4;
constexpr auto I8 = PixelFormat::Indexed8;
constexpr auto R555 = PixelFormat::Rgb555;
constexpr auto R565 = PixelFormat::Rgb565;
constexpr auto R24 = PixelFormat::Rgb24;
constexpr auto R32 = PixelFormat::Rgb32;

const SuiteCase kSuiteCases[] = {
    {"g/pal1.bmp", I1},
    {"g/pal1bg.bmp", I1},
    {"g/pal1wb.bmp", I1},
    {"g/pal4.bmp", I4},
    {"g/pal4gs.bmp", I4},
    {"g/pal4rle.bmp", I4},
    {"g/pal8-0.bmp", I8},
    {"g/pal8.bmp", I8},
    {"g/pal8gs.bmp", I8},
    {"g/pal8nonsquare.bmp", I8},
    {"g/pal8os2.bmp", I8},
    {"g/pal8rle.bmp", I8},
    {"g/pal8topdown.bmp", I8},
    {"g/pal8v4.bmp", I8},
    {"g/pal8v5.bmp", I8},
    {"g/pal8w124.bmp", I8},
    {"g/pal8w125.bmp", I8},
    {"g/pal8w126.bmp", I8},
    {"g/rgb16-565.bmp", R565},
    {"g/rgb16-565pal.bmp", R565},
    {"g/rgb16.bmp", R555},
    {"g/rgb16bfdef.bmp", R555},
    {"g/rgb24.bmp", R24},
    {"g/rgb24pal.bmp", R24},
    {"g/rgb32.bmp", R32},
    {"g/rgb32bf.bmp", R32},
    {"g/rgb32bfdef.bmp", R32},

    {"q/pal1huffmsb.bmp", {}, "unsupported compression: Huffman"},
    {"q/pal1p1.bmp", I1},
    {"q/pal2.bmp", I4},  // 2-bit indexes widen to 4 bits without loss
    {"q/pal2color.bmp", I4},
    {"q/pal4rlecut.bmp", I4},
    {"q/pal4rletrns.bmp", I4},
    {"q/pal8offs.bmp", I8},
    {"q/pal8os2-hs.bmp", I8},
    {"q/pal8os2-sz.bmp", I8},
    {"q/pal8os2sp.bmp", I8},
    {"q/pal8os2v2-16.bmp", I8},
    {"q/pal8os2v2-40sz.bmp", I8},
    {"q/pal8os2v2-sz.bmp", I8},
    {"q/pal8os2v2.bmp", I8},
    {"q/pal8oversizepal.bmp", I8},
    {"q/pal8rlecut.bmp", I8},
    {"q/pal8rletrns.bmp", I8},
    {"q/rgb16-231.bmp", R24},
    {"q/rgb16-3103.bmp", R24},
    {"q/rgb16faketrns.bmp", R555},
    {"q/rgb24jpeg.bmp", {}, "unsupported compression: JPEG"},
    {"q/rgb24largepal.bmp", R24},
    {"q/rgb24lprof.bmp", R24},
    {"q/rgb24png.bmp", {}, "unsupported compression: PNG"},
    {"q/rgb24prof.bmp", R24},
    // Loaded without its colour profile, which swaps red and green.
    {"q/rgb24prof2.bmp", R24, "", "g/rgb24.png", 0, true},
    {"q/rgb24rle24.bmp", {}, "unsupported compression: RLE24"},
    // Its 11-bit values are not exact scalings of the 8-bit picture: scaled back
    // to 8 bits, 128 pixels round one step away from it.
    {"q/rgb32-111110.bmp", R32, "", "", 1},
    {"q/rgb32-7187.bmp", R32},
    {"q/rgb32-xbgr.bmp", R32},
    // The PNG beside it shows the fourth byte as alpha, which the reader ignores.
    {"q/rgb32fakealpha.bmp", R32, "", "g/rgb24.png"},
    {"q/rgb32h52.bmp", R32},
    {"q/rgba16-1924.bmp", R24},
    {"q/rgba16-4444.bmp", R24},
    {"q/rgba16-5551.bmp", R555},
    {"q/rgba32-1.bmp", R32},
    {"q/rgba32-1010102.bmp", R32},
    {"q/rgba32-2.bmp", R32},
    {"q/rgba32-61754.bmp", R32},
    {"q/rgba32-81284.bmp", R32},
    {"q/rgba32abf.bmp", R32},
    {"q/rgba32h56.bmp", R32},
    {"q/rgba64.bmp", {}, "64 bits per pixel are not supported"},

    {"b/badbitcount.bmp", {}, "30000 bits per pixel are not supported"},
    {"b/badbitssize.bmp", I1},
    {"b/baddens1.bmp", I1},
    {"b/baddens2.bmp", I1},
    {"b/badfilesize.bmp", I1},
    {"b/badheadersize.bmp", {}, "bad header size 66"},
    {"b/badpalettesize.bmp", I8},
    {"b/badplanes.bmp", {}, "bad number of planes (30000)"},
    {"b/badrle.bmp", I8},
    {"b/badrle4.bmp", I4},
    {"b/badrle4bis.bmp", I4},
    {"b/badrle4ter.bmp", I4},
    {"b/badrlebis.bmp", I8},
    {"b/badrleter.bmp", I8},
    {"b/badwidth.bmp", {}, "negative width"},
    {"b/pal8badindex.bmp", I8},
    {"b/reallybig.bmp", {}, "image of 3000000 \u00D7 2000000 pixels is too large"},
    {"b/rgb16-880.bmp", R24},
    {"b/rletopdown.bmp", {}, "a top-down bitmap cannot be RLE-compressed"},
    {"b/shortfile.bmp", {}, "the file ends before its pixel data"},

    {"x/ba-bm.bmp", {}, "OS/2 bitmap arrays are not supported"},
};

class SuiteFile : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteFile, LoadsAsDecidedOrIsRefusedWithItsName) {
    const SuiteCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = ReadBytes(kSuite / c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const std::optional<std::string> refusal = RefusalOf(bytes, c.file);
    // Loading from the file reads it row by row where it can: the same picture,
    // or the same refusal.
    const std::string path = (kSuite / c.file).string();
    Bitmap fromFile;
    std::optional<std::string> fileRefusal;
    try {
        fromFile = LoadBmpFile(path);
    } catch (const BitmapError& error) {
        fileRefusal = error.what();
    }
    if (!c.format) {
        ASSERT_TRUE(refusal) << c.file << " loads";
        EXPECT_EQ(*refusal, std::string(c.file) + ": " + c.refusal);
        EXPECT_EQ(fileRefusal, path + ": " + c.refusal);
        return;
    }
    ASSERT_FALSE(refusal) << *refusal;

    const Bitmap bitmap = Decode(bytes, c.file);
    EXPECT_EQ(fromFile, bitmap) << "loaded from the file";
    EXPECT_EQ(bitmap.Format(), *c.format);
    if (c.file[0] == 'b') {
        EXPECT_EQ(bitmap.Width(), 127);
        EXPECT_EQ(bitmap.Height(), 64);
    } else {
        EXPECT_TRUE(MatchesReference(bitmap, c));
    }
    EXPECT_EQ(Decode(EncodeBmp(bitmap)), bitmap) << "saved and loaded again";
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, SuiteFile, ::testing::ValuesIn(kSuiteCases),
                         [](const ::testing::TestParamInfo<SuiteCase>& suiteCase) {
                             std::string name = suiteCase.param.file;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST(BmpSuite, EveryFileHasADecision) {
    std::set<std::string> decided;
    for (const SuiteCase& c : kSuiteCases)
        decided.insert(c.file);
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const auto& entry : std::filesystem::directory_iterator(kSuite / folder)) {
            if (entry.path().extension() == ".bmp") {
                EXPECT_TRUE(decided.count(std::string(folder) + "/" + entry.path().filename().string()))
                    << entry.path();
            }
        }
    }
}

// biClrUsed says how many entries there are (0: all 2^bpp, more than that: 2^bpp),
// but only whole entries before the pixel data count.
TEST(BmpColorTable, KeepsTheEntriesTheFileGivesUpToTwoToTheBitsPerPixel) {
    const struct {
        const char* file;
        std::size_t entries;
    } cases[] = {
        {"g/pal4.bmp", 12},      {"g/pal8-0.bmp", 256},    {"q/pal8oversizepal.bmp", 256},
        {"q/pal8offs.bmp", 252}, {"q/pal8os2sp.bmp", 252}, {"q/pal1p1.bmp", 1},
        {"q/pal2.bmp", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode(ReadBytes(kSuite / c.file)).ColorTable().size(), c.entries) << c.file;
}

void Put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t size, std::uint32_t value) {
    for (std::size_t i = 0; i < size; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> SmallFile(PixelFormat format) {
    Bitmap bitmap;
    bitmap.Reset(format, {MakeColor(0, 0, 0), kWhite});
    bitmap.SetSize(4, 2);
    return EncodeBmp(bitmap);
}

struct Patch {
    std::size_t offset;
    std::size_t size;
    std::uint32_t value;
};

// A small valid file broken in one way, and the reason it is refused with.
struct MalformedCase {
    const char* what;
    PixelFormat format;
    std::vector<Patch> patches;
    std::size_t keepBytes;  // 0: all
    const char* refusal;
};

TEST(BmpMalformed, IsRefusedWithTheReason) {
    const MalformedCase cases[] = {
        {"signature", I8, {{0, 2, 0x4947}}, 0, "not a BMP file"},
        {"cut header", I8, {}, 30, "the file ends inside its header"},
        {"header size", I8, {{14, 4, 17}}, 0, "bad header size 17"},
        {"planes", I8, {{26, 2, 3}}, 0, "bad number of planes (3)"},
        {"zero width", I8, {{18, 4, 0}}, 0, "zero width"},
        {"zero height", I8, {{22, 4, 0}}, 0, "zero height"},
        {"long sides", I8, {{18, 4, 70000}, {22, 4, 70000}}, 0, "image of 70000 \u00D7 70000 pixels is too large"},
        {"many pixels", I8, {{18, 4, 16384}, {22, 4, 16385}}, 0, "image of 16384 \u00D7 16385 pixels is too large"},
        {"most negative height", I8, {{22, 4, 0x80000000}}, 0, "image of 4 \u00D7 2147483648 pixels is too large"},
        {"compression number", I8, {{30, 4, 9}}, 0, "unsupported compression: 9"},
        {"RLE8 at 4 bits", I8, {{28, 2, 4}, {30, 4, 1}}, 0, "RLE8 compression with 4 bits per pixel"},
        {"masks at 8 bits", I8, {{30, 4, 3}}, 0, "bit-field masks with 8 bits per pixel"},
        {"split mask", R565, {{54, 4, 0xF00F}}, 0, "bad bit-field mask 0000F00F"},
        {"mask past 16 bits", R565, {{58, 4, 0x10000}}, 0, "bad bit-field mask 00010000"},
        {"pixels inside the header", I8, {{10, 4, 20}}, 0, "bad pixel data offset 20"},
        {"pixels past the end", I8, {{10, 4, 100000}}, 0, "the file ends before its pixel data"},
        {"no colour table", I8, {{10, 4, 54}}, 0, "the colour table is missing"},
        // 256 MiB of index 0 for a file of a few bytes: refused before allocating.
        {"huge RLE",
         I8,
         {{18, 4, 16000}, {22, 4, 16000}, {30, 4, 1}},
         0,
         "image of 16000 \u00D7 16000 pixels is too large for its 8 bytes of RLE data"},
    };
    for (const MalformedCase& c : cases) {
        std::vector<std::uint8_t> bytes = SmallFile(c.format);
        for (const Patch& patch : c.patches)
            Put(bytes, patch.offset, patch.size, patch.value);
        if (c.keepBytes)
            bytes.resize(c.keepBytes);
        EXPECT_EQ(RefusalOf(bytes, "bad.bmp"), std::string("bad.bmp: ") + c.refusal) << c.what;
    }
}

// An RLE file of 5 x 3 pixels with the given stream.
std::vector<std::uint8_t> RleFile(PixelFormat format, const std::vector<std::uint8_t>& stream) {
    Bitmap bitmap;
    bitmap.Reset(format, {MakeColor(0, 0, 0), kWhite});
    bitmap.SetSize(5, 3);
    std::vector<std::uint8_t> bytes = EncodeBmp(bitmap);
    Put(bytes, 30, 4, format == PixelFormat::Indexed8 ? 1 : 2);
    bytes.resize(bytes[10]);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

std::vector<std::vector<unsigned>> Indexes(const Bitmap& bitmap) {
    std::vector<std::vector<unsigned>> rows(bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            rows[y].push_back(test::StoredIndex(bitmap, x, y));
    return rows;
}

// Bottom row: a run, then a literal that passes the right edge (clipped, not
// wrapped) and its pad byte; end of line; a delta over a row; a run; end of
// bitmap. Everything not written is index 0 (the table has 2 entries: larger
// indexes are kept as they are).
TEST(BmpRle, RunsLiteralsDeltasAndClipping) {
    const std::vector<std::vector<unsigned>> expected = {
        {0, 0, 7, 7, 0},
        {0, 0, 0, 0, 0},
        {1, 2, 1, 3, 4},
    };
    EXPECT_EQ(Indexes(Decode(RleFile(I8, {1, 1, 1, 2, 1, 1, 0, 3, 3, 4, 5, 0, 0, 0, 0, 2, 2, 1, 2, 7, 0, 1}))),
              expected);
    EXPECT_EQ(Indexes(Decode(RleFile(I4, {3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 2, 1, 2, 0x77, 0, 1}))), expected);
}

TEST(BmpRle, StreamCutShortLeavesTheRestAtIndexZero) {
    EXPECT_EQ(Indexes(Decode(RleFile(I8, {2, 1, 0, 5, 3, 3}))),
              (std::vector<std::vector<unsigned>>{{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 3, 3, 0}}));
}

// Small bitmaps of every format, saved and loaded again; the headers say what
// the format needs.
TEST(BmpRoundTrip, EveryFormatLoadsBackEqual) {
    std::vector<TColor> grey16;
    for (std::uint32_t i = 0; i < 16; ++i)
        grey16.push_back(MakeColor(i * 17, i * 17, i * 17));
    std::vector<TColor> ramp200;
    for (std::uint32_t i = 0; i < 200; ++i)
        ramp200.push_back(MakeColor(i, 255 - i, (i * 7) % 256));
    const struct {
        PixelFormat format;
        std::vector<TColor> table;
        std::uint32_t bitCount;
        std::uint32_t compression;
    } cases[] = {
        {I1, {MakeColor(10, 20, 30), MakeColor(200, 100, 0)}, 1, 0},
        {I4, grey16, 4, 0},
        {I4, {kWhite, MakeColor(255, 0, 0), 0}, 4, 0},
        {I8, ramp200, 8, 0},
        {R555, {}, 16, 0},
        {R565, {}, 16, 3},
        {R24, {}, 24, 0},
        {R32, {}, 32, 0},
    };
    for (const auto& c : cases) {
        Bitmap bitmap;
        bitmap.Reset(c.format, c.table);
        bitmap.SetSize(13, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                bitmap.SetPixel(x, y, MakeColor(x * 19, y * 50, x * y * 3));
        const std::vector<std::uint8_t> bytes = EncodeBmp(bitmap);
        const std::uint32_t stride = (13 * c.bitCount + 31) / 32 * 4;
        const std::uint32_t masks = c.compression == 3 ? 12 : 0;
        const std::uint32_t pixelOffset = 54 + masks + 4 * static_cast<std::uint32_t>(c.table.size());
        ASSERT_EQ(bytes.size(), pixelOffset + 5 * stride) << c.bitCount;
        EXPECT_EQ(bytes[2] | bytes[3] << 8 | bytes[4] << 16, static_cast<int>(bytes.size()));
        EXPECT_EQ(bytes[10] | bytes[11] << 8, static_cast<int>(pixelOffset));
        EXPECT_EQ(bytes[14], 40);
        EXPECT_EQ(bytes[28], c.bitCount);
        EXPECT_EQ(bytes[30], c.compression);
        EXPECT_EQ(bytes[46] | bytes[47] << 8, static_cast<int>(c.table.size()));
        if (masks) {
            const std::vector<std::uint8_t> expectedMasks = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
            EXPECT_TRUE(std::equal(expectedMasks.begin(), expectedMasks.end(), bytes.begin() + 54));
        }
        EXPECT_EQ(Decode(bytes), bitmap) << c.bitCount << " bits, " << c.table.size() << " colours";
    }
}

// Bits no pixel uses (past the last pixel of a 1- or 4-bit row, the top bit of
// 5-5-5, the fourth byte of 32-bit) are saved as zero whatever the rows hold
// there, and cleared when loading, so that images that look the same are equal.
TEST(BmpUnusedBits, AreZeroInSavedFilesAndLoadedRows) {
    const struct {
        PixelFormat format;
        std::vector<std::uint8_t> row;  // 3 pixels, all bits set, then cleaned
    } cases[] = {
        {I1, {0xE0}},
        {I4, {0xFF, 0xF0}},
        {R555, {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F}},
        {R32, {0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0}},
    };
    for (const auto& c : cases) {
        Bitmap bitmap;
        bitmap.Reset(c.format);
        bitmap.SetSize(3, 1);
        std::fill_n(bitmap.ScanLine(0), c.row.size(), 0xFF);
        std::vector<std::uint8_t> bytes = EncodeBmp(bitmap);
        const auto pixels = bytes.begin() + bytes[10];
        EXPECT_TRUE(std::equal(c.row.begin(), c.row.end(), pixels)) << BitsPerPixel(c.format) << " bits saved";
        std::fill_n(pixels, c.row.size(), 0xFF);
        EXPECT_TRUE(std::equal(c.row.begin(), c.row.end(), Decode(bytes).ScanLine(0)))
            << BitsPerPixel(c.format) << " bits loaded";
    }
}

TEST(BmpRoundTrip, EmptyBitmapIsRefused) {
    EXPECT_THROW(EncodeBmp(Bitmap()), BitmapError);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A small picture whose rows lie 4 GiB into a sparse file: only the headers are
// read to open it, and its rows from where they lie.
TEST(BmpFile, RowsFarIntoTheFileAreReadWhereTheyLie) {
    const Bitmap picture = test::SolidBitmap(16, 16, MakeColor(10, 20, 30));
    std::vector<std::uint8_t> bytes = EncodeBmp(picture);
    constexpr std::uint32_t kPixelOffset = 0xFFFFF000;
    const std::uint32_t oldOffset =
        bytes[10] | bytes[11] << 8 | bytes[12] << 16 | static_cast<std::uint32_t>(bytes[13]) << 24;
    const std::vector<std::uint8_t> rows(bytes.begin() + oldOffset, bytes.end());
    bytes.resize(oldOffset);
    for (int i = 0; i < 4; ++i)
        bytes[10 + i] = static_cast<std::uint8_t>(kPixelOffset >> (8 * i));
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "ombrix-far-rows.bmp";
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        file.seekp(kPixelOffset);
        file.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
        ASSERT_TRUE(file.good());
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const Bitmap loaded = LoadBmpFile(path);
    const std::unique_ptr<StreamedBmp> streamed = StreamedBmp::Open(path);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    std::filesystem::remove(path);
    EXPECT_EQ(loaded, picture);
    ASSERT_NE(streamed, nullptr);
    EXPECT_EQ(streamed->Layout().PixelOffset(), kPixelOffset);
    // Reading the gap would take gigabytes.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

}  // namespace
}  // namespace ombrix
