/*
 * Helpers shared by the picture tests: they build bitmaps from random colours or random raw index
 * bits, encode them to bytes, write, cut and overwrite files, and forge a TIFF whose tags share
 * one large block. ExpectReaderRules combines them: it decodes a file whole, then checks the
 * header, row-sampled decodes built by SampledRowSets and RowsOf, truncated copies and a file
 * changed after opening against that result. ReferenceDecode asks an installed command-line
 * decoder for a second opinion. Failures are reported through GoogleTest, so these helpers run
 * only inside a test.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "FileNames.h"
#include "ImageFile.h"
#include "StretchDraw.h"

namespace ombrix::test {

Bitmap SolidBitmap(int width, int height, TColor color, PixelFormat format) {
    Bitmap bitmap;
    if (IsIndexed(format))
        bitmap.Reset(format, {color, kWhite});
    else
        bitmap.Reset(format);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, color);
    return bitmap;
}

Bitmap RandomBitmap(std::mt19937& random, int width, int height, PixelFormat format, int tableSize) {
    std::uniform_int_distribution<TColor> anyColor(0, 0xFFFFFF);
    Bitmap bitmap;
    if (IsIndexed(format)) {
        std::vector<TColor> table(static_cast<std::size_t>(tableSize > 0 ? tableSize : 1 << BitsPerPixel(format)));
        for (TColor& entry : table)
            entry = anyColor(random);
        bitmap.Reset(format, table);
    } else {
        bitmap.Reset(format);
    }
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, anyColor(random));
    return bitmap;
}

QString WriteBmp(const QTemporaryDir& dir, const QString& name, const Bitmap& bitmap) {
    const QString path = dir.filePath(name);
    SavePicture(bitmap, LocalPath(path), PictureFormat::Bmp);
    return path;
}

Bitmap RandomBitsBitmap(std::mt19937& random, int width, int height, PixelFormat format) {
    std::uniform_int_distribution<TColor> anyColor(0, 0xFFFFFF);
    std::vector<TColor> table;
    if (IsIndexed(format)) {
        // The table gets a random size from 1 up to the full 2^bits entries, and its third entry
        // copies the first, so two indices share one colour.
        table.resize(std::uniform_int_distribution<std::size_t>(1, std::size_t{1} << BitsPerPixel(format))(random));
        for (TColor& entry : table)
            entry = anyColor(random);
        if (table.size() > 2)
            table[2] = table[0];
    }
    Bitmap bitmap;
    bitmap.Reset(format, table);
    bitmap.SetSize(width, height);
    const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(BitsPerPixel(format));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        // Row bytes are raw random bits, so an index can point past a table drawn smaller than the
        // format allows.
        for (std::size_t i = 0; i < (bits + 7) / 8; ++i)
            row[i] = static_cast<std::uint8_t>(random());
        // Bits after the last pixel in a partial final byte are cleared: for width 5 at 1 bit,
        // bits is 5 and the mask is 0xF8.
        if (bits % 8)
            row[bits / 8] &= static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    }
    return bitmap;
}

// Reads the index as stored, without the colour table. 1-bit pixels come high bit first, and 4-bit
// pixels take the high nibble for even x. Any other format is read as one byte per pixel. For x =
// 5 at 1 bit, byte 0 is shifted right by 2.
unsigned StoredIndex(const Bitmap& bitmap, int x, int y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    switch (bitmap.Format()) {
    case PixelFormat::Indexed1:
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case PixelFormat::Indexed4:
        return x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4;
    default:
        return row[x];
    }
}

// Appends each chunk the encoder hands to the sink, in order, using default options.
std::vector<std::uint8_t> Encoded(const Bitmap& bitmap, PictureFormat format) {
    std::vector<std::uint8_t> bytes;
    EncodePicture(bitmap, format, {},
                  [&](const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); });
    return bytes;
}

// Overwrites the file without changing its length. A shorter bytes is zero-padded to the file's
// size, and a longer one fails the assertion, which returns at once.
void RewriteInPlace(const QString& path, std::vector<std::uint8_t> bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_LE(static_cast<qint64>(bytes.size()), file.size()) << path.toStdString();
    bytes.resize(static_cast<std::size_t>(file.size()));
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// The row counts are a third, a fifth, a seventh and two thirds of the height, plus one, each
// spread by CentreSamples. Zero counts and repeated sets are skipped: height 6 gives counts 2, 1,
// 0, 4, 1.
std::vector<std::vector<int>> SampledRowSets(int height) {
    std::vector<std::vector<int>> sets;
    for (const int rows : {height / 3, height / 5, height / 7, height * 2 / 3, 1}) {
        std::vector<int> set = CentreSamples(rows, height);
        if (rows > 0 && std::find(sets.begin(), sets.end(), set) == sets.end())
            sets.push_back(std::move(set));
    }
    return sets;
}

// Copies each listed row's full stride, in list order, into a bitmap of the same format and table.
Bitmap RowsOf(const Bitmap& whole, const std::vector<int>& rows) {
    Bitmap kept;
    kept.Reset(whole.Format(), whole.ColorTable());
    kept.Allocate(whole.Width(), static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::copy_n(whole.ScanLine(rows[i]), whole.Stride(), kept.ScanLine(static_cast<int>(i)));
    return kept;
}

// Builds a little-endian TIFF of an 8 by 8 grey picture whose strip is at offset 8, followed by a
// 1 MiB block at offset 72. Each of the tags private entries claims that same block, so the file
// stays near 1 MiB. The directory comes last.
std::vector<std::uint8_t> SharedBlockTiff(int tags) {
    constexpr std::uint32_t kBlock = 1 << 20;
    constexpr std::uint32_t kPixelsAt = 8;
    constexpr std::uint32_t kBlockAt = kPixelsAt + 64;
    constexpr std::uint16_t kShort = 3;
    constexpr std::uint16_t kLong = 4;
    constexpr std::uint16_t kUndefined = 7;
    constexpr std::uint16_t kPrivateTags = 50000;
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::uint32_t value;
    };
    // Width, height, bits per sample, no compression, grey, the strip's
    // offset, samples per pixel, rows per strip, the strip's bytes.
    std::vector<Entry> entries = {{256, kLong, 1, 8},  {257, kLong, 1, 8},  {258, kShort, 1, 8},
                                  {259, kShort, 1, 1}, {262, kShort, 1, 1}, {273, kLong, 1, kPixelsAt},
                                  {277, kShort, 1, 1}, {278, kLong, 1, 8},  {279, kLong, 1, 64}};
    for (int i = 0; i < tags; ++i)
        entries.push_back({static_cast<std::uint16_t>(kPrivateTags + i), kUndefined, kBlock, kBlockAt});
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0};
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // The directory offset is written first. The resize then fills the strip and block with the
    // byte 7 up to that offset.
    put(kBlockAt + kBlock, 4);
    file.resize(kBlockAt + kBlock, 7);
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        put(entry.count, 4);
        put(entry.value, 4);
    }
    put(0, 4);
    return file;
}

// Writes only the two bytes BM, so the file exists and starts like a BMP.
void MakeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("BM");
}

void MakeFolder(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

namespace {

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The search resumes past the inserted text, so a replacement that contains what is not replaced
// again.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

// Returns the full decode. It also expects the header to match that decode and detection by
// content to agree. Each sampled row set must decode to those rows, and each truncation must be
// refused with a message naming the picture. A file opened for later decoding must refuse once it
// is overwritten with otherSize.
Bitmap ExpectReaderRules(PictureFormat format, const std::vector<std::uint8_t>& file,
                         const std::vector<std::uint8_t>& otherSize) {
    const Bitmap whole = DecodePictureAs(format, file.data(), file.size(), "picture");
    const PictureHeader header = ReadPictureHeaderAs(format, file.data(), file.size(), "picture");
    EXPECT_EQ(header.width, whole.Width());
    EXPECT_EQ(header.height, whole.Height());
    EXPECT_EQ(header.format, whole.Format());
    EXPECT_EQ(header.table, whole.ColorTable());
    EXPECT_EQ(DecodePicture(file.data(), file.size(), "picture"), whole);

    for (const std::vector<int>& rows : SampledRowSets(whole.Height())) {
        SCOPED_TRACE(rows.size());
        EXPECT_EQ(DecodePictureAs(format, file.data(), file.size(), "picture", {}, {nullptr, rows}),
                  RowsOf(whole, rows));
    }

    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{7}, std::size_t{40}, file.size() / 3, file.size() / 2, file.size() - 1}) {
        // Cuts at or past the end are skipped, so small files test fewer truncations. A cut at 0
        // tests an empty buffer.
        if (cut >= file.size())
            continue;
        const std::vector<std::uint8_t> cutFile(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::optional<std::string> refusal =
            RefusalOf([&] { DecodePictureAs(format, cutFile.data(), cutFile.size(), "picture"); });
        EXPECT_TRUE(refusal && refusal->starts_with("picture: ")) << "cut at " << cut << ": " << refusal.value_or("");
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("checked"));
    WriteBytes(LocalPath(path), file);
    OpenedPicture opened = OpenPicture(LocalPath(path));
    EXPECT_TRUE(opened.later);
    if (opened.later) {
        EXPECT_EQ(opened.later->Header(), header);
        EXPECT_EQ(opened.later->Decode({}), whole);
        // An otherSize longer than the file is skipped, since RewriteInPlace cannot grow it.
        if (otherSize.size() <= file.size()) {
            RewriteInPlace(path, otherSize);
            EXPECT_EQ(RefusalOf([&] { opened.later->Decode({}); }),
                      LocalPath(path).string() + ": changed after it was checked");
        }
    }
    return whole;
}

// Runs command with %IN and %OUT replaced by single-quoted temporary paths, then loads its output.
// It returns nullopt when the command's first word is not found, so callers can skip rather than
// fail.
std::optional<Bitmap> ReferenceDecode(const std::string& command, const std::vector<std::uint8_t>& file,
                                      const std::string& outputName) {
    const std::string program = command.substr(0, command.find(' '));
    if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0)
        return std::nullopt;
    QTemporaryDir dir;
    const std::string input = LocalPath(dir.filePath(QStringLiteral("input"))).string();
    const std::string output = LocalPath(dir.filePath(QString::fromStdString(outputName))).string();
    WriteBytes(input, file);
    std::string line = command;
    ReplaceAll(line, "%IN", "'" + input + "'");
    ReplaceAll(line, "%OUT", "'" + output + "'");
    EXPECT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << line;
    return LoadPicture(output);
}

}  // namespace ombrix::test
