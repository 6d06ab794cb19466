#include "PngFile.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "DecodeRules.h"
#include "PictureSource.h"

namespace ombrix {
namespace {

using decode_rules::Fail;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Where the header chunk's type, width and height (big endian) are, as it
// follows the signature.
constexpr std::size_t kHeaderTypeAt = 12;
constexpr std::size_t kWidthAt = 16;
constexpr std::size_t kHeightAt = 20;

std::uint32_t LoadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Where reading was when the file ran out, for the reason given.
enum class Stage { Header, Pixels, End };

// 2-bit indexes (PNG's layout) widened in place to the 4 bits the bitmap holds
// them in. Right to left, each output byte after the input byte it comes from,
// so no index is overwritten before it is read.
void WidenRow2To4(std::uint8_t* row, int width) {
    for (int j = (width + 1) / 2 - 1; j >= 0; --j) {
        const int x = 2 * j;
        const unsigned shift = 6 - 2 * static_cast<unsigned>(x % 4);
        const unsigned first = (row[x / 4] >> shift) & 3u;
        const unsigned second = x + 1 < width ? (row[x / 4] >> (shift - 2)) & 3u : 0u;
        row[j] = static_cast<std::uint8_t>(first << 4 | second);
    }
}

// Reads a PNG file through libpng, straight into the rows of the bitmap, from
// its start up to its end chunk and no further. libpng reports an error by calling OnError, which must not
// return: it keeps the message and jumps back to the setjmp of the step under
// way. The steps (ReadInfo, ReadRows) keep no object that needs destroying
// between their setjmp and the libpng calls, so a jump skips nothing; the
// bitmap they fill belongs to the caller.
class PngReader {
public:
    explicit PngReader(PictureSource& source) : source_(source), pieces_(source), name_(source.Name()) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
        if (png_)
            info_ = png_create_info_struct(png_);
        if (!info_) {
            png_destroy_read_struct(&png_, nullptr, nullptr);
            Fail(name_, "not enough memory");
        }
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }

    PictureHeader Header() {
        if (!ReadInfo())
            FailReading();
        return {static_cast<int>(width_), static_cast<int>(height_), FormatOf(), TableOf()};
    }

    Bitmap Read(Bitmap recycled, const DecodeRequest& request) {
        PictureHeader header = Header();
        decode_rules::CheckUnchanged(name_, header, request);
        Bitmap bitmap = decode_rules::NewBitmap(name_, header.width, decode_rules::KeptHeight(header.height, request),
                                                header.format, std::move(header.table), std::move(recycled));
        decode_rules::PictureRows rows(bitmap, header.height, request.rows);
        if (!ReadRows(rows, bitmap.Stride()))
            FailReading();
        if (bitDepth_ == 2) {
            for (int y = 0; y < bitmap.Height(); ++y)
                WidenRow2To4(bitmap.ScanLine(y), bitmap.Width());
        }
        return bitmap;
    }

private:
    static void OnError(png_structp png, png_const_charp message) {
        auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
        std::snprintf(reader->message_, sizeof reader->message_, "%s", message);
        png_longjmp(png, 1);
    }

    // Warnings are about what the picture's pixels do not depend on (ancillary
    // chunks, data after the image): the picture is read all the same.
    static void OnWarning(png_structp, png_const_charp) {}

    static void ReadData(png_structp png, png_bytep into, std::size_t count) {
        auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
        std::span<const std::uint8_t>& piece = reader->piece_;
        while (count > 0) {
            if (piece.empty()) {
                const std::optional<std::span<const std::uint8_t>> next = reader->pieces_.Next();
                if (!next) {
                    reader->unread_ = true;
                    png_error(png, "the file cannot be read");
                }
                if (next->empty()) {
                    reader->endedEarly_ = true;
                    png_error(png, "the file ends early");
                }
                piece = *next;
            }
            const std::size_t n = std::min(count, piece.size());
            std::memcpy(into, piece.data(), n);
            piece = piece.subspan(n);
            into += n;
            count -= n;
        }
    }

