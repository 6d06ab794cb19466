#include "JpegFile.h"
#include "Picture.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

// Fixtures are made here with libjpeg's compressor from sample arrays, and what
// DecodeJpeg gives is compared with what libjpeg's plain decompression at its
// default settings gives for the same file.

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kName = "picture.jpg";

// Rows top to bottom, the samples of each pixel together.
struct Samples {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<std::uint8_t> data;
};

// Gradients, one per component, with noise, so that every block has detail.
Samples MakeSamples(int width, int height, int components) {
    std::mt19937 random(static_cast<unsigned>(width * 1000 + height * 10 + components));
    std::uniform_int_distribution<int> noise(-24, 24);
    Samples samples{width, height, components, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                const int ramp = c % 3 == 0   ? x * 255 / width
                                 : c % 3 == 1 ? y * 255 / height
                                              : (x + y) * 127 / (width + height);
                samples.data.push_back(static_cast<std::uint8_t>(std::clamp(ramp + noise(random), 0, 255)));
            }
    return samples;
}

// How a fixture is compressed; the sampling factors are those of the first
// component, the others keep 1 × 1.
struct Encoding {
    J_COLOR_SPACE fileSpace = JCS_YCbCr;
    int hSample = 2;
    int vSample = 2;
    bool progressive = false;
    int restartRows = 0;
    bool arithmetic = false;
    std::vector<jpeg_scan_info> script = {};
};

Bytes Compress(const Samples& samples, const Encoding& encoding) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    jpeg_mem_dest(&info, &encoded, &encodedSize);
    info.image_width = static_cast<JDIMENSION>(samples.width);
    info.image_height = static_cast<JDIMENSION>(samples.height);
    info.input_components = samples.components;
    info.in_color_space = samples.components == 1   ? JCS_GRAYSCALE
                          : samples.components == 3 ? JCS_RGB
                          : samples.components == 4 ? JCS_CMYK
                                                    : JCS_UNKNOWN;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, encoding.fileSpace);
    jpeg_set_quality(&info, 90, TRUE);
    info.comp_info[0].h_samp_factor = encoding.hSample;
    info.comp_info[0].v_samp_factor = encoding.vSample;
    if (encoding.progressive)
        jpeg_simple_progression(&info);
    if (!encoding.script.empty()) {
        info.scan_info = encoding.script.data();
        info.num_scans = static_cast<int>(encoding.script.size());
    }
    info.restart_in_rows = encoding.restartRows;
    info.arith_code = encoding.arithmetic;
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(samples.width * samples.components);
    for (int y = 0; y < samples.height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data.data() + static_cast<std::size_t>(y) * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes file(encoded, encoded + encodedSize);
    std::free(encoded);
    return file;
}

