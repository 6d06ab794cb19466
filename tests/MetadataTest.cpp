#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Exiv2Metadata.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "OmbrixVersion.h"
#include "Picture.h"
#include "PictureMetadata.h"
#include "PictureSource.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool HaveExiv2Tool() {
    return std::system("command -v exiv2 >/dev/null 2>&1") == 0;
}

// What the command writes to standard output; the exiv2 tool's exit status
// says no more than what it writes (1 for a file without EXIF data).
std::string Shell(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        ::pclose(pipe);
    }
    return output;
}

Bytes FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An RGB profile of wide-gamut primaries, as a photograph from a camera set
// to a wide colour space embeds.
Bytes WideGamutProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    return bytes;
}

// Every EXIF tag the exiv2 tool reads in a file, by key.
std::map<std::string, std::string> ExifOf(const std::string& path) {
    std::map<std::string, std::string> tags;
    std::istringstream lines(Shell("exiv2 -g Exif. -Pkv '" + path + "' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        const std::size_t value = line.find_first_not_of(' ', space);
        tags[line.substr(0, space)] = value == std::string::npos ? "" : line.substr(value);
    }
    return tags;
}

// The tool's exit status.
int RunTool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(OMBRIX_DISTILL_EXE), QStringList{"--quiet"} + arguments);
    process.waitForFinished(-1);
    return process.exitCode();
}

struct FileFormat {
    const char* extension;
    PictureFormat format;
};
constexpr FileFormat kCarryingFormats[] = {
    {".jpg", PictureFormat::Jpeg}, {".png", PictureFormat::Png}, {".tif", PictureFormat::Tiff}};

// A run's result carries its first picture's profile byte for byte and its
// EXIF data, marked as a composite of the pictures combined and sized as the
// result, as the exiv2 tool reads them, from and into every format that
// carries them; its pixels are those of the same run without metadata, which
// gives a result without.
TEST(ResultMetadata, CarriesTheFirstPicturesProfileAndExif) {
    if (!HaveExiv2Tool())
        GTEST_SKIP() << "the exiv2 tool is not installed";
    QTemporaryDir dir;
    const std::string folder = LocalPath(dir.path()).string() + "/";
    const Bytes profile = WideGamutProfile();
    std::mt19937 random(25);
    const Bitmap first = test::RandomBitmap(random, 48, 32, PixelFormat::Rgb24);
    const Bitmap second = test::RandomBitmap(random, 48, 32, PixelFormat::Rgb24);
    for (const FileFormat& input : kCarryingFormats) {
        const std::string plain = folder + "plain" + input.extension;
        const std::string tagged = folder + "tagged" + input.extension;
        const std::string other = folder + "other" + input.extension;
        SavePicture(first, plain, input.format);
        SavePicture(first, tagged, input.format);
        SavePicture(second, other, input.format);
        WriteFile(folder + "tagged.icc", profile);
        Shell(
            "exiv2 -M'set Exif.Image.Make Ombrix Test Camera' -M'set Exif.Image.Orientation 6' "
            "-M'set Exif.Photo.DateTimeOriginal 2026:12:01 10:00:00' modify '" +
            tagged + "' 2>&1");
        Shell("exiv2 -iC '" + tagged + "' 2>&1");
        ASSERT_EQ(ExifOf(tagged)["Exif.Image.Make"], "Ombrix Test Camera") << input.extension;
        std::remove((folder + "tagged.icc").c_str());
        Shell("exiv2 -eC '" + tagged + "' 2>&1");
        ASSERT_EQ(FileBytes(folder + "tagged.icc"), profile) << input.extension;
        for (const FileFormat& output : kCarryingFormats) {
            const std::string what = std::string(input.extension) + " into " + output.extension;
            const std::string result = folder + "result" + output.extension;
            const std::string bare = folder + "bare" + output.extension;
            ASSERT_EQ(RunTool({"-o", QString::fromStdString(result), QString::fromStdString(tagged),
                               QString::fromStdString(other), QString::fromStdString(other)}),
                      0)
                << what;
            ASSERT_EQ(RunTool({"-o", QString::fromStdString(bare), QString::fromStdString(plain),
                               QString::fromStdString(other), QString::fromStdString(other)}),
                      0)
                << what;
            EXPECT_EQ(LoadPicture(result), LoadPicture(bare)) << what;
            std::remove((folder + "result.icc").c_str());
            Shell("exiv2 -eC '" + result + "' 2>&1");
            EXPECT_EQ(FileBytes(folder + "result.icc"), profile) << what;
            std::map<std::string, std::string> exif = ExifOf(result);
            EXPECT_EQ(exif["Exif.Image.Make"], "Ombrix Test Camera") << what;
            EXPECT_EQ(exif["Exif.Image.Orientation"], "6") << what;
            EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"], "2026:12:01 10:00:00") << what;
            EXPECT_EQ(exif["Exif.Image.Software"], std::string("Ombrix ") + kOmbrixVersion) << what;
            EXPECT_EQ(exif["Exif.Photo.CompositeImage"], "2") << what;
            EXPECT_EQ(exif["Exif.Photo.SourceImageNumberOfCompositeImage"], "3 3") << what;
            EXPECT_EQ(exif["Exif.Photo.PixelXDimension"], "48") << what;
            EXPECT_EQ(exif["Exif.Photo.PixelYDimension"], "32") << what;
            // A first picture without metadata gives a result without.
            EXPECT_EQ(ExifOf(bare).count("Exif.Photo.CompositeImage"), 0u) << what;
        }
    }
}

