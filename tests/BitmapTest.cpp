/*
 * Tests for Bitmap, its nearest-colour lookups, StretchDraw and BMP file reading and writing. Each
 * test builds bitmaps through MakeBitmap, which calls Reset and then SetSize, or through the test
 * support generators, then compares pixels, raw row bytes or whole bitmaps with operator==. Random
 * data comes from fixed seeds, so every run sees the same pixels. StretchDrawPerPixel is a slow
 * reference that every fast StretchDraw result is checked against, pixel for pixel. PrintTo makes
 * a failed bitmap comparison print size, depth and table length instead of raw bytes.
 */
#include "Bitmap.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "BmpCodec.h"
#include "BmpFile.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "NearestColor.h"
#include "StretchDraw.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using test::kEveryFormat;

// SetSize must come after Reset, because Reset leaves the bitmap at 0 × 0. An empty table on an
// indexed format gets Reset's default of black and white.
Bitmap MakeBitmap(PixelFormat format, int width, int height, std::vector<TColor> table = {}) {
    Bitmap bitmap;
    bitmap.Reset(format, std::move(table));
    bitmap.SetSize(width, height);
    return bitmap;
}

// The top byte is always zero, so these colours carry nothing above the 24 colour bits.
TColor RandomColor(std::mt19937& random) {
    return std::uniform_int_distribution<TColor>(0, 0xFFFFFF)(random);
}

std::vector<TColor> RandomTable(std::mt19937& random, int size) {
    std::vector<TColor> table(static_cast<std::size_t>(size));
    for (TColor& entry : table)
        entry = RandomColor(random);
    return table;
}

// Copies the whole stride, so the padding bytes at the end of the row are compared too.
std::vector<std::uint8_t> RowBytes(const Bitmap& bitmap, int y) {
    return {bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Stride()};
}

TEST(BitmapTest, NewBitmapIsEmptyAndTwentyFourBit) {
    const Bitmap bitmap;
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_EQ(bitmap.Format(), PixelFormat::Rgb24);
    EXPECT_TRUE(bitmap.ColorTable().empty());
}

// Expected bytes are worked by hand. For 1 bit, white, black, white with table {0, white} gives
// indices 1, 0, 1, packed from the high bit down to 0xA0. For 4 bits, red, blue, white give
// nibbles 1, 2, 3, so 0x12 then 0x30. 16-bit words are stored low byte first: 555 red is 0x7C00,
// giving bytes 00 7C. 24 and 32 bits store blue, green, red. Every row is padded to a multiple of
// 4 bytes.
TEST(BitmapTest, RowsAreStoredInFileLayout) {
    const TColor red = MakeColor(255, 0, 0);
    const TColor blue = MakeColor(0, 0, 255);
    struct Case {
        PixelFormat format;
        std::vector<TColor> table;
        std::vector<TColor> colors;
        std::vector<std::uint8_t> bytes;  // the whole row, padding included
    };
    const Case cases[] = {
        {PixelFormat::Indexed1, {0, kWhite}, {kWhite, 0, kWhite}, {0xA0, 0, 0, 0}},
        {PixelFormat::Indexed4, {0, red, blue, kWhite}, {red, blue, kWhite}, {0x12, 0x30, 0, 0}},
        {PixelFormat::Indexed8, {0, red, blue, kWhite}, {kWhite, blue, red, 0, red}, {3, 2, 1, 0, 1, 0, 0, 0}},
        {PixelFormat::Rgb555, {}, {red, blue, kWhite}, {0x00, 0x7C, 0x1F, 0x00, 0xFF, 0x7F, 0, 0}},
        {PixelFormat::Rgb565, {}, {red, MakeColor(0, 255, 0), blue}, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}},
        {PixelFormat::Rgb24, {}, {MakeColor(1, 2, 3)}, {3, 2, 1, 0}},
        {PixelFormat::Rgb32, {}, {MakeColor(1, 2, 3), kWhite}, {3, 2, 1, 0, 0xFF, 0xFF, 0xFF, 0}},
    };
    for (const Case& c : cases) {
        // Two rows are made and only row 1 is written, so the row address must account for the
        // stride of row 0.
        Bitmap bitmap = MakeBitmap(c.format, static_cast<int>(c.colors.size()), 2, c.table);
        for (int x = 0; x < bitmap.Width(); ++x)
            bitmap.SetPixel(x, 1, c.colors[x]);
        EXPECT_EQ(bitmap.Stride(), c.bytes.size()) << BitsPerPixel(c.format);
        EXPECT_EQ(RowBytes(bitmap, 1), c.bytes) << BitsPerPixel(c.format);
    }
}

