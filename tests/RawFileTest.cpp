#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Picture.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A little-endian TIFF file of one directory, written by hand: a DNG file's
// tags are ones libtiff's writer does not all know.
class TiffWriter {
public:
    enum Type : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };

    void Add(std::uint16_t tag, Type type, std::vector<std::uint32_t> values) {
        entries_.push_back({tag, type, std::move(values), {}});
    }
    void AddText(std::uint16_t tag, const std::string& text) {
        Entry entry{tag, kAscii, {}, Bytes(text.begin(), text.end())};
        entry.bytes.push_back(0);
        entries_.push_back(std::move(entry));
    }

    // The file, its pixel data (one strip) after the directory.
    Bytes Write(const Bytes& pixels, std::uint16_t stripOffsetsTag = 273) const {
        std::vector<Entry> entries = entries_;
        entries.push_back({stripOffsetsTag, kLong, {0}, {}});
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const std::size_t directorySize = 2 + 12 * entries.size() + 4;
        Bytes data;  // what does not fit in its entry, after the directory
        Bytes directory;
        Put(directory, static_cast<std::uint32_t>(entries.size()), 2);
        std::size_t pixelsEntry = 0;
        for (Entry& entry : entries) {
            Bytes value = entry.bytes;
            if (entry.type != kAscii)
                for (const std::uint32_t v : entry.values) {
                    Put(value, v, entry.type == kByte ? 1 : entry.type == kShort ? 2 : 4);
                }
            const std::uint32_t count = entry.type == kAscii ? static_cast<std::uint32_t>(value.size())
                                        : entry.type == kRational || entry.type == kSRational
                                            ? static_cast<std::uint32_t>(entry.values.size() / 2)
                                            : static_cast<std::uint32_t>(entry.values.size());
            Put(directory, entry.tag, 2);
            Put(directory, entry.type, 2);
            Put(directory, count, 4);
            if (entry.tag == stripOffsetsTag)
                pixelsEntry = directory.size();
            if (value.size() <= 4) {
                value.resize(4, 0);
                directory.insert(directory.end(), value.begin(), value.end());
            } else {
                Put(directory, static_cast<std::uint32_t>(8 + directorySize + data.size()), 4);
                data.insert(data.end(), value.begin(), value.end());
            }
        }
        Put(directory, 0, 4);
        const auto pixelsAt = static_cast<std::uint32_t>(8 + directorySize + data.size());
        for (int i = 0; i < 4; ++i)
            directory[pixelsEntry + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pixelsAt >> (8 * i));
        file.insert(file.end(), directory.begin(), directory.end());
        file.insert(file.end(), data.begin(), data.end());
        file.insert(file.end(), pixels.begin(), pixels.end());
        return file;
    }

private:
    struct Entry {
        std::uint16_t tag;
        Type type;
        std::vector<std::uint32_t> values;
        Bytes bytes;
    };

    static void Put(Bytes& bytes, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    std::vector<Entry> entries_;
};

// A DNG file of a Bayer sensor (red, green / green, blue) of random 12-bit
// samples over a smooth scene, with the camera's white balance and colour
// matrix.
Bytes MakeDng(int width, int height, unsigned seed, bool dngVersion = true) {
    std::mt19937 random(seed);
    Bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = 256 + static_cast<std::uint32_t>(x * 40 + y * 25) + random() % 200;
            pixels.push_back(static_cast<std::uint8_t>(v));
            pixels.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    TiffWriter tiff;
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    tiff.Add(254, TiffWriter::kLong, {0});
    tiff.Add(256, TiffWriter::kLong, {u(width)});
    tiff.Add(257, TiffWriter::kLong, {u(height)});
    tiff.Add(258, TiffWriter::kShort, {16});
    tiff.Add(259, TiffWriter::kShort, {1});
    tiff.Add(262, TiffWriter::kShort, {32803});
    tiff.AddText(271, "Ombrix");
    tiff.AddText(272, "Test Sensor");
    tiff.Add(277, TiffWriter::kShort, {1});
    tiff.Add(278, TiffWriter::kLong, {u(height)});
    tiff.Add(279, TiffWriter::kLong, {u(pixels.size())});
    tiff.Add(284, TiffWriter::kShort, {1});
    tiff.Add(33421, TiffWriter::kShort, {2, 2});
    tiff.Add(33422, TiffWriter::kByte, {0, 1, 1, 2});
    if (dngVersion) {
        tiff.Add(50706, TiffWriter::kByte, {1, 4, 0, 0});
    }
    tiff.AddText(50708, "Ombrix Test Sensor");
    tiff.Add(50714, TiffWriter::kLong, {256});
    tiff.Add(50717, TiffWriter::kLong, {4095});
    // sRGB's matrix from XYZ, in ten-thousandths.
    tiff.Add(50721, TiffWriter::kSRational,
             {32406, 10000, static_cast<std::uint32_t>(-15372), 10000, static_cast<std::uint32_t>(-4986), 10000,
              static_cast<std::uint32_t>(-9689), 10000, 18758, 10000, 415, 10000, 557, 10000,
              static_cast<std::uint32_t>(-2040), 10000, 10570, 10000});
    tiff.Add(50728, TiffWriter::kRational, {5, 10, 1, 1, 7, 10});
    tiff.Add(50778, TiffWriter::kShort, {21});
    return tiff.Write(pixels);
}

