#include "BmpCodec.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "DecodeRules.h"
#include "StretchDraw.h"

namespace ombrix {
// One channel of a bit-field pixel, scaled to 8 bits as round(v * 255 / max).
class BmpChannel {
public:
    explicit BmpChannel(std::uint32_t mask)
        : mask_(mask),
          shift_(mask ? std::countr_zero(mask) : 0),
          max_(mask ? (std::uint64_t{1} << std::popcount(mask)) - 1 : 0) {
        // Channels of up to 16 bits go through a table; wider ones are rare
        // enough to compute.
        if (max_ > 0 && max_ <= 0xFFFF) {
            table_.resize(max_ + 1);
            for (std::uint64_t v = 0; v <= max_; ++v)
                table_[v] = Scale(v);
        }
    }

    std::uint8_t operator()(std::uint32_t pixel) const {
        const std::uint64_t v = (pixel & mask_) >> shift_;
        if (!table_.empty())
            return table_[v];
        return max_ ? Scale(v) : 0;
    }

private:
    std::uint8_t Scale(std::uint64_t v) const { return static_cast<std::uint8_t>((v * 510 + max_) / (2 * max_)); }

    std::uint32_t mask_;
    int shift_;
    std::uint64_t max_;
    std::vector<std::uint8_t> table_;
};

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint32_t kAlphaBitFields = 6;  // the compression number of bit fields with an alpha mask

// An RLE stream can describe far more pixels than it has bytes (one end-of-bitmap
// marker leaves the whole image at index 0), so its size alone cannot justify an
// allocation. Encoders write a run of at most 255 pixels per two bytes, so an image
// the file actually describes has fewer than 128 pixels per byte of RLE data. A
// file may claim this many pixels plus 256 per byte of its RLE data; anything
// larger is refused before any memory is taken.
constexpr std::uint64_t kRleFreePixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kRlePixelsPerByte = 256;

// Saving writes the pixel rows in pieces of about this size.
constexpr std::uint64_t kWritePieceBytes = 256 * 1024;

// Resolution written into saved files: 72 dots per inch, in pixels per metre.
constexpr std::int32_t kPixelsPerMetre = 2835;

enum class Encoding { Rgb, Rle8, Rle4, BitFields };

struct ChannelMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;

    bool operator==(const ChannelMasks&) const = default;
};

constexpr ChannelMasks kMasks555{0x7C00, 0x03E0, 0x001F};
constexpr ChannelMasks kMasks565{0xF800, 0x07E0, 0x001F};
constexpr ChannelMasks kMasks888{0x00FF0000, 0x0000FF00, 0x000000FF};

// What the headers say about the image, whichever header kind the file uses.
struct BmpHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: rows stored top to bottom
    unsigned planes = 0;
    unsigned bitCount = 0;
    Encoding encoding = Encoding::Rgb;
    std::uint32_t colorsUsed = 0;  // 0: 2^bitCount
    std::size_t paletteEntrySize = 4;
    std::size_t paletteOffset = 0;  // just past the header and any masks that follow it
    ChannelMasks masks;             // for Encoding::BitFields
};

std::uint32_t LoadU16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t LoadU32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string SizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " \u00D7 " + std::to_string(height);
}

// Clears the bits past the last pixel of a 1- or 4-bit row, so that images that
// look the same compare equal and files carry no stray bits.
void ClearUnusedBits(std::uint8_t* row, std::size_t rowBytes, unsigned unusedBits) {
    row[rowBytes - 1] = static_cast<std::uint8_t>(row[rowBytes - 1] & (0xFF << unusedBits));
}

}  // namespace

// Reads a file's headers from its first bytes (size of them, at least up to the
// pixel data), knowing the whole file is fileSize bytes long.
class BmpReader {
public:
    BmpReader(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize, const std::string& name)
        : data_(data), size_(size), fileSize_(fileSize), name_(name) {}

