#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "FileNames.h"
#include "ImageFile.h"
#include "Picture.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using namespace test;

// Every row of the table of formats: a picture saved in a format the program
// writes is found to be of it by its first bytes and read back, and every
// extension of every format names it in any letter case, for saving only
// when the program writes it; no other name or signature does.
TEST(PictureFormatTable, EveryFormatIsFoundByItsBytesAndItsNames) {
    QTemporaryDir dir;
    std::mt19937 random{20261216};
    const Bitmap bitmap = RandomBitmap(random, 5, 3, PixelFormat::Rgb24);
    for (const PictureFormatEntry& entry : PictureFormats()) {
        SCOPED_TRACE(std::string(entry.name));
        for (std::string_view extension : entry.extensions) {
            std::string upper(extension);
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(FormatOfName("dir.x/a" + std::string(extension)), entry.format);
            EXPECT_EQ(FormatOfName("a" + upper), entry.format);
            EXPECT_EQ(FormatOfName("a" + std::string(extension) + ".gif"), std::nullopt);
            EXPECT_EQ(SavingFormatOfName("a" + upper),
                      entry.encode ? std::optional<PictureFormat>(entry.format) : std::nullopt);
        }
        if (!entry.encode) {
            EXPECT_EQ(RefusalOf([&] { Encoded(bitmap, entry.format); }),
                      "Ombrix does not write " + std::string(entry.name) + " files");
            continue;
        }
        const std::filesystem::path path = LocalPath(dir.filePath(QStringLiteral("picture")));
        SavePicture(bitmap, path, entry.format);
        std::uint8_t head[16] = {};
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(head), sizeof head);
        EXPECT_EQ(FormatOfContents(head, sizeof head), entry.format);
        const Bitmap loaded = LoadPicture(path);
        EXPECT_EQ(loaded.Width(), bitmap.Width());
        EXPECT_EQ(loaded.Height(), bitmap.Height());
        // JPEG keeps only an approximation of the pixels.
        if (entry.format != PictureFormat::Jpeg) {
            EXPECT_TRUE(loaded == bitmap);
        }
    }
    for (const char* name : {"a.gif", "bmp", "a.bmpx", "a.", ""})
        EXPECT_EQ(FormatOfName(name), std::nullopt) << name;
    const std::uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(FormatOfContents(gif, sizeof gif), std::nullopt);
    EXPECT_EQ(FormatOfContents(gif, 0), std::nullopt);
    EXPECT_EQ(FormatNamesText(), "BMP, PNG, JPEG, RAW, TIFF, WebP, HEIF or FITS");
    EXPECT_EQ(ExtensionsText(),
              ".bmp, .png, .jpg, .jpeg, .dng, .cr2, .cr3, .crw, .nef, .nrw, .arw, .orf, .rw2, .raf, .pef, .srw, "
              ".x3f, .mrw, .3fr, .erf, .iiq, .rwl, .tif, .tiff, .webp, .heic, .heif, .avif, .hif, .fits, .fit or .fts");
}

// A file of no format the program reads is refused with the names of those
// it reads, whichever way it is read.
TEST(PictureFormatTable, AFileOfNoFormatItReadsIsNamedAsSuch) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.bmp"));
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(gif.data()), static_cast<qint64>(gif.size()));
    }
    const std::string reason = ": not a picture file that Ombrix reads (BMP, PNG, JPEG, RAW, TIFF, WebP, HEIF or FITS)";
    const std::string name = LocalPath(path).string();
    EXPECT_EQ(RefusalOf([&] { LoadPicture(LocalPath(path)); }), name + reason);
    EXPECT_EQ(RefusalOf([&] { OpenPicture(LocalPath(path)); }), name + reason);
    EXPECT_EQ(RefusalOf([&] { DecodePicture(gif.data(), gif.size(), "memory"); }), "memory" + reason);
}

class DeferredPictureTest : public ::testing::Test {
protected:
    // The picture of bitmap saved in format, opened and checked as a run
    // checks a file at its turn.
    std::unique_ptr<DeferredPicture> Checked(const QString& path, const Bitmap& bitmap, PictureFormat format) {
        SavePicture(bitmap, LocalPath(path), format);
        OpenedPicture opened = OpenPicture(LocalPath(path));
        EXPECT_TRUE(opened.later) << path.toStdString();
        return std::move(opened.later);
    }

    QTemporaryDir dir;
    std::mt19937 random{20261216};
};