// Each case writes a colour the format cannot hold exactly and reads back what is stored. For 1
// bit, grey 127 is nearer black and grey 128 nearer white. For 555, 200 scales to 24 of 31 and
// reads back as 197. For 565, green 132 scales to 33 of 63 and reads back as 134. For 32 bits, the
// written top byte is dropped.
TEST(BitmapTest, SetPixelStoresTheNearestColourTheFormatHolds) {
    const std::vector<TColor> grey{MakeColor(0, 0, 0), MakeColor(255, 0, 0), MakeColor(128, 128, 128)};
    struct Case {
        PixelFormat format;
        std::vector<TColor> table;
        TColor written;
        TColor read;
    };
    const Case cases[] = {
        {PixelFormat::Indexed1, {}, MakeColor(127, 127, 127), 0},
        {PixelFormat::Indexed1, {}, MakeColor(128, 128, 128), kWhite},
        {PixelFormat::Indexed4, grey, MakeColor(112, 112, 112), MakeColor(128, 128, 128)},
        {PixelFormat::Indexed8, grey, MakeColor(200, 60, 60), MakeColor(255, 0, 0)},
        // 5-bit channels: 4 rounds down to 0, 5 up to 1 (read as 8).
        {PixelFormat::Rgb555, {}, MakeColor(4, 5, 200), MakeColor(0, 8, 197)},
        {PixelFormat::Rgb555, {}, MakeColor(255, 132, 3), MakeColor(255, 132, 0)},
        // 6-bit green: 2 rounds down to 0, 3 up to 1 (read as 4).
        {PixelFormat::Rgb565, {}, MakeColor(4, 3, 5), MakeColor(0, 4, 8)},
        {PixelFormat::Rgb565, {}, MakeColor(200, 2, 252), MakeColor(197, 0, 255)},
        {PixelFormat::Rgb565, {}, MakeColor(132, 132, 132), MakeColor(132, 134, 132)},
        {PixelFormat::Rgb24, {}, 0x00123456, 0x00123456},
        {PixelFormat::Rgb32, {}, 0xFFABCDEF, 0x00ABCDEF},
    };
    for (const Case& c : cases) {
        Bitmap bitmap = MakeBitmap(c.format, 3, 1, c.table);
        bitmap.SetPixel(1, 0, c.written);
        EXPECT_EQ(bitmap.Pixel(1, 0), c.read) << BitsPerPixel(c.format) << " bits, written " << std::hex << c.written;
    }
}

// An index past the end of the table reads as black, not as an entry. The fourth byte of a 32-bit
// pixel and the top bit of a 555 word are ignored.
TEST(BitmapTest, StoredBitsThatCarryNoColourAreIgnored) {
    Bitmap indexed = MakeBitmap(PixelFormat::Indexed8, 1, 1, {kWhite, kWhite});
    indexed.ScanLine(0)[0] = 2;
    EXPECT_EQ(indexed.Pixel(0, 0), 0u);

    Bitmap rgb32 = MakeBitmap(PixelFormat::Rgb32, 1, 1);
    const std::uint8_t stored[] = {3, 2, 1, 0xEE};
    std::copy(std::begin(stored), std::end(stored), rgb32.ScanLine(0));
    EXPECT_EQ(rgb32.Pixel(0, 0), MakeColor(1, 2, 3));

    Bitmap rgb555 = MakeBitmap(PixelFormat::Rgb555, 1, 1);
    rgb555.ScanLine(0)[0] = 0x00;
    rgb555.ScanLine(0)[1] = 0x80;
    EXPECT_EQ(rgb555.Pixel(0, 0), 0u);
}

// Reads outside the bitmap return 0. Writes outside must change nothing, which the comparison with
// the untouched copy proves.
TEST(BitmapTest, PixelOutsideTheBitmapIsBlackAndNotWritten) {
    Bitmap bitmap = MakeBitmap(PixelFormat::Rgb24, 2, 2);
    const Bitmap before = bitmap;
    const std::pair<int, int> outside[] = {{-1, 0}, {2, 0}, {0, -1}, {0, 2}};
    for (const auto& [x, y] : outside) {
        bitmap.SetPixel(x, y, 0x123456);
        EXPECT_EQ(bitmap.Pixel(x, y), 0u);
    }
    EXPECT_EQ(bitmap, before);
}