    BmpLayout ReadLayout() {
        CheckSignature();
        const BmpHeader header = ReadHeader();
        CheckHeader(header);
        const std::uint32_t pixelOffset = U32(10);
        if (pixelOffset < header.paletteOffset)
            Fail("bad pixel data offset " + std::to_string(pixelOffset));
        if (pixelOffset > fileSize_)
            Fail("the file ends before its pixel data");

        BmpLayout layout;
        layout.name_ = name_;
        layout.width_ = static_cast<int>(header.width);
        layout.height_ = static_cast<int>(std::abs(header.height));
        layout.topDown_ = header.height < 0;
        layout.pixelOffset_ = pixelOffset;
        layout.colorTable_ = ReadPalette(header, pixelOffset);
        if (header.encoding == Encoding::Rle8 || header.encoding == Encoding::Rle4) {
            const std::uint64_t rleBytes = fileSize_ - pixelOffset;
            const std::uint64_t pixels = static_cast<std::uint64_t>(header.width * std::abs(header.height));
            if (pixels > kRleFreePixels + kRlePixelsPerByte * rleBytes)
                Fail("image of " + SizeText(header.width, header.height) + " pixels is too large for its " +
                     std::to_string(rleBytes) + " bytes of RLE data");
            layout.rle_ = true;
            layout.format_ = header.encoding == Encoding::Rle4 ? PixelFormat::Indexed4 : PixelFormat::Indexed8;
            return layout;
        }

        const std::uint64_t width = static_cast<std::uint64_t>(header.width);
        const std::uint64_t height = static_cast<std::uint64_t>(layout.height_);
        const std::uint64_t rowBytes = (width * header.bitCount + 7) / 8;
        const std::uint64_t fileStride = (width * header.bitCount + 31) / 32 * 4;
        // The last row may go without its padding.
        if (fileSize_ - pixelOffset < fileStride * (height - 1) + rowBytes)
            Fail("the file ends before its pixel data");

        const ChannelMasks masks = header.encoding == Encoding::BitFields ? header.masks
                                   : header.bitCount == 16                ? kMasks555
                                                                          : kMasks888;
        layout.format_ = FormatOf(header, masks);
        layout.fileStride_ = fileStride;
        layout.fileRowBytes_ = rowBytes;
        layout.unusedBits_ = static_cast<unsigned>(rowBytes * 8 - width * header.bitCount);
        layout.conversion_ = ConversionOf(header.bitCount, layout.format_, masks);
        if (layout.conversion_ == BmpLayout::RowConversion::Masks16 ||
            layout.conversion_ == BmpLayout::RowConversion::Masks32) {
            layout.red_ = std::make_shared<const BmpChannel>(masks.red);
            layout.green_ = std::make_shared<const BmpChannel>(masks.green);
            layout.blue_ = std::make_shared<const BmpChannel>(masks.blue);
        }
        return layout;
    }

private:
    [[noreturn]] void Fail(const std::string& reason) const { throw BitmapError(name_ + ": " + reason); }

