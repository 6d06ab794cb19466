#include "TiffFile.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "DecodeRules.h"
#include "PictureSource.h"

namespace ombrix {
namespace {

using decode_rules::Fail;

// A tile may reach past the picture, as writers use one tile size for all
// their pictures, but each of its sides at most to the picture's own rounded
// up to a multiple of 16 (the tile unit) or to kTileSideAllowance, whichever
// is larger: the tile buffer then stays about the size of the picture, or a
// few megabytes for a small one, whatever the file claims.
constexpr std::int64_t kTileSideAllowance = 1024;

// What libtiff may read of a file while it opens it: its directory and the
// values of its tags, which libtiff keeps in memory however many the tags and
// however large (many tags may share one block of the file). The offsets and
// sizes of 4 million strips or tiles fit in a classic TIFF file: those of
// every picture the program reads, in four planes of 16 × 16 tiles.
constexpr std::uint64_t kMaxDirectoryBytes = 64 * 1024 * 1024;

// Written into saved files: 72 dots per inch, as the BMP writer does.
constexpr float kDotsPerInch = 72;

// What libtiff says about one file: warnings are dropped, and the last error
// tells why a call failed. Nothing goes to the standard streams.
class LibtiffMessages {
public:
    LibtiffMessages() : options_(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree) {
        if (!options_)
            throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), &OnError, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), &OnWarning, nullptr);
    }
    LibtiffMessages(const LibtiffMessages&) = delete;
    LibtiffMessages& operator=(const LibtiffMessages&) = delete;

    TIFFOpenOptions* Options() const { return options_.get(); }
    // The reason in plain words, with libtiff's own after it when it gave one.
    std::string Reason(const char* plain) const {
        return lastError_.empty() ? plain : std::string(plain) + " (" + lastError_ + ")";
    }

private:
    // Returning 1 keeps libtiff from passing the message on to its global handlers.
    static int OnError(TIFF*, void* self, const char*, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        try {
            static_cast<LibtiffMessages*>(self)->lastError_ = text;
        } catch (const std::bad_alloc&) {
            // The call still fails; it is only left without its reason.
        }
        return 1;
    }
    static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options_;
    std::string lastError_;
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