TEST(BitmapTest, NearestColourTieGoesToTheLowestIndex) {
    // The colour lies halfway between two entries in green; the lower index is
    // once above it and once below, whichever way a search walks first.
    const TColor between = MakeColor(0, 10, 0);
    const TColor above = MakeColor(0, 20, 0);
    const TColor below = MakeColor(0, 0, 0);
    for (const std::vector<TColor>& table : {std::vector{above, below, above}, std::vector{below, above, below}}) {
        EXPECT_EQ(NearestColorIndex(table, between), 0);
        // Entry 2 equals entry 0 exactly, so a duplicate colour must resolve to the first index
        // too.
        EXPECT_EQ(NearestColorIndex(table, table[2]), 0);

        Bitmap bitmap = MakeBitmap(PixelFormat::Indexed8, 2, 1, table);
        const TColor row[] = {between, table[2]};
        // WriteRow must break ties the same way as NearestColorIndex.
        bitmap.WriteRow(0, row);
        EXPECT_EQ(bitmap.ScanLine(0)[0], 0);
        EXPECT_EQ(bitmap.ScanLine(0)[1], 0);
    }
    // An empty table yields index 0 rather than failing.
    EXPECT_EQ(NearestColorIndex({}, between), 0);
}

// Widths 7 and 13 leave partly filled bytes in the packed formats and padding at the end of each
// row, so every format is checked for both reading and writing.
TEST(BitmapTest, RowAccessMatchesPixelAccess) {
    std::mt19937 random(7);
    for (const PixelFormat format : kEveryFormat) {
        for (const int width : {1, 7, 13}) {
            Bitmap stored = test::RandomBitsBitmap(random, width, 3, format);
            std::vector<TColor> colors(static_cast<std::size_t>(width));
            for (int y = 0; y < stored.Height(); ++y) {
                stored.ReadRow(y, colors.data());
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(colors[x], stored.Pixel(x, y)) << BitsPerPixel(format) << " bits, " << x << ',' << y;
            }

            // The written bitmaps share the random table, so indexed formats have a real palette
            // to match against.
            Bitmap byRow = MakeBitmap(format, width, 3, stored.ColorTable());
            Bitmap byPixel = byRow;
            for (int y = 0; y < byRow.Height(); ++y) {
                for (TColor& color : colors)
                    color = RandomColor(random) | 0xFF000000;
                byRow.WriteRow(y, colors.data());
                for (int x = 0; x < width; ++x)
                    byPixel.SetPixel(x, y, colors[x]);
            }
            EXPECT_EQ(byRow, byPixel) << BitsPerPixel(format) << " bits, width " << width;
        }
    }
}

TEST(BitmapTest, WriteRowOntoAFullTableMatchesNearestColorIndex) {
    // Enough colours to fill and overwrite the row conversion's cache.
    std::mt19937 random(11);
    const std::vector<TColor> table = RandomTable(random, 256);
    // 90,000 random colours against 256 random entries. Each written index must equal the one the
    // plain search picks.
    Bitmap bitmap = MakeBitmap(PixelFormat::Indexed8, 300, 300, table);
    std::vector<TColor> colors(300);
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (TColor& color : colors)
            color = RandomColor(random);
        bitmap.WriteRow(y, colors.data());
        for (int x = 0; x < bitmap.Width(); ++x)
            ASSERT_EQ(bitmap.ScanLine(y)[x], NearestColorIndex(table, colors[x])) << x << ',' << y;
    }
}

// The loops cover all 2^24 colours, 4096 per row. For example, high 0x001 and low 0x002 give
// colour 0x001002.
TEST(BitmapTest, WriteRowMatchesNearestColorIndexOverTheWholeColourCube) {
    // Entries on a coarse lattice, the later ones repeating earlier ones, so
    // that whole planes of colours lie equally near two or more entries.
    std::vector<TColor> table;
    for (const int level : {64, 192, 128, 0, 255})
        for (const TColor c :
             {MakeColor(level, level, level), MakeColor(level, 255 - level, level), MakeColor(255 - level, level, 128)})
            table.push_back(c);
    Bitmap bitmap = MakeBitmap(PixelFormat::Indexed8, 4096, 1, table);
    std::vector<TColor> colors(4096);
    // Each pass rewrites row 0 and checks it before the next pass, so the bitmap never needs more
    // than one row.
    for (TColor high = 0; high < 4096; ++high) {
        for (TColor low = 0; low < 4096; ++low)
            colors[low] = high << 12 | low;
        bitmap.WriteRow(0, colors.data());
        for (int x = 0; x < 4096; ++x)
            ASSERT_EQ(bitmap.ScanLine(0)[x], NearestColorIndex(table, colors[x])) << std::hex << colors[x];
    }
}