    // Header fields, each read only after checking that it lies inside the file.
    std::uint32_t U16(std::size_t offset) const {
        if (offset > size_ || size_ - offset < 2)
            Fail("the file ends inside its header");
        return LoadU16(data_ + offset);
    }
    std::uint32_t U32(std::size_t offset) const {
        if (offset > size_ || size_ - offset < 4)
            Fail("the file ends inside its header");
        return LoadU32(data_ + offset);
    }
    std::int32_t S32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }
    void RequireHeaderBytes(std::size_t end) const {
        if (end > size_)
            Fail("the file ends inside its header");
    }

    void CheckSignature() const {
        if (size_ >= 2 && data_[0] == 'B' && data_[1] == 'A')
            Fail("OS/2 bitmap arrays are not supported");
        if (size_ < 2 || data_[0] != 'B' || data_[1] != 'M')
            Fail("not a BMP file");
    }

    BmpHeader ReadHeader() const {
        const std::uint32_t headerSize = U32(kFileHeaderSize);
        switch (headerSize) {
        case 12:
            return ReadCoreHeader();
        case 16:
        case 64:
            return ReadOs2Header(headerSize);
        case 40:
            return ReadInfoHeader();
        case 52:
        case 56:
        case 108:
        case 124:
            return ReadMaskedInfoHeader(headerSize);
        default:
            Fail("bad header size " + std::to_string(headerSize));
        }
    }

    // The OS/2 1.x header: 16-bit unsigned sizes, always bottom-up and
    // uncompressed, colour table of 3-byte entries.
    BmpHeader ReadCoreHeader() const {
        constexpr std::size_t h = kFileHeaderSize;
        RequireHeaderBytes(h + 12);
        BmpHeader header;
        header.width = U16(h + 4);
        header.height = U16(h + 6);
        header.planes = U16(h + 8);
        header.bitCount = U16(h + 10);
        header.paletteEntrySize = 3;
        header.paletteOffset = h + 12;
        return header;
    }

    // The OS/2 2.x header, in its full 64-byte form or cut to its first 16 bytes
    // (the fields left out are zero). Its compression numbers 3 and 4 mean
    // something else than in the Windows headers.
    BmpHeader ReadOs2Header(std::uint32_t headerSize) const {
        constexpr std::size_t h = kFileHeaderSize;
        RequireHeaderBytes(h + headerSize);
        BmpHeader header = ReadSizeFields();
        if (headerSize == 64) {
            const std::uint32_t compression = U32(h + 16);
            if (const std::optional<Encoding> shared = SharedEncoding(compression))
                header.encoding = *shared;
            else if (compression == 3)
                Fail("unsupported compression: Huffman");
            else if (compression == 4)
                Fail("unsupported compression: RLE24");
            else
                Fail("unsupported compression: " + std::to_string(compression));
            header.colorsUsed = U32(h + 32);
        }
        header.paletteOffset = h + headerSize;
        return header;
    }

    // The Windows 40-byte header. With bit-field compression the masks follow it:
    // three, or four (the last being alpha, which is ignored) for ALPHABITFIELDS.
    BmpHeader ReadInfoHeader() const {
        RequireHeaderBytes(kFileHeaderSize + kInfoHeaderSize);
        BmpHeader header = ReadInfoFields();
        header.paletteOffset = kFileHeaderSize + kInfoHeaderSize;
        if (header.encoding == Encoding::BitFields) {
            header.masks = ReadMasks(header.paletteOffset);
            header.paletteOffset += U32(kFileHeaderSize + 16) == kAlphaBitFields ? 16 : 12;
            RequireHeaderBytes(header.paletteOffset);
        }
        return header;
    }

    // The 52- and 56-byte headers and the V4 (108) and V5 (124) headers: the
    // 40-byte header with the masks inside it, then colour space information
    // (and, in V5, an ICC profile) that this program does not use.
    BmpHeader ReadMaskedInfoHeader(std::uint32_t headerSize) const {
        RequireHeaderBytes(kFileHeaderSize + headerSize);
        BmpHeader header = ReadInfoFields();
        header.paletteOffset = kFileHeaderSize + headerSize;
        if (header.encoding == Encoding::BitFields)
            header.masks = ReadMasks(kFileHeaderSize + kInfoHeaderSize);
        return header;
    }

    // The sizes, planes and bits per pixel, where the OS/2 2.x and Windows
    // headers keep them.
    BmpHeader ReadSizeFields() const {
        constexpr std::size_t h = kFileHeaderSize;
        BmpHeader header;
        header.width = S32(h + 4);
        header.height = S32(h + 8);
        header.planes = U16(h + 12);
        header.bitCount = U16(h + 14);
        return header;
    }

    // The compression numbers that the OS/2 2.x and Windows headers share.
    static std::optional<Encoding> SharedEncoding(std::uint32_t compression) {
        switch (compression) {
        case 0:
            return Encoding::Rgb;
        case 1:
            return Encoding::Rle8;
        case 2:
            return Encoding::Rle4;
        default:
            return std::nullopt;
        }
    }

    // The fields every Windows header shares, in its first 40 bytes.
    BmpHeader ReadInfoFields() const {
        constexpr std::size_t h = kFileHeaderSize;
        BmpHeader header = ReadSizeFields();
        const std::uint32_t compression = U32(h + 16);
        if (const std::optional<Encoding> shared = SharedEncoding(compression)) {
            header.encoding = *shared;
        } else {
            switch (compression) {
            case 3:
            case kAlphaBitFields:
                header.encoding = Encoding::BitFields;
                break;
            case 4:
                Fail("unsupported compression: JPEG");
            case 5:
                Fail("unsupported compression: PNG");
            case 11:
                Fail("unsupported compression: CMYK");
            case 12:
                Fail("unsupported compression: CMYK RLE8");
            case 13:
                Fail("unsupported compression: CMYK RLE4");
            default:
                Fail("unsupported compression: " + std::to_string(compression));
            }
        }
        header.colorsUsed = U32(h + 32);
        return header;
    }

    ChannelMasks ReadMasks(std::size_t offset) const { return {U32(offset), U32(offset + 4), U32(offset + 8)}; }

    void CheckHeader(const BmpHeader& header) const {
        if (header.planes != 1)
            Fail("bad number of planes (" + std::to_string(header.planes) + ")");
        const unsigned bits = header.bitCount;
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            Fail(std::to_string(bits) + " bits per pixel are not supported");
        if (header.encoding == Encoding::Rle8 && bits != 8)
            Fail("RLE8 compression with " + std::to_string(bits) + " bits per pixel");
        if (header.encoding == Encoding::Rle4 && bits != 4)
            Fail("RLE4 compression with " + std::to_string(bits) + " bits per pixel");
        if (header.encoding == Encoding::BitFields && bits != 16 && bits != 32)
            Fail("bit-field masks with " + std::to_string(bits) + " bits per pixel");
        if (header.encoding == Encoding::BitFields)
            CheckMasks(header.masks, bits);

        if (header.width == 0)
            Fail("zero width");
        if (header.width < 0)
            Fail("negative width");
        if (header.height == 0)
            Fail("zero height");
        const std::int64_t height = std::abs(header.height);
        if (header.width > kMaxSide || height > kMaxSide || header.width * height > kMaxPixels)
            Fail("image of " + SizeText(header.width, height) + " pixels is too large");
        if (header.height < 0 && header.encoding != Encoding::Rgb && header.encoding != Encoding::BitFields)
            Fail("a top-down bitmap cannot be RLE-compressed");
    }

    void CheckMasks(const ChannelMasks& masks, unsigned bits) const {
        const std::uint64_t limit = std::uint64_t{1} << bits;
        for (const std::uint32_t mask : {masks.red, masks.green, masks.blue}) {
            const std::uint64_t shifted = mask ? mask >> std::countr_zero(mask) : 0;
            if (mask >= limit || (shifted & (shifted + 1)) != 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%08X", mask);
                Fail(std::string("bad bit-field mask ") + text);
            }
        }
    }

    // The colour table of an indexed image: biClrUsed entries (all 2^bpp when it
    // is 0 or more than that), cut to the whole entries that lie before the pixel
    // data (which lies inside the file), as some writers store shorter tables
    // without saying so. A table cut to nothing is refused.
    std::vector<TColor> ReadPalette(const BmpHeader& header, std::size_t pixelOffset) const {
        if (header.bitCount > 8)
            return {};
        const std::size_t maxEntries = std::size_t{1} << header.bitCount;
        const std::size_t wanted =
            header.colorsUsed == 0 || header.colorsUsed > maxEntries ? maxEntries : header.colorsUsed;
        const std::size_t count = std::min(wanted, (pixelOffset - header.paletteOffset) / header.paletteEntrySize);
        if (count == 0)
            Fail("the colour table is missing");
        if (header.paletteOffset + count * header.paletteEntrySize > size_)
            throw std::logic_error("BmpLayout::Read needs the bytes up to the end of the colour table");

        std::vector<TColor> palette(count);
        const std::uint8_t* entry = data_ + header.paletteOffset;
        for (TColor& color : palette) {
            color = MakeColor(entry[2], entry[1], entry[0]);
            entry += header.paletteEntrySize;
        }
        return palette;
    }

    static PixelFormat FormatOf(const BmpHeader& header, const ChannelMasks& masks) {
        switch (header.bitCount) {
        case 1:
            return PixelFormat::Indexed1;
        case 2:
        case 4:
            return PixelFormat::Indexed4;
        case 8:
            return PixelFormat::Indexed8;
        case 16:
            if (masks == kMasks555)
                return PixelFormat::Rgb555;
            return masks == kMasks565 ? PixelFormat::Rgb565 : PixelFormat::Rgb24;
        case 24:
            return PixelFormat::Rgb24;
        default:
            return PixelFormat::Rgb32;
        }
    }

    static BmpLayout::RowConversion ConversionOf(unsigned bitCount, PixelFormat format, const ChannelMasks& masks) {
        if (bitCount == 2)
            return BmpLayout::RowConversion::Widen2To4;
        if (format == PixelFormat::Rgb555)
            return BmpLayout::RowConversion::Clear555;
        if (bitCount == 16 && format == PixelFormat::Rgb24)
            return BmpLayout::RowConversion::Masks16;
        if (format == PixelFormat::Rgb32)
            return masks == kMasks888 ? BmpLayout::RowConversion::Clear32 : BmpLayout::RowConversion::Masks32;
        return BmpLayout::RowConversion::Copy;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t fileSize_;
    const std::string& name_;
};

