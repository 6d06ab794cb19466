/*
 * Tests the WebP reader against files that libwebp's encoder makes from seeded random pixels, with
 * lossless or lossy data and with or without alpha. Helpers build the pixels, encode them through
 * a writer callback into a byte vector, and turn stored pixels or libwebp's own decode into
 * Bitmaps to compare. Lossless decodes must match the stored colours, and every decode must match
 * libwebp's BGR output and dwebp's output when test::ReferenceDecode gives one. Other tests cut,
 * damage or edit the headers of files and check each refusal message, and check that bytes past
 * the RIFF size are not read.
 */
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Picture.h"
#include "PictureSource.h"
#include "TestSupport.h"
#include "WebpFile.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Random pixels, B, G, R and A a pixel.
struct Pixels {
    int width;
    int height;
    Bytes bgra;
};

// The same seed gives the same pixels on every run. Each byte takes the low 8 bits of one 32-bit
// draw.
Pixels RandomPixels(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    Pixels pixels{width, height, Bytes(static_cast<std::size_t>(width * height * 4))};
    for (std::uint8_t& byte : pixels.bgra)
        byte = static_cast<std::uint8_t>(random());
    return pixels;
}

// The libwebp writer callback appends each chunk of output to the Bytes that custom_ptr points at;
// returning 1 lets the encoder go on.
int WriteToBytes(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* file = static_cast<Bytes*>(picture->custom_ptr);
    file->insert(file->end(), data, data + size);
    return 1;
}