TEST(BitmapTest, NearestColorMapMatchesNearestColorIndexFromTwoThreads) {
    // The tie-heavy lattice (with a repeated entry) over the whole cube, and a
    // random full table on a sample, each map asked from two threads at once.
    std::vector<TColor> lattice;
    for (const int level : {64, 192, 128, 0, 255})
        for (const TColor c :
             {MakeColor(level, level, level), MakeColor(level, 255 - level, level), MakeColor(255 - level, level, 128)})
            lattice.push_back(c);
    // The copy comes later than the original, so the tie rule must always return the original's
    // index.
    lattice.push_back(lattice[4]);  // a repeated entry never wins
    std::mt19937 random(12);
    const std::vector<TColor> full = RandomTable(random, 256);
    // 2^18 random colours stand in for the whole cube when the table is random, to keep the run
    // short.
    std::vector<TColor> sample(1 << 18);
    for (TColor& color : sample)
        color = RandomColor(random);

    const std::vector<TColor>* const tables[] = {&lattice, &full};
    for (const std::vector<TColor>* table : tables) {
        NearestColorMap map(*table);
        // The lattice is checked on every colour, where index i is the colour itself. The full
        // table is checked on the sample, where i indexes into it.
        const TColor count = table == &lattice ? TColor{1} << 24 : static_cast<TColor>(sample.size());
        const auto colorAt = [&](TColor i) { return table == &lattice ? i : sample[i]; };
        // One byte per answer is enough, since neither table has more than 256 entries.
        std::vector<std::uint8_t> found(count);
        const auto lookUp = [&](TColor from, TColor step) {
            for (TColor i = from; i < count; i += step)
                found[i] = map.IndexOf(colorAt(i));
        };
        // The two threads take the odd and even indices, so each writes distinct elements of found
        // and the map is read concurrently. join comes before any check reads the results.
        std::thread other(lookUp, 1, 2);
        lookUp(0, 2);
        other.join();
        for (TColor i = 0; i < count; ++i)
            ASSERT_EQ(found[i], NearestColorIndex(*table, colorAt(i))) << std::hex << colorAt(i);
    }
}

// Growing keeps the old pixels at their coordinates and fills the new area with white.
TEST(BitmapTest, SetSizeKeepsPixelsAndFillsTheRestWhite) {
    Bitmap rgb = MakeBitmap(PixelFormat::Rgb24, 2, 2);
    rgb.SetPixel(0, 0, 0x010203);
    rgb.SetPixel(1, 1, 0x040506);
    rgb.SetSize(3, 3);
    const TColor expected[3][3] = {{0x010203, kWhite, kWhite}, {kWhite, 0x040506, kWhite}, {kWhite, kWhite, kWhite}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(rgb.Pixel(x, y), expected[y][x]) << x << ',' << y;

    const TColor nearWhite = MakeColor(240, 240, 240);
    // Growing an indexed bitmap fills with the entry nearest white, here the 240 grey, because the
    // table has no white.
    Bitmap indexed = MakeBitmap(PixelFormat::Indexed4, 1, 1, {0, nearWhite, MakeColor(255, 0, 0)});
    indexed.SetPixel(0, 0, 0);
    indexed.SetSize(2, 1);
    EXPECT_EQ(indexed.Pixel(0, 0), 0u);
    EXPECT_EQ(indexed.Pixel(1, 0), nearWhite);
}

// Shrinking to 3 columns and growing to 14 must clear the bits that the old columns 3 to 10 left
// in the packed rows.
TEST(BitmapTest, SetSizeLeavesNoStrayBitsBehind) {
    // Shrinking and growing a packed row must give the bytes a bitmap built
    // directly at the final size has, for equality compares them.
    std::mt19937 random(3);
    for (const PixelFormat format : kEveryFormat) {
        Bitmap resized = test::RandomBitmap(random, 11, 4, format, 2);
        // The expected bitmap gets its white columns from the same fill, so only the three kept
        // columns are copied in.
        Bitmap expected = MakeBitmap(format, 14, 2, resized.ColorTable());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                expected.SetPixel(x, y, resized.Pixel(x, y));
        resized.SetSize(3, 2);
        resized.SetSize(14, 2);
        EXPECT_EQ(resized, expected) << BitsPerPixel(format) << " bits";
    }
}

TEST(BitmapTest, SetSizeLimits) {
    Bitmap bitmap = MakeBitmap(PixelFormat::Rgb24, 2, 2);
    // A negative width is clamped to 0 and does not throw.
    bitmap.SetSize(-3, 5);
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 5);
    bitmap.SetSize(kMaxSide, 1);
    EXPECT_EQ(bitmap.Width(), kMaxSide);

    const Bitmap before = bitmap;
    // Each of these sizes throws BitmapError, and the bitmap keeps its earlier size and pixels.
    const std::pair<int, int> tooLarge[] = {{kMaxSide + 1, 1}, {1, kMaxSide + 1}, {16385, 16384}};
    for (const auto& [width, height] : tooLarge)
        EXPECT_THROW(bitmap.SetSize(width, height), BitmapError) << width << " x " << height;
    EXPECT_EQ(bitmap, before);
    try {
        bitmap.SetSize(65536, 2);
        FAIL() << "no error";
    } catch (const BitmapError& e) {
        // The message names the asked size, with a multiplication sign between width and height.
        EXPECT_STREQ(e.what(), "image of 65536 × 2 pixels is too large");
    }
}