int CloseNothing(thandle_t) {
    return 0;
}
int MapNothing(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapNothing(thandle_t, void*, toff_t) {}

// The new position of a seek from position within a file of size bytes, or
// nothing for one before the start.
std::optional<std::uint64_t> SeekTarget(std::uint64_t position, std::uint64_t size, toff_t offset, int whence) {
    const auto delta = static_cast<std::int64_t>(offset);
    std::int64_t target;
    switch (whence) {
    case SEEK_SET:
        return offset;
    case SEEK_CUR:
        target = static_cast<std::int64_t>(position) + delta;
        break;
    case SEEK_END:
        target = static_cast<std::int64_t>(size) + delta;
        break;
    default:
        return std::nullopt;
    }
    if (target < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(target);
}

// A picture source read through libtiff's client procedures; every read stops
// at its end.
class SourceInput {
public:
    explicit SourceInput(PictureSource& source) : source_(source) {}

    TIFF* Open(const char* name, const LibtiffMessages& messages) {
        // "m": libtiff would otherwise ask to map the file, which these
        // procedures do not offer; everything goes through Read.
        directoryBytesLeft_ = kMaxDirectoryBytes;
        TIFF* tif = TIFFClientOpenExt(name, "rm", this, &Read, &Write, &Seek, &CloseNothing, &Size, &MapNothing,
                                      &UnmapNothing, messages.Options());
        directoryBytesLeft_.reset();
        return tif;
    }

    // Whether libtiff has asked for bytes past the end of the file.
    bool CutShort() const { return cutShort_; }
    // Whether libtiff has asked for more than kMaxDirectoryBytes while it
    // opened the file (it was refused them).
    bool DirectoryTooLarge() const { return directoryTooLarge_; }
    // Whether a read failed (the file was cut short since it was opened, or
    // cannot be read): the source says why.
    bool Failed() const { return failed_; }

private:
    static SourceInput& Of(thandle_t handle) { return *static_cast<SourceInput*>(handle); }

    static tmsize_t Read(thandle_t handle, void* buffer, tmsize_t count) {
        SourceInput& input = Of(handle);
        if (count <= 0)
            return 0;
        if (input.directoryBytesLeft_) {
            if (static_cast<std::uint64_t>(count) > *input.directoryBytesLeft_) {
                input.directoryTooLarge_ = true;
                return -1;
            }
            *input.directoryBytesLeft_ -= static_cast<std::uint64_t>(count);
        }
        const std::optional<std::size_t> n =
            input.source_.Read(input.position_, static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count));
        if (!n) {
            input.failed_ = true;
            return -1;
        }
        if (*n < static_cast<std::size_t>(count))
            input.cutShort_ = true;
        input.position_ += *n;
        return static_cast<tmsize_t>(*n);
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
        SourceInput& input = Of(handle);
        const std::optional<std::uint64_t> target = SeekTarget(input.position_, input.source_.Size(), offset, whence);
        if (!target)
            return static_cast<toff_t>(-1);
        input.position_ = *target;
        return *target;
    }
    static toff_t Size(thandle_t handle) { return Of(handle).source_.Size(); }

    PictureSource& source_;
    std::uint64_t position_ = 0;
    std::optional<std::uint64_t> directoryBytesLeft_;  // while the file is being opened
    bool directoryTooLarge_ = false;
    bool cutShort_ = false;
    bool failed_ = false;
};

// A file image growing in memory as libtiff writes it, for the sink once it is whole.
class MemoryOutput {
public:
    TIFF* Open(const LibtiffMessages& messages) {
        return TIFFClientOpenExt("picture", "w", this, &Read, &Write, &Seek, &CloseNothing, &Size, &MapNothing,
                                 &UnmapNothing, messages.Options());
    }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    bool OutOfMemory() const { return outOfMemory_; }

private:
    static MemoryOutput& Of(thandle_t handle) { return *static_cast<MemoryOutput*>(handle); }

    static tmsize_t Read(thandle_t handle, void* buffer, tmsize_t count) {
        MemoryOutput& output = Of(handle);
        if (count <= 0 || output.position_ >= output.bytes_.size())
            return 0;
        const std::size_t n =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(count), output.bytes_.size() - output.position_);
        std::memcpy(buffer, output.bytes_.data() + output.position_, n);
        output.position_ += n;
        return static_cast<tmsize_t>(n);
    }
    // A write past the end fills the gap with zeros.
    static tmsize_t Write(thandle_t handle, void* buffer, tmsize_t count) {
        MemoryOutput& output = Of(handle);
        if (count < 0)
            return -1;
        const auto n = static_cast<std::uint64_t>(count);
        const std::uint64_t end = output.position_ + n;
        try {
            if (end > output.bytes_.size())
                output.bytes_.resize(static_cast<std::size_t>(end));
        } catch (const std::exception&) {
            output.outOfMemory_ = true;
            return -1;
        }
        std::memcpy(output.bytes_.data() + output.position_, buffer, static_cast<std::size_t>(n));
        output.position_ = end;
        return count;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
        MemoryOutput& output = Of(handle);
        const std::optional<std::uint64_t> target = SeekTarget(output.position_, output.bytes_.size(), offset, whence);
        if (!target)
            return static_cast<toff_t>(-1);
        output.position_ = *target;
        return *target;
    }
    static toff_t Size(thandle_t handle) { return Of(handle).bytes_.size(); }

    std::vector<std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
    bool outOfMemory_ = false;
};

std::string Text(std::int64_t n) {
    return std::to_string(n);
}

// How the samples of a picture become pixels of a bitmap.
enum class Kind {
    Grey,     // index = grey value; 16-bit samples are Grey16's values
    Palette,  // index = sample
    Rgb,      // the first three samples are red, green and blue
};

// Sample i of a decoded row whose samples have `bits` bits (sub-byte samples
// most significant bits first; libtiff gives 16-bit ones in this machine's
// byte order).
unsigned SampleAt(const std::uint8_t* row, std::size_t i, int bits) {
    switch (bits) {
    case 8:
        return row[i];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    default: {
        const std::size_t bit = i * static_cast<std::size_t>(bits);
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    }
}

// Stores a sample as one channel of a pixel at p: a byte, or a little-endian
// word for 16-bit samples.
void PutChannel(std::uint8_t* p, unsigned sample, int bits) {
    p[0] = static_cast<std::uint8_t>(sample);
    if (bits == 16)
        p[1] = static_cast<std::uint8_t>(sample >> 8);
}

// Stores index at pixel x of a row of a zeroed indexed bitmap of `bits` bits per pixel.
void PutIndex(std::uint8_t* row, int x, int bits, unsigned index) {
    switch (bits) {
    case 8:
        row[x] = static_cast<std::uint8_t>(index);
        break;
    case 4:
        row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (x % 2 ? index : index << 4));
        break;
    default:
        row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (index << (7 - x % 8)));
        break;
    }
}