// The samples libjpeg's plain decompression gives, at its default settings.
Samples DecompressPlainly(const Bytes& file) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    Samples samples{
        static_cast<int>(info.output_width), static_cast<int>(info.output_height), info.output_components, {}};
    const std::size_t stride = static_cast<std::size_t>(samples.width * samples.components);
    samples.data.resize(stride * static_cast<std::size_t>(samples.height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = samples.data.data() + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

// The bitmap decoded samples should give: grey as indexes into a grey ramp,
// colour as blue-green-red bytes.
Bitmap BitmapOf(const Samples& samples) {
    Bitmap bitmap;
    if (samples.components == 1) {
        std::vector<TColor> ramp;
        for (std::uint32_t v = 0; v < 256; ++v)
            ramp.push_back(MakeColor(v, v, v));
        bitmap.Reset(PixelFormat::Indexed8, ramp);
    } else {
        bitmap.Reset(PixelFormat::Rgb24);
    }
    bitmap.Allocate(samples.width, samples.height);
    const std::uint8_t* in = samples.data.data();
    for (int y = 0; y < samples.height; ++y) {
        std::uint8_t* out = bitmap.ScanLine(y);
        for (int x = 0; x < samples.width; ++x, in += samples.components, out += samples.components)
            if (samples.components == 1) {
                out[0] = in[0];
            } else {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
    }
    return bitmap;
}

// Compares everything, the row padding included.
void ExpectSameBitmap(const Bitmap& actual, const Bitmap& expected) {
    ASSERT_EQ(actual.Width(), expected.Width());
    ASSERT_EQ(actual.Height(), expected.Height());
    ASSERT_EQ(actual.Format(), expected.Format());
    EXPECT_EQ(actual.ColorTable(), expected.ColorTable());
    for (int y = 0; y < expected.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(actual.ScanLine(y), expected.ScanLine(y), expected.Stride())) << "row " << y;
}

Bitmap Decode(const Bytes& file) {
    return DecodePictureAs(PictureFormat::Jpeg, file.data(), file.size(), kName);
}

// The message DecodeJpeg refuses the bytes with, or nothing if it decodes them.
std::optional<std::string> RefusalOf(const Bytes& file) {
    return test::RefusalOf([&] { Decode(file); });
}

// The offset of the first marker segment for which `wanted` holds, up to the
// first scan; the file's size if there is none.
template <typename Wanted>
std::size_t SegmentOffset(const Bytes& file, Wanted wanted) {
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        if (wanted(file[at + 1]))
            return at;
        if (file[at + 1] == 0xDA)
            break;
        at += 2 + (file[at + 2] << 8 | file[at + 3]);
    }
    return file.size();
}

bool IsFrameMarker(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::size_t ScanOffset(const Bytes& file) {
    return SegmentOffset(file, [](std::uint8_t marker) { return marker == 0xDA; });
}

// The offset of the last scan that starts before `end`. Inside the image data
// a byte FF is always followed by 00 or a marker, so FF DA starts a scan.
std::size_t ScanBefore(const Bytes& file, std::size_t end) {
    for (std::size_t at = end; at-- > ScanOffset(file);)
        if (file[at] == 0xFF && file[at + 1] == 0xDA)
            return at;
    return 0;
}

Bytes WithSize(Bytes file, int width, int height) {
    const std::size_t frame = SegmentOffset(file, IsFrameMarker);
    file.at(frame + 5) = static_cast<std::uint8_t>(height >> 8);
    file.at(frame + 6) = static_cast<std::uint8_t>(height);
    file.at(frame + 7) = static_cast<std::uint8_t>(width >> 8);
    file.at(frame + 8) = static_cast<std::uint8_t>(width);
    return file;
}

Bytes Head(const Bytes& file, std::size_t size) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes Joined(Bytes file, const Bytes& tail) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// A script of 2090 scans whose progression is consistent: the DC of the three
// components, then each AC coefficient of each component on its own, each
// first at 10 bits and then refined one bit at a time.
std::vector<jpeg_scan_info> ManyScans() {
    std::vector<jpeg_scan_info> script;
    const auto addBits = [&](jpeg_scan_info scan) {
        scan.Ah = 0;
        scan.Al = 10;
        script.push_back(scan);
        for (int bit = 9; bit >= 0; --bit) {
            scan.Ah = bit + 1;
            scan.Al = bit;
            script.push_back(scan);
        }
    };
    addBits({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int component = 0; component < 3; ++component)
        for (int coefficient = 1; coefficient < 64; ++coefficient)
            addBits({1, {component, 0, 0, 0}, coefficient, coefficient, 0, 0});
    return script;
}

Encoding FirstScans(int count) {
    std::vector<jpeg_scan_info> script = ManyScans();
    script.resize(static_cast<std::size_t>(count));
    return {.hSample = 1, .vSample = 1, .script = script};
}

struct DecodeCase {
    const char* label;
    int width;
    int height;
    int components;
    Encoding encoding;
};

const DecodeCase kDecodeCases[] = {
    {"grey", 37, 29, 1, {.fileSpace = JCS_GRAYSCALE, .hSample = 1, .vSample = 1}},
    {"grey progressive", 37, 29, 1, {.fileSpace = JCS_GRAYSCALE, .hSample = 1, .vSample = 1, .progressive = true}},
    {"4:2:0", 37, 29, 3, {}},
    {"4:2:0 progressive", 37, 29, 3, {.progressive = true}},
    {"4:4:4", 37, 29, 3, {.hSample = 1, .vSample = 1}},
    {"4:4:4 progressive", 37, 29, 3, {.hSample = 1, .vSample = 1, .progressive = true}},
    {"4:2:2 with restart markers", 45, 21, 3, {.hSample = 2, .vSample = 1, .restartRows = 1}},
    {"4:2:0 arithmetic progressive", 37, 29, 3, {.progressive = true, .arithmetic = true}},
    {"RGB", 37, 29, 3, {.fileSpace = JCS_RGB, .hSample = 1, .vSample = 1}},
    {"one pixel", 1, 1, 3, {}},
    {"one row", 300, 1, 3, {.progressive = true}},
    {"one column", 1, 70, 1, {.fileSpace = JCS_GRAYSCALE, .hSample = 1, .vSample = 1}},
    {"1000 scans", 8, 8, 3, FirstScans(1000)},
};

TEST(JpegDecodeTest, GivesThePixelsOfThePlainLibraryDecoder) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.label);
        const Bytes file = Compress(MakeSamples(c.width, c.height, c.components), c.encoding);
        ExpectSameBitmap(Decode(file), BitmapOf(DecompressPlainly(file)));
    }
}

// A picture drawn smaller is decoded keeping only the rows drawing samples:
// they are those rows of the whole picture, bit for bit (the library
// decodes every row all the same, with the same neighbours).
TEST(JpegDecodeTest, KeepingSomeRowsGivesThoseOfTheWholePicture) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.label);
        const Bytes file = Compress(MakeSamples(c.width, c.height, c.components), c.encoding);
        const Bitmap whole = Decode(file);
        for (const std::vector<int>& rows : test::SampledRowSets(whole.Height())) {
            SCOPED_TRACE(rows.size());
            EXPECT_EQ(DecodePictureAs(PictureFormat::Jpeg, file.data(), file.size(), kName, {}, {nullptr, rows}),
                      test::RowsOf(whole, rows));
        }
    }
}