TEST(BitmapTest, ResetGivesAnEmptyBitmapWithAUsableTable) {
    Bitmap bitmap = MakeBitmap(PixelFormat::Rgb24, 4, 4);
    // A 1-bit table keeps only its first two entries.
    bitmap.Reset(PixelFormat::Indexed1, {1, 2, 3});
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_EQ(bitmap.ColorTable(), (std::vector<TColor>{1, 2}));

    // Without a table, an indexed format gets black and white.
    bitmap.Reset(PixelFormat::Indexed8);
    EXPECT_EQ(bitmap.ColorTable(), (std::vector<TColor>{0, kWhite}));

    // A table given to a direct-colour format is dropped.
    bitmap.Reset(PixelFormat::Rgb565, {1, 2});
    EXPECT_EQ(bitmap.Format(), PixelFormat::Rgb565);
    EXPECT_TRUE(bitmap.ColorTable().empty());
}

// Copy construction and assignment give independent pixel storage, so changes or resizes after
// copying do not reach the other bitmap.
TEST(BitmapTest, CopiesAreIndependent) {
    Bitmap original = MakeBitmap(PixelFormat::Rgb24, 2, 1);
    original.SetPixel(0, 0, 0x111111);
    Bitmap copy = original;
    EXPECT_EQ(copy, original);
    copy.SetPixel(0, 0, 0x222222);
    EXPECT_EQ(original.Pixel(0, 0), 0x111111u);
    EXPECT_NE(copy, original);

    Bitmap assigned;
    assigned = copy;
    copy.SetSize(5, 5);
    EXPECT_EQ(assigned.Width(), 2);
    EXPECT_EQ(assigned.Pixel(0, 0), 0x222222u);
}