class TiffReader {
public:
    // source starts with the TIFF signature.
    TiffReader(PictureSource& source, bool bigTiff)
        : headerSize_(bigTiff ? 16 : 8), source_(source), input_(source), name_(source.Name()) {}

    PictureHeader Header() {
        tif_.reset(input_.Open(name_.c_str(), messages_));
        if (input_.DirectoryTooLarge())
            Fail(name_, "its tags hold more than " + Text(kMaxDirectoryBytes >> 20) + " MiB of data");
        if (!tif_)
            FailOpen();
        ReadLayout();
        decode_rules::CheckSize(name_, width_, height_);
        if (tiled_)
            CheckTileSize();
        // A tile is decoded whole before its rows are taken.
        const std::uint64_t tileBytes = tiled_ ? TIFFTileSize64(tif_.get()) : 0;
        return {static_cast<int>(width_), static_cast<int>(height_), OutputFormat(), OutputTable(), tileBytes};
    }

    Bitmap Decode(Bitmap recycled, const DecodeRequest& request) {
        PictureHeader header = Header();
        decode_rules::CheckUnchanged(name_, header, request);
        Bitmap bitmap = decode_rules::NewBitmap(name_, header.width, decode_rules::KeptHeight(header.height, request),
                                                header.format, std::move(header.table), std::move(recycled));
        decode_rules::PictureRows rows(bitmap, header.height, request.rows);
        // With separate planes, each of the colour planes is read in turn
        // (the rest are alpha or extra samples, which are ignored). Every
        // strip and tile is decoded, kept rows or not, so that a damaged one
        // is found wherever it lies.
        const int passes = separate_ && kind_ == Kind::Rgb ? 3 : 1;
        for (int plane = 0; plane < passes; ++plane) {
            if (tiled_)
                ReadTiles(rows, plane);
            else
                ReadStrips(rows, plane);
        }
        return bitmap;
    }

private:
    [[noreturn]] void FailLibtiff(const char* plain) const { Fail(name_, messages_.Reason(plain)); }

    // libtiff's words for a file cut short are obscure, and it is the most
    // common fault by far.
    [[noreturn]] void FailOpen() const {
        FailIfUnread();
        if (input_.CutShort())
            Fail(name_, source_.Size() < headerSize_ ? "the file ends inside its header"
                                                     : "the file ends before the end of its directory");
        FailLibtiff("its directory is damaged");
    }
    [[noreturn]] void FailRead() const {
        FailIfUnread();
        if (input_.CutShort())
            Fail(name_, "the file ends inside its image data");
        FailLibtiff("its image data is damaged");
    }

    // A file that could not be read says so in the words of the file's own
    // reading, whatever libtiff made of it.
    void FailIfUnread() const {
        if (input_.Failed())
            throw BitmapError(source_.Failure());
    }

    template <class T>
    T Field(ttag_t tag) const {
        T value{};
        if (TIFFGetFieldDefaulted(tif_.get(), tag, &value) != 1)
            FailLibtiff("a required TIFF field is missing");
        return value;
    }