// A folder of the test's own, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "jpeg_file_test_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The samples of a binary PGM or PPM file as the command-line decoder writes
// it: magic, width, height and maximum each followed by one whitespace byte.
Samples ReadPnm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    Samples samples;
    in >> magic >> samples.width >> samples.height >> maximum;
    in.get();
    samples.components = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
    if (!in || samples.components == 0 || maximum != 255)
        throw std::runtime_error("not a PGM or PPM file of 8-bit samples");
    samples.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return samples;
}

TEST(JpegDecodeTest, GivesThePixelsOfTheLibrarysCommandLineDecoder) {
    if (std::system("djpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "djpeg is not installed";
    const TemporaryFolder folder;
    for (const DecodeCase& c : {kDecodeCases[1], kDecodeCases[3]}) {  // grey and 4:2:0, progressive
        SCOPED_TRACE(c.label);
        const Bytes file = Compress(MakeSamples(c.width, c.height, c.components), c.encoding);
        const std::filesystem::path in = folder.Path() / "in.jpg";
        const std::filesystem::path out = folder.Path() / "out.pnm";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        const std::string command = "djpeg -pnm -outfile '" + out.string() + "' '" + in.string() + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
        ExpectSameBitmap(Decode(file), BitmapOf(ReadPnm(out)));
    }
}

// Warnings about what the reader ignores, or about bytes left over after the
// image data, let the picture through as if they were not there, and print
// nothing.
TEST(JpegDecodeTest, ToleratesHarmlessFlaws) {
    const Bytes clean = Compress(MakeSamples(37, 29, 3), {});
    Bytes laterJfif = clean;
    laterJfif.at(11) = 2;  // the major revision of the JFIF segment that follows the start marker
    Bytes leftOver = Head(clean, clean.size() - 2);
    leftOver = Joined(Joined(leftOver, Bytes(40, 0x55)), {0xFF, 0xD9});
    const Bitmap expected = BitmapOf(DecompressPlainly(clean));
    for (const auto& [label, file] :
         {std::pair{"JFIF revision 2.01", laterJfif}, std::pair{"bytes before the end", leftOver}}) {
        SCOPED_TRACE(label);
        testing::internal::CaptureStderr();
        const std::optional<std::string> refusal = RefusalOf(file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(refusal, std::nullopt);
        ExpectSameBitmap(Decode(file), expected);
    }
}

struct RefusalCase {
    const char* label;
    Bytes file;
    std::string reason;
};

std::vector<RefusalCase> RefusalCases() {
    const Bytes baseline = Compress(MakeSamples(64, 48, 3), {});
    const Bytes progressive = Compress(MakeSamples(64, 48, 3), {.progressive = true});
    const std::size_t middle = (ScanOffset(baseline) + baseline.size()) / 2;
    return {
        {"empty", {}, "not a JPEG file"},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "not a JPEG file"},
        {"start marker alone", {0xFF, 0xD8}, "not a JPEG file"},
        {"CMYK", Compress(MakeSamples(16, 16, 4), {.fileSpace = JCS_CMYK, .hSample = 1, .vSample = 1}),
         "CMYK JPEG files are not supported"},
        {"YCCK", Compress(MakeSamples(16, 16, 4), {.fileSpace = JCS_YCCK, .hSample = 1, .vSample = 1}),
         "CMYK JPEG files are not supported"},
        {"two components", Compress(MakeSamples(16, 16, 2), {.fileSpace = JCS_UNKNOWN, .hSample = 1, .vSample = 1}),
         "JPEG files of 2 components are not supported"},
        {"cut in the headers", Head(baseline, 40), "the file ends inside its header"},
        {"cut in the image data", Head(baseline, middle), "the file ends inside its image data"},
        {"cut between scans", Head(progressive, ScanBefore(progressive, progressive.size() / 2)),
         "the file ends inside its image data"},
        {"without its end marker", Head(baseline, baseline.size() - 2), "the file ends inside its image data"},
        {"image data cut short", Joined(Head(baseline, middle), {0xFF, 0xD9}),
         "Corrupt JPEG data: premature end of data segment"},
        {"65500 × 65500", WithSize(baseline, 65500, 65500), "image of 65500 \u00D7 65500 pixels is too large"},
        {"65535 wide", WithSize(baseline, 65535, 1), "Maximum supported image dimension is 65500 pixels"},
        {"no height", WithSize(baseline, 64, 0), "Empty JPEG image (DNL not supported)"},
        {"1001 scans", Compress(MakeSamples(8, 8, 3), FirstScans(1001)), "the file has more than 1000 scans"},
    };
}

TEST(JpegDecodeTest, RefusesWithTheReasonAndPrintsNothing) {
    for (const RefusalCase& c : RefusalCases()) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        const std::optional<std::string> refusal = RefusalOf(c.file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(refusal, kName + ": " + c.reason);
    }
}

// A file of several scans is held as coefficients until its last scan, 128
// bytes a block of each component, padded to whole blocks of its sampling
// factors: what decoding takes besides the bitmap, which the header gives.
TEST(JpegDecodeTest, TheHeaderCountsTheCoefficientsOfAFileOfSeveralScans) {
    const std::vector<jpeg_scan_info> componentByComponent = {
        {1, {0, 0, 0, 0}, 0, 63, 0, 0}, {1, {1, 0, 0, 0}, 0, 63, 0, 0}, {1, {2, 0, 0, 0}, 0, 63, 0, 0}};
    const struct {
        const char* label;
        int components;
        Encoding encoding;
        std::uint64_t bytes;
    } cases[] = {
        {"4:2:0 baseline", 3, {}, 0},
        // 4 × 2 luma blocks (3 × 2 rounded up to the 2 × 2 sampling), 2 × 1 of each chroma.
        {"4:2:0 progressive", 3, {.progressive = true}, (8 + 2 + 2) * 128},
        {"4:4:4 progressive", 3, {.hSample = 1, .vSample = 1, .progressive = true}, 3 * 6 * 128},
        {"grey progressive", 1, {.fileSpace = JCS_GRAYSCALE, .hSample = 1, .vSample = 1, .progressive = true}, 6 * 128},
        {"a scan a component", 3, {.hSample = 1, .vSample = 1, .script = componentByComponent}, 3 * 6 * 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes file = Compress(MakeSamples(17, 16, c.components), c.encoding);
        EXPECT_EQ(ReadPictureHeaderAs(PictureFormat::Jpeg, file.data(), file.size(), kName).decodingBytes, c.bytes);
    }
}

// Every scan is a pass over the picture, so a larger picture may have fewer:
// the limit of scans × pixels, lowered here, holds whatever the size.
TEST(JpegDecodeTest, RefusesMoreScansThanThePicturesSizeAllows) {
    struct LowerLimit {
        LowerLimit() { LimitJpegScansForTesting(64 * 64 * 10); }
        ~LowerLimit() { LimitJpegScansForTesting(0); }
    } lowered;
    EXPECT_EQ(RefusalOf(Compress(MakeSamples(64, 64, 3), FirstScans(10))), std::nullopt);
    EXPECT_EQ(RefusalOf(Compress(MakeSamples(64, 64, 3), FirstScans(11))),
              kName + ": the file has more than 10 scans, the most a picture of 64 \u00D7 64 pixels may have");
    EXPECT_EQ(RefusalOf(Compress(MakeSamples(32, 32, 3), FirstScans(40))), std::nullopt);
    EXPECT_EQ(RefusalOf(Compress(MakeSamples(32, 32, 3), FirstScans(41))),
              kName + ": the file has more than 40 scans, the most a picture of 32 \u00D7 32 pixels may have");
}

TEST(JpegDecodeTest, KnowsTheSignature) {
    const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    const std::uint8_t other[] = {0xFF, 0xD8, 0x00, 0xE0};
    EXPECT_TRUE(HasJpegSignature(jpeg, 3));
    EXPECT_FALSE(HasJpegSignature(jpeg, 2));
    EXPECT_FALSE(HasJpegSignature(other, 4));
}

Bytes Encode(const Bitmap& bitmap, JpegOptions options = {}) {
    Bytes file;
    EncodeJpeg(bitmap, options,
               [&](const std::uint8_t* data, std::size_t size) { file.insert(file.end(), data, data + size); });
    return file;
}

// Tiles of 16 × 16 pixels, each of one colour the bitmap holds: at quality 100
// the pixels away from a tile's edges come back within rounding, whatever the
// chroma subsampling does at the edges.
TEST(JpegEncodeTest, EveryFormatComesBackAtQuality100) {
    constexpr int kTile = 16;
    constexpr int kEdge = 4;
    std::mt19937 random(7);
    for (const PixelFormat format : test::kAllFormats)
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "format " << static_cast<int>(format) << (progressive ? " progressive" : ""));
            Bitmap bitmap = test::RandomBitmap(random, 5 * kTile, 3 * kTile, format);
            for (int y = 0; y < bitmap.Height(); ++y)
                for (int x = 0; x < bitmap.Width(); ++x)
                    bitmap.SetPixel(x, y, bitmap.Pixel(x - x % kTile, y - y % kTile));
            const Bytes file = Encode(bitmap, {.quality = 100, .progressive = progressive});
            const std::size_t frame = SegmentOffset(file, IsFrameMarker);
            ASSERT_LT(frame, file.size());
            EXPECT_EQ(file[frame + 1], progressive ? 0xC2 : 0xC0);
            const Bitmap decoded = Decode(file);
            ASSERT_EQ(decoded.Width(), bitmap.Width());
            ASSERT_EQ(decoded.Height(), bitmap.Height());
            int worst = 0;
            for (int y = 0; y < bitmap.Height(); ++y)
                for (int x = 0; x < bitmap.Width(); ++x) {
                    if (std::min(x % kTile, kTile - 1 - x % kTile) < kEdge ||
                        std::min(y % kTile, kTile - 1 - y % kTile) < kEdge)
                        continue;
                    const TColor want = bitmap.Pixel(x, y);
                    const TColor got = decoded.Pixel(x, y);
                    worst = std::max({worst, std::abs(RedOf(want) - RedOf(got)), std::abs(GreenOf(want) - GreenOf(got)),
                                      std::abs(BlueOf(want) - BlueOf(got))});
                }
            EXPECT_LE(worst, 2);
        }
}

struct DiskFull {};

TEST(JpegEncodeTest, PassesTheFileInPiecesAndLetsTheSinksErrorThrough) {
    std::mt19937 random(3);
    const Bitmap noise = test::RandomBitmap(random, 300, 300, PixelFormat::Rgb24);
    std::vector<std::size_t> pieces;
    Bytes file;
    EncodeJpeg(noise, {.quality = 100}, [&](const std::uint8_t* data, std::size_t size) {
        pieces.push_back(size);
        file.insert(file.end(), data, data + size);
    });
    ASSERT_GT(pieces.size(), 2u);
    const Bitmap decoded = Decode(file);
    EXPECT_EQ(decoded.Width(), 300);
    EXPECT_EQ(decoded.Height(), 300);

    for (const std::size_t failing : {std::size_t{1}, pieces.size()}) {
        SCOPED_TRACE(failing);
        std::size_t calls = 0;
        const auto sink = [&](const std::uint8_t*, std::size_t) {
            if (++calls == failing)
                throw DiskFull{};
        };
        EXPECT_THROW(EncodeJpeg(noise, {.quality = 100}, sink), DiskFull);
        EXPECT_EQ(calls, failing);
    }
}

TEST(JpegEncodeTest, RefusesWhatTheFormatCannotHold) {
    const auto refusalOf = [](const Bitmap& bitmap) -> std::string {
        try {
            Encode(bitmap);
        } catch (const BitmapError& error) {
            return error.what();
        }
        return "(written)";
    };
    EXPECT_EQ(refusalOf(Bitmap()), "an empty image has no JPEG form");
    EXPECT_EQ(refusalOf(test::SolidBitmap(65501, 1, kWhite)), "Maximum supported image dimension is 65500 pixels");
}

}  // namespace
}  // namespace ombrix
