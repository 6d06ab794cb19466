/*
 * Tests the TIFF reader and writer against libtiff. WithLibtiff is shared by all of them: it hands
 * a temporary file to libtiff, opened for reading or writing, and returns the file's bytes
 * afterwards. MakeFixture uses it to write a 37 × 23 picture for each entry of kLayouts. The
 * samples are random, or smooth for JPEG, and ExpectedBitmap turns them into the bitmap the
 * decoding rules call for, to compare with DecodePictureAs. Further tests cover row subsets,
 * unsupported and hostile files refused with their messages, the limit on tag data, and the
 * signatures. Files from EncodeTiff are read back with libtiff to check the layout they were
 * written in.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "DecodeRules.h"
#include "Picture.h"
#include "TestSupport.h"
#include "TiffFile.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 37 × 23 fits neither 16-pixel tiles nor 5- or 16-row strips, so the last tiles and strips are
// partial: 3 tiles across (16, 16, 5) and 2 down (16, 7).
constexpr int kWidth = 37;
constexpr int kHeight = 23;
constexpr int kTileSide = 16;

// Opens a temporary file holding bytes with libtiff (mode "r") or gives an
// empty one (mode "w..."), hands it to use, and returns the file's bytes after.
Bytes WithLibtiff(const Bytes& bytes, const char* mode, const std::function<void(TIFF*)>& use) {
    // The same temporary file serves both ways: filled with bytes for reading, or left empty for
    // libtiff to write into.
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    // Callers treat an empty result as failure; the EXPECT above has already recorded it.
    if (!file)
        return {};
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    // Its warnings about the fixtures (the legacy Deflate code) are expected.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // The handler returns 1, so libtiff's warnings count as handled and are not printed.
    TIFFOpenOptionsSetWarningHandlerExtR(
        options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
    // libtiff closes the descriptor it is given; the FILE keeps its own.
    TIFF* tif = TIFFFdOpenExt(dup(fileno(file)), "fixture", mode, options);
    TIFFOpenOptionsFree(options);
    EXPECT_NE(tif, nullptr);
    if (tif) {
        use(tif);
        // Closing flushes everything libtiff wrote, directory included, before the bytes are read
        // back below.
        TIFFClose(tif);
    }
    Bytes result;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        result.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
    return result;
}

// mode is libtiff's write mode, such as "wl", "wb" or "wl8".
Bytes WriteWithLibtiff(const char* mode, const std::function<void(TIFF*)>& write) {
    return WithLibtiff({}, mode, write);
}

// Describes one fixture file; fields left out default to uncompressed, strips, contiguous samples,
// little-endian classic TIFF without predictor.
struct Layout {
    const char* label;
    std::uint16_t photometric;
    int bits;
    int samples;
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    bool separate = false;
    bool bigEndian = false;
    bool predictor = false;
    bool bigTiff = false;

    bool Jpeg() const { return compression == COMPRESSION_JPEG; }
    // Planes apart hold one sample each, so a separate RGBA file has 4 planes and a contiguous one
    // has 1.
    int Planes() const { return separate ? samples : 1; }
    // The samples a file of this layout gives per pixel, once libtiff has read it.
    int DecodedSamples() const { return photometric == PHOTOMETRIC_YCBCR ? 3 : samples; }
};

// Samples of a picture: sample s of pixel (x, y) at [(y * kWidth + x) * samples + s].
using Samples = std::vector<unsigned>;

struct Fixture {
    Bytes file;
    Samples samples;                      // what was written
    std::vector<std::uint16_t> colormap;  // red, green, blue entries one after the other
};

Samples RandomSamples(std::mt19937& random, const Layout& layout) {
    Samples samples(static_cast<std::size_t>(kWidth * kHeight * layout.samples));
    // Any value the sample width holds: 0 to 15 for 4 bits, 0 to 65535 for 16.
    std::uniform_int_distribution<unsigned> any(0, (1u << layout.bits) - 1);
    for (unsigned& sample : samples)
        sample = any(random);
    return samples;
}

// A smooth picture, which JPEG keeps close to.
Samples SmoothSamples(const Layout& layout) {
    // The first sample ramps from 0 to 255 across x, the second down y, any further one along the
    // diagonal; x = 36 gives 36 × 255 / 36 = 255.
    Samples samples;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int s = 0; s < layout.samples; ++s)
                samples.push_back(static_cast<unsigned>(s == 0   ? x * 255 / (kWidth - 1)
                                                        : s == 1 ? y * 255 / (kHeight - 1)
                                                                 : (x + y) * 255 / (kWidth + kHeight - 2)));
    return samples;
}

// Packs count samples, `step` apart from samples[0] on, as libtiff takes them:
// sub-byte samples most significant bits first, 16-bit ones in this machine's
// byte order.
void PackSamples(const unsigned* samples, int count, int step, int bits, std::uint8_t* out) {
    // out must be zeroed first, since sub-byte samples are ORed in. With 2 bits and i = 5, bit 10
    // lands in byte 1, shifted by 8 − 2 − 2 = 4.
    for (int i = 0; i < count; ++i) {
        const unsigned v = samples[i * step];
        if (bits == 16) {
            const auto word = static_cast<std::uint16_t>(v);
            std::memcpy(out + 2 * i, &word, 2);
        } else if (bits == 8) {
            out[i] = static_cast<std::uint8_t>(v);
        } else {
            const int bit = i * bits;
            out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | (v << (8 - bits - bit % 8)));
        }
    }
}

Fixture MakeFixture(std::mt19937& random, const Layout& layout) {
    Fixture fixture;
    fixture.samples = layout.Jpeg() ? SmoothSamples(layout) : RandomSamples(random, layout);
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        std::uniform_int_distribution<unsigned> any(0, 0xFFFF);
        // Three arrays of 2^bits entries, red then green then blue: 48 entries for 4 bits.
        fixture.colormap.resize(3u << layout.bits);
        for (std::uint16_t& entry : fixture.colormap)
            entry = static_cast<std::uint16_t>(any(random));
    }
    std::string mode = "w";
    // The mode letters choose byte order ("b" big, "l" little), and "8" adds BigTIFF.
    mode += layout.bigEndian ? "b" : "l";
    if (layout.bigTiff)
        mode += "8";

    fixture.file = WriteWithLibtiff(mode.c_str(), [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
        // A second or fourth sample is the alpha, marked as unassociated.
        const bool alpha = layout.samples == 2 || layout.samples == 4;
        if (alpha) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (layout.predictor)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // Lets libtiff take RGB rows and convert them to YCbCr itself, so the samples stay written
        // as RGB.
        if (layout.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (!fixture.colormap.empty()) {
            const std::size_t n = fixture.colormap.size() / 3;
            std::uint16_t* map = fixture.colormap.data();
            // The three colour arrays are the consecutive thirds of the colormap.
            TIFFSetField(tif, TIFFTAG_COLORMAP, map, map + n, map + 2 * n);
        }
        if (layout.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTileSide);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, kTileSide);
        } else {
            // Strips are 16 rows for JPEG and 5 otherwise, so 23 rows give 5 strips of 5 rows, the
            // last of 3.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.Jpeg() ? 16 : 5);
        }

        const unsigned* samples = fixture.samples.data();
        const auto pixel = [&](int x, int y, int plane) {
            return samples + static_cast<std::size_t>((y * kWidth + x) * layout.samples + plane);
        };
        // Separate planes are written one whole plane after another; contiguous files take a
        // single pass, as plane 0.
        for (int plane = 0; plane < layout.Planes(); ++plane) {
            if (!layout.tiled) {
                Bytes row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
                for (int y = 0; y < kHeight; ++y) {
                    // Cleared for every row because PackSamples ORs its bits into place.
                    std::fill(row.begin(), row.end(), 0);
                    const int count = layout.separate ? kWidth : kWidth * layout.samples;
                    // Apart, one plane's kWidth samples are taken every `samples` entries;
                    // together, the row's samples are taken in order with step 1.
                    PackSamples(pixel(0, y, plane), count, layout.separate ? layout.samples : 1, layout.bits,
                                row.data());
                    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y),
                                                static_cast<std::uint16_t>(plane)),
                              1);
                }
                continue;
            }
            // Every tile is a full 16 × 16 buffer; the parts past the picture's right and bottom
            // edges stay zero.
            Bytes tile(static_cast<std::size_t>(TIFFTileSize(tif)));
            const auto tileRow = static_cast<std::size_t>(TIFFTileRowSize(tif));
            for (int y0 = 0; y0 < kHeight; y0 += kTileSide) {
                for (int x0 = 0; x0 < kWidth; x0 += kTileSide) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = y0; y < std::min(y0 + kTileSide, kHeight); ++y) {
                        // 16 pixels, except 37 − 32 = 5 in the last tile column.
                        const int pixels = std::min(kTileSide, kWidth - x0);
                        PackSamples(pixel(x0, y, plane), layout.separate ? pixels : pixels * layout.samples,
                                    layout.separate ? layout.samples : 1, layout.bits,
                                    tile.data() + static_cast<std::size_t>(y - y0) * tileRow);
                    }
                    // TIFFWriteTile returns the bytes it wrote, so any positive value is success.
                    ASSERT_GT(TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(x0),
                                            static_cast<std::uint32_t>(y0), 0, static_cast<std::uint16_t>(plane)),
                              0);
                }
            }
        }
    });
    return fixture;
}

// The samples libtiff itself reads from an 8-bit contiguous file (YCbCr
// converted to RGB by libjpeg), for JPEG, which gives back other samples than
// were written.
Samples LibtiffSamples(const Bytes& file, const Layout& layout) {
    Samples samples;
    const int n = layout.DecodedSamples();
    WithLibtiff(file, "r", [&](TIFF* tif) {
        // libjpeg converts YCbCr back to RGB, giving 3 samples per pixel.
        if (layout.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        const auto rowBytes = static_cast<std::size_t>(kWidth * n);
        Bytes picture(rowBytes * kHeight);
        if (layout.tiled) {
            Bytes tile(static_cast<std::size_t>(TIFFTileSize(tif)));
            for (int y0 = 0; y0 < kHeight; y0 += kTileSide)
                for (int x0 = 0; x0 < kWidth; x0 += kTileSide) {
                    ASSERT_GT(TIFFReadTile(tif, tile.data(), static_cast<std::uint32_t>(x0),
                                           static_cast<std::uint32_t>(y0), 0, 0),
                              0);
                    // Each tile row is kTileSide × n bytes, one byte per sample, as this function
                    // only handles 8-bit contiguous files; only the part inside the picture is
                    // copied.
                    for (int y = y0; y < std::min(y0 + kTileSide, kHeight); ++y)
                        std::memcpy(&picture[static_cast<std::size_t>(y) * rowBytes + x0 * n],
                                    &tile[static_cast<std::size_t>((y - y0) * kTileSide * n)],
                                    static_cast<std::size_t>(std::min(kTileSide, kWidth - x0) * n));
                }
        } else {
            // Each strip decodes to its own place in the picture. The last one gets only the bytes
            // left: with 16-row RGB strips, 1776 bytes each, the second holds 7 rows.
            const auto stripBytes = static_cast<tmsize_t>(TIFFStripSize(tif));
            for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip) {
                const std::size_t offset = static_cast<std::size_t>(strip) * static_cast<std::size_t>(stripBytes);
                ASSERT_GT(TIFFReadEncodedStrip(tif, strip, picture.data() + offset,
                                               std::min<tmsize_t>(stripBytes, picture.size() - offset)),
                          0);
            }
        }
        // One byte is one sample, giving the same layout as Samples.
        samples.assign(picture.begin(), picture.end());
    });
    return samples;
}

// Sets index bits most significant first by ORing, so the pixel's bits must be clear beforehand.
void SetIndex(Bitmap& bitmap, int x, int y, unsigned index) {
    const int bits = BitsPerPixel(bitmap.Format());
    std::uint8_t* row = bitmap.ScanLine(y);
    const int bit = x * bits;
    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (index << (8 - bits - bit % 8)));
}

// The bitmap the rules give for samples (n per pixel) of a picture of this layout.
Bitmap ExpectedBitmap(const Layout& layout, const Samples& samples, const std::vector<std::uint16_t>& colormap) {
    // The stride n includes any alpha sample, which is stepped over and never read, so the
    // expected bitmap drops alpha.
    const int n = layout.DecodedSamples();
    const auto at = [&](int x, int y, int s) { return samples[static_cast<std::size_t>((y * kWidth + x) * n + s)]; };
    Bitmap bitmap;
    const bool rgb = layout.photometric == PHOTOMETRIC_RGB || layout.photometric == PHOTOMETRIC_YCBCR;
    const bool wide = layout.bits == 16;
    // 16 bits give Rgb48 or Grey16; 8-bit RGB or YCbCr gives Rgb24; palette and grey files become
    // indexed formats of the file's bit depth, with the colormap or a grey table.
    if (wide) {
        bitmap.Reset(rgb ? PixelFormat::Rgb48 : PixelFormat::Grey16);
    } else if (rgb) {
        bitmap.Reset(PixelFormat::Rgb24);
    } else if (layout.photometric == PHOTOMETRIC_PALETTE) {
        // Each entry takes red at i, green at size + i and blue at 2 × size + i, each reduced to 8
        // bits.
        std::vector<TColor> table(std::size_t{1} << layout.bits);
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = MakeColor(EightBitsOf(colormap[i]), EightBitsOf(colormap[table.size() + i]),
                                 EightBitsOf(colormap[2 * table.size() + i]));
        bitmap.Reset(decode_rules::IndexedFormat(layout.bits), table);
    } else {
        bitmap.Reset(decode_rules::IndexedFormat(layout.bits), decode_rules::GreyTable(layout.bits));
    }
    bitmap.Allocate(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The grey value or palette index (not read for RGB).
            unsigned first = at(x, y, 0);
            // White-is-zero is inverted onto the grey scale: with 4 bits, 3 becomes 15 − 3 = 12.
            if (layout.photometric == PHOTOMETRIC_MINISWHITE)
                first = (1u << layout.bits) - 1 - first;
            std::uint8_t* row = bitmap.ScanLine(y);
            if (wide && !rgb) {
                // Grey16 stores each value as a little-endian word.
                row[2 * x] = static_cast<std::uint8_t>(first);
                row[2 * x + 1] = static_cast<std::uint8_t>(first >> 8);
            } else if (wide) {
                // Little-endian words of blue, green and red.
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = at(x, y, c);
                    // Red (c = 0) goes to word 2 and blue to word 0.
                    row[6 * x + 2 * (2 - c)] = static_cast<std::uint8_t>(v);
                    row[6 * x + 2 * (2 - c) + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            } else if (rgb) {
                for (int c = 0; c < 3; ++c)
                    row[3 * x + 2 - c] = static_cast<std::uint8_t>(at(x, y, c));
            } else {
                SetIndex(bitmap, x, y, first);
            }
        }
    return bitmap;
}

// Short names for the photometric values used in the tables below.
constexpr std::uint16_t kGrey = PHOTOMETRIC_MINISBLACK;
constexpr std::uint16_t kWhiteIsZero = PHOTOMETRIC_MINISWHITE;
constexpr std::uint16_t kPalette = PHOTOMETRIC_PALETTE;
constexpr std::uint16_t kRgb = PHOTOMETRIC_RGB;
constexpr std::uint16_t kYCbCr = PHOTOMETRIC_YCBCR;

// label, photometric, bits, samples, compression, tiled, separate, big-endian, predictor, BigTIFF
const Layout kLayouts[] = {
    {"grey 1", kGrey, 1, 1},
    {"grey 2", kGrey, 2, 1},
    {"grey 4 LZW", kGrey, 4, 1, COMPRESSION_LZW},
    {"grey 8 Deflate", kGrey, 8, 1, COMPRESSION_DEFLATE},
    {"grey 16", kGrey, 16, 1},
    {"grey 16 big-endian Adobe Deflate", kGrey, 16, 1, COMPRESSION_ADOBE_DEFLATE, false, false, true},
    {"grey 16 big-endian LZW predictor", kGrey, 16, 1, COMPRESSION_LZW, false, false, true, true},
    {"grey and alpha 8 LZW", kGrey, 8, 2, COMPRESSION_LZW},
    {"grey 4 tiles", kGrey, 4, 1, COMPRESSION_NONE, true},
    {"grey 8 BigTIFF", kGrey, 8, 1, COMPRESSION_LZW, false, false, false, false, true},
    {"white-is-zero 1 PackBits", kWhiteIsZero, 1, 1, COMPRESSION_PACKBITS},
    {"white-is-zero 4", kWhiteIsZero, 4, 1},
    {"white-is-zero 8", kWhiteIsZero, 8, 1},
    {"white-is-zero 16 big-endian", kWhiteIsZero, 16, 1, COMPRESSION_NONE, false, false, true},
    {"palette 1", kPalette, 1, 1},
    {"palette 2", kPalette, 2, 1},
    {"palette 4 PackBits", kPalette, 4, 1, COMPRESSION_PACKBITS},
    {"palette 8 LZW", kPalette, 8, 1, COMPRESSION_LZW},
    {"palette 8 tiles Deflate", kPalette, 8, 1, COMPRESSION_ADOBE_DEFLATE, true},
    {"RGB 8", kRgb, 8, 3},
    {"RGB 8 LZW predictor", kRgb, 8, 3, COMPRESSION_LZW, false, false, false, true},
    {"RGB 8 PackBits", kRgb, 8, 3, COMPRESSION_PACKBITS},
    {"RGB 8 big-endian Deflate", kRgb, 8, 3, COMPRESSION_DEFLATE, false, false, true},
    {"RGB 8 tiles LZW", kRgb, 8, 3, COMPRESSION_LZW, true},
    {"RGBA 8 Adobe Deflate", kRgb, 8, 4, COMPRESSION_ADOBE_DEFLATE},
    {"RGB 16", kRgb, 16, 3},
    {"RGB 16 big-endian LZW predictor", kRgb, 16, 3, COMPRESSION_LZW, false, false, true, true},
    {"RGBA 16 big-endian tiles", kRgb, 16, 4, COMPRESSION_NONE, true, false, true},
    {"RGB 8 separate planes", kRgb, 8, 3, COMPRESSION_NONE, false, true},
    {"RGBA 8 separate planes tiles LZW", kRgb, 8, 4, COMPRESSION_LZW, true, true},
    {"RGB 16 separate planes big-endian", kRgb, 16, 3, COMPRESSION_PACKBITS, false, true, true},
    {"grey and alpha 16 separate planes", kGrey, 16, 2, COMPRESSION_NONE, false, true},
    {"grey 8 JPEG", kGrey, 8, 1, COMPRESSION_JPEG},
    {"RGB 8 JPEG", kRgb, 8, 3, COMPRESSION_JPEG},
    {"YCbCr JPEG", kYCbCr, 8, 3, COMPRESSION_JPEG},
    {"YCbCr JPEG tiles", kYCbCr, 8, 3, COMPRESSION_JPEG, true},
};

TEST(TiffFileTest, DecodesEachLayoutByTheRules) {
    // A fixed seed makes every run write the same files.
    std::mt19937 random(7);
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.label);
        const Fixture fixture = MakeFixture(random, layout);
        ASSERT_FALSE(fixture.file.empty());
        Samples samples = fixture.samples;
        // JPEG does not give back the written samples, so libtiff's own decode becomes the
        // expectation, after checking it stays near what was written.
        if (layout.Jpeg()) {
            samples = LibtiffSamples(fixture.file, layout);
            // JPEG is lossy but stays near a smooth picture (nearest at the
            // picture's edges, where tiles and chroma blocks go past it).
            ASSERT_EQ(samples.size(), fixture.samples.size());
            double error = 0;
            for (std::size_t i = 0; i < samples.size(); ++i)
                error += std::abs(static_cast<int>(samples[i]) - static_cast<int>(fixture.samples[i]));
            // The mean absolute error must be under 8 of 255 per sample.
            EXPECT_LT(error / static_cast<double>(samples.size()), 8.0);
        }
        Bitmap decoded;
        ASSERT_NO_THROW(decoded =
                            DecodePictureAs(PictureFormat::Tiff, fixture.file.data(), fixture.file.size(), "pic.tif"));
        if (layout.bits == 16) {
            EXPECT_EQ(decoded.Format(), layout.photometric == kRgb ? PixelFormat::Rgb48 : PixelFormat::Grey16);
        }
        EXPECT_TRUE(decoded == ExpectedBitmap(layout, samples, fixture.colormap));

        // The header says what decoding gives, and counts the tile a tiled
        // picture is decoded through.
        const PictureHeader header =
            ReadPictureHeaderAs(PictureFormat::Tiff, fixture.file.data(), fixture.file.size(), "pic.tif");
        EXPECT_EQ(header.width, decoded.Width());
        EXPECT_EQ(header.height, decoded.Height());
        EXPECT_EQ(header.format, decoded.Format());
        EXPECT_EQ(header.table, decoded.ColorTable());
        // Samples in one plane: 1 when planes are separate.
        const int planeSamples = layout.separate ? 1 : layout.samples;
        if (!layout.tiled) {
            // Strip files need no extra decoding buffer, so the header counts none.
            EXPECT_EQ(header.decodingBytes, 0u);
        } else if (!layout.Jpeg()) {
            // One tile's bytes: 16 rows of packed samples. "grey 4 tiles" gives 16 × ((16 × 1 × 4
            // + 7) / 8) = 128, "RGBA 16 big-endian tiles" 16 × 128 = 2048.
            EXPECT_EQ(header.decodingBytes, kTileSide * ((kTileSide * planeSamples * layout.bits + 7) / 8));
        }
    }
}

// A picture drawn smaller is decoded keeping only the rows drawing samples:
// they are those rows of the whole picture, bit for bit, in strips or tiles,
// of planes together or apart.
TEST(TiffFileTest, KeepingSomeRowsGivesThoseOfTheWholePicture) {
    std::mt19937 random(11);
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.label);
        const Bytes file = MakeFixture(random, layout).file;
        const Bitmap whole = DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "pic.tif");
        // Each set is the rows drawing at a smaller height samples; they must match those rows of
        // the full decode exactly.
        for (const std::vector<int>& rows : test::SampledRowSets(whole.Height())) {
            SCOPED_TRACE(rows.size());
            EXPECT_EQ(DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "pic.tif", {}, {nullptr, rows}),
                      test::RowsOf(whole, rows));
        }
    }
}

// Refused layouts, written by libtiff: label, photometric, bits, samples,
// compression, sample format, reason.
struct Refusal {
    const char* label;
    std::uint16_t photometric;
    int bits;
    int samples;
    std::uint16_t compression;
    std::uint16_t sampleFormat;
    const char* reason;
};

// Each reason is the message after the "pic.tif: " prefix.
const Refusal kRefusals[] = {
    {"float", kGrey, 32, 1, COMPRESSION_NONE, SAMPLEFORMAT_IEEEFP, "floating-point samples are not supported"},
    {"signed", kGrey, 16, 1, COMPRESSION_NONE, SAMPLEFORMAT_INT, "signed samples are not supported"},
    {"32-bit", kRgb, 32, 3, COMPRESSION_NONE, SAMPLEFORMAT_UINT, "32 bits per sample are not supported"},
    {"CMYK", PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_NONE, SAMPLEFORMAT_UINT, "CMYK TIFF files are not supported"},
    {"Lab", PHOTOMETRIC_CIELAB, 8, 3, COMPRESSION_NONE, SAMPLEFORMAT_UINT, "Lab TIFF files are not supported"},
    {"5 samples", kRgb, 8, 5, COMPRESSION_NONE, SAMPLEFORMAT_UINT, "5 samples per pixel are not supported"},
    {"4-bit RGB", kRgb, 4, 3, COMPRESSION_NONE, SAMPLEFORMAT_UINT, "RGB with 4 bits per sample is not supported"},
    {"uncompressed YCbCr", kYCbCr, 8, 3, COMPRESSION_NONE, SAMPLEFORMAT_UINT,
     "YCbCr TIFF files are supported only with JPEG compression"},
    {"fax", kWhiteIsZero, 1, 1, COMPRESSION_CCITTFAX4, SAMPLEFORMAT_UINT, "CCITT Group 4 compression is not supported"},
};

TEST(TiffFileTest, RefusesOtherLayoutsWithTheirReason) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.label);
        // An 8 × 4 picture of zero rows: only the tags decide the refusal.
        const Bytes file = WriteWithLibtiff("w", [&](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, refusal.bits);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, refusal.samples);
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, refusal.sampleFormat);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, refusal.photometric);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, refusal.compression);
            if (refusal.photometric == kYCbCr)
                TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
            Bytes row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
            for (std::uint32_t y = 0; y < 4; ++y)
                ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        });
        try {
            // Decoding must throw; returning at all counts as a failure.
            DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "pic.tif");
            ADD_FAILURE() << "decoded";
        } catch (const BitmapError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("pic.tif: ") + refusal.reason);
        }
    }
}

// A little-endian classic TIFF file of one directory whose entries are
// (tag, type, value) with one value each, followed by `padding` zero bytes.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG
    std::uint32_t value;
};

// Header "II", 42, first directory at 8; then a 2-byte count, 12 bytes per entry and a zero
// next-directory offset. Nine entries end at 8 + 2 + 108 + 4 = 122, ten at 134.
Bytes HandMadeTiff(std::vector<Entry> entries, std::size_t padding) {
    Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        // A count of 1 lets the 4-byte value sit inline in the entry.
        put(1, 4);
        put(entry.value, 4);
    }
    // No further directory.
    put(0, 4);
    file.resize(file.size() + padding);
    return file;
}

// Returns "decoded" when no BitmapError is thrown, so tests can compare a single string.
std::string DecodeError(const Bytes& file) {
    try {
        DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "pic.tif");
    } catch (const BitmapError& error) {
        return error.what();
    }
    return "decoded";
}

TEST(TiffFileTest, RefusesBrokenAndHostileFiles) {
    // The pixel data of these files starts at offset 200, after their directory.
    const auto grey = [](std::uint32_t width, std::uint32_t height, std::uint16_t compression) {
        return std::vector<Entry>{{TIFFTAG_IMAGEWIDTH, 4, width},  {TIFFTAG_IMAGELENGTH, 4, height},
                                  {TIFFTAG_BITSPERSAMPLE, 3, 8},   {TIFFTAG_PHOTOMETRIC, 3, kGrey},
                                  {TIFFTAG_SAMPLESPERPIXEL, 3, 1}, {TIFFTAG_COMPRESSION, 3, compression}};
    };
    const auto strip = [](std::vector<Entry> entries, std::uint32_t bytes) {
        entries.push_back({TIFFTAG_STRIPOFFSETS, 4, 200});
        // 0xFFFFFFFF rows per strip makes one strip hold the whole picture.
        entries.push_back({TIFFTAG_ROWSPERSTRIP, 4, 0xFFFFFFFF});
        entries.push_back({TIFFTAG_STRIPBYTECOUNTS, 4, bytes});
        return entries;
    };
    const auto tile = [](std::vector<Entry> entries, std::uint32_t side, std::uint32_t bytes) {
        entries.push_back({TIFFTAG_TILEWIDTH, 4, side});
        entries.push_back({TIFFTAG_TILELENGTH, 4, side});
        entries.push_back({TIFFTAG_TILEOFFSETS, 4, 200});
        entries.push_back({TIFFTAG_TILEBYTECOUNTS, 4, bytes});
        return entries;
    };
    const struct {
        const char* label;
        Bytes file;
        const char* reason;  // nullptr: libtiff's words
    } cases[] = {
        {"huge", HandMadeTiff(strip(grey(70000, 70000, COMPRESSION_NONE), 0xFFFFFFF0), 256),
         "image of 70000 \u00D7 70000 pixels is too large"},
        {"huge tiles", HandMadeTiff(tile(grey(16, 16, COMPRESSION_NONE), 65536, 256), 256),
         "tiles of 65536 \u00D7 65536 pixels are too large for its picture"},
        // Strips and tiles that claim more bytes than the file has, up to gigabytes.
        {"short strip", HandMadeTiff(strip(grey(16, 16, COMPRESSION_NONE), 256), 100),
         "the file ends inside its image data"},
        {"gigabyte strip", HandMadeTiff(strip(grey(16, 16, COMPRESSION_LZW), 0xFFFFFFF0), 256),
         "the file ends inside its image data"},
        {"short tile", HandMadeTiff(tile(grey(16, 16, COMPRESSION_PACKBITS), 16, 256), 100),
         "the file ends inside its image data"},
        {"bad LZW", HandMadeTiff(strip(grey(16, 16, COMPRESSION_LZW), 56), 256), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string error = DecodeError(c.file);
        // A null reason accepts any libtiff message, as long as it begins with the file name.
        if (c.reason)
            EXPECT_EQ(error, std::string("pic.tif: ") + c.reason);
        else
            EXPECT_EQ(error.rfind("pic.tif: ", 0), 0u) << error;
    }

    // libtiff writes the directory after the image data.
    std::mt19937 random(3);
    // The directory comes after the data, so dropping the last byte or half the file cuts inside
    // the directory; 6 bytes fall short of the 8-byte header.
    const Bytes file = MakeFixture(random, {"RGB 8 LZW", kRgb, 8, 3, COMPRESSION_LZW}).file;
    const auto cut = [&](std::size_t size) {
        return DecodeError(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
    };
    EXPECT_EQ(cut(file.size() - 1), "pic.tif: the file ends before the end of its directory");
    EXPECT_EQ(cut(file.size() / 2), "pic.tif: the file ends before the end of its directory");
    EXPECT_EQ(cut(6), "pic.tif: the file ends inside its header");

    // A BMP signature and an empty buffer are both refused before any directory is read.
    EXPECT_EQ(DecodeError({'B', 'M', 0, 0, 0, 0}), "pic.tif: not a TIFF file");
    EXPECT_EQ(DecodeError({}), "pic.tif: not a TIFF file");
}

// libtiff keeps the values of every tag in memory, a block shared by many tags
// once for each: the tags of a file may hold 64 MiB in all.
TEST(TiffFileTest, RefusesTagsOfMoreDataThanItsLimit) {
    // Each tag counts its 1 MiB again: 60 tags make 60 MiB, within 64; 70 make 70 MiB, over it.
    const Bytes few = test::SharedBlockTiff(60);
    const Bitmap within = DecodePictureAs(PictureFormat::Tiff, few.data(), few.size(), "pic.tif");
    EXPECT_EQ(within.Width(), 8);
    EXPECT_EQ(within.Pixel(0, 0), MakeColor(7, 7, 7));
    EXPECT_EQ(DecodeError(test::SharedBlockTiff(70)), "pic.tif: its tags hold more than 64 MiB of data");
    const Bytes many = test::SharedBlockTiff(4000);
    // Reading the header alone applies the same limit.
    EXPECT_EQ(test::RefusalOf([&] { ReadPictureHeaderAs(PictureFormat::Tiff, many.data(), many.size(), "pic.tif"); }),
              "pic.tif: its tags hold more than 64 MiB of data");
}

TEST(TiffFileTest, KnowsTheSignatures) {
    const struct {
        const char* head;
        bool tiff;
    } cases[] = {{"II*\0", true},  {"MM\0*", true},  {"II+\0", true}, {"MM\0+", true},
                 {"II\0*", false}, {"MM*\0", false}, {"IM*\0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(HasTiffSignature(reinterpret_cast<const std::uint8_t*>(c.head), 4), c.tiff) << c.head;
    // Fewer than 4 bytes can never be a signature.
    EXPECT_FALSE(HasTiffSignature(reinterpret_cast<const std::uint8_t*>("II*"), 3));
}

Bytes Encode(const Bitmap& bitmap) {
    Bytes file;
    // EncodeTiff hands the file over in chunks, appended here in order.
    EncodeTiff(bitmap, [&](const std::uint8_t* data, std::size_t size) { file.insert(file.end(), data, data + size); });
    return file;
}

struct WrittenLayout {
    // -1 means the field was not read.
    int photometric = -1;
    int bits = -1;
    int samples = -1;
    int compression = -1;
    int predictor = -1;
};

WrittenLayout LayoutOf(const Bytes& file) {
    WrittenLayout layout;
    WithLibtiff(file, "r", [&](TIFF* tif) {
        // These tags are 16-bit, so TIFFGetField is given uint16 variables.
        std::uint16_t photometric = 0, bits = 0, samples = 0, compression = 0, predictor = 0;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        // The defaulted read gives libtiff's default when the file has no predictor tag.
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
        layout = {photometric, bits, samples, compression, predictor};
    });
    return layout;
}

// Converts any format to one TColor per pixel, so pictures of different formats can be compared.
std::vector<TColor> Colors(const Bitmap& bitmap) {
    std::vector<TColor> colors(static_cast<std::size_t>(bitmap.Width() * bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        bitmap.ReadRow(y, colors.data() + static_cast<std::size_t>(y * bitmap.Width()));
    return colors;
}

TEST(TiffFileTest, WritesEveryFormatBack) {
    std::mt19937 random(11);
    for (const PixelFormat format : test::kAllFormats) {
        SCOPED_TRACE(static_cast<int>(format));
        const Bitmap bitmap = test::RandomBitmap(random, kWidth, kHeight, format);
        const Bytes file = Encode(bitmap);
        const WrittenLayout layout = LayoutOf(file);
        EXPECT_EQ(layout.compression, COMPRESSION_ADOBE_DEFLATE);
        const Bitmap decoded = DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "written.tif");
        if (IsIndexed(format)) {
            EXPECT_EQ(layout.photometric, PHOTOMETRIC_PALETTE);
            EXPECT_EQ(layout.bits, BitsPerPixel(format));
            EXPECT_TRUE(decoded == bitmap);
        } else if (IsGrey(format)) {
            EXPECT_EQ(layout.photometric, PHOTOMETRIC_MINISBLACK);
            EXPECT_EQ(layout.bits, 16);
            EXPECT_EQ(layout.samples, 1);
            EXPECT_TRUE(decoded == bitmap);
        } else {
            EXPECT_EQ(layout.photometric, PHOTOMETRIC_RGB);
            // Wide formats are written as 16 bits per sample; the others, 5-5-5, 5-6-5 and 32-bit
            // included, as 8 bits, read back as Rgb24 and compared by colour.
            EXPECT_EQ(layout.bits, IsWide(format) ? 16 : 8);
            EXPECT_EQ(layout.samples, 3);
            EXPECT_EQ(decoded.Format(), IsWide(format) ? PixelFormat::Rgb48 : PixelFormat::Rgb24);
            EXPECT_EQ(Colors(decoded), Colors(bitmap));
        }
    }
}

TEST(TiffFileTest, WritesWideBitmapsWithTheirSamples) {
    std::mt19937 random(17);
    for (const auto& [format, photometric, samples] : {std::tuple{PixelFormat::Rgb48, PHOTOMETRIC_RGB, 3},
                                                       std::tuple{PixelFormat::Grey16, PHOTOMETRIC_MINISBLACK, 1}}) {
        SCOPED_TRACE(samples);
        // Random stored bits exercise every 16-bit value the bitmap can hold.
        const Bitmap bitmap = test::RandomBitsBitmap(random, kWidth, kHeight, format);
        const Bytes file = Encode(bitmap);
        const WrittenLayout layout = LayoutOf(file);
        EXPECT_EQ(layout.photometric, photometric);
        EXPECT_EQ(layout.bits, 16);
        EXPECT_EQ(layout.samples, samples);
        EXPECT_EQ(layout.compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(layout.predictor, PREDICTOR_HORIZONTAL);
        EXPECT_TRUE(DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "written.tif") == bitmap);
    }
}

// Results of floating point are written as 32-bit IEEE samples, red, green
// and blue or grey, each the bitmap's float as it is; the program reads none.
TEST(TiffFileTest, WritesFloatResultsAsTheirFloats) {
    std::mt19937 random(19);
    std::uniform_real_distribution<float> anyValue(0.0f, 1.0f);
    for (const PixelFormat format : {PixelFormat::RgbFloat, PixelFormat::GreyFloat}) {
        SCOPED_TRACE(static_cast<int>(format));
        const int channels = IsGrey(format) ? 1 : 3;
        Bitmap bitmap;
        bitmap.Reset(format);
        bitmap.Allocate(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int i = 0; i < channels * kWidth; ++i) {
                const float v = anyValue(random);
                std::memcpy(bitmap.ScanLine(y) + 4 * i, &v, 4);
            }
        const Bytes file = Encode(bitmap);
        const WrittenLayout layout = LayoutOf(file);
        EXPECT_EQ(layout.photometric, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        EXPECT_EQ(layout.bits, 32);
        EXPECT_EQ(layout.samples, channels);
        WithLibtiff(file, "r", [&](TIFF* tif) {
            std::uint16_t sampleFormat = 0;
            TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
            EXPECT_EQ(sampleFormat, SAMPLEFORMAT_IEEEFP);
            std::vector<float> row(static_cast<std::size_t>(channels * kWidth));
            for (int y = 0; y < kHeight; ++y) {
                ASSERT_EQ(TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 1);
                for (int x = 0; x < kWidth; ++x)
                    for (int c = 0; c < channels; ++c) {
                        float stored;
                        // The bitmap holds blue, green, red; the file red, green, blue.
                        std::memcpy(&stored, bitmap.ScanLine(y) + 4 * (channels * x + channels - 1 - c), 4);
                        ASSERT_EQ(row[static_cast<std::size_t>(channels * x + c)], stored) << x << ", " << y;
                    }
            }
        });
    }
}

TEST(TiffFileTest, WritesStrayIndexesAndShortTablesAsTheyRead) {
    std::mt19937 random(5);
    for (const PixelFormat format : {PixelFormat::Indexed1, PixelFormat::Indexed4, PixelFormat::Indexed8}) {
        SCOPED_TRACE(static_cast<int>(format));
        // Indices beyond the table and short tables must read back as the same colours the bitmap
        // shows.
        const Bitmap bitmap = test::RandomBitsBitmap(random, kWidth, kHeight, format);
        const Bytes file = Encode(bitmap);
        EXPECT_EQ(Colors(DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "written.tif")),
                  Colors(bitmap));
    }
}

TEST(TiffFileTest, WritesGreyRampsAsGrey) {
    std::mt19937 random(13);
    for (const int bits : {1, 2, 4, 8}) {
        SCOPED_TRACE(bits);
        Bitmap bitmap;
        bitmap.Reset(decode_rules::IndexedFormat(bits), decode_rules::GreyTable(bits));
        bitmap.Allocate(kWidth, kHeight);
        std::uniform_int_distribution<unsigned> any(0, (1u << bits) - 1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                SetIndex(bitmap, x, y, any(random));
        const Bytes file = Encode(bitmap);
        const WrittenLayout layout = LayoutOf(file);
        EXPECT_EQ(layout.photometric, PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(layout.bits, bits);
        EXPECT_TRUE(DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "written.tif") == bitmap);
    }

    // A black-and-white ramp in 8-bit indexes, with an index beyond it (black).
    Bitmap bitmap;
    // A 2-entry grey table in 8-bit indexes is written with 1 bit; index 200 lies beyond the table
    // and reads back black.
    bitmap.Reset(PixelFormat::Indexed8, decode_rules::GreyTable(1));
    bitmap.Allocate(3, 1);
    bitmap.ScanLine(0)[1] = 1;
    bitmap.ScanLine(0)[2] = 200;
    const Bytes file = Encode(bitmap);
    EXPECT_EQ(LayoutOf(file).bits, 1);
    EXPECT_EQ(Colors(DecodePictureAs(PictureFormat::Tiff, file.data(), file.size(), "written.tif")),
              (std::vector<TColor>{0, kWhite, 0}));
}

TEST(TiffFileTest, RefusesToWriteAnEmptyImage) {
    try {
        Encode(Bitmap());
        ADD_FAILURE() << "written";
    } catch (const BitmapError& error) {
        EXPECT_STREQ(error.what(), "an empty image has no TIFF form");
    }
}

}  // namespace
}  // namespace ombrix