    void ReadLayout() {
        TIFF* tif = tif_.get();
        width_ = Field<std::uint32_t>(TIFFTAG_IMAGEWIDTH);
        height_ = Field<std::uint32_t>(TIFFTAG_IMAGELENGTH);
        const auto sampleFormat = Field<std::uint16_t>(TIFFTAG_SAMPLEFORMAT);
        bits_ = Field<std::uint16_t>(TIFFTAG_BITSPERSAMPLE);
        samples_ = Field<std::uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
        const auto compression = Field<std::uint16_t>(TIFFTAG_COMPRESSION);
        separate_ = Field<std::uint16_t>(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE && samples_ > 1;
        tiled_ = TIFFIsTiled(tif) != 0;
        std::uint16_t photometric = 0;
        if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
            Fail(name_, "the TIFF file does not say how its samples make colours");

        if (sampleFormat == SAMPLEFORMAT_IEEEFP)
            Fail(name_, "floating-point samples are not supported");
        if (sampleFormat == SAMPLEFORMAT_INT)
            Fail(name_, "signed samples are not supported");
        if (sampleFormat != SAMPLEFORMAT_UINT)
            Fail(name_, "sample format " + Text(sampleFormat) + " is not supported");
        if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 16)
            Fail(name_, Text(bits_) + " bits per sample are not supported");
        if (samples_ < 1 || samples_ > 4)
            Fail(name_, Text(samples_) + " samples per pixel are not supported");
        CheckCompression(compression);

        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            kind_ = Kind::Grey;
            inverted_ = photometric == PHOTOMETRIC_MINISWHITE;
            break;
        case PHOTOMETRIC_PALETTE:
            kind_ = Kind::Palette;
            if (bits_ > 8)
                Fail(name_, "palette indexes of " + Text(bits_) + " bits are not supported");
            break;
        case PHOTOMETRIC_RGB:
            kind_ = Kind::Rgb;
            if (samples_ < 3)
                Fail(name_, "RGB with " + Text(samples_) + " samples per pixel is not supported");
            break;
        case PHOTOMETRIC_YCBCR:
            // libjpeg turns JPEG-compressed YCbCr into RGB; nothing else does here.
            if (compression != COMPRESSION_JPEG)
                Fail(name_, "YCbCr TIFF files are supported only with JPEG compression");
            if (separate_)
                Fail(name_, "YCbCr TIFF files with separate planes are not supported");
            if (samples_ != 3)
                Fail(name_, "YCbCr with " + Text(samples_) + " samples per pixel is not supported");
            if (TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1)
                FailLibtiff("cannot convert its YCbCr samples to RGB");
            kind_ = Kind::Rgb;
            break;
        case PHOTOMETRIC_SEPARATED:
            Fail(name_, "CMYK TIFF files are not supported");
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            Fail(name_, "Lab TIFF files are not supported");
        case PHOTOMETRIC_LOGL:
        case PHOTOMETRIC_LOGLUV:
            Fail(name_, "LogLuv TIFF files are not supported");
        case PHOTOMETRIC_MASK:
            Fail(name_, "transparency mask TIFF files are not supported");
        default:
            Fail(name_, "photometric interpretation " + Text(photometric) + " is not supported");
        }
        if (kind_ == Kind::Rgb && bits_ < 8)
            Fail(name_, "RGB with " + Text(bits_) + " bits per sample is not supported");
    }

    void CheckCompression(std::uint16_t compression) const {
        switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_JPEG:
            return;
        default:
            if (const TIFFCodec* codec = TIFFFindCODEC(compression))
                Fail(name_, std::string(codec->name) + " compression is not supported");
            Fail(name_, "compression " + Text(compression) + " is not supported");
        }
    }

    void CheckTileSize() {
        tileWidth_ = Field<std::uint32_t>(TIFFTAG_TILEWIDTH);
        tileLength_ = Field<std::uint32_t>(TIFFTAG_TILELENGTH);
        const auto limit = [](std::int64_t side) { return std::max((side + 15) / 16 * 16, kTileSideAllowance); };
        if (tileWidth_ == 0 || tileLength_ == 0)
            Fail(name_, "tiles of zero size");
        if (tileWidth_ > limit(width_) || tileLength_ > limit(height_))
            Fail(name_, "tiles of " + Text(tileWidth_) + " \u00D7 " + Text(tileLength_) +
                            " pixels are too large for its picture");
    }

    // 16-bit samples are kept as they are in a Grey16 or Rgb48 bitmap.
    bool Wide() const { return bits_ == 16; }

    PixelFormat OutputFormat() const {
        if (Wide())
            return kind_ == Kind::Grey ? PixelFormat::Grey16 : PixelFormat::Rgb48;
        if (kind_ == Kind::Rgb)
            return PixelFormat::Rgb24;
        return decode_rules::IndexedFormat(bits_);
    }

    std::vector<TColor> OutputTable() const {
        if (Wide() || kind_ == Kind::Rgb)
            return {};
        if (kind_ == Kind::Grey)
            return decode_rules::GreyTable(bits_);
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        if (TIFFGetField(tif_.get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1)
            Fail(name_, "the palette is missing");
        // libtiff holds 2^bits entries of each.
        std::vector<TColor> table(std::size_t{1} << bits_);
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = MakeColor(EightBitsOf(red[i]), EightBitsOf(green[i]), EightBitsOf(blue[i]));
        return table;
    }

    // The grey value of a sample: MinIsWhite counts down from white.
    unsigned GreyOf(unsigned sample) const {
        const unsigned max = (1u << bits_) - 1;
        return inverted_ ? max - sample : sample;
    }

    // Samples in a decoded row per pixel: all of them, or the one of the plane.
    int RowSamples() const { return separate_ ? 1 : samples_; }

    // The bytes of count pixels of a decoded row.
    std::uint64_t RowBytes(std::uint64_t count) const {
        return (count * static_cast<std::uint64_t>(RowSamples()) * static_cast<std::uint64_t>(bits_) + 7) / 8;
    }

    // Puts count pixels of a decoded row (of plane `plane` when the planes are
    // separate) into columns x0 .. x0 + count - 1 of a bitmap row.
    void PutPixels(const std::uint8_t* source, int x0, int count, std::uint8_t* target, int plane) const {
        const std::size_t stride = static_cast<std::size_t>(RowSamples());
        if (kind_ != Kind::Rgb && !Wide()) {
            const int targetBits = BitsPerPixel(OutputFormat());
            for (int x = 0; x < count; ++x) {
                const unsigned sample = SampleAt(source, static_cast<std::size_t>(x) * stride, bits_);
                PutIndex(target, x0 + x, targetBits, kind_ == Kind::Grey ? GreyOf(sample) : sample);
            }
            return;
        }
        // Red, green and blue go to channels 2, 1 and 0 of each pixel (bytes,
        // or words for 16-bit samples); 16-bit grey to the one word of Grey16.
        const std::size_t channelBytes = static_cast<std::size_t>(bits_ / 8);
        const bool grey = kind_ == Kind::Grey;
        const std::size_t pixelBytes = (grey ? 1 : 3) * channelBytes;
        const int first = separate_ ? plane : 0;
        const int last = separate_ ? plane : 2;
        for (int x = 0; x < count; ++x) {
            std::uint8_t* pixel = target + pixelBytes * static_cast<std::size_t>(x0 + x);
            if (grey) {
                PutChannel(pixel, GreyOf(SampleAt(source, static_cast<std::size_t>(x) * stride, bits_)), bits_);
                continue;
            }
            for (int c = first; c <= last; ++c) {
                const unsigned sample = SampleAt(source, static_cast<std::size_t>(x) * stride + (c - first), bits_);
                PutChannel(pixel + static_cast<std::size_t>(2 - c) * channelBytes, sample, bits_);
            }
        }
    }

    std::vector<std::uint8_t> Buffer(std::uint64_t libtiffSize, std::uint64_t needed) const {
        if (libtiffSize < needed)
            Fail(name_, "its strips or tiles do not fit its picture");
        try {
            return std::vector<std::uint8_t>(static_cast<std::size_t>(libtiffSize));
        } catch (const std::bad_alloc&) {
            Fail(name_, "not enough memory to decode the picture");
        }
    }

    // Row by row, so that a strip of any size costs one row of memory.
    void ReadStrips(decode_rules::PictureRows& rows, int plane) {
        TIFF* tif = tif_.get();
        std::vector<std::uint8_t> row = Buffer(TIFFScanlineSize64(tif), RowBytes(width_));
        for (int y = 0; y < height_; ++y) {
            const auto row32 = static_cast<std::uint32_t>(y);
            const auto sample = static_cast<std::uint16_t>(plane);
            if (TIFFReadScanline(tif, row.data(), row32, sample) < 0)
                FailRead();
            if (std::uint8_t* target = rows.Kept(y))
                PutPixels(row.data(), 0, static_cast<int>(width_), target, plane);
        }
    }

    void ReadTiles(decode_rules::PictureRows& rows, int plane) {
        TIFF* tif = tif_.get();
        const std::uint64_t tileRowBytes = TIFFTileRowSize64(tif);
        if (tileRowBytes < RowBytes(tileWidth_))
            Fail(name_, "its tiles do not fit its picture");
        const std::uint64_t tileSize = TIFFTileSize64(tif);
        std::vector<std::uint8_t> tile = Buffer(tileSize, tileRowBytes * tileLength_);
        for (std::int64_t y0 = 0; y0 < height_; y0 += tileLength_) {
            for (std::int64_t x0 = 0; x0 < width_; x0 += tileWidth_) {
                const std::uint32_t index =
                    TIFFComputeTile(tif, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), 0,
                                    static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedTile(tif, index, tile.data(), static_cast<tmsize_t>(tileSize)) !=
                    static_cast<tmsize_t>(tileSize))
                    FailRead();
                const auto columns = static_cast<int>(std::min<std::int64_t>(tileWidth_, width_ - x0));
                const std::int64_t tileRows = std::min<std::int64_t>(tileLength_, height_ - y0);
                for (std::int64_t r = 0; r < tileRows; ++r)
                    if (std::uint8_t* target = rows.Kept(static_cast<int>(y0 + r)))
                        PutPixels(tile.data() + r * tileRowBytes, static_cast<int>(x0), columns, target, plane);
            }
        }
    }

    std::size_t headerSize_;  // 8, or 16 for BigTIFF
    PictureSource& source_;
    SourceInput input_;
    const std::string& name_;
    LibtiffMessages messages_;
    TiffHandle tif_;

    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    int bits_ = 0;
    int samples_ = 0;
    Kind kind_ = Kind::Grey;
    bool inverted_ = false;  // MinIsWhite: 0 is white
    bool separate_ = false;
    bool tiled_ = false;
    std::int64_t tileWidth_ = 0;
    std::int64_t tileLength_ = 0;
};