// A DNG file gives, bit for bit, what dcraw_emu makes of it with the options
// the README names; it keeps the rules every reader keeps.
TEST(RawDecode, GivesWhatDcrawEmuGives) {
    const Bytes file = MakeDng(38, 26, 1);
    const Bitmap bitmap = test::ExpectReaderRules(PictureFormat::Raw, file, MakeDng(24, 22, 2));
    EXPECT_EQ(bitmap.Format(), PixelFormat::Rgb48);
    EXPECT_EQ(bitmap.Width(), 38);
    EXPECT_EQ(bitmap.Height(), 26);
    const std::optional<Bitmap> reference =
        test::ReferenceDecode("dcraw_emu -4 -w -t 0 -T -Z .tiff %IN", file, "input.tiff");
    if (!reference)
        GTEST_SKIP() << "dcraw_emu is not installed";
    EXPECT_EQ(bitmap, *reference);
}

// A plain RGB TIFF file, 8 bits a sample, that names a camera maker.
Bytes MakeCameraTiff(int width, int height) {
    TiffWriter tiff;
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    tiff.Add(256, TiffWriter::kLong, {u(width)});
    tiff.Add(257, TiffWriter::kLong, {u(height)});
    tiff.Add(258, TiffWriter::kShort, {8, 8, 8});
    tiff.Add(259, TiffWriter::kShort, {1});
    tiff.Add(262, TiffWriter::kShort, {2});
    tiff.AddText(271, "Ombrix");
    tiff.Add(277, TiffWriter::kShort, {3});
    tiff.Add(278, TiffWriter::kLong, {u(height)});
    tiff.Add(279, TiffWriter::kLong, {u(width * height * 3)});
    return tiff.Write(Bytes(static_cast<std::size_t>(width * height * 3), 0x55));
}

// A DNG file is a TIFF file: it is known as a camera raw file by its
// contents, whatever its name, as is a TIFF file of sensor data that names
// its maker and that LibRaw opens; a TIFF file of pictures that names one is
// read as TIFF.
TEST(RawDecode, IsKnownByItsContents) {
    // LibRaw, as dcraw, takes no picture of a side under 22 pixels.
    const Bytes dng = MakeDng(24, 22, 3);
    EXPECT_EQ(FormatOfContents(dng.data(), dng.size()), PictureFormat::Raw);
    EXPECT_EQ(FormatOfContents(dng.data(), 16), PictureFormat::Tiff);
    EXPECT_EQ(DecodePicture(dng.data(), dng.size(), "a.tif").Format(), PixelFormat::Rgb48);
    const Bytes sensorTiff = MakeDng(24, 22, 3, false);
    EXPECT_EQ(FormatOfContents(sensorTiff.data(), sensorTiff.size()), PictureFormat::Raw);
    const Bytes cameraTiff = MakeCameraTiff(24, 22);
    EXPECT_EQ(FormatOfContents(cameraTiff.data(), cameraTiff.size()), PictureFormat::Tiff);
    EXPECT_EQ(DecodePicture(cameraTiff.data(), cameraTiff.size(), "a.tif"), test::SolidBitmap(24, 22, 0x555555));
}

TEST(RawDecode, RefusesWhatItCannotRead) {
    // 20000 x 20000: LibRaw's own limit is 64000 a side.
    Bytes huge = MakeDng(24, 22, 4);
    for (const std::size_t entry : {1, 2}) {
        const std::size_t at = 10 + 12 * entry;
        ASSERT_EQ(huge[at], entry == 1 ? 0x00 : 0x01);
        huge[at + 8] = 0x20;
        huge[at + 9] = 0x4E;
    }
    // 4000 x 3000 in a file of 1.5 KB.
    Bytes smallFile = MakeDng(24, 22, 4);
    for (const std::size_t entry : {1, 2}) {
        const std::size_t at = 10 + 12 * entry;
        const int side = entry == 1 ? 4000 : 3000;
        smallFile[at + 8] = static_cast<std::uint8_t>(side);
        smallFile[at + 9] = static_cast<std::uint8_t>(side >> 8);
    }
    struct Case {
        const char* what;
        Bytes file;
        std::string refusal;
    };
    const Case cases[] = {
        {"empty", {}, "x.dng: the file ends inside its header"},
        {"a TIFF signature only", {'I', 'I', 42, 0, 8, 0, 0, 0}, "x.dng: the file ends inside its headers"},
        {"too large", huge, "x.dng: image of 20000 \u00D7 20000 pixels is too large"},
        {"larger than its file could hold", smallFile,
         "x.dng: the file is too small for a picture of 4000 \u00D7 3000 pixels"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::RefusalOf([&] { DecodePictureAs(PictureFormat::Raw, c.file.data(), c.file.size(), "x.dng"); }),
                  c.refusal)
            << c.what;
    // LibRaw crashes on this file (its colour filter pattern lies past its
    // end): the file is refused, and the program goes on.
    std::ifstream crashing(std::string(OMBRIX_FUZZ_REGRESSIONS) + "/picture/dng-cfa-pattern-past-the-end.dng",
                           std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(crashing), {}};
    ASSERT_FALSE(file.empty());
    const std::optional<std::string> refusal =
        test::RefusalOf([&] { DecodePictureAs(PictureFormat::Raw, file.data(), file.size(), "x.dng"); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->rfind("x.dng: the raw file", 0), 0u) << *refusal;
}

}  // namespace
}  // namespace ombrix
