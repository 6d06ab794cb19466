#include "FitsFile.h"

#include <fitsio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BitmapError.h"
#include "CodecSignatures.h"
#include "DecodeRules.h"
#include "FitsSamples.h"
#include "PictureSource.h"
#include "WholeFile.h"

namespace ombrix {
namespace {

using decode_rules::Fail;
using fits_samples::Samples;

constexpr char kSignature[] = "SIMPLE  = ";
constexpr std::size_t kSignatureBytes = sizeof kSignature - 1;

// Enough for the headers of a usual file's first image; a file whose image
// lies further in is read whole for them.
constexpr std::uint64_t kHeadBytes = 64 * 1024;

std::string FitsReason(int status) {
    if (status == END_OF_FILE)
        return "the file ends inside its headers";
    if (status == MEMORY_ALLOCATION)
        return "not enough memory";
    char text[FLEN_STATUS] = "";
    fits_get_errstatus(status, text);
    return std::string("the FITS file is damaged (") + text + ")";
}

// A FITS file image opened by CFITSIO, which keeps the addresses of the
// buffer's pointer and size for as long as the file is open.
class FitsImage {
public:
    FitsImage(std::span<const std::uint8_t> bytes, const std::string& name)
        : memory_(const_cast<std::uint8_t*>(bytes.data())), size_(bytes.size()), name_(name) {
        // CFITSIO opens a file image only in memory it may change; opened for
        // reading, it changes nothing.
        if (fits_open_memfile(&file_, "picture", READONLY, &memory_, &size_, 0, nullptr, &status_) != 0)
            file_ = nullptr;
    }
    FitsImage(const FitsImage&) = delete;
    FitsImage& operator=(const FitsImage&) = delete;
    ~FitsImage() {
        int status = 0;
        if (file_)
            fits_close_file(file_, &status);
    }