// What StretchDraw must do, one pixel at a time.
void StretchDrawPerPixel(Bitmap& target, const Rect& dest, const Bitmap& src) {
    // The extents are taken in 64 bits, so rectangles near the int limits cannot overflow.
    const std::int64_t destWidth = std::int64_t{dest.right} - dest.left;
    const std::int64_t destHeight = std::int64_t{dest.bottom} - dest.top;
    // An empty or inverted rectangle, or an empty source, draws nothing.
    if (destWidth <= 0 || destHeight <= 0 || src.Width() == 0 || src.Height() == 0)
        return;
    // Only target rows and columns inside both the rectangle and the target are visited, so
    // clipping never moves the mapping.
    for (int y = std::max(dest.top, 0); y < std::min(dest.bottom, target.Height()); ++y) {
        // The source row lies under the centre of the target row. For 3 source rows onto 5: y 0 to
        // 4 give numerators 1, 3, 5, 7, 9 times 3 over 10, that is rows 0, 0, 1, 2, 2.
        const auto sy = static_cast<int>((2 * (y - std::int64_t{dest.top}) + 1) * src.Height() / (2 * destHeight));
        for (int x = std::max(dest.left, 0); x < std::min(dest.right, target.Width()); ++x) {
            const auto sx = static_cast<int>((2 * (x - std::int64_t{dest.left}) + 1) * src.Width() / (2 * destWidth));
            // 16-bit channels drawn onto 16-bit channels keep every bit (a
            // colour drawn onto grey becomes the mean of its channels,
            // rounded), floats onto floats of the same format too; everything
            // else goes through the colour Pixel() reads.
            if (IsWide(target.Format()) && IsWide(src.Format())) {
                // Reads one 16-bit channel stored low byte first.
                const auto word = [](const std::uint8_t* p) { return static_cast<unsigned>(p[0] | p[1] << 8); };
                const bool fromGrey = src.Format() == PixelFormat::Grey16;
                // A grey pixel is one 16-bit word. Other wide pixels are three words in the order
                // blue, green, red.
                const std::uint8_t* from = src.ScanLine(sy) + (fromGrey ? 2 : 6) * sx;
                const unsigned blue = word(from);
                const unsigned green = fromGrey ? blue : word(from + 2);
                const unsigned red = fromGrey ? blue : word(from + 4);
                std::uint8_t* to = target.ScanLine(y);
                const auto put = [](std::uint8_t* p, unsigned v) {
                    p[0] = static_cast<std::uint8_t>(v);
                    p[1] = static_cast<std::uint8_t>(v >> 8);
                };
                if (target.Format() == PixelFormat::Grey16) {
                    // Adding 1 before dividing by 3 rounds the mean to the nearest integer:
                    // channels 0, 0, 2 give 3 / 3 = 1.
                    put(to + 2 * x, (blue + green + red + 1) / 3);
                } else {
                    put(to + 6 * x, blue);
                    put(to + 6 * x + 2, green);
                    put(to + 6 * x + 4, red);
                }
            } else if (IsFloat(target.Format()) && target.Format() == src.Format()) {
                // The raw bytes are copied, so no value passes through an 8-bit colour.
                const auto bytes = static_cast<std::size_t>(BitsPerPixel(src.Format()) / 8);
                std::memcpy(target.ScanLine(y) + bytes * x, src.ScanLine(sy) + bytes * sx, bytes);
            } else {
                // All other pairs convert through the same read and write that Pixel and SetPixel
                // do, including the nearest-colour choice for indexed targets.
                target.SetPixel(x, y, src.Pixel(sx, sy));
            }
        }
    }
}

// Each case runs once along a row and once along a column. For 5 onto 2, centres give 1 × 5 / 4 =
// 1 and 3 × 5 / 4 = 3.
TEST(BitmapTest, StretchDrawTakesThePixelUnderEachCentre) {
    struct Case {
        int sourceSize;
        int destSize;
        std::vector<int> picked;
    };
    // Equal sizes map one to one, and a single source pixel fills every target pixel.
    const Case cases[] = {{3, 5, {0, 0, 1, 2, 2}}, {5, 2, {1, 3}}, {4, 4, {0, 1, 2, 3}}, {1, 3, {0, 0, 0}}};
    for (const Case& c : cases) {
        for (const bool alongRows : {false, true}) {
            const int srcWidth = alongRows ? 1 : c.sourceSize;
            const int srcHeight = alongRows ? c.sourceSize : 1;
            Bitmap src = MakeBitmap(PixelFormat::Rgb24, srcWidth, srcHeight);
            for (int i = 0; i < c.sourceSize; ++i)
                src.SetPixel(alongRows ? 0 : i, alongRows ? i : 0, MakeColor(10 * (i + 1), 0, 0));

            Bitmap target = MakeBitmap(PixelFormat::Rgb24, alongRows ? 1 : c.destSize, alongRows ? c.destSize : 1);
            StretchDraw(target, {0, 0, target.Width(), target.Height()}, src);
            for (int i = 0; i < c.destSize; ++i)
                EXPECT_EQ(target.Pixel(alongRows ? 0 : i, alongRows ? i : 0), MakeColor(10 * (c.picked[i] + 1), 0, 0))
                    << c.sourceSize << " -> " << c.destSize << (alongRows ? " rows" : " columns") << ", pixel " << i;
        }
    }
}

// Red maps to entry 2, dark grey to 0 and pale yellow to white, entry 1. The 4-bit packing puts
// the first pixel in the high nibble, so the bytes are 0x20 and 0x10.
TEST(BitmapTest, StretchDrawConvertsToAnIndexedTarget) {
    Bitmap src = MakeBitmap(PixelFormat::Rgb24, 3, 1);
    src.SetPixel(0, 0, MakeColor(250, 10, 10));
    src.SetPixel(1, 0, MakeColor(20, 20, 20));
    src.SetPixel(2, 0, MakeColor(230, 230, 200));
    Bitmap target = MakeBitmap(PixelFormat::Indexed4, 3, 1, {0, kWhite, MakeColor(255, 0, 0)});
    StretchDraw(target, {0, 0, 3, 1}, src);
    EXPECT_EQ(target.ScanLine(0)[0], 0x20);
    EXPECT_EQ(target.ScanLine(0)[1], 0x10);
}