    // A file that could not be read says so in the words of the file's own
    // reading.
    [[noreturn]] void FailReading() const {
        if (unread_)
            throw BitmapError(source_.Failure());
        Fail(name_, Reason());
    }

    std::string Reason() const {
        if (!endedEarly_)
            return message_;
        switch (stage_) {
        case Stage::Header:
            return "the file ends inside its header";
        case Stage::Pixels:
            return "the file ends inside its image data";
        case Stage::End:
            break;
        }
        return "the file ends after its image data, before its end chunk";
    }

    // The header and every chunk up to the image data.
    bool ReadInfo() {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_set_read_fn(png_, this, ReadData);
        // Gamma, colour profiles, text and the like leave the pixels as stored:
        // libpng need not decode them.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        // An index beyond the palette is kept (the bitmap reads it as black), so
        // libpng need not look for one.
        png_set_check_for_invalid_index(png_, 0);
        png_read_info(png_, info_);
        png_get_IHDR(png_, info_, &width_, &height_, &bitDepth_, &colorType_, nullptr, nullptr, nullptr);
        png_colorp palette = nullptr;
        if (colorType_ == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png_, info_, &palette, &paletteSize_)) {
            paletteSize_ = std::min(paletteSize_, PNG_MAX_PALETTE_LENGTH);
            std::copy_n(palette, paletteSize_, palette_);
        }
        return true;
    }

    // Palettes are never of 16 bits, so a 16-bit picture is grey or colour.
    PixelFormat FormatOf() const {
        if (bitDepth_ == 16)
            return (colorType_ & PNG_COLOR_MASK_COLOR) ? PixelFormat::Rgb48 : PixelFormat::Grey16;
        if ((colorType_ & PNG_COLOR_MASK_COLOR) && colorType_ != PNG_COLOR_TYPE_PALETTE)
            return PixelFormat::Rgb24;
        return decode_rules::IndexedFormat(bitDepth_);
    }

    std::vector<TColor> TableOf() const {
        if (colorType_ == PNG_COLOR_TYPE_PALETTE) {
            std::vector<TColor> table;
            for (int i = 0; i < paletteSize_; ++i)
                table.push_back(MakeColor(palette_[i].red, palette_[i].green, palette_[i].blue));
            return table;
        }
        if ((colorType_ & PNG_COLOR_MASK_COLOR) || bitDepth_ == 16)
            return {};
        return decode_rules::GreyTable(bitDepth_);
    }

    // The pixels, transformed by libpng into the bitmap's row layout (2-bit
    // indexes excepted, which Read widens afterwards), then the chunks after
    // them. An interlaced picture is put together in the bitmap's rows, pass
    // by pass: each pass writes its own pixels of a row, so a row not kept
    // can take them in the scratch row.
    bool ReadRows(decode_rules::PictureRows& rows, std::size_t stride) {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        stage_ = Stage::Pixels;
        png_set_strip_alpha(png_);
        png_set_bgr(png_);
        if (bitDepth_ == 16) {
            // Each word little endian where the file's are big endian.
            png_set_swap(png_);
        }
        const int passes = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        // Guards the bitmap's memory should libpng lay rows out otherwise.
        if (png_get_rowbytes(png_, info_) > stride)
            png_error(png_, "unexpected row layout");
        const auto height = static_cast<int>(height_);
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < height; ++y)
                png_read_row(png_, rows.Target(y), nullptr);
        stage_ = Stage::End;
        png_read_end(png_, nullptr);
        return true;
    }

    PictureSource& source_;
    SourcePieces pieces_;
    std::span<const std::uint8_t> piece_;  // read, not yet taken by libpng
    const std::string& name_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    Stage stage_ = Stage::Header;
    bool endedEarly_ = false;
    bool unread_ = false;
    char message_[256] = "";
    png_uint_32 width_ = 0;
    png_uint_32 height_ = 0;
    int bitDepth_ = 0;
    int colorType_ = 0;
    png_color palette_[PNG_MAX_PALETTE_LENGTH] = {};
    int paletteSize_ = 0;
};