    fitsfile* File() const { return file_; }
    int& Status() { return status_; }
    [[noreturn]] void FailStatus() const { Fail(name_, FitsReason(status_)); }

private:
    void* memory_;
    std::size_t size_;
    const std::string& name_;
    fitsfile* file_ = nullptr;
    int status_ = 0;
};

// The first image of a file and how to read it.
struct ImageLayout {
    PictureHeader header;
    int planes = 1;
    Samples samples = Samples::Eight;
    int equivalentType = 0;
    // Of BITPIX 8, 16 or 32: samples equal to BLANK are undefined.
    bool integers = false;
    bool topDown = false;
};

// Moves to the first image that holds one and says how it is read; nothing
// when the bytes end before it and the file has more (they are only its beginning).
std::optional<ImageLayout> FindImage(FitsImage& image, const std::string& name, std::uint64_t bytes,
                                     std::uint64_t fileSize) {
    const bool whole = bytes == fileSize;
    int& status = image.Status();
    if (!image.File()) {
        if (!whole)
            return std::nullopt;
        image.FailStatus();
    }
    for (int hdu = 1;; ++hdu) {
        int type = 0;
        if (fits_movabs_hdu(image.File(), hdu, &type, &status) != 0) {
            if (!whole)
                return std::nullopt;
            if (status == END_OF_FILE)
                Fail(name, "no image in the FITS file");
            image.FailStatus();
        }
        if (type != IMAGE_HDU)
            continue;
        int axes = 0;
        std::array<LONGLONG, 9> sizes{};
        int equivalentType = 0;
        fits_get_img_dim(image.File(), &axes, &status);
        fits_get_img_sizell(image.File(), static_cast<int>(sizes.size()), sizes.data(), &status);
        fits_get_img_equivtype(image.File(), &equivalentType, &status);
        int bitpix = 0;
        fits_get_img_type(image.File(), &bitpix, &status);
        if (status != 0)
            image.FailStatus();
        if (axes < 2)
            continue;
        ImageLayout layout;
        layout.planes = axes >= 3 ? static_cast<int>(std::min<LONGLONG>(sizes[2], 4)) : 1;
        for (int axis = 3; axis < std::min(axes, static_cast<int>(sizes.size())); ++axis)
            if (sizes[static_cast<std::size_t>(axis)] != 1)
                layout.planes = 4;
        if (layout.planes != 1 && layout.planes != 3)
            Fail(name, "a FITS image of other than 1 or 3 planes");
        decode_rules::CheckSize(name, sizes[0], sizes[1]);
        switch (equivalentType) {
        case BYTE_IMG:
        case SBYTE_IMG:
            layout.samples = Samples::Eight;
            break;
        case SHORT_IMG:
        case USHORT_IMG:
            layout.samples = Samples::Sixteen;
            break;
        case LONG_IMG:
        case ULONG_IMG:
            layout.samples = Samples::ThirtyTwo;
            break;
        case FLOAT_IMG:
        case DOUBLE_IMG:
            layout.samples = Samples::Float;
            break;
        default:
            Fail(name, "a FITS image of 64-bit integers");
        }
        layout.equivalentType = equivalentType;
        layout.integers = bitpix > 0;
        char rowOrder[FLEN_VALUE] = "";
        int keyStatus = 0;
        if (fits_read_key(image.File(), TSTRING, "ROWORDER", rowOrder, nullptr, &keyStatus) == 0)
            layout.topDown = std::strcmp(rowOrder, "TOP-DOWN") == 0;
        LONGLONG headerStart = 0;
        LONGLONG dataStart = 0;
        LONGLONG dataEnd = 0;
        if (fits_get_hduaddrll(image.File(), &headerStart, &dataStart, &dataEnd, &status) != 0)
            image.FailStatus();
        if (static_cast<std::uint64_t>(dataEnd) > fileSize)
            Fail(name, "the file ends inside its image data");
        const auto width = static_cast<int>(sizes[0]);
        const auto height = static_cast<int>(sizes[1]);
        if (layout.samples == Samples::Eight)
            layout.header = {width, height, layout.planes == 1 ? PixelFormat::Indexed8 : PixelFormat::Rgb24,
                             layout.planes == 1 ? decode_rules::GreyTable(8) : std::vector<TColor>{}};
        else
            layout.header = {width, height, layout.planes == 1 ? PixelFormat::Grey16 : PixelFormat::Rgb48, {}};
        // The file, held whole.
        layout.header.decodingBytes = fileSize;
        return layout;
    }
}

// Reads every row of every plane, each into its bitmap row or dropped.
void ReadPixels(FitsImage& image, const ImageLayout& layout, decode_rules::PictureRows& rows, const std::string& name) {
    const int width = layout.header.width;
    const int height = layout.header.height;
    std::vector<double> samples(static_cast<std::size_t>(width));
    const bool wide = IsWide(layout.header.format);
    const int bytesPerSample = wide ? 2 : 1;
    const int pixelBytes = layout.planes * bytesPerSample;
    // CFITSIO gives undefined samples this value, below every one the bitmap
    // holds, which so makes them 0; 0 would tell it not to look for them. A
    // float's are not looked for: NaN is 0 by the rules, and infinities stay
    // clamped (CFITSIO takes them for undefined too).
    double undefined = layout.integers ? -1.0 : 0.0;
    for (int plane = 0; plane < layout.planes; ++plane) {
        // Bytes are B, G, R: red, the first plane, goes last.
        const int channel = layout.planes == 1 ? 0 : 2 - plane;
        for (int fitsRow = 0; fitsRow < height; ++fitsRow) {
            // The first pixel of the row, 1 on every axis after the third.
            std::array<LONGLONG, 9> first{1, fitsRow + 1, plane + 1, 1, 1, 1, 1, 1, 1};
            int anyUndefined = 0;
            if (fits_read_pixll(image.File(), TDOUBLE, first.data(), width, &undefined, samples.data(), &anyUndefined,
                                &image.Status()) != 0)
                Fail(name, image.Status() == END_OF_FILE ? "the file ends inside its image data"
                                                         : FitsReason(image.Status()));
            const int y = layout.topDown ? fitsRow : height - 1 - fitsRow;
            std::uint8_t* row = rows.Target(y);
            for (int x = 0; x < width; ++x) {
                const double v = samples[static_cast<std::size_t>(x)];
                const std::uint16_t value = fits_samples::SampleOf(layout.samples, v);
                std::uint8_t* at = row + x * pixelBytes + channel * bytesPerSample;
                if (wide) {
                    at[0] = static_cast<std::uint8_t>(value);
                    at[1] = static_cast<std::uint8_t>(value >> 8);
                } else {
                    at[0] = static_cast<std::uint8_t>(value);
                }
            }
        }
    }
}

std::optional<ImageLayout> LayoutOf(std::span<const std::uint8_t> bytes, PictureSource& source) {
    FitsImage image(bytes, source.Name());
    return FindImage(image, source.Name(), bytes.size(), source.Size());
}

void CheckSignature(PictureSource& source) {
    decode_rules::CheckSignature(source, HasFitsSignature, kSignatureBytes, kSignatureBytes,
                                 "the file ends inside its headers", "not a FITS file");
}

}  // namespace

PictureHeader ReadFitsHeader(PictureSource& source) {
    CheckSignature(source);
    if (source.Size() > kHeadBytes) {
        const WholeFile head(source, kHeadBytes);
        if (const std::optional<ImageLayout> layout = LayoutOf(head.Bytes(), source))
            return layout->header;
    }
    const WholeFile file(source, source.Size());
    return LayoutOf(file.Bytes(), source)->header;
}

Bitmap DecodeFits(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    CheckSignature(source);
    const WholeFile file(source, source.Size());
    FitsImage image(file.Bytes(), source.Name());
    const ImageLayout layout = *FindImage(image, source.Name(), source.Size(), source.Size());
    decode_rules::CheckUnchanged(source.Name(), layout.header, request);
    Bitmap bitmap = decode_rules::NewBitmap(source.Name(), layout.header.width,
                                            decode_rules::KeptHeight(layout.header.height, request),
                                            layout.header.format, layout.header.table, std::move(recycled));
    decode_rules::PictureRows rows(bitmap, layout.header.height, request.rows);
    ReadPixels(image, layout, rows, source.Name());
    return bitmap;
}

namespace {

// A FITS file image being written into memory of CFITSIO's, which it grows
// with realloc; freed with the writer.
class FitsWriter {
public:
    // expectedBytes, at least what the file will take, is allocated at once:
    // CFITSIO zeroes whatever it grows its memory by, and it would grow it by
    // the whole data unit (24 MB for a floating-point picture of 1920 × 1080)
    // before writing a pixel; what is left over is given back when the file
    // is cut to its size.
    explicit FitsWriter(std::size_t expectedBytes) {
        memory_ = std::malloc(expectedBytes);
        size_ = memory_ ? expectedBytes : 0;
        if (fits_create_memfile(&file_, &memory_, &size_, 0, std::realloc, &status_) != 0)
            file_ = nullptr;
    }
    FitsWriter(const FitsWriter&) = delete;
    FitsWriter& operator=(const FitsWriter&) = delete;
    ~FitsWriter() {
        int status = 0;
        if (file_)
            fits_close_file(file_, &status);
        std::free(memory_);
    }