namespace {

void CopyRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t rowBytes, unsigned unusedBits) {
    std::memcpy(dst, src, rowBytes);
    ClearUnusedBits(dst, rowBytes, unusedBits);
}

void WidenRow2To4(const std::uint8_t* src, std::uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        const unsigned index = (src[x / 4] >> (6 - 2 * (x % 4))) & 3;
        if (x % 2 == 0)
            dst[x / 2] = static_cast<std::uint8_t>(index << 4);
        else
            dst[x / 2] = static_cast<std::uint8_t>(dst[x / 2] | index);
    }
}

// The unused top bit of 5-5-5 pixels and fourth byte of 32-bit pixels are
// cleared for the same reason.
void CopyRow555(const std::uint8_t* src, std::uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        dst[2 * x] = src[2 * x];
        dst[2 * x + 1] = src[2 * x + 1] & 0x7F;
    }
}

void CopyRow32(const std::uint8_t* src, std::uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        std::memcpy(dst + 4 * x, src + 4 * x, 3);
        dst[4 * x + 3] = 0;
    }
}

void ConvertRow16(const std::uint8_t* src, std::uint8_t* dst, int width, const BmpChannel& red, const BmpChannel& green,
                  const BmpChannel& blue) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = LoadU16(src + 2 * x);
        dst[3 * x] = blue(pixel);
        dst[3 * x + 1] = green(pixel);
        dst[3 * x + 2] = red(pixel);
    }
}