// The value of the result's SourceExposureTimesOfCompositeImage tag as
// numbers, read where EXIF 2.32 puts them: seven RATIONALs at bytes 0 to 55
// (numerator / denominator), SHORTs at 56 and 58 (the sequences, the pictures
// in the one sequence), then a RATIONAL a picture, in the byte order of the
// file's EXIF data; empty when it has none.
std::vector<std::string> SourceExposureTimesIn(const std::string& path) {
    const auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto datum = exif.findKey(Exiv2::ExifKey(0xA462, "Photo"));
    if (datum == exif.end())
        return {};
    EXPECT_EQ(datum->typeId(), Exiv2::undefined);
    Bytes value(static_cast<std::size_t>(datum->size()));
    datum->copy(value.data(), Exiv2::invalidByteOrder);
    const bool big = image->byteOrder() == Exiv2::bigEndian;
    const auto number = [&](std::size_t at, int bytes) {
        std::uint32_t n = 0;
        for (int i = 0; i < bytes; ++i)
            n |= std::uint32_t{value.at(at + static_cast<std::size_t>(i))} << (big ? 8 * (bytes - 1 - i) : 8 * i);
        return n;
    };
    const auto rational = [&](std::size_t at) {
        return std::to_string(number(at, 4)) + "/" + std::to_string(number(at + 4, 4));
    };
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < 56; at += 8)
        fields.push_back(rational(at));
    fields.push_back(std::to_string(number(56, 2)));
    const std::uint32_t images = number(58, 2);
    fields.push_back(std::to_string(images));
    for (std::size_t i = 0; i < images; ++i)
        fields.push_back(rational(60 + 8 * i));
    EXPECT_EQ(value.size(), 60 + 8 * std::size_t{images}) << path;
    return fields;
}