    fitsfile* File() const { return file_; }
    int& Status() { return status_; }
    // Ends the file; its bytes, once CFITSIO has written the last of them.
    std::span<const std::uint8_t> Close() {
        // The file ends with its one image's data unit, padded to a whole
        // block; the memory may reach further.
        LONGLONG header = 0;
        LONGLONG data = 0;
        LONGLONG end = 0;
        fits_get_hduaddrll(file_, &header, &data, &end, &status_);
        fits_close_file(file_, &status_);
        file_ = nullptr;
        Check();
        constexpr LONGLONG kBlock = 2880;
        const auto written = static_cast<std::size_t>((end + kBlock - 1) / kBlock * kBlock);
        return {static_cast<const std::uint8_t*>(memory_), std::min(size_, written)};
    }
    void Check() const {
        if (status_ != 0)
            throw BitmapError(FitsReason(status_));
    }

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    fitsfile* file_ = nullptr;
    int status_ = 0;
};

// Sample `channel` (0 blue, 1 green, 2 red; 0 of a grey format) of pixel x
// of a row of 16 bits or floats a channel, as stored: little-endian.
std::uint32_t StoredSample(const std::uint8_t* row, int x, int channel, int channels, int sampleBytes) {
    const std::uint8_t* p = row + (static_cast<std::size_t>(x) * channels + channel) * sampleBytes;
    std::uint32_t sample = 0;
    for (int b = sampleBytes - 1; b >= 0; --b)
        sample = sample << 8 | p[b];
    return sample;
}

bool EveryPixelGrey(const Bitmap& bitmap) {
    const PixelFormat format = bitmap.Format();
    if (IsGrey(format))
        return true;
    const bool stored = IsWide(format) || IsFloat(format);
    const int sampleBytes = IsFloat(format) ? 4 : 2;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            if (stored) {
                const std::uint32_t blue = StoredSample(row, x, 0, 3, sampleBytes);
                if (StoredSample(row, x, 1, 3, sampleBytes) != blue || StoredSample(row, x, 2, 3, sampleBytes) != blue)
                    return false;
            } else {
                const TColor color = bitmap.Pixel(x, y);
                if (RedOf(color) != GreenOf(color) || RedOf(color) != BlueOf(color))
                    return false;
            }
        }
    }
    return true;
}