// How a bitmap is written: the PNG colour type and bit depth, and the palette.
struct PngLayout {
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    std::vector<png_color> palette;
};

// Rgb48 and Grey16 bitmaps keep their 16-bit samples. Indexed bitmaps keep their indexes
// and table: as grey when the table is a grey ramp (index = grey value, at the
// ramp's bits), otherwise as a palette. A palette is lengthened with black to
// hold the largest index the pixels use, which the bitmap reads as black.
PngLayout LayoutOf(const Bitmap& bitmap) {
    PngLayout layout;
    if (IsWide(bitmap.Format()))
        layout.bitDepth = 16;
    if (bitmap.Format() == PixelFormat::Grey16)
        layout.colorType = PNG_COLOR_TYPE_GRAY;
    if (!IsIndexed(bitmap.Format()))
        return layout;
    const std::vector<TColor>& table = bitmap.ColorTable();
    if (decode_rules::IsGreyRamp(table)) {
        layout.colorType = PNG_COLOR_TYPE_GRAY;
        layout.bitDepth = std::countr_zero(table.size());
        return layout;
    }
    layout.colorType = PNG_COLOR_TYPE_PALETTE;
    layout.bitDepth = BitsPerPixel(bitmap.Format());
    std::size_t entries = table.size();
    if (entries < (std::size_t{1} << layout.bitDepth)) {
        for (int y = 0; y < bitmap.Height(); ++y) {
            const std::uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x) {
                const int bit = x * layout.bitDepth;
                const unsigned index =
                    (row[bit / 8] >> (8 - layout.bitDepth - bit % 8)) & ((1u << layout.bitDepth) - 1);
                entries = std::max<std::size_t>(entries, index + 1);
            }
        }
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const TColor color = i < table.size() ? table[i] : 0;
        layout.palette.push_back({RedOf(color), GreenOf(color), BlueOf(color)});
    }
    return layout;
}

// libpng reports an error by calling OnWriteError, which keeps the message and
// jumps back to the setjmp in CompressPng. An exception of the sink cannot go
// through libpng: it is kept, and thrown again once libpng has been cleaned up.
struct PngWriteJob {
    const ByteSink* sink = nullptr;
    std::exception_ptr sinkError;
    char message[256] = "";
};