// A result whose every picture has an exposure time (as the exiv2 tool writes
// it) tells their sum, each of them, the longest and the shortest; one of a
// picture without tells none.
TEST(ResultMetadata, TellsTheExposureTimesOfItsPictures) {
    if (!HaveExiv2Tool())
        GTEST_SKIP() << "the exiv2 tool is not installed";
    QTemporaryDir dir;
    const std::string folder = LocalPath(dir.path()).string() + "/";
    std::mt19937 random(26);
    const Bitmap picture = test::RandomBitmap(random, 16, 12, PixelFormat::Rgb24);
    for (const FileFormat& format : kCarryingFormats) {
        QStringList frames;
        for (const char* time : {"1/250", "1/125", "1/2"}) {
            const std::string frame = folder + "frame" + std::to_string(frames.size()) + format.extension;
            SavePicture(picture, frame, format.format);
            Shell("exiv2 -M'set Exif.Photo.ExposureTime " + std::string(time) + "' modify '" + frame + "' 2>&1");
            frames << QString::fromStdString(frame);
        }
        const std::string bare = folder + "bare" + format.extension;
        SavePicture(picture, bare, format.format);
        const std::string result = folder + "result" + format.extension;
        ASSERT_EQ(RunTool(QStringList{"-o", QString::fromStdString(result)} + frames), 0) << format.extension;
        const std::vector<std::string> expected{"0/1",   "64/125", "64/125", "1/2",   "1/2",   "1/250",
                                                "1/250", "1",      "3",      "1/250", "1/125", "1/2"};
        EXPECT_EQ(SourceExposureTimesIn(result), expected) << format.extension;
        ASSERT_EQ(RunTool(QStringList{"-o", QString::fromStdString(result)} + frames << QString::fromStdString(bare)),
                  0)
            << format.extension;
        EXPECT_EQ(ExifOf(result)["Exif.Photo.SourceImageNumberOfCompositeImage"], "4 4") << format.extension;
        EXPECT_TRUE(SourceExposureTimesIn(result).empty()) << format.extension;
    }
}

// The tag's value byte by byte, in either byte order: the unknown period,
// the sums of all pictures and of those used, the longest and the shortest
// of each, one sequence of so many pictures, and each picture's time.
TEST(ResultMetadata, ExposureTimesAreLaidOutAsExifSays) {
    const std::vector<ExposureTime> times{{1, 250}, {1, 2}};
    const Bytes little{
        0,  0, 0, 0, 1,    0, 0, 0,                          // 0/1, the period
        63, 0, 0, 0, 125,  0, 0, 0,                          // 1/250 + 1/2 = 63/125, the sum of all
        63, 0, 0, 0, 125,  0, 0, 0,                          // ... and of those used
        1,  0, 0, 0, 2,    0, 0, 0,                          // 1/2, the longest of all
        1,  0, 0, 0, 2,    0, 0, 0,                          // ... and of those used
        1,  0, 0, 0, 0xFA, 0, 0, 0,                          // 1/250, the shortest of all
        1,  0, 0, 0, 0xFA, 0, 0, 0,                          // ... and of those used
        1,  0,                                               // one sequence
        2,  0,                                               // of two pictures
        1,  0, 0, 0, 0xFA, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,  // 1/250, 1/2
    };
    EXPECT_EQ(SourceExposureTimes(times, false), little);
    Bytes big = little;
    const auto swap = [&](std::size_t at, std::size_t size) {
        std::reverse(big.begin() + at, big.begin() + at + size);
    };
    for (std::size_t at = 0; at < 56; at += 4)
        swap(at, 4);
    swap(56, 2);
    swap(58, 2);
    for (std::size_t at = 60; at < big.size(); at += 4)
        swap(at, 4);
    EXPECT_EQ(SourceExposureTimes(times, true), big);
}

// Sums that do not fit 32 bits are given to the microsecond.
TEST(ResultMetadata, ExposureSumsThatDoNotFitAreRounded) {
    const Bytes value = SourceExposureTimes({{1, 3}, {1, 4294967291u}}, true);
    ASSERT_EQ(value.size(), 7 * 8 + 4 + 2 * 8u);
    const Bytes sum(value.begin() + 8, value.begin() + 16);
    EXPECT_EQ(sum, (Bytes{0, 0x05, 0x16, 0x15, 0, 0x0F, 0x42, 0x40})) << "333333/1000000";
}

Bytes Jpeg(std::initializer_list<Bytes> segments) {
    Bytes file{0xFF, 0xD8};
    for (const Bytes& segment : segments)
        file.insert(file.end(), segment.begin(), segment.end());
    return file;
}