void WriteKey(FitsWriter& writer, const char* name, const std::string& value, const char* comment) {
    std::string text = value;
    fits_write_key(writer.File(), TSTRING, name, text.data(), comment, &writer.Status());
}

}  // namespace

void EncodeFits(const Bitmap& bitmap, const ResultFacts& facts, const ByteSink& sink) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        throw BitmapError("an empty image has no FITS form");
    const PixelFormat format = bitmap.Format();
    const bool floating = IsFloat(format);
    const bool stored = IsWide(format) || floating;
    const int channels = IsGrey(format) ? 1 : 3;
    const int sampleBytes = floating ? 4 : 2;
    const int planes = EveryPixelGrey(bitmap) ? 1 : 3;
    // The data unit, and room for headers of a few 2880-byte blocks, which
    // the cards written here fill less than one of.
    constexpr std::size_t kBlock = 2880;
    const std::size_t dataBytes = static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height()) *
                                  static_cast<std::size_t>(planes) *
                                  (floating ? 4
                                   : stored ? 2
                                            : 1);
    FitsWriter writer((dataBytes + kBlock - 1) / kBlock * kBlock + 4 * kBlock);
    writer.Check();
    std::array<long, 3> axes{bitmap.Width(), bitmap.Height(), planes};
    const int bitpix = floating ? FLOAT_IMG : stored ? USHORT_IMG : BYTE_IMG;
    fits_create_img(writer.File(), bitpix, planes == 1 ? 2 : 3, axes.data(), &writer.Status());
    WriteKey(writer, "CREATOR", facts.program.empty() ? "Ombrix" : facts.program, "the program that made the file");
    if (facts.framesCombined > 0) {
        int frames = facts.framesCombined;
        fits_write_key(writer.File(), TINT, "NCOMBINE", &frames, "the number of images combined", &writer.Status());
    }
    if (!facts.method.empty())
        WriteKey(writer, "COMBMETH", facts.method, "how the images were combined");
    writer.Check();
    const auto width = static_cast<std::size_t>(bitmap.Width());
    std::vector<std::uint16_t> wideRow(width);
    std::vector<float> floatRow(width);
    std::vector<std::uint8_t> narrowRow(width);
    std::vector<TColor> colors(width);
    for (int plane = 0; plane < planes; ++plane) {
        for (int fitsRow = 0; fitsRow < bitmap.Height(); ++fitsRow) {
            const int y = bitmap.Height() - 1 - fitsRow;
            if (stored) {
                const std::uint8_t* row = bitmap.ScanLine(y);
                const int channel = planes == 1 ? 0 : 2 - plane;
                for (std::size_t x = 0; x < width; ++x) {
                    const std::uint32_t sample = StoredSample(row, static_cast<int>(x), channel, channels, sampleBytes);
                    if (floating)
                        floatRow[x] = std::bit_cast<float>(sample);
                    else
                        wideRow[x] = static_cast<std::uint16_t>(sample);
                }
            } else {
                bitmap.ReadRow(y, colors.data());
                for (std::size_t x = 0; x < width; ++x)
                    narrowRow[x] = plane == 0 ? RedOf(colors[x]) : plane == 1 ? GreenOf(colors[x]) : BlueOf(colors[x]);
            }
            std::array<long, 3> first{1, fitsRow + 1, plane + 1};
            if (floating)
                fits_write_pix(writer.File(), TFLOAT, first.data(), static_cast<LONGLONG>(width), floatRow.data(),
                               &writer.Status());
            else if (stored)
                fits_write_pix(writer.File(), TUSHORT, first.data(), static_cast<LONGLONG>(width), wideRow.data(),
                               &writer.Status());
            else
                fits_write_pix(writer.File(), TBYTE, first.data(), static_cast<LONGLONG>(width), narrowRow.data(),
                               &writer.Status());
            writer.Check();
        }
    }
    const std::span<const std::uint8_t> bytes = writer.Close();
    sink(bytes.data(), bytes.size());
}

}  // namespace ombrix