// The rectangle is 8 wide and 4 high. Target column x samples source column (2(x + 2) + 1) × 4 /
// 16, which equals (x + 2) / 2. Row 0 lies above the rectangle and keeps the white fill.
TEST(BitmapTest, StretchDrawClipsToTheTarget) {
    Bitmap src = MakeBitmap(PixelFormat::Rgb24, 4, 1);
    for (int x = 0; x < 4; ++x)
        src.SetPixel(x, 0, MakeColor(0, 0, 50 * (x + 1)));
    Bitmap target = MakeBitmap(PixelFormat::Rgb24, 3, 2);
    // dest spans 8 columns from -2, so target column x samples source (x + 2) / 2.
    StretchDraw(target, {-2, 1, 6, 5}, src);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(target.Pixel(x, 0), kWhite);
        EXPECT_EQ(target.Pixel(x, 1), MakeColor(0, 0, 50 * ((x + 2) / 2 + 1))) << x;
    }
}

TEST(BitmapTest, StretchDrawOfNothingLeavesTheTarget) {
    const Bitmap target = MakeBitmap(PixelFormat::Rgb24, 3, 3);
    const Bitmap src = MakeBitmap(PixelFormat::Rgb24, 2, 2);
    // These rectangles have zero width, bottom above top, lie wholly right of the target and
    // wholly left of it.
    for (const Rect& dest : {Rect{0, 0, 0, 3}, Rect{0, 2, 3, 1}, Rect{3, 0, 9, 3}, Rect{-5, -5, -1, 3}}) {
        Bitmap drawn = target;
        StretchDraw(drawn, dest, src);
        EXPECT_EQ(drawn, target);
    }
    Bitmap drawn = target;
    StretchDraw(drawn, {0, 0, 3, 3}, Bitmap());
    EXPECT_EQ(drawn, target);
}

TEST(BitmapTest, StretchDrawMatchesAPerPixelDrawInEveryFormat) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> side(1, 12);
    for (const PixelFormat srcFormat : kEveryFormat) {
        for (const PixelFormat targetFormat : kEveryFormat) {
            for (const bool sharedTable : {false, true}) {
                // A shared table is only meaningful when both bitmaps have the same format.
                if (sharedTable && srcFormat != targetFormat)
                    continue;
                const Bitmap src = test::RandomBitsBitmap(random, side(random), side(random), srcFormat);
                Bitmap target = test::RandomBitsBitmap(random, side(random) + 4, side(random) + 4, targetFormat);
                // Rebuilds the target with the source's table while keeping its random bytes, so
                // drawing between indexed bitmaps with identical tables is covered.
                if (sharedTable) {
                    const Bitmap pixels = target;
                    target = MakeBitmap(targetFormat, pixels.Width(), pixels.Height(), src.ColorTable());
                    for (int y = 0; y < pixels.Height(); ++y)
                        std::memcpy(target.ScanLine(y), pixels.ScanLine(y), pixels.Stride());
                }
                const int w = src.Width();
                const int h = src.Height();
                // Rectangles include the source size, the whole target, one partly off the top
                // left and stretched 2× across, a random small one, and one offset by a pixel.
                const Rect rects[] = {{0, 0, w, h},
                                      {0, 0, target.Width(), target.Height()},
                                      {-3, -2, 2 * w - 3, h + 5},
                                      {2, 1, 2 + side(random), 1 + side(random)},
                                      {1, 1, 1 + w, 1 + h}};
                for (const Rect& dest : rects) {
                    Bitmap drawn = target;
                    StretchDraw(drawn, dest, src);
                    Bitmap expected = target;
                    StretchDrawPerPixel(expected, dest, src);
                    EXPECT_EQ(drawn, expected)
                        << BitsPerPixel(srcFormat) << " bits onto " << BitsPerPixel(targetFormat) << " bits"
                        << (sharedTable ? ", same table" : "") << ", dest " << dest.left << ',' << dest.top << ' '
                        << dest.right << ',' << dest.bottom << ", source " << w << " x " << h;
                }
            }
        }
    }
}