Bytes Segment(std::uint8_t marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    Bytes segment(2 + length);
    segment[0] = 0xFF;
    segment[1] = marker;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length);
    std::copy(payload.begin(), payload.end(), segment.begin() + 4);
    return segment;
}

Bytes Png(std::initializer_list<std::pair<std::string, std::string>> chunks) {
    Bytes file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto& [type, data] : chunks) {
        const auto length = static_cast<std::uint32_t>(data.size());
        file.insert(file.end(), {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        file.insert(file.end(), type.begin(), type.end());
        file.insert(file.end(), data.begin(), data.end());
        file.insert(file.end(), 4, 0);  // the CRC, which is not looked at
    }
    return file;
}

// A little-endian TIFF file of one directory of these (tag, short value) entries.
Bytes Tiff(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> entries) {
    Bytes file{'I', 'I', 42, 0, 8, 0, 0, 0, static_cast<std::uint8_t>(entries.size()), 0};
    for (const auto& [tag, value] : entries)
        file.insert(file.end(), {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), 3, 0, 1, 0, 0, 0,
                                 static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), 0, 0});
    file.insert(file.end(), 4, 0);
    return file;
}

// The program's own look at a file's headers tells the files that hold
// metadata, and reads no further than the image data.
TEST(ResultMetadata, IsFoundInTheHeadersOfTheFilesThatHoldIt) {
    const std::string exif("Exif\0\0II*\0", 10);
    const std::string xmp("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41);
    const std::string icc("ICC_PROFILE\0\1\1", 14);
    const std::string jfif("JFIF\0\1\1", 7);
    struct Case {
        const char* what;
        PictureFormat format;
        Bytes file;
        bool holds;
    };
    const Case cases[] = {
        {"JPEG EXIF", PictureFormat::Jpeg, Jpeg({Segment(0xE0, jfif), Segment(0xE1, exif)}), true},
        {"JPEG XMP", PictureFormat::Jpeg, Jpeg({Segment(0xE1, xmp)}), true},
        {"JPEG profile", PictureFormat::Jpeg, Jpeg({Segment(0xE0, jfif), Segment(0xE2, icc)}), true},
        {"JPEG of none", PictureFormat::Jpeg, Jpeg({Segment(0xE0, jfif), Segment(0xDB, "q")}), false},
        {"JPEG EXIF after its image data", PictureFormat::Jpeg, Jpeg({Segment(0xDA, "s"), Segment(0xE1, exif)}), false},
        {"JPEG segment of another kind", PictureFormat::Jpeg, Jpeg({Segment(0xE1, "Other\0")}), false},
        {"JPEG cut short", PictureFormat::Jpeg, Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40}, false},
        {"PNG profile", PictureFormat::Png, Png({{"IHDR", "0123456789abc"}, {"iCCP", "p\0x"}}), true},
        {"PNG EXIF", PictureFormat::Png, Png({{"IHDR", "0123456789abc"}, {"eXIf", "II*\0"}}), true},
        {"PNG XMP", PictureFormat::Png,
         Png({{"IHDR", "0123456789abc"}, {"iTXt", std::string("XML:com.adobe.xmp\0", 18)}}), true},
        {"PNG EXIF as text", PictureFormat::Png,
         Png({{"IHDR", "0123456789abc"}, {"zTXt", std::string("Raw profile type exif\0", 22)}}), true},
        {"PNG other text", PictureFormat::Png, Png({{"IHDR", "0123456789abc"}, {"tEXt", std::string("Title\0x", 7)}}),
         false},
        {"PNG profile after its image data", PictureFormat::Png,
         Png({{"IHDR", "0123456789abc"}, {"IDAT", "x"}, {"iCCP", "p"}}), false},
        {"TIFF camera maker", PictureFormat::Tiff, Tiff({{256, 4}, {271, 0}}), true},
        {"TIFF EXIF directory", PictureFormat::Tiff, Tiff({{256, 4}, {34665, 0}}), true},
        {"TIFF turned", PictureFormat::Tiff, Tiff({{256, 4}, {274, 6}}), true},
        {"TIFF upright, of none", PictureFormat::Tiff, Tiff({{256, 4}, {274, 1}, {282, 72}}), false},
        {"TIFF cut short", PictureFormat::Tiff, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 9}, false},
        {"BMP", PictureFormat::Bmp, Bytes{'B', 'M'}, false},
    };
    for (const Case& c : cases) {
        PictureSource source(c.file.data(), c.file.size(), "x");
        EXPECT_EQ(HoldsMetadata(source, c.format), c.holds) << c.what;
    }
}

