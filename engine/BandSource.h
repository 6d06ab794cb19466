#pragma once

// Where a run brings its images onto the working image: each image's rows as
// the working image would hold them once the image were drawn onto it, read
// band by band where they lie (in a file, or in a bitmap), so that every
// combiner reads the same values and none needs to know how a file lays out
// its rows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Bitmap.h"
#include "BmpFile.h"
#include "NearestColor.h"
#include "UnclearedBytes.h"

namespace ombrix {

// The values of a row as the combiners take them, "lanes": the blue, green
// and red of every pixel, a byte each in a working image of 8 bits a channel,
// a 16-bit word in the machine's order in one of 16 bits (its grey alone in
// Grey16, whose results are grey).
std::size_t LaneRowBytes(const Bitmap& working);
// The lanes of a row of the working image, or of a result of its layout.
std::size_t LanesPerRow(const Bitmap& image);

// One image whose rows a BandSource reads: a bitmap of the working image's
// size, format and table (borrowed, read as it stands), or a file whose rows
// are read where they lie, drawn onto the working image row by row.
class BandImage {
public:
    // place: the image's place among the images of the run, which a failure
    // to read it names (UnreadableImageError).
    BandImage(const Bitmap& bitmap, std::size_t place);
    // narrow: a file of 8-bit colours onto a working image of 16 bits a
    // channel (Rgb48) keeps its 8-bit values as its lanes (BandRows::Narrow),
    // for a combiner that takes them so.
    BandImage(std::unique_ptr<StreamedBmp> file, const Bitmap& working, std::size_t place, bool narrow = false);
    BandImage(BandImage&&) noexcept;
    BandImage& operator=(BandImage&&) noexcept;
    ~BandImage();

    // The bytes a band of that many rows of it takes in memory.
    std::size_t BandBytes(int rows) const;

private:
    friend class BandSource;

    const Bitmap* bitmap_ = nullptr;
    std::unique_ptr<StreamedBmp> file_;
    std::size_t place_;
    std::vector<int> rows_;     // the file's row each working row samples
    std::vector<int> columns_;  // the file's column each working column samples
    bool unscaledColumns_ = false;
    int bgrPixelBytes_ = 0;         // > 0: the file's stored bytes are the lanes' values, gathered
    std::size_t laneRowBytes_ = 0;  // of the working image, or of its narrow lanes
    bool narrow_ = false;
};

// A band's rows of one image, as BandSource::Read leaves them; what a thread
// keeps from band to band, so that it allocates only while bands grow.
class BandRows {
public:
    BandRows();
    BandRows(BandRows&&) noexcept;
    BandRows& operator=(BandRows&&) noexcept;
    ~BandRows();

    // The lanes of working row y of the band last read. The rows of a bitmap
    // read as it stands are its own: a combiner that reorders values (the
    // stack's sorting) reorders them in that bitmap.
    std::uint8_t* Row(int y) const { return rows_[static_cast<std::size_t>(y - top_)]; }
    // Whether the band's lanes are bytes though the working image holds 16
    // bits a channel: each an 8-bit value v that stands for v · 257.
    bool Narrow() const { return narrow_; }

private:
    friend class BandSource;
    struct Converter;

    int top_ = 0;
    bool narrow_ = false;
    std::vector<std::uint8_t*> rows_;
    UnclearedBytes read_;   // the file's bytes
    UnclearedBytes lanes_;  // the rows that needed converting
    std::unique_ptr<Converter> converter_;
};

// Reads bands of images onto one working image. Reading is const and may run
// on several threads at once, each with BandRows of its own.
class BandSource {
public:
    explicit BandSource(const Bitmap& working);
    ~BandSource();

    const Bitmap& Working() const { return working_; }
    std::size_t LaneBytes() const { return laneBytes_; }
    // Whether it reads files where they lie: BMP files, whose colours are of
    // 8 bits a channel at most, onto a working image of any format.
    bool ReadsFiles() const { return true; }
    // For an indexed working image, replaces each colour by its nearest table
    // entry's, as storing it there would.
    void SnapToTable(TColor* colors, std::size_t count) const;

    // Rows [top, bottom) of image into rows. Throws UnreadableImageError, naming
    // the image's place, when its file cannot be read any more.
    void Read(const BandImage& image, int top, int bottom, BandRows& rows) const;
    // Rows [top, bottom) of a bitmap of the working image's size, format and table.
    void ReadBitmap(const Bitmap& image, int top, int bottom, BandRows& rows) const;

private:
    void ReadFile(const BandImage& image, int top, int bottom, BandRows& rows) const;
    void ConvertFileRow(const BandImage& image, const std::uint8_t* stored, std::uint8_t* lanes, BandRows& rows) const;

    const Bitmap& working_;
    std::size_t laneBytes_;
    // For an indexed working image: the table entry nearest to each colour.
    std::unique_ptr<NearestColorMap> nearestColors_;
};

// Writes a row of lanes into row y of a bitmap of the working image's layout
// (through WriteRow, for a format that does not hold them as they are), or of
// 16-bit lanes into a result of floating point, each value v as
// FloatOfQuotient(v, 1).
void WriteLanes(Bitmap& image, int y, const std::uint8_t* lanes, std::vector<TColor>& colors);
// Writes a row of values into row y of a result of floating point.
void WriteFloatLanes(Bitmap& image, int y, const float* lanes);

// image as it would stand drawn onto the working image: itself when it has the
// working image's size, format and table already, else drawn into canvas.
const Bitmap& DrawnOnto(const Bitmap& working, const Bitmap& image, Bitmap& canvas);

}  // namespace ombrix