// A WebP file of the pixels; with alpha kept, or every pixel opaque. exact:
// a lossless file keeps the colours under transparent pixels.
Bytes EncodeWebp(const Pixels& pixels, bool lossless, bool alpha) {
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = lossless ? 1 : 0;
    config.exact = 1;
    config.quality = 80;
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    picture.use_argb = 1;
    picture.width = pixels.width;
    picture.height = pixels.height;
    // A copy, so forcing alpha to 0xFF leaves the caller's pixels as they are. Byte 3 of each
    // 4-byte pixel is A.
    Bytes bgra = pixels.bgra;
    if (!alpha)
        for (std::size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = 0xFF;
    EXPECT_TRUE(WebPPictureImportBGRA(&picture, bgra.data(), pixels.width * 4));
    Bytes file;
    picture.writer = WriteToBytes;
    // file must outlive WebPEncode, which writes into it through WriteToBytes; the picture is
    // freed before file is returned.
    picture.custom_ptr = &file;
    EXPECT_TRUE(WebPEncode(&config, &picture));
    WebPPictureFree(&picture);
    return file;
}

// The name "x.webp" is the prefix that every expected refusal message carries.
Bitmap Decode(const Bytes& file) {
    return DecodePictureAs(PictureFormat::Webp, file.data(), file.size(), "x.webp");
}

// The colours as stored, alpha left out.
Bitmap ColoursOf(const Pixels& pixels) {
    Bitmap bitmap = test::SolidBitmap(pixels.width, pixels.height, 0);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            std::memcpy(bitmap.ScanLine(y) + 3 * x, &pixels.bgra[static_cast<std::size_t>((y * pixels.width + x) * 4)],
                        3);
    return bitmap;
}

// What libwebp itself decodes of a file, as BGR.
Bitmap LibwebpDecode(const Bytes& file) {
    int width = 0;
    int height = 0;
    // The buffer comes from libwebp and goes back with WebPFree; the loop tests bgr, so a failed
    // decode copies nothing.
    std::uint8_t* bgr = WebPDecodeBGR(file.data(), file.size(), &width, &height);
    EXPECT_NE(bgr, nullptr);
    Bitmap bitmap = test::SolidBitmap(width, height, 0);
    for (int y = 0; bgr && y < height; ++y)
        std::memcpy(bitmap.ScanLine(y), bgr + static_cast<std::size_t>(3 * width * y),
                    static_cast<std::size_t>(3 * width));
    WebPFree(bgr);
    return bitmap;
}

// Lossless files give their colours exactly, lossy ones what libwebp and its
// dwebp tool decode; alpha is ignored. Every file keeps the rules every
// reader keeps.
TEST(WebpDecode, GivesWhatLibwebpAndDwebpGive) {
    const Pixels pixels = RandomPixels(37, 29, 1);
    // A second file, of other pixels and size, handed to test::ExpectReaderRules.
    const Bytes smaller = EncodeWebp(RandomPixels(8, 8, 2), true, false);
    struct Case {
        const char* what;
        bool lossless;
        bool alpha;
    };
    for (const Case c : {Case{"lossless", true, false}, Case{"lossless with alpha", true, true},
                         Case{"lossy", false, false}, Case{"lossy with alpha", false, true}}) {
        SCOPED_TRACE(c.what);
        const Bytes file = EncodeWebp(pixels, c.lossless, c.alpha);
        const Bitmap bitmap = test::ExpectReaderRules(PictureFormat::Webp, file, smaller);
        EXPECT_EQ(bitmap.Format(), PixelFormat::Rgb24);
        // Only lossless files are held to the stored colours, as lossy data at quality 80 changes
        // them; with exact set, this holds with alpha too.
        if (c.lossless) {
            EXPECT_EQ(bitmap, ColoursOf(pixels));
        }
        EXPECT_EQ(bitmap, LibwebpDecode(file));
        // Compared only when the reference decode gives a picture.
        if (const std::optional<Bitmap> reference = test::ReferenceDecode("dwebp %IN -o %OUT", file, "out.png")) {
            EXPECT_EQ(bitmap, *reference);
        }
    }
}

// Writes the low 24 bits little-endian: 69999 = 0x01116F becomes 0x6F, 0x11, 0x01.
void SetU24(Bytes& file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 3; ++i)
        file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(WebpDecode, RefusesWhatItCannotRead) {
    const Bytes good = EncodeWebp(RandomPixels(40, 30, 3), false, false);
    // With alpha, a lossy file has the extended header: flags at 20, canvas
    // width - 1 at 24, height - 1 at 27.
    const Bytes extended = EncodeWebp(RandomPixels(40, 30, 3), false, true);
    // ASSERT, so the edits below land in a VP8X header and not in other data.
    ASSERT_EQ(std::string(extended.begin() + 12, extended.begin() + 16), "VP8X");
    struct Case {
        const char* what;
        Bytes file;
        std::string refusal;
    };
    // Lossy data has no checks: damage shows in lossless data.
    Bytes damaged = EncodeWebp(RandomPixels(40, 30, 3), true, false);
    // Leaves the first 30 bytes and the file's length as they were.
    for (std::size_t i = 30; i < damaged.size(); ++i)
        damaged[i] ^= 0x5A;
    Bytes huge = extended;
    // A canvas 70000 pixels wide for an image 40 wide.
    SetU24(huge, 24, 69999);
    Bytes animated = extended;
    // Sets bit 0x02 of the flags byte, which the reader must refuse as animation.
    animated[20] |= 0x02;
    Bytes notWebp = good;
    // Bytes 8 to 11 hold the RIFF form type, so the file stays RIFF but of another kind.
    std::memcpy(&notWebp[8], "WAVE", 4);
    const Case cases[] = {
        {"empty", {}, "x.webp: the file ends inside its header"},
        {"a RIFF file of another kind", notWebp, "x.webp: not a WebP file"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20), "x.webp: the file ends inside its header"},
        {"cut in the image data", Bytes(good.begin(), good.begin() + 100),
         "x.webp: the file ends inside its image data"},
        {"damaged image data", damaged, "x.webp: the image data is damaged"},
        {"a canvas larger than its image", huge, "x.webp: the file's header is damaged"},
        {"animated", animated, "x.webp: an animated WebP file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::RefusalOf([&] { Decode(c.file); }), c.refusal) << c.what;
}

TEST(WebpDecode, ReadsNoFurtherThanItsRiffSize) {
    Bytes file = EncodeWebp(RandomPixels(9, 7, 4), true, false);
    const Bitmap alone = Decode(file);
    // Trailing bytes past the RIFF size must change neither the picture nor the header's count.
    file.resize(file.size() + 1000, 0xEE);
    EXPECT_EQ(Decode(file), alone);
    // For 9 × 7 pixels the expected figure is the file's RIFF length plus 441, so the 1000 extra
    // bytes count for nothing.
    EXPECT_EQ(ReadPictureHeaderAs(PictureFormat::Webp, file.data(), file.size(), "x.webp").decodingBytes,
              file.size() - 1000 + 9 * 7 * 7);
}

}  // namespace
}  // namespace ombrix
