#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "FileNames.h"
#include "Picture.h"

namespace ombrix::test {

// Every pixel format of pictures read from files and written to them, for
// tests that go through them all.
inline constexpr PixelFormat kAllFormats[] = {PixelFormat::Indexed1, PixelFormat::Indexed4, PixelFormat::Indexed8,
                                              PixelFormat::Rgb555,   PixelFormat::Rgb565,   PixelFormat::Rgb24,
                                              PixelFormat::Rgb32,    PixelFormat::Rgb48,    PixelFormat::Grey16};
// And those of results of floating point too.
inline constexpr PixelFormat kEveryFormat[] = {PixelFormat::Indexed1, PixelFormat::Indexed4, PixelFormat::Indexed8,
                                               PixelFormat::Rgb555,   PixelFormat::Rgb565,   PixelFormat::Rgb24,
                                               PixelFormat::Rgb32,    PixelFormat::Rgb48,    PixelFormat::Grey16,
                                               PixelFormat::RgbFloat, PixelFormat::GreyFloat};

// A bitmap of one colour.
Bitmap SolidBitmap(int width, int height, TColor color, PixelFormat format = PixelFormat::Rgb24);

// A bitmap of random colours as SetPixel() stores them; indexed formats get a
// random table of the given size (0: as many entries as the format holds).
Bitmap RandomBitmap(std::mt19937& random, int width, int height, PixelFormat format, int tableSize = 0);

// A bitmap of random stored bits, as a file may hold them: indices beyond the
// table, a set top bit in 5-5-5 pixels, any fourth byte in 32-bit ones; for an
// indexed format a random table of 1 to 2^bpp entries, the third (if any)
// repeating the first. The bits past each row's last pixel stay zero.
Bitmap RandomBitsBitmap(std::mt19937& random, int width, int height, PixelFormat format);

// Writes bitmap as a BMP file named name inside dir and returns its path.
QString WriteBmp(const QTemporaryDir& dir, const QString& name, const Bitmap& bitmap);

// The index stored for pixel (x, y) of an indexed bitmap.
unsigned StoredIndex(const Bitmap& bitmap, int x, int y);

// The message of the BitmapError that a reader throws for data, or nothing
// when it reads it.
template <typename Reader>
std::optional<std::string> RefusalOf(const Reader& read) {
    try {
        read();
    } catch (const BitmapError& error) {
        return error.what();
    }
    return std::nullopt;
}

// The file image of bitmap in format.
std::vector<std::uint8_t> Encoded(const Bitmap& bitmap, PictureFormat format);

// Writes bytes over the file at path from its start, in place, followed by
// zeros up to the size the file had (which bytes must not pass): whoever holds
// the file open reads the new bytes. Fails the test if it cannot.
void RewriteInPlace(const QString& path, std::vector<std::uint8_t> bytes);

// The rows of a picture of `height` rows that drawing it onto a few smaller
// heights samples (CentreSamples): a third, a fifth and a seventh of it, two
// thirds (no whole factor), and one row.
std::vector<std::vector<int>> SampledRowSets(int height);

// A bitmap of the given rows of whole, in that order.
Bitmap RowsOf(const Bitmap& whole, const std::vector<int>& rows);

// A TIFF file of an 8 × 8 grey picture, every pixel 7, with `tags` tags of
// other programs' data besides, each of 1 MiB, all of them the same block of
// the file.
std::vector<std::uint8_t> SharedBlockTiff(int tags);

// What every reader keeps to, checked on a good file of the format (named
// "picture" in messages) and another of another size: its header is the
// decoded bitmap's size, format and table; rows asked for are those rows of
// the whole picture; the file cut short anywhere is refused with a message
// naming it (never read as a picture); a file rewritten with the other after
// its check is refused as changed. Returns the decoded picture.
Bitmap ExpectReaderRules(PictureFormat format, const std::vector<std::uint8_t>& file,
                         const std::vector<std::uint8_t>& otherSize);

// The picture a reference decoder makes of file: command, in which %IN and
// %OUT stand for the file and for the PNG or TIFF file it writes, run by
// the shell and read back by the program's own readers. Nothing when the
// command's program (its first word) is not installed; fails the test when it
// fails.
std::optional<Bitmap> ReferenceDecode(const std::string& command, const std::vector<std::uint8_t>& file,
                                      const std::string& outputName);

// A file at path holding a few bytes (not a picture); fails the test if it cannot be made.
void MakeFile(const QString& path);
// A folder at path, with the folders above it; fails the test if it cannot be made.
void MakeFolder(const QString& path);

// A temporary folder that goes with everything in it, names that are not
// valid UTF-8 too: QTemporaryDir reads names as text and leaves such a file,
// and so its folder, behind.
class TemporaryFolder : public QTemporaryDir {
public:
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(LocalPath(path()), ignored);
    }
};

}  // namespace ombrix::test