TEST(BitmapTest, StretchDrawOntoItself) {
    std::mt19937 random(9);
    Bitmap bitmap = test::RandomBitsBitmap(random, 6, 6, PixelFormat::Rgb24);
    Bitmap expected = bitmap;
    // The reference reads from a separate copy. StretchDraw, given the same bitmap as source and
    // target, must match it as if it had read the untouched source.
    StretchDrawPerPixel(expected, {2, 2, 6, 6}, Bitmap(bitmap));
    StretchDraw(bitmap, {2, 2, 6, 6}, bitmap);
    EXPECT_EQ(bitmap, expected);
}

TEST(BitmapTest, AllocateGivesZeroPixelsOfTheSizeAsked) {
    for (const PixelFormat format : kEveryFormat) {
        Bitmap bitmap = MakeBitmap(format, 3, 2);
        bitmap.Allocate(1500, 700);  // large enough to come straight from the system
        ASSERT_EQ(bitmap.Width(), 1500);
        ASSERT_EQ(bitmap.Height(), 700);
        // Zeroed bytes read as entry 0 in indexed formats and as black otherwise.
        const TColor zero = IsIndexed(format) ? bitmap.ColorTable()[0] : 0;
        for (int y = 0; y < 700; y += 233)
            for (int x = 0; x < 1500; x += 149)
                ASSERT_EQ(bitmap.Pixel(x, y), zero) << static_cast<int>(format);
        // The whole last row, padding included, must be zero bytes.
        for (std::size_t b = 0; b < bitmap.Stride(); ++b)
            ASSERT_EQ(bitmap.ScanLine(699)[b], 0);
        // Nothing of the earlier pixels is kept, small or large.
        bitmap.SetPixel(1, 1, kWhite);
        // Reallocating to a smaller size must not keep the white pixel written at 1,1.
        bitmap.Allocate(2, 2);
        EXPECT_EQ(bitmap.Pixel(1, 1), zero);
    }
    // A size this large throws rather than allocating.
    EXPECT_THROW(Bitmap().Allocate(70000, 70000), BitmapError);
}

TEST(BitmapTest, FilesRoundTripAndFailuresKeepTheBitmap) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 random(2);
    // A packed indexed format and a 16-bit format must come back from a BMP file equal in size,
    // table and bytes.
    for (const PixelFormat format : {PixelFormat::Indexed4, PixelFormat::Rgb555}) {
        const Bitmap saved = test::RandomBitmap(random, 7, 3, format, 5);
        const std::string path = LocalPath(dir.filePath("round.bmp")).string();
        SavePicture(saved, path, PictureFormat::Bmp);
        Bitmap loaded;
        loaded = LoadBmpFile(path);
        EXPECT_EQ(loaded, saved) << BitsPerPixel(format) << " bits";
    }

    const Bitmap kept = MakeBitmap(PixelFormat::Rgb24, 2, 2);
    Bitmap bitmap = kept;
    const std::string missing = LocalPath(dir.filePath("missing.bmp")).string();
    try {
        // The load throws before the assignment, so bitmap keeps its contents, which the check
        // after the next failure confirms.
        bitmap = LoadBmpFile(missing);
        FAIL() << "no error";
    } catch (const BitmapError& e) {
        EXPECT_EQ(std::string(e.what()), missing + ": cannot open file (No such file or directory)");
    }
    const std::uint8_t notABitmap[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    // Data that does not start like a BMP is rejected with BitmapError.
    EXPECT_THROW(bitmap = DecodeBmp(notABitmap, sizeof notABitmap, "x.bmp"), BitmapError);
    EXPECT_EQ(bitmap, kept);

    const std::string unwritable = LocalPath(dir.filePath("no/such/folder/out.bmp")).string();
    try {
        SavePicture(kept, unwritable, PictureFormat::Bmp);
        FAIL() << "no error";
    } catch (const BitmapError& e) {
        // rfind with start 0 tests that the message begins with the path and its prefix, since the
        // reason that follows comes from the system.
        EXPECT_EQ(std::string(e.what()).rfind(unwritable + ": cannot be written (", 0), 0u) << e.what();
    }
}

}  // namespace

// Lets a failed comparison show what the bitmaps are rather than their bytes.
void PrintTo(const Bitmap& bitmap, std::ostream* os) {
    *os << bitmap.Width() << " x " << bitmap.Height() << " at " << BitsPerPixel(bitmap.Format()) << " bits, "
        << bitmap.ColorTable().size() << " table entries";
}

}  // namespace ombrix