void OnWriteError(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWriteWarning(png_structp, png_const_charp) {}

void WriteToSink(png_structp png, png_bytep data, std::size_t size) {
    auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
    try {
        (*job->sink)(data, size);
    } catch (...) {
        job->sinkError = std::current_exception();
    }
    if (job->sinkError)
        png_error(png, "the sink failed");
}

void FlushNothing(png_structp) {}

// One row as the PNG layout has it, in rowBuffer (through colors for 8-bit
// RGB); a 16-bit row is the bitmap's own, which libpng puts in PNG's order.
const std::uint8_t* PngRow(const Bitmap& bitmap, int y, const PngLayout& layout, std::vector<std::uint8_t>& rowBuffer,
                           std::vector<TColor>& colors) {
    const int bits = BitsPerPixel(bitmap.Format());
    if (layout.bitDepth == 16)
        return bitmap.ScanLine(y);
    if (layout.colorType == PNG_COLOR_TYPE_RGB) {
        bitmap.ReadRow(y, colors.data());
        for (std::size_t x = 0; x < colors.size(); ++x) {
            rowBuffer[3 * x] = RedOf(colors[x]);
            rowBuffer[3 * x + 1] = GreenOf(colors[x]);
            rowBuffer[3 * x + 2] = BlueOf(colors[x]);
        }
        return rowBuffer.data();
    }
    if (layout.bitDepth == bits)
        return bitmap.ScanLine(y);
    // A grey ramp of fewer entries than the format holds: indexes beyond it
    // read as black, grey 0.
    const std::uint8_t* row = bitmap.ScanLine(y);
    const unsigned levels = 1u << layout.bitDepth;
    std::fill(rowBuffer.begin(), rowBuffer.end(), 0);
    for (int x = 0; x < bitmap.Width(); ++x) {
        const int from = x * bits;
        const unsigned index = (row[from / 8] >> (8 - bits - from % 8)) & ((1u << bits) - 1);
        const int to = x * layout.bitDepth;
        rowBuffer[to / 8] |= static_cast<std::uint8_t>((index < levels ? index : 0) << (8 - layout.bitDepth - to % 8));
    }
    return rowBuffer.data();
}

// Between setjmp and the libpng calls that may jump back there lives no object
// that needs destroying, so the jump skips nothing.
bool CompressPng(PngWriteJob& job, const Bitmap& bitmap, const PngLayout& layout, std::vector<std::uint8_t>& rowBuffer,
                 std::vector<TColor>& colors) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnWriteError, OnWriteWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(job.message, sizeof job.message, "not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &job, WriteToSink, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()), static_cast<png_uint_32>(bitmap.Height()),
                 layout.bitDepth, layout.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    png_write_info(png, info);
    if (layout.bitDepth == 16) {
        // libpng reorders a copy of each row: the bitmap is left as it is.
        png_set_bgr(png);
        png_set_swap(png);
    }
    for (int y = 0; y < bitmap.Height(); ++y)
        png_write_row(png, PngRow(bitmap, y, layout, rowBuffer, colors));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool HasPngSignature(const std::uint8_t* head, std::size_t size) {
    return size >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

namespace {

// The size is checked before libpng reads the header, which must come first
// (libpng refuses a file that starts otherwise): so every refusal of a size
// has the words of the other readers (libpng's own for a side of 0 is
// "Invalid IHDR data"), and no memory is taken for a picture too large.
void CheckPngStart(PictureSource& source) {
    std::uint8_t start[kHeightAt + 4] = {};
    const std::optional<std::size_t> size = source.Read(0, start, sizeof start);
    if (!size)
        throw BitmapError(source.Failure());
    if (!HasPngSignature(start, *size))
        Fail(source.Name(), "not a PNG file");
    if (*size == sizeof start && std::memcmp(start + kHeaderTypeAt, "IHDR", 4) == 0)
        decode_rules::CheckSize(source.Name(), LoadU32(start + kWidthAt), LoadU32(start + kHeightAt));
}

}  // namespace

PictureHeader ReadPngHeader(PictureSource& source) {
    CheckPngStart(source);
    PngReader reader(source);
    return reader.Header();
}

Bitmap DecodePng(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    CheckPngStart(source);
    PngReader reader(source);
    return reader.Read(std::move(recycled), request);
}

void EncodePng(const Bitmap& bitmap, const ByteSink& sink) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        throw BitmapError("an empty image has no PNG form");
    const PngLayout layout = LayoutOf(bitmap);
    const auto width = static_cast<std::size_t>(bitmap.Width());
    std::vector<std::uint8_t> rowBuffer;
    std::vector<TColor> colors;
    if (layout.colorType != PNG_COLOR_TYPE_RGB) {
        if (layout.bitDepth != BitsPerPixel(bitmap.Format()))
            rowBuffer.resize((width * static_cast<std::size_t>(layout.bitDepth) + 7) / 8);
    } else if (layout.bitDepth == 8) {
        rowBuffer.resize(3 * width);
        colors.resize(width);
    }
    PngWriteJob job;
    job.sink = &sink;
    const bool compressed = CompressPng(job, bitmap, layout, rowBuffer, colors);
    if (job.sinkError)
        std::rethrow_exception(job.sinkError);
    if (!compressed)
        throw BitmapError(job.message);
}

}  // namespace ombrix