// EXIF data of one exposure time: a first directory pointing to an EXIF
// directory of one ExposureTime entry of that type (5, RATIONAL) and value.
Bytes ExifOfTime(bool big, std::uint32_t numerator, std::uint32_t denominator, std::uint16_t type = 5) {
    Bytes exif;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            exif.push_back(static_cast<std::uint8_t>(value >> (big ? 8 * (bytes - 1 - i) : 8 * i)));
    };
    exif = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    put(42, 2);
    put(8, 4);
    put(1, 2);  // the first directory, at 8: where the EXIF directory lies
    put(0x8769, 2);
    put(4, 2);
    put(1, 4);
    put(26, 4);
    put(0, 4);
    put(1, 2);  // the EXIF directory, at 26
    put(0x829A, 2);
    put(type, 2);
    put(1, 4);
    put(44, 4);
    put(0, 4);
    put(numerator, 4);  // at 44
    put(denominator, 4);
    return exif;
}

// The exposure time of each picture of a run, read by the program itself
// from a JPEG file's EXIF segment in either byte order, after other APP1
// segments, is the one the metadata module reads; a file without one, or
// whose time is not a rational, has none.
TEST(ResultMetadata, ExposureTimesAreReadAsTheModuleReadsThem) {
    QTemporaryDir dir;
    const std::string folder = LocalPath(dir.path()).string() + "/";
    std::mt19937 random(27);
    const std::string plain = folder + "plain.jpg";
    SavePicture(test::RandomBitmap(random, 16, 12, PixelFormat::Rgb24), plain, PictureFormat::Jpeg);
    const Bytes jpeg = FileBytes(plain);
    const auto withSegments = [&](std::initializer_list<Bytes> segments) {
        Bytes file(jpeg.begin(), jpeg.begin() + 2);
        for (const Bytes& segment : segments)
            file.insert(file.end(), segment.begin(), segment.end());
        file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
        return file;
    };
    const auto exifSegment = [](const Bytes& exif) {
        return Segment(0xE1, std::string("Exif\0\0", 6) + std::string(exif.begin(), exif.end()));
    };
    struct Case {
        const char* what;
        Bytes file;
        std::optional<ExposureTime> time;
    };
    const Case cases[] = {
        {"little-endian", withSegments({exifSegment(ExifOfTime(false, 1, 60))}), ExposureTime{1, 60}},
        {"big-endian", withSegments({exifSegment(ExifOfTime(true, 1, 4000))}), ExposureTime{1, 4000}},
        {"after an XMP segment",
         withSegments({Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)),
                       exifSegment(ExifOfTime(false, 30, 1))}),
         ExposureTime{30, 1}},
        {"a time of another type", withSegments({exifSegment(ExifOfTime(false, 1, 60, 4))}), std::nullopt},
        {"a zero time", withSegments({exifSegment(ExifOfTime(true, 0, 60))}), std::nullopt},
        {"no EXIF data", jpeg, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder + "frame.jpg";
        WriteFile(path, c.file);
        EXPECT_EQ(ExposureTimeOfFile(path), c.time);
        const std::optional<PictureMetadata> metadata = MetadataOfFile(path);
        EXPECT_EQ(metadata ? ExposureTimeOf(*metadata) : std::nullopt, c.time);
    }
}

}  // namespace
}  // namespace ombrix