void ConvertRow32(const std::uint8_t* src, std::uint8_t* dst, int width, const BmpChannel& red, const BmpChannel& green,
                  const BmpChannel& blue) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = LoadU32(src + 4 * x);
        dst[4 * x] = blue(pixel);
        dst[4 * x + 1] = green(pixel);
        dst[4 * x + 2] = red(pixel);
        dst[4 * x + 3] = 0;
    }
}

// RLE8 and RLE4: pairs of (count, value) runs, or 0 followed by an escape
// (0 end of line, 1 end of bitmap, 2 delta, 3 and up a literal run padded to
// an even number of bytes). Pixels the stream never reaches keep index 0;
// runs that go past the right edge are clipped, never wrapped, and the stream
// ends at the top row or at the end of the file.
void DecodeRle(Bitmap& bitmap, bool rle4, const std::uint8_t* data_, std::size_t size_, std::size_t pixelOffset) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    for (int y = 0; y < height; ++y)
        std::memset(bitmap.ScanLine(y), 0, bitmap.Stride());

    // Writes pixels [x, x + count) of a row, clipped to the width; pixel i takes
    // nibble or byte i of source (a run repeats its one value byte).
    const auto putPixels = [&](int& x, int row, unsigned count, const std::uint8_t* source, bool run) {
        std::uint8_t* line = bitmap.ScanLine(height - 1 - row);
        const int n = std::min(static_cast<int>(count), width - x);
        for (int i = 0; i < n; ++i, ++x) {
            if (!rle4) {
                line[x] = source[run ? 0 : i];
                continue;
            }
            const std::uint8_t byte = source[run ? 0 : i / 2];
            const unsigned index = i % 2 ? byte & 0x0F : byte >> 4;
            std::uint8_t& target = line[x / 2];
            target = x % 2 ? static_cast<std::uint8_t>((target & 0xF0) | index)
                           : static_cast<std::uint8_t>((target & 0x0F) | (index << 4));
        }
    };

    std::size_t pos = pixelOffset;
    int x = 0;
    int row = 0;
    while (size_ - pos >= 2 && row < height) {
        const unsigned count = data_[pos];
        const unsigned code = data_[pos + 1];
        pos += 2;
        if (count > 0) {
            putPixels(x, row, count, data_ + pos - 1, true);
        } else if (code == 0) {
            x = 0;
            ++row;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            if (size_ - pos < 2)
                break;
            x = std::min(x + data_[pos], width);
            row += data_[pos + 1];
            pos += 2;
        } else {
            const std::size_t literalBytes = rle4 ? (code + 1) / 2 : code;
            const std::size_t available = std::min(literalBytes, size_ - pos);
            const std::size_t readable = rle4 ? available * 2 : available;
            putPixels(x, row, static_cast<unsigned>(std::min<std::size_t>(code, readable)), data_ + pos, false);
            pos = std::min(size_, pos + ((literalBytes + 1) & ~std::size_t{1}));
        }
    }
}