// The bits per sample of a grey picture whose table is the grey ramp: that of
// the ramp's size (2, 4, 16 or 256 entries).
int GreyRampBits(const std::vector<TColor>& table) {
    int bits = 1;
    while ((std::size_t{1} << bits) < table.size())
        ++bits;
    return bits;
}

class TiffWriter {
public:
    explicit TiffWriter(const Bitmap& bitmap) : bitmap_(bitmap) {}

    void Write(const ByteSink& sink) {
        tif_.reset(output_.Open(messages_));
        if (!tif_)
            FailLibtiff("cannot start the TIFF file");
        TIFF* tif = tif_.get();
        const std::vector<TColor>& table = bitmap_.ColorTable();
        const PixelFormat format = bitmap_.Format();
        const bool indexed = IsIndexed(format);
        grey_ = indexed && decode_rules::IsGreyRamp(table);
        wide_ = IsWide(format);
        floating_ = IsFloat(format);
        channels_ = IsGrey(format) ? 1 : 3;
        bits_ = grey_ ? GreyRampBits(table) : indexed ? BitsPerPixel(format) : floating_ ? 32 : wide_ ? 16 : 8;
        const int samples = indexed ? 1 : channels_;

        Set(TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap_.Width()));
        Set(TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap_.Height()));
        Set(TIFFTAG_BITSPERSAMPLE, bits_);
        Set(TIFFTAG_SAMPLESPERPIXEL, samples);
        Set(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        Set(TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        Set(TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        Set(TIFFTAG_XRESOLUTION, kDotsPerInch);
        Set(TIFFTAG_YRESOLUTION, kDotsPerInch);
        Set(TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (!indexed) {
            Set(TIFFTAG_PHOTOMETRIC, channels_ == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
            // Neighbouring pixels of a photograph differ little: their
            // differences compress far better than the pixels themselves.
            // Floats are left as they are, which every reader of them takes.
            if (floating_)
                Set(TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            else
                Set(TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        } else if (grey_) {
            Set(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        } else {
            Set(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            SetColorMap(table);
        }
        Set(TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize64(tif)));
        std::vector<TColor> colors(static_cast<std::size_t>(bitmap_.Width()));
        for (int y = 0; y < bitmap_.Height(); ++y) {
            FillRow(y, row, colors);
            if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
                FailLibtiff("cannot write the TIFF file");
        }
        if (TIFFFlush(tif) != 1)
            FailLibtiff("cannot write the TIFF file");
        tif_.reset();
        if (output_.OutOfMemory())
            throw BitmapError("not enough memory for the TIFF file");
        sink(output_.Bytes().data(), output_.Bytes().size());
    }

private:
    [[noreturn]] void FailLibtiff(const char* plain) const {
        if (output_.OutOfMemory())
            throw BitmapError("not enough memory for the TIFF file");
        throw BitmapError(messages_.Reason(plain));
    }

    template <class... Values>
    void Set(ttag_t tag, Values... values) {
        if (TIFFSetField(tif_.get(), tag, values...) != 1)
            FailLibtiff("cannot write the TIFF fields");
    }

    // Indexes beyond the table read as black, and so do the entries that fill
    // the colour map up to 2^bits.
    void SetColorMap(const std::vector<TColor>& table) {
        const std::size_t entries = std::size_t{1} << bits_;
        std::vector<std::uint16_t> red(entries), green(entries), blue(entries);
        for (std::size_t i = 0; i < table.size() && i < entries; ++i) {
            red[i] = static_cast<std::uint16_t>(RedOf(table[i]) * 257);
            green[i] = static_cast<std::uint16_t>(GreenOf(table[i]) * 257);
            blue[i] = static_cast<std::uint16_t>(BlueOf(table[i]) * 257);
        }
        Set(TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }

    void FillRow(int y, std::vector<std::uint8_t>& row, std::vector<TColor>& colors) const {
        const int width = bitmap_.Width();
        if (wide_ || floating_) {
            // The bitmap's blue, green and red (or grey) little-endian words or
            // floats become red, green and blue (or grey) samples in this
            // machine's byte order, as libtiff takes them.
            const int sampleBytes = bits_ / 8;
            const std::uint8_t* pixel = bitmap_.ScanLine(y);
            std::uint8_t* out = row.data();
            for (int x = 0; x < width; ++x, pixel += channels_ * sampleBytes) {
                for (int c = channels_ - 1; c >= 0; --c, out += sampleBytes) {
                    std::uint32_t sample = 0;
                    for (int b = sampleBytes - 1; b >= 0; --b)
                        sample = sample << 8 | pixel[c * sampleBytes + b];
                    if (sampleBytes == 2) {
                        const auto word = static_cast<std::uint16_t>(sample);
                        std::memcpy(out, &word, 2);
                    } else {
                        std::memcpy(out, &sample, 4);
                    }
                }
            }
        } else if (!IsIndexed(bitmap_.Format())) {
            bitmap_.ReadRow(y, colors.data());
            for (int x = 0; x < width; ++x) {
                row[3 * x] = RedOf(colors[x]);
                row[3 * x + 1] = GreenOf(colors[x]);
                row[3 * x + 2] = BlueOf(colors[x]);
            }
        } else if (!grey_) {
            // The bitmap's rows are laid out as a palette TIFF's, their unused bits zero.
            std::memcpy(row.data(), bitmap_.ScanLine(y), row.size());
        } else {
            // The grey value is the index; an index beyond the ramp reads as black.
            const std::size_t levels = bitmap_.ColorTable().size();
            const int sourceBits = BitsPerPixel(bitmap_.Format());
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < width; ++x) {
                unsigned index = SampleAt(bitmap_.ScanLine(y), static_cast<std::size_t>(x), sourceBits);
                if (index >= levels)
                    index = 0;
                const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits_);
                row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (index << (8 - bits_ - bit % 8)));
            }
        }
    }

    const Bitmap& bitmap_;
    MemoryOutput output_;
    LibtiffMessages messages_;
    TiffHandle tif_;
    bool grey_ = false;
    bool wide_ = false;
    bool floating_ = false;
    int channels_ = 3;
    int bits_ = 8;
};

}  // namespace

bool HasTiffSignature(const std::uint8_t* head, std::size_t size) {
    if (size < 4)
        return false;
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

namespace {

// Whether the source starts with the TIFF signature of a BigTIFF file; throws
// for a source that starts with none.
bool ReadSignature(PictureSource& source) {
    std::uint8_t head[4] = {};
    const std::optional<std::size_t> size = source.Read(0, head, sizeof head);
    if (!size)
        throw BitmapError(source.Failure());
    if (!HasTiffSignature(head, *size))
        Fail(source.Name(), "not a TIFF file");
    return head[2] == 43 || head[3] == 43;
}

}  // namespace

PictureHeader ReadTiffHeader(PictureSource& source) {
    return TiffReader(source, ReadSignature(source)).Header();
}

Bitmap DecodeTiff(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    return TiffReader(source, ReadSignature(source)).Decode(std::move(recycled), request);
}

void EncodeTiff(const Bitmap& bitmap, const ByteSink& sink) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        throw BitmapError("an empty image has no TIFF form");
    TiffWriter(bitmap).Write(sink);
}

}  // namespace ombrix