// A file rewritten in place between its check and its decoding, with a picture
// of another size, format or table (or another format of file), is refused: a
// run sized its working image and its sums by the header it checked.
TEST_F(DeferredPictureTest, APictureRewrittenAfterItsCheckIsRefused) {
    const std::vector<TColor> otherTable = {kWhite, 0x123456, 0x654321};
    const struct {
        const char* what;
        PictureFormat format;
        Bitmap checked;
        Bitmap rewritten;
        PictureFormat rewrittenFormat;
    } cases[] = {
        {"PNG, smaller", PictureFormat::Png, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(8, 8, kWhite), PictureFormat::Png},
        {"JPEG, smaller", PictureFormat::Jpeg, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(8, 8, kWhite), PictureFormat::Jpeg},
        {"TIFF, smaller", PictureFormat::Tiff, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(8, 8, kWhite), PictureFormat::Tiff},
        {"PNG, larger", PictureFormat::Png, RandomBitmap(random, 8, 8, PixelFormat::Rgb24), SolidBitmap(64, 48, kWhite),
         PictureFormat::Png},
        {"PNG, colour to palette", PictureFormat::Png, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(64, 48, 0x123456, PixelFormat::Indexed8), PictureFormat::Png},
        {"TIFF, another palette", PictureFormat::Tiff, RandomBitmap(random, 64, 48, PixelFormat::Indexed8, 200),
         SolidBitmap(64, 48, 0x123456, PixelFormat::Indexed8), PictureFormat::Tiff},
        {"JPEG, now a BMP file", PictureFormat::Jpeg, RandomBitmap(random, 64, 48, PixelFormat::Rgb24),
         SolidBitmap(8, 8, kWhite), PictureFormat::Bmp},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("rewritten%1").arg(n++));
        const std::unique_ptr<DeferredPicture> picture = Checked(path, c.checked, c.format);
        ASSERT_TRUE(picture);
        RewriteInPlace(path, Encoded(c.rewritten, c.rewrittenFormat));
        EXPECT_EQ(RefusalOf([&] { picture->Decode({}); }), LocalPath(path).string() + ": changed after it was checked");
    }
}

// What the check cannot see, pixels under the same header, is read as the file
// now holds them.
TEST_F(DeferredPictureTest, APictureRewrittenWithTheSameHeaderGivesItsNewPixels) {
    for (const PictureFormat format : {PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Tiff}) {
        SCOPED_TRACE(static_cast<int>(format));
        const QString path = dir.filePath(QStringLiteral("same%1").arg(static_cast<int>(format)));
        const std::unique_ptr<DeferredPicture> picture =
            Checked(path, RandomBitmap(random, 64, 48, PixelFormat::Rgb24), format);
        ASSERT_TRUE(picture);
        RewriteInPlace(path, Encoded(SolidBitmap(64, 48, 0x204060), format));
        EXPECT_EQ(picture->Decode({}), LoadPicture(LocalPath(path)));
    }
}

// A terabyte: far more than any machine could hold, and no cost at all as the
// hole of a sparse file.
constexpr std::uint64_t kHugeGap = std::uint64_t{1} << 40;

void WriteFile(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// A file image in memory of any format gives the rows asked for as the whole
// picture has them (the readers' own tests go through every layout).
TEST_F(DeferredPictureTest, APictureOfAnyFormatGivesTheRowsAskedFor) {
    for (const PictureFormat format :
         {PictureFormat::Bmp, PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Tiff}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::vector<std::uint8_t> file = Encoded(RandomBitmap(random, 9, 35, PixelFormat::Indexed4), format);
        const Bitmap whole = DecodePicture(file.data(), file.size(), "picture");
        for (const std::vector<int>& rows : SampledRowSets(whole.Height())) {
            SCOPED_TRACE(rows.size());
            EXPECT_EQ(DecodePicture(file.data(), file.size(), "picture", {}, {nullptr, rows}), RowsOf(whole, rows));
        }
    }
}

// A picture file followed by a terabyte of nothing, as a file may be padded or
// appended to: reading takes the picture, never the file.
TEST_F(DeferredPictureTest, APictureIsReadWithoutWhatFollowsIt) {
    for (const PictureFormat format : {PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Tiff}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::vector<std::uint8_t> picture = Encoded(RandomBitmap(random, 64, 48, PixelFormat::Rgb24), format);
        const Bitmap expected = DecodePicture(picture.data(), picture.size(), "picture");
        const QString path = dir.filePath(QStringLiteral("padded%1").arg(static_cast<int>(format)));
        WriteFile(path, picture);
        std::filesystem::resize_file(LocalPath(path), picture.size() + kHugeGap);

        EXPECT_EQ(LoadPicture(LocalPath(path)), expected);
        const OpenedPicture opened = OpenPicture(LocalPath(path));
        ASSERT_TRUE(opened.later);
        EXPECT_EQ(opened.later->Decode({}), expected);
    }
}

// A BigTIFF file of a 4 × 2 grey picture whose directory lies a terabyte into
// the file: a header is judged by reading it where it lies, and nothing else.
TEST_F(DeferredPictureTest, AHeaderFarIntoAFileIsReadWhereItLies) {
    const std::vector<std::uint8_t> pixels = {0, 40, 80, 120, 160, 200, 240, 255};
    std::vector<std::uint8_t> head = {'I', 'I', 43, 0, 8, 0, 0, 0};
    std::vector<std::uint8_t> directory;
    const auto put = [](std::vector<std::uint8_t>& to, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    constexpr std::uint64_t kPixelsAt = 16;
    put(head, kHugeGap, 8);
    head.insert(head.end(), pixels.begin(), pixels.end());
    constexpr std::uint16_t kShort = 3;
    constexpr std::uint16_t kLong8 = 16;
    const struct {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint64_t value;
    } entries[] = {{256, kShort, 4}, {257, kShort, 2}, {258, kShort, 8},
                   {259, kShort, 1}, {262, kShort, 1}, {273, kLong8, kPixelsAt},
                   {277, kShort, 1}, {278, kShort, 2}, {279, kLong8, pixels.size()}};
    put(directory, std::size(entries), 8);
    for (const auto& entry : entries) {
        put(directory, entry.tag, 2);
        put(directory, entry.type, 2);
        put(directory, 1, 8);
        put(directory, entry.value, 8);
    }
    put(directory, 0, 8);
    const QString path = dir.filePath(QStringLiteral("far.tif"));
    WriteFile(path, head);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(static_cast<qint64>(kHugeGap)));
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(directory.data()), static_cast<qint64>(directory.size())),
              static_cast<qint64>(directory.size()));
    file.close();

    const OpenedPicture opened = OpenPicture(LocalPath(path));
    ASSERT_TRUE(opened.later);
    EXPECT_EQ(opened.later->Header().width, 4);
    EXPECT_EQ(opened.later->Header().height, 2);
    const Bitmap bitmap = opened.later->Decode({});
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bitmap.Pixel(i % 4, i / 4), MakeColor(pixels[i], pixels[i], pixels[i])) << i;
}