void StoreU16(std::uint8_t*& p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p += 2;
}

void StoreU32(std::uint8_t*& p, std::uint32_t v) {
    StoreU16(p, v & 0xFFFF);
    StoreU16(p, v >> 16);
}

}  // namespace

BmpLayout BmpLayout::Read(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                          const std::string& name) {
    return BmpReader(head, headSize, fileSize, name).ReadLayout();
}

int BmpLayout::StoredBgrPixelBytes() const {
    if (rle_)
        return 0;
    if (conversion_ == RowConversion::Clear32)
        return 4;
    return conversion_ == RowConversion::Copy && format_ == PixelFormat::Rgb24 ? 3 : 0;
}

void BmpLayout::DecodeRow(const std::uint8_t* fileRow, std::uint8_t* bitmapRow) const {
    switch (conversion_) {
    case RowConversion::Copy:
        CopyRow(fileRow, bitmapRow, fileRowBytes_, unusedBits_);
        break;
    case RowConversion::Widen2To4:
        WidenRow2To4(fileRow, bitmapRow, width_);
        break;
    case RowConversion::Clear555:
        CopyRow555(fileRow, bitmapRow, width_);
        break;
    case RowConversion::Clear32:
        CopyRow32(fileRow, bitmapRow, width_);
        break;
    case RowConversion::Masks16:
        ConvertRow16(fileRow, bitmapRow, width_, *red_, *green_, *blue_);
        break;
    case RowConversion::Masks32:
        ConvertRow32(fileRow, bitmapRow, width_, *red_, *green_, *blue_);
        break;
    }
}

Bitmap BmpLayout::NewBitmap() const {
    Bitmap bitmap;
    bitmap.Reset(format_, colorTable_);
    try {
        bitmap.SetSize(width_, height_);
    } catch (const BitmapError& error) {
        throw BitmapError(name_ + ": " + error.what());
    }
    return bitmap;
}

Bitmap DecodeBmp(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const BmpLayout layout = BmpLayout::Read(data, size, size, name);
    Bitmap bitmap = layout.NewBitmap();
    if (layout.IsRle()) {
        DecodeRle(bitmap, layout.Format() == PixelFormat::Indexed4, data, size, layout.PixelOffset());
        return bitmap;
    }
    for (int y = 0; y < bitmap.Height(); ++y)
        layout.DecodeRow(data + layout.FileRowOffset(y), bitmap.ScanLine(y));
    return bitmap;
}

