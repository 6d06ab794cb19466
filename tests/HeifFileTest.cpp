#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CodecSignatures.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "Picture.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The file heif-enc makes of bitmap with these options; nothing when heif-enc
// is not installed.
std::optional<Bytes> HeifEnc(const Bitmap& bitmap, const std::string& options, const std::string& extension) {
    if (std::system("command -v heif-enc >/dev/null 2>&1") != 0)
        return std::nullopt;
    QTemporaryDir dir;
    const std::string input = LocalPath(dir.filePath(QStringLiteral("input.png"))).string();
    const std::string output = LocalPath(dir.filePath(QStringLiteral("output"))).string() + extension;
    SavePicture(bitmap, input, PictureFormat::Png);
    const std::string command = "heif-enc " + options + " -o '" + output + "' '" + input + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(output, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// heif-convert writes an n-bit sample v as v * 2^(16 - n) in its 16-bit PNG
// files; Ombrix keeps white white, as for 8-bit samples (v * 257).
Bitmap ScaledAsOmbrixDoes(Bitmap converted, int bits) {
    const std::uint32_t top = (1u << bits) - 1;
    for (int y = 0; y < converted.Height(); ++y) {
        std::uint8_t* row = converted.ScanLine(y);
        for (int i = 0; i < 3 * converted.Width(); ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(row[2 * i] | row[2 * i + 1] << 8) >> (16 - bits);
            const std::uint32_t scaled = (2 * v * 65535 + top) / (2 * top);
            row[2 * i] = static_cast<std::uint8_t>(scaled);
            row[2 * i + 1] = static_cast<std::uint8_t>(scaled >> 8);
        }
    }
    return converted;
}

// 8-bit and 10- and 12-bit files, HEVC and AV1, give what libheif's own
// converter gives, n-bit samples scaled to round(v * 65535 / (2^n - 1));
// every file keeps the rules every reader keeps.
TEST(HeifDecode, GivesWhatHeifConvertGives) {
    std::mt19937 random(11);
    const Bitmap colour8 = test::RandomBitmap(random, 33, 17, PixelFormat::Rgb24);
    const Bitmap colour16 = test::RandomBitmap(random, 33, 17, PixelFormat::Rgb48);
    const std::optional<Bytes> smaller = HeifEnc(test::SolidBitmap(8, 8, 0x102030), "-q 50", ".heic");
    if (!smaller)
        GTEST_SKIP() << "heif-enc is not installed";
    struct Case {
        const char* what;
        const Bitmap& bitmap;
        std::string options;
        std::string extension;
        PixelFormat format;
        int bits;
    };
    const Case cases[] = {
        {"HEIC, 8 bits", colour8, "-q 90", ".heic", PixelFormat::Rgb24, 8},
        {"HEIC, 10 bits", colour16, "-q 90 -b 10", ".heic", PixelFormat::Rgb48, 10},
        {"AVIF, 8 bits", colour8, "-q 90", ".avif", PixelFormat::Rgb24, 8},
        {"AVIF, 12 bits", colour16, "-q 90 -b 12", ".avif", PixelFormat::Rgb48, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Bytes> file = HeifEnc(c.bitmap, c.options, c.extension);
        ASSERT_TRUE(file && !file->empty());
        const Bitmap bitmap = test::ExpectReaderRules(PictureFormat::Heif, *file, *smaller);
        EXPECT_EQ(bitmap.Format(), c.format);
        EXPECT_EQ(bitmap.Width(), 33);
        EXPECT_EQ(bitmap.Height(), 17);
        if (const std::optional<Bitmap> reference = test::ReferenceDecode("heif-convert %IN %OUT", *file, "out.png")) {
            EXPECT_EQ(bitmap, c.bits == 8 ? *reference : ScaledAsOmbrixDoes(*reference, c.bits));
        }
    }
}

TEST(HeifDecode, RefusesWhatItCannotRead) {
    const std::optional<Bytes> good = HeifEnc(test::SolidBitmap(40, 30, 0x336699), "-q 50", ".heic");
    if (!good)
        GTEST_SKIP() << "heif-enc is not installed";
    Bytes notHeif = *good;
    notHeif[8] = 'x';
    struct Case {
        const char* what;
        Bytes file;
        std::string refusal;
    };
    const Case cases[] = {
        {"empty", {}, "x.heic: the file ends inside its header"},
        {"a brand of no HEIF file", notHeif, "x.heic: not a HEIF file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            test::RefusalOf([&] { DecodePictureAs(PictureFormat::Heif, c.file.data(), c.file.size(), "x.heic"); }),
            c.refusal)
            << c.what;
    EXPECT_TRUE(heif_have_decoder_for_format(heif_compression_HEVC));
    EXPECT_TRUE(heif_have_decoder_for_format(heif_compression_AV1));
}

// The program tells HEIF files without loading libheif, and tells those that
// libheif tells: every brand it names, the generic "mif1" it leaves in doubt,
// and others; a file whose first box is not "ftyp".
TEST(HeifSignature, TellsTheFilesLibheifTells) {
    const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif",
                            "avis", "vvic", "vvis", "evbi", "evbs", "mif2", "isom", "mp41", "crx ", "jp2 ", "HEIC"};
    for (const char* brand : brands) {
        for (const char* box : {"ftyp", "moov"}) {
            Bytes head{0, 0, 0, 24};
            head.insert(head.end(), box, box + 4);
            head.insert(head.end(), brand, brand + 4);
            const heif_filetype_result type = heif_check_filetype(head.data(), static_cast<int>(head.size()));
            EXPECT_EQ(HasHeifSignature(head.data(), head.size()),
                      type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported)
                << box << " " << brand;
        }
    }
}

}  // namespace
}  // namespace ombrix