// A little-endian TIFF file of 8-bit palette indexes in one uncompressed strip:
// its directory, its rows, then `gap` bytes before its colour map.
std::vector<std::uint8_t> PaletteTiff(int width, int height, const std::vector<std::uint8_t>& indexes,
                                      const std::vector<TColor>& palette, std::size_t gap) {
    constexpr std::uint32_t kEntries = 10;
    constexpr std::uint32_t kRowsAt = 8 + 2 + kEntries * 12 + 4;
    const auto pixels = static_cast<std::uint32_t>(width * height);
    const auto colorMapAt = static_cast<std::uint32_t>(kRowsAt + pixels + gap);
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4);
    };
    constexpr std::uint16_t kShort = 3;
    constexpr std::uint16_t kLong = 4;
    put(kEntries, 2);
    entry(256, kLong, 1, static_cast<std::uint32_t>(width));
    entry(257, kLong, 1, static_cast<std::uint32_t>(height));
    entry(258, kShort, 1, 8);                                  // bits per sample
    entry(259, kShort, 1, 1);                                  // no compression
    entry(262, kShort, 1, 3);                                  // palette
    entry(273, kLong, 1, kRowsAt);                             // strip offset
    entry(277, kShort, 1, 1);                                  // samples per pixel
    entry(278, kLong, 1, static_cast<std::uint32_t>(height));  // rows per strip
    entry(279, kLong, 1, pixels);                              // strip bytes
    entry(320, kShort, 3 * 256, colorMapAt);
    put(0, 4);
    file.insert(file.end(), indexes.begin(), indexes.end());
    file.resize(colorMapAt);
    for (const auto channel : {RedOf, GreenOf, BlueOf})
        for (std::size_t i = 0; i < 256; ++i)
            put(i < palette.size() ? channel(palette[i]) * 257u : 0u, 2);
    return file;
}

// libtiff judges a directory by the bytes it is given: the header checked at a
// file's turn is read from the file itself, wherever its tags lie.
TEST_F(DeferredPictureTest, APaletteTiffKeepsItsPaletteWhereverItsColorMapLies) {
    constexpr int kWidth = 6;
    constexpr int kHeight = 3;
    const std::vector<TColor> palette = {MakeColor(255, 0, 0), MakeColor(0, 255, 0), MakeColor(0, 0, 255)};
    std::vector<std::uint8_t> indexes;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            indexes.push_back(static_cast<std::uint8_t>(x % 3));
    // The first 64 KiB of a file were once all its header was read from.
    for (const std::size_t gap : {std::size_t{0}, std::size_t{70000}}) {
        SCOPED_TRACE(gap);
        const QString path = dir.filePath(QStringLiteral("palette%1.tif").arg(gap));
        WriteFile(path, PaletteTiff(kWidth, kHeight, indexes, palette, gap));

        const OpenedPicture opened = OpenPicture(LocalPath(path));
        ASSERT_TRUE(opened.later);
        const PictureHeader& header = opened.later->Header();
        EXPECT_EQ(header.format, PixelFormat::Indexed8);
        ASSERT_EQ(header.table.size(), 256u);
        EXPECT_EQ(std::vector<TColor>(header.table.begin(), header.table.begin() + 3), palette);
        const Bitmap bitmap = opened.later->Decode({});
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(bitmap.Pixel(x, kHeight - 1), palette[static_cast<std::size_t>(x % 3)]) << x;
    }
}

}  // namespace
}  // namespace ombrix