void WriteBmp(const Bitmap& bitmap, const ByteSink& sink) {
    if (IsWide(bitmap.Format())) {
        // BMP has no 16-bit channels: written as 24 bits, each channel rounded,
        // grey as 8-bit grey.
        Bitmap narrow;
        if (bitmap.Format() == PixelFormat::Grey16)
            narrow.Reset(PixelFormat::Indexed8, decode_rules::GreyTable(8));
        narrow.Allocate(bitmap.Width(), bitmap.Height());
        StretchDraw(narrow, {0, 0, bitmap.Width(), bitmap.Height()}, bitmap);
        return WriteBmp(narrow, sink);
    }
    const PixelFormat format = bitmap.Format();
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        throw BitmapError("an empty bitmap cannot be saved as BMP");

    const std::uint64_t bits = static_cast<std::uint64_t>(BitsPerPixel(format));
    const std::uint64_t width = static_cast<std::uint64_t>(bitmap.Width());
    const std::uint64_t rowBytes = (width * bits + 7) / 8;
    const unsigned unusedBits = static_cast<unsigned>(rowBytes * 8 - width * bits);
    const std::uint64_t fileStride = (width * bits + 31) / 32 * 4;
    const std::uint64_t imageBytes = fileStride * static_cast<std::uint64_t>(bitmap.Height());
    const bool masked = format == PixelFormat::Rgb565;
    const std::vector<TColor>& palette = bitmap.ColorTable();
    const std::uint64_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + (masked ? 12 : 0) + 4 * palette.size();
    const std::uint64_t fileSize = pixelOffset + imageBytes;
    const std::string sizeText = SizeText(bitmap.Width(), bitmap.Height());
    if (fileSize > std::numeric_limits<std::uint32_t>::max())
        throw BitmapError("an image of " + sizeText + " pixels is too large for a BMP file");

    // Written in pieces of whole rows, so saving takes little memory whatever the size.
    const std::size_t rowsPerPiece =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, kWritePieceBytes / fileStride));
    std::vector<std::uint8_t> header(static_cast<std::size_t>(pixelOffset));
    std::uint8_t* p = header.data();
    *p++ = 'B';
    *p++ = 'M';
    StoreU32(p, static_cast<std::uint32_t>(fileSize));
    StoreU32(p, 0);
    StoreU32(p, static_cast<std::uint32_t>(pixelOffset));

    StoreU32(p, kInfoHeaderSize);
    StoreU32(p, static_cast<std::uint32_t>(bitmap.Width()));
    StoreU32(p, static_cast<std::uint32_t>(bitmap.Height()));
    StoreU16(p, 1);
    StoreU16(p, static_cast<std::uint32_t>(bits));
    StoreU32(p, masked ? 3 : 0);
    StoreU32(p, static_cast<std::uint32_t>(imageBytes));
    StoreU32(p, kPixelsPerMetre);
    StoreU32(p, kPixelsPerMetre);
    StoreU32(p, static_cast<std::uint32_t>(palette.size()));
    StoreU32(p, 0);
    if (masked) {
        StoreU32(p, kMasks565.red);
        StoreU32(p, kMasks565.green);
        StoreU32(p, kMasks565.blue);
    }
    for (const TColor color : palette) {
        *p++ = BlueOf(color);
        *p++ = GreenOf(color);
        *p++ = RedOf(color);
        *p++ = 0;
    }

    sink(header.data(), header.size());

    // Rows bottom-up; padding stays zero, and so do the bits the format leaves unused.
    std::vector<std::uint8_t> piece(rowsPerPiece * static_cast<std::size_t>(fileStride));
    p = piece.data();
    for (int y = bitmap.Height() - 1; y >= 0; --y) {
        std::memcpy(p, bitmap.ScanLine(y), rowBytes);
        ClearUnusedBits(p, rowBytes, unusedBits);
        if (format == PixelFormat::Rgb32) {
            for (std::uint64_t x = 3; x < rowBytes; x += 4)
                p[x] = 0;
        } else if (format == PixelFormat::Rgb555) {
            for (std::uint64_t x = 1; x < rowBytes; x += 2)
                p[x] &= 0x7F;
        }
        p += fileStride;
        if (p == piece.data() + piece.size() || y == 0) {
            sink(piece.data(), static_cast<std::size_t>(p - piece.data()));
            p = piece.data();
        }
    }
}

std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap) {
    std::vector<std::uint8_t> file;
    WriteBmp(bitmap, [&](const std::uint8_t* data, std::size_t size) {
        // The first piece is the headers, which give the whole file's size.
        if (file.empty())
            file.reserve(LoadU32(data + 2));
        file.insert(file.end(), data, data + size);
    });
    return file;
}

}  // namespace ombrix
