/*
 * Tests that a colour profile is found byte for byte in the headers of PNG, JPEG, TIFF and WebP
 * files built here by hand, that a profile is described by its name and size, that lcms2
 * conversion of a whole picture matches converting each pixel alone, and how a distill run treats
 * later images whose profile differs from the first image's. The helpers serialize an lcms2
 * profile with Saved, then embed it with PngWithProfile, JpegSegments with JpegWith, TiffWith or
 * WebpWith. ProfileRunTest writes PNG files into a temporary directory and runs DistillToEnd on
 * the plain or the fast path. ConvertedByDefinition builds the per-pixel lcms2 result that the
 * converting runs are held to.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "BitmapError.h"
#include "ColourConversion.h"
#include "ColourProfile.h"
#include "DistillRun.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "Picture.h"
#include "PictureSource.h"
#include "PlainPath.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Serializes and closes the profile, so the handle passed in must not be used afterwards. The
// first call, with a null buffer, only asks for the size; the second call writes into a buffer of
// that size.
Bytes Saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// lcms2's built-in sRGB profile, as bytes; Saved closes the handle.
Bytes SrgbProfile() {
    return Saved(cmsCreate_sRGBProfile());
}

// Wide-gamut primaries, as a camera set to a wide colour space embeds them,
// described as "Wide test".
Bytes WideGamutProfile() {
    // The D65 white point with wide primaries, so that converting to or from sRGB visibly changes
    // pixels.
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.68, 0.32, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    // A single 2.2 gamma curve serves all three channels and is freed only after the profile and
    // its description tag exist.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The description tag supplies the name "Wide test" that DescribeProfile is expected to quote.
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Wide test");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsFreeToneCurve(gamma);
    return Saved(profile);
}

// Appends the four bytes of value, most significant first when big is set and least significant
// first otherwise: 0x01020304 gives 01 02 03 04 when big, and 04 03 02 01 when not.
void Append32(Bytes& bytes, std::uint32_t value, bool big) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (big ? 24 - 8 * i : 8 * i)));
}

// The buffer starts at compressBound, zlib's worst case for this input, and is cut to the size
// that compress writes back.
Bytes Compressed(const Bytes& bytes) {
    uLongf size = compressBound(bytes.size());
    Bytes out(size);
    compress(out.data(), &size, bytes.data(), bytes.size());
    out.resize(size);
    return out;
}

// A PNG file image with an iCCP chunk of the profile after its header.
Bytes PngWithProfile(const Bytes& png, const Bytes& profile) {
    // The iCCP data is the profile name "icc", its null terminator, compression method 0
    // (deflate), and then the zlib stream.
    Bytes data{'i', 'c', 'c', 0, 0};
    const Bytes compressed = Compressed(profile);
    data.insert(data.end(), compressed.begin(), compressed.end());
    Bytes chunk;
    Append32(chunk, static_cast<std::uint32_t>(data.size()), true);
    chunk.insert(chunk.end(), {'i', 'C', 'C', 'P'});
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers the chunk type and the data but not the length field, which is why it starts
    // 4 bytes into chunk and runs over data.size() + 4 bytes.
    Append32(chunk, static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))), true);
    // The 33 bytes are the 8-byte signature plus IHDR (4 length, 4 type, 13 data, 4 CRC), so the
    // iCCP chunk lands directly after IHDR and ahead of the image data.
    Bytes file(png.begin(), png.begin() + 33);  // the signature and IHDR
    file.insert(file.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), png.begin() + 33, png.end());
    return file;
}

// APP2 segments of the profile in pieces of pieceSize, in the order given
// (sequence numbers from 1).
Bytes JpegSegments(const Bytes& profile, std::size_t pieceSize, const std::vector<int>& order, int announced) {
    // order may skip or repeat sequence numbers, and announced is the total count written into
    // every segment, which lets a test build a missing or a duplicated piece.
    Bytes segments;
    for (int sequence : order) {
        // Sequence n carries the bytes from (n − 1) × pieceSize. For a 3000-byte profile cut into
        // 1501-byte pieces, sequence 1 holds bytes 0–1500 and sequence 2 holds the remaining 1499.
        const std::size_t from = (sequence - 1) * pieceSize;
        const std::size_t size = std::min(pieceSize, profile.size() - from);
        // The JPEG length field counts its own 2 bytes, the 12-byte "ICC_PROFILE\0" identifier,
        // the sequence byte and the count byte (together 14), and the piece itself.
        const std::size_t length = 2 + 14 + size;
        segments.insert(segments.end(),
                        {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        const std::string head("ICC_PROFILE\0", 12);
        segments.insert(segments.end(), head.begin(), head.end());
        segments.push_back(static_cast<std::uint8_t>(sequence));
        segments.push_back(static_cast<std::uint8_t>(announced));
        segments.insert(segments.end(), profile.begin() + static_cast<std::ptrdiff_t>(from),
                        profile.begin() + static_cast<std::ptrdiff_t>(from + size));
    }
    return segments;
}

Bytes JpegWith(const Bytes& jpeg, const Bytes& segments) {
    // The segments go right after the 2-byte SOI marker, ahead of everything else in the encoded
    // JPEG.
    Bytes file(jpeg.begin(), jpeg.begin() + 2);
    file.insert(file.end(), segments.begin(), segments.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    return file;
}

// A little-endian TIFF file whose one directory holds the profile's tag.
Bytes TiffWith(const Bytes& profile, std::uint16_t type) {
    // "II" marks little-endian, 42 is the TIFF magic, and the directory sits at offset 8; it has
    // one entry, tag 0x8773 (the ICC profile), of the given type. Its count is the profile size,
    // and its value offset is 26, which is 8 header bytes, a 2-byte entry count, a 12-byte entry
    // and a 4-byte next-directory offset.
    Bytes file{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x73, 0x87, static_cast<std::uint8_t>(type), 0};
    Append32(file, static_cast<std::uint32_t>(profile.size()), false);
    // The profile begins at this offset, immediately after the directory's zero next-directory
    // link.
    Append32(file, 26, false);
    Append32(file, 0, false);
    file.insert(file.end(), profile.begin(), profile.end());
    return file;
}

// A WebP file of the extended layout: VP8X, an ICCP chunk, then the image.
Bytes WebpWith(const Bytes& profile) {
    // VP8X has a 10-byte payload. The 0x20 bit of its first byte marks an ICC profile, and the
    // remaining flag and canvas-size bytes are left at zero.
    Bytes body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    Append32(body, 10, false);
    body.insert(body.end(), {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    body.insert(body.end(), {'I', 'C', 'C', 'P'});
    Append32(body, static_cast<std::uint32_t>(profile.size()), false);
    body.insert(body.end(), profile.begin(), profile.end());
    // RIFF chunks are padded to an even length; the pad byte is not counted in the ICCP chunk's
    // size.
    if (profile.size() % 2 != 0)
        body.push_back(0);
    // An empty VP8L chunk follows the profile, so the profile must be found from the headers
    // alone.
    body.insert(body.end(), {'V', 'P', '8', 'L', 0, 0, 0, 0});
    // The RIFF size counts everything after the size field: "WEBP" and all the chunks.
    Bytes file{'R', 'I', 'F', 'F'};
    Append32(file, static_cast<std::uint32_t>(body.size()), false);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Returns the BitmapError message thrown by ColourProfileOf, or nothing when it returns; the
// profile it finds is discarded.
std::optional<std::string> ProfileRefusal(const Bytes& file, PictureFormat format) {
    PictureSource source(file.data(), file.size(), "x");
    try {
        ColourProfileOf(source, format);
    } catch (const BitmapError& error) {
        return error.what();
    }
    return std::nullopt;
}

// Unlike ProfileRefusal, any BitmapError thrown here reaches the test.
Bytes ProfileOf(const Bytes& file, PictureFormat format) {
    PictureSource source(file.data(), file.size(), "x");
    return ColourProfileOf(source, format);
}

}  // namespace

// The profile is found in the headers of every format that carries one, byte
// for byte (a JPEG file's pieces in their numbered order, a PNG file's
// decompressed), and a damaged one is refused with its reason.
TEST(ColourProfile, IsReadFromTheHeadersOfEveryFormatThatCarriesOne) {
    // A fixed seed keeps the random picture, and with it the encoded files, the same on every run.
    std::mt19937 random(30);
    const Bitmap picture = test::RandomBitmap(random, 9, 7, PixelFormat::Rgb24);
    const Bytes png = test::Encoded(picture, PictureFormat::Png);
    const Bytes jpeg = test::Encoded(picture, PictureFormat::Jpeg);
    const Bytes wide = WideGamutProfile();
    // Half the size plus one always gives two pieces with a shorter second one; a 3001-byte
    // profile gives pieces of 1501 and 1500 bytes.
    const std::size_t piece = wide.size() / 2 + 1;
    struct Case {
        const char* what;
        PictureFormat format;
        Bytes file;
        Bytes profile;
    };
    // An empty expected profile means the file carries none, so ColourProfileOf must return empty
    // bytes without refusing.
    const Case cases[] = {
        {"PNG", PictureFormat::Png, PngWithProfile(png, wide), wide},
        {"PNG of none", PictureFormat::Png, png, {}},
        {"JPEG in one segment", PictureFormat::Jpeg, JpegWith(jpeg, JpegSegments(wide, 60000, {1}, 1)), wide},
        {"JPEG in two, the second first", PictureFormat::Jpeg, JpegWith(jpeg, JpegSegments(wide, piece, {2, 1}, 2)),
         wide},
        {"JPEG of none", PictureFormat::Jpeg, jpeg, {}},
        {"TIFF, undefined", PictureFormat::Tiff, TiffWith(wide, 7), wide},
        {"TIFF, bytes", PictureFormat::Tiff, TiffWith(wide, 1), wide},
        {"WebP", PictureFormat::Webp, WebpWith(wide), wide},
        {"BMP", PictureFormat::Bmp, test::Encoded(picture, PictureFormat::Bmp), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileRefusal(c.file, c.format), std::nullopt) << c.what;
        EXPECT_EQ(ProfileOf(c.file, c.format), c.profile) << c.what;
    }

    // Skipping 33 bytes of signature and IHDR, 8 bytes of chunk length and type, and 5 bytes of
    // name and method lands 10 bytes into the zlib stream; that byte is inverted.
    Bytes damagedPng = PngWithProfile(png, wide);
    damagedPng[33 + 8 + 5 + 10] ^= 0xFF;
    Bytes shortTiff = TiffWith(wide, 7);
    // Dropping the final byte leaves the TIFF tag's count one byte longer than what the file
    // holds.
    shortTiff.resize(shortTiff.size() - 1);
    const struct {
        const char* what;
        PictureFormat format;
        Bytes file;
        const char* reason;
    } refusals[] = {
        {"PNG damaged", PictureFormat::Png, damagedPng,
         "its colour profile cannot be read (its PNG chunk's compressed data are damaged)"},
        {"JPEG piece missing", PictureFormat::Jpeg, JpegWith(jpeg, JpegSegments(wide, piece, {1}, 2)),
         "its colour profile cannot be read (some of its JPEG segments are missing)"},
        {"JPEG piece twice", PictureFormat::Jpeg, JpegWith(jpeg, JpegSegments(wide, piece, {1, 1}, 2)),
         "its colour profile cannot be read (its JPEG segments are numbered wrongly)"},
        {"TIFF cut short", PictureFormat::Tiff, shortTiff,
         "its colour profile cannot be read (the file ends inside it)"},
        {"TIFF of shorts", PictureFormat::Tiff, TiffWith(wide, 3),
         "its colour profile cannot be read (its TIFF tag has the wrong type)"},
    };
    for (const auto& refusal : refusals)
        EXPECT_EQ(ProfileRefusal(refusal.file, refusal.format), refusal.reason) << refusal.what;
}

// A readable description is quoted in curly quotes and followed by the size; 200 bytes that are
// not a profile give only the size.
TEST(ColourProfile, IsDescribedByItsNameAndSize) {
    const Bytes wide = WideGamutProfile();
    EXPECT_EQ(DescribeProfile(wide), "\u201CWide test\u201D, " + std::to_string(wide.size()) + " bytes");
    const Bytes srgb = SrgbProfile();
    EXPECT_NE(DescribeProfile(srgb).find("sRGB"), std::string::npos) << DescribeProfile(srgb);
    EXPECT_EQ(DescribeProfile(Bytes(200, 0)), "200 bytes");
}

// The whole picture transformed in one call is the picture transformed one
// pixel a call, on rows whose stride holds padding; and it is a conversion,
// not a copy.
TEST(ColourConversion, WholePictureIsEveryPixelConvertedAlone) {
    std::mt19937 random(31);
    // Random bits at 16 bits a channel, 37 pixels wide, exercise every value range through the
    // transform.
    const Bitmap picture = test::RandomBitsBitmap(random, 37, 11, PixelFormat::Rgb48);
    const Bytes wide = WideGamutProfile();
    const Bytes srgb = SrgbProfile();
    const struct {
        const char* what;
        Bytes from;
        Bytes to;
    } cases[] = {{"wide into sRGB", wide, srgb}, {"sRGB into wide", srgb, wide}, {"none into wide", {}, wide}};
    for (const auto& c : cases) {
        Bitmap whole = picture;
        Bitmap alone = picture;
        // The last argument chooses between a single call for the whole picture (false) and one
        // call per pixel (true).
        ConvertWithLcms(whole, c.from, c.to, false);
        ConvertWithLcms(alone, c.from, c.to, true);
        EXPECT_EQ(whole, alone) << c.what;
        // Guards against a conversion that leaves the pixels untouched, which would make the
        // equality above trivially true.
        EXPECT_NE(whole, picture) << c.what;
    }
    Bitmap grey = picture;
    // A grey profile, and 300 bytes that do not form a profile, must both be refused rather than
    // applied.
    const Bytes greyProfile = Saved(cmsCreateGrayProfile(cmsD50_xyY(), nullptr));
    EXPECT_THROW(ConvertWithLcms(grey, greyProfile, srgb, false), BitmapError);
    EXPECT_THROW(ConvertWithLcms(grey, Bytes(300, 7), srgb, false), BitmapError);
}

namespace {

// Runs force the plain or the fast path through a global setting, so the destructor resets it with
// -1 and later tests are unaffected.
class ProfileRunTest : public ::testing::Test {
protected:
    ~ProfileRunTest() override { ForcePlainPathForTesting(-1); }

    // The QFile closes when it goes out of scope, so the bytes are on disk before the returned
    // path is read.
    QString Write(const QString& name, const Bytes& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    // A PNG file of the picture, with the profile when one is given.
    QString WritePng(const QString& name, const Bitmap& picture, const Bytes& profile) {
        const Bytes png = test::Encoded(picture, PictureFormat::Png);
        return Write(name, profile.empty() ? png : PngWithProfile(png, profile));
    }

    // Forces the plain path (1) or the fast path (0), runs to the end, and fails the test if any
    // image failed, printing the run's log.
    Bitmap Run(NameListHost& host, const CombineOptions& options, bool plain) {
        ForcePlainPathForTesting(plain ? 1 : 0);
        Bitmap result;
        DistillToEnd(host, result, options);
        EXPECT_FALSE(host.AnyFailure()) << host.log.join('\n').toStdString();
        return result;
    }

    // Collects ProfileDiffers events in the order the run emitted them.
    static std::vector<ProfileDiffers> NotesOf(const NameListHost& host) {
        std::vector<ProfileDiffers> notes;
        for (const RunEvent& event : host.events)
            if (const auto* differs = std::get_if<ProfileDiffers>(&event))
                notes.push_back(*differs);
        return notes;
    }

    // The directory and every file written into it are removed when the fixture ends.
    QTemporaryDir dir;
    std::mt19937 random{32};
};

// What the run is held to: the picture at 16 bits a channel, each pixel
// transformed alone by lcms2 as the conversion is defined.
Bitmap ConvertedByDefinition(const Bitmap& picture, const Bytes& from, const Bytes& to) {
    // An empty source profile is treated as sRGB, matching how the run converts images that have
    // no profile.
    cmsHPROFILE source = from.empty() ? cmsCreate_sRGBProfile()
                                      : cmsOpenProfileFromMem(from.data(), static_cast<cmsUInt32Number>(from.size()));
    cmsHPROFILE target = cmsOpenProfileFromMem(to.data(), static_cast<cmsUInt32Number>(to.size()));
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, TYPE_RGB_16, target, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    Bitmap converted;
    converted.Reset(PixelFormat::Rgb48);
    converted.Allocate(picture.Width(), picture.Height());
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const TColor colour = picture.Pixel(x, y);
            // Multiplying by 257 widens 8 bits to 16 without bias: 255 becomes 65535 and 128
            // becomes 32896.
            const std::uint16_t in[3] = {static_cast<std::uint16_t>(RedOf(colour) * 257),
                                         static_cast<std::uint16_t>(GreenOf(colour) * 257),
                                         static_cast<std::uint16_t>(BlueOf(colour) * 257)};
            std::uint16_t out[3];
            cmsDoTransform(transform, in, out, 1);
            // Six bytes per pixel. Channel 0 (red) goes to bytes 4 and 5 and channel 2 (blue) to
            // bytes 0 and 1, each stored low byte first.
            std::uint8_t* pixel = converted.ScanLine(y) + x * 6;
            for (int channel = 0; channel < 3; ++channel) {
                pixel[4 - 2 * channel] = static_cast<std::uint8_t>(out[channel]);
                pixel[5 - 2 * channel] = static_cast<std::uint8_t>(out[channel] >> 8);
            }
        }
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(target);
    return converted;
}

}  // namespace

// A later image of another profile, of none, or of one where the first has
// none, is told by a note after its "Reading" line, and is combined as it is:
// the result is that of the same pictures without profiles.
TEST_F(ProfileRunTest, OtherProfilesAreToldAndCombinedAsTheyAre) {
    // The second image shares the first image's profile and draws no note; the third (wide) and
    // the fourth (none) each get one.
    const Bytes srgb = SrgbProfile();
    const Bytes wide = WideGamutProfile();
    std::vector<Bitmap> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back(test::RandomBitmap(random, 24, 16, PixelFormat::Rgb24));
    const QStringList names{WritePng("first.png", pictures[0], srgb), WritePng("same.png", pictures[1], srgb),
                            WritePng("wide.png", pictures[2], wide), WritePng("none.png", pictures[3], {})};
    QStringList bare;
    for (int i = 0; i < 4; ++i)
        bare << WritePng(QStringLiteral("bare%1.png").arg(i), pictures[static_cast<std::size_t>(i)], {});
    for (bool plain : {false, true}) {
        NameListHost host(names);
        const Bitmap result = Run(host, {}, plain);
        NameListHost bareHost(bare);
        // The same pictures stored without profiles must combine to the same result, which shows
        // that nothing was converted.
        EXPECT_EQ(result, Run(bareHost, {}, plain)) << plain;
        const std::vector<ProfileDiffers> notes = NotesOf(host);
        ASSERT_EQ(notes.size(), 2u) << host.log.join('\n').toStdString();
        const QString srgbText = QString::fromStdString(DescribeProfile(srgb));
        const QString wideText = QString::fromStdString(DescribeProfile(wide));
        // place is the image's index in the list, so names[2] is place 2.
        EXPECT_EQ(notes[0].place, 2);
        EXPECT_EQ(notes[0].name, names[2]);
        EXPECT_EQ(notes[0].difference,
                  QStringLiteral("its colour profile (%1) is not the first image's (%2)").arg(wideText, srgbText));
        EXPECT_FALSE(notes[0].converted);
        EXPECT_EQ(notes[1].place, 3);
        EXPECT_EQ(notes[1].difference,
                  QStringLiteral("it has no colour profile; the first image's is %1").arg(srgbText));
        // The note must be the line immediately following its image's "Reading" line.
        const qsizetype reading = host.log.indexOf(QStringLiteral("Reading ") + names[2]);
        ASSERT_GE(reading, 0);
        EXPECT_EQ(host.log[reading + 1],
                  QStringLiteral("-->NOTE ") + names[2] + QStringLiteral(": ") + notes[0].difference);
    }
    // A first image of none: an image with one is told.
    NameListHost host({bare[0], names[2]});
    // With a first image that has no profile, a later image that has one is still told.
    Run(host, {}, false);
    ASSERT_EQ(NotesOf(host).size(), 1u);
    EXPECT_EQ(NotesOf(host)[0].difference,
              QStringLiteral("its colour profile (%1) is not the first image's, which has none")
                  .arg(QString::fromStdString(DescribeProfile(wide))));
}

// Converting, an image of another profile (or of none, as sRGB) is combined
// as its conversion into the first image's profile, at every depth and on
// both paths; images of the first image's profile are combined as they are.
TEST_F(ProfileRunTest, ConvertedImagesAreCombinedAsTheirConversion) {
    // Here the first image is wide, so the sRGB image and the image with no profile are converted
    // into the wide profile.
    const Bytes srgb = SrgbProfile();
    const Bytes wide = WideGamutProfile();
    std::vector<Bitmap> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back(test::RandomBitmap(random, 24, 16, PixelFormat::Rgb24));
    const QStringList names{WritePng("first.png", pictures[0], wide), WritePng("same.png", pictures[1], wide),
                            WritePng("srgb.png", pictures[2], srgb), WritePng("none.png", pictures[3], {})};
    // The expected run combines, unconverted and as plain PNG files, the two wide pictures as they
    // are and the other two already converted per pixel by lcms2.
    const QStringList expectedNames{WritePng("e0.png", pictures[0], {}), WritePng("e1.png", pictures[1], {}),
                                    WritePng("e2.png", ConvertedByDefinition(pictures[2], srgb, wide), {}),
                                    WritePng("e3.png", ConvertedByDefinition(pictures[3], {}, wide), {})};
    // Three depths, two methods and both paths make twelve runs, each compared with its own
    // expected run.
    for (ResultDepth depth : {ResultDepth::First, ResultDepth::Sixteen, ResultDepth::Float})
        for (CombineMethod method : {CombineMethod::Mean, CombineMethod::Median})
            for (bool plain : {false, true}) {
                const std::string what = std::to_string(static_cast<int>(depth)) + " " +
                                         std::to_string(static_cast<int>(method)) + (plain ? " plain" : " fast");
                CombineOptions options{.method = method, .depth = depth};
                NameListHost expectedHost(expectedNames);
                const Bitmap expected = Run(expectedHost, options, plain);
                options.convertProfiles = true;
                NameListHost host(names);
                EXPECT_EQ(Run(host, options, plain), expected) << what;
                const std::vector<ProfileDiffers> notes = NotesOf(host);
                ASSERT_EQ(notes.size(), 2u) << what;
                EXPECT_TRUE(notes[0].converted && notes[1].converted) << what;
                // The logged note must be exactly NoteOf of the recorded event, which includes the
                // converted wording.
                EXPECT_TRUE(
                    host.log.contains(QStringLiteral("-->NOTE ") + names[3] + QStringLiteral(": ") + NoteOf(notes[1])))
                    << what;
            }
    // Images all of the first image's profile give today's pixels.
    NameListHost converting({names[0], names[1]});
    NameListHost asToday({names[0], names[1]});
    // When every image shares the first image's profile, converting changes no pixels and no notes
    // are emitted.
    EXPECT_EQ(Run(converting, {.convertProfiles = true}, false), Run(asToday, {}, false));
    EXPECT_TRUE(NotesOf(converting).empty());
}

// A profile that cannot be converted fails its image, naming the file and
// why; without converting it is only told.
TEST_F(ProfileRunTest, AProfileThatCannotBeConvertedFailsItsImage) {
    std::vector<Bitmap> pictures;
    for (int i = 0; i < 2; ++i)
        pictures.push_back(test::RandomBitmap(random, 8, 8, PixelFormat::Rgb24));
    // The first image has no profile, so the grey profile is different from it; a grey profile
    // cannot be converted into an RGB one.
    const Bytes grey = Saved(cmsCreateGrayProfile(cmsD50_xyY(), nullptr));
    const QStringList names{WritePng("first.png", pictures[0], {}), WritePng("grey.png", pictures[1], grey)};
    NameListHost host(names);
    Bitmap result;
    DistillToEnd(host, result, {.convertProfiles = true});
    // Only the grey image fails, and its reason is prefixed with its local path.
    ASSERT_EQ(host.FailureReasons().size(), 1);
    EXPECT_EQ(host.FailureReasons()[0],
              LocalPath(names[1]).string().c_str() +
                  QStringLiteral(": its colours cannot be converted (its colour profile is not an RGB profile)"));
    // Without convertProfiles the same grey image is combined, with a single note and no failure.
    NameListHost told(names);
    DistillToEnd(told, result, {});
    EXPECT_FALSE(told.AnyFailure());
    EXPECT_EQ(NotesOf(told).size(), 1u);
}

// The tool writes each note on standard error, and converts when asked to.
TEST_F(ProfileRunTest, TheToolWritesEachNoteOnStandardError) {
    // Runs the real tool as a separate process and reads its standard error.
    const Bitmap picture = test::RandomBitmap(random, 8, 8, PixelFormat::Rgb24);
    const QStringList names{WritePng("first.png", picture, SrgbProfile()),
                            WritePng("wide.png", picture, WideGamutProfile())};
    for (bool converting : {false, true}) {
        QProcess tool;
        QStringList arguments{"--quiet", "-o", dir.filePath("result.png")};
        if (converting)
            arguments << "--convert-profiles";
        tool.start(QStringLiteral(OMBRIX_DISTILL_EXE), arguments + names);
        // A timeout of -1 waits for the tool however long it takes.
        ASSERT_TRUE(tool.waitForFinished(-1));
        EXPECT_EQ(tool.exitCode(), 0);
        const QString errors = QString::fromUtf8(tool.readAllStandardError());
        // The wide image's note must be the first text on standard error, and its conversion
        // suffix must appear only when converting.
        EXPECT_TRUE(errors.startsWith(names[1] + QStringLiteral(": note: its colour profile (")))
            << errors.toStdString();
        EXPECT_EQ(errors.contains(QStringLiteral("; converted to the first image's profile")), converting);
    }
}

}  // namespace ombrix
