// make_bench_images: writes the image sets that bench/run-bench times into a
// folder, one subfolder per set. Every image comes from a fixed seed, so two
// runs of the benchmark, on any machine, average the very same files. The
// sets in other formats than BMP hold set S's pictures, so that what a format
// costs shows beside S's times.
//
// The pictures are meant to cost the averaging what photographs would: smooth
// gradients with a different colour cast per image plus fine noise, so no two
// pixels of a row repeat and every channel uses a wide range of values.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <libheif/heif.h>
#include <webp/encode.h>

#include "Bitmap.h"
#include "BmpCodec.h"
#include "ImageFile.h"
#include "StretchDraw.h"

using namespace ombrix;

namespace {

// SplitMix64: fast, and its output is fixed by its definition alone, unlike the
// standard library's distributions, whose results differ between libraries.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A whole number in [low, high].
    int Between(int low, int high) {
        return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
    }

    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

constexpr int kChannels = 3;  // red, green, blue

// One image's content: per channel, a brightness, a gradient along each axis
// made of a slope and a slow wave, and a wave that shades one axis by the other
// so that the picture does not look like a plaid.
class Scene {
public:
    Scene(int width, int height, std::uint64_t seed) : random_(seed) {
        noiseAmplitude_ = random_.Between(4, 20);
        for (int c = 0; c < kChannels; ++c) {
            base_[c] = random_.Between(60, 190);
            acrossColumns_[c] = Gradient(width);
            acrossRows_[c] = Gradient(height);
            columnShade_[c] = Wave(width, 60.0);
        }
        rowShade_ = Wave(height, 256.0);
    }

    // Writes row y's colours, red, green and blue, to out[0 .. width-1]. The
    // noise is one stream over the whole image, so the same seed gives the same
    // picture only when the rows are asked for in the same order.
    void FillRow(int y, int width, std::array<std::uint8_t, kChannels>* out) {
        std::uint64_t bits = 0;
        int bitsLeft = 0;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < kChannels; ++c) {
                if (bitsLeft == 0) {
                    bits = random_.Next();
                    bitsLeft = 64;
                }
                const int noise = static_cast<int>(((bits & 0xFF) * (2 * noiseAmplitude_ + 1)) >> 8) - noiseAmplitude_;
                bits >>= 8;
                bitsLeft -= 8;
                const int value = base_[c] + acrossColumns_[c][x] + acrossRows_[c][y] +
                                  columnShade_[c][x] * rowShade_[y] / 256 + noise;
                out[x][c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }

private:
    // A slope from one edge to the other plus a wave of one to three periods.
    std::vector<int> Gradient(int length) {
        const double slope = (random_.Unit() - 0.5) * 120.0;
        const double amplitude = 15.0 + random_.Unit() * 35.0;
        const double periods = 0.5 + random_.Unit() * 2.5;
        const double phase = random_.Unit() * 2.0 * std::numbers::pi;
        std::vector<int> values(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) {
            const double t = length > 1 ? static_cast<double>(i) / (length - 1) : 0.0;
            values[i] = static_cast<int>(
                std::lround(slope * (t - 0.5) + amplitude * std::sin(2.0 * std::numbers::pi * periods * t + phase)));
        }
        return values;
    }

    std::vector<int> Wave(int length, double amplitude) {
        const double periods = 0.3 + random_.Unit() * 1.7;
        const double phase = random_.Unit() * 2.0 * std::numbers::pi;
        std::vector<int> values(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / length;
            values[i] =
                static_cast<int>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * periods * t + phase)));
        }
        return values;
    }

    Random random_;
    int noiseAmplitude_ = 0;
    std::array<int, kChannels> base_{};
    std::array<std::vector<int>, kChannels> acrossColumns_;
    std::array<std::vector<int>, kChannels> acrossRows_;
    std::array<std::vector<int>, kChannels> columnShade_;
    std::vector<int> rowShade_;
};

void PaintRgb24(Bitmap& bitmap, int width, int height, std::uint64_t seed) {
    bitmap.Reset(PixelFormat::Rgb24);
    bitmap.SetSize(width, height);
    Scene scene(width, height, seed);
    std::vector<std::array<std::uint8_t, kChannels>> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        scene.FillRow(y, width, row.data());
        std::uint8_t* line = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            line[3 * x] = row[x][2];
            line[3 * x + 1] = row[x][1];
            line[3 * x + 2] = row[x][0];
        }
    }
}

// A 256-colour table: a 6 x 7 x 6 colour cube (the eye tells greens apart
// best, so green gets the extra level) and four greys to fill it up.
constexpr int kRedLevels = 6;
constexpr int kGreenLevels = 7;
constexpr int kBlueLevels = 6;

std::vector<TColor> PaletteOf256() {
    std::vector<TColor> table;
    for (int r = 0; r < kRedLevels; ++r)
        for (int g = 0; g < kGreenLevels; ++g)
            for (int b = 0; b < kBlueLevels; ++b)
                table.push_back(
                    MakeColor(r * 255 / (kRedLevels - 1), g * 255 / (kGreenLevels - 1), b * 255 / (kBlueLevels - 1)));
    for (int grey : {32, 96, 160, 224})
        table.push_back(MakeColor(grey, grey, grey));
    return table;
}

int LevelOf(int value, int levels) {
    return (value * (levels - 1) + 127) / 255;
}

// The noise of the scene works as a dither, so the picture keeps its gradients
// through the coarse table.
void PaintIndexed8(Bitmap& bitmap, int width, int height, std::uint64_t seed) {
    bitmap.Reset(PixelFormat::Indexed8, PaletteOf256());
    bitmap.SetSize(width, height);
    Scene scene(width, height, seed);
    std::vector<std::array<std::uint8_t, kChannels>> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        scene.FillRow(y, width, row.data());
        std::uint8_t* line = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int r = LevelOf(row[x][0], kRedLevels);
            const int g = LevelOf(row[x][1], kGreenLevels);
            const int b = LevelOf(row[x][2], kBlueLevels);
            line[x] = static_cast<std::uint8_t>((r * kGreenLevels + g) * kBlueLevels + b);
        }
    }
}

std::uint32_t ReadLe32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw BitmapError(path.string() + ": cannot write the file");
}

// The bitmap's writer stores rows bottom-up only; a top-down file is the same
// file with a negative height and its rows in the opposite order.
void SaveTopDown(const Bitmap& bitmap, const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes = EncodeBmp(bitmap);
    constexpr std::size_t kPixelOffsetAt = 10, kInfoSizeAt = 14, kHeightAt = 22, kInfoHeaderSize = 40;
    const std::size_t rowBytes = bitmap.Stride();
    const std::size_t height = static_cast<std::size_t>(bitmap.Height());
    if (bytes.size() < kHeightAt + 4 || ReadLe32(bytes, kInfoSizeAt) != kInfoHeaderSize ||
        ReadLe32(bytes, kHeightAt) != height || ReadLe32(bytes, kPixelOffsetAt) + rowBytes * height > bytes.size())
        throw BitmapError(path.string() + ": the encoder's header is not the 40-byte one this flip expects");

    const std::int32_t negativeHeight = -static_cast<std::int32_t>(height);
    std::memcpy(bytes.data() + kHeightAt, &negativeHeight, sizeof negativeHeight);
    std::uint8_t* pixels = bytes.data() + ReadLe32(bytes, kPixelOffsetAt);
    for (std::size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels + top * rowBytes, pixels + (top + 1) * rowBytes, pixels + bottom * rowBytes);
    WriteFile(path, bytes);
}

struct ImageLayout {
    int width;
    int height;
    bool indexed;
    bool topDown;
};

std::vector<ImageLayout> SameSize(int count, int width, int height) {
    return std::vector<ImageLayout>(static_cast<std::size_t>(count), ImageLayout{width, height, false, false});
}

// Around full HD, every width odd so that rows carry padding, and every third
// image stored top-down.
std::vector<ImageLayout> MixedSizes() {
    Random random(0x5EED0001);
    std::vector<ImageLayout> layouts{{1919, 1080, false, false}};
    for (int i = 1; i < 32; ++i)
        layouts.push_back({random.Between(800, 1120) * 2 + 1, random.Between(900, 1260), false, i % 3 == 1});
    return layouts;
}

std::vector<ImageLayout> IndexedFirst() {
    std::vector<ImageLayout> layouts = SameSize(32, 1920, 1080);
    layouts.front().indexed = true;
    return layouts;
}

struct ImageSet {
    char name;
    std::vector<ImageLayout> images;
    PictureFormat format;
    char seedsOf;       // the set whose seeds paint the images
    bool wide = false;  // 16 bits a channel
};

// The quality a camera's or an editor's "high quality" setting gives.
constexpr int kJpegQuality = 90;

std::vector<ImageSet> AllSets() {
    return {
        {'S', SameSize(32, 1920, 1080), PictureFormat::Bmp, 'S'},
        {'L', SameSize(255, 1920, 1080), PictureFormat::Bmp, 'L'},
        {'M', SameSize(16, 6000, 4000), PictureFormat::Bmp, 'M'},
        {'X', MixedSizes(), PictureFormat::Bmp, 'X'},
        {'P', IndexedFirst(), PictureFormat::Bmp, 'P'},
        {'J', SameSize(32, 1920, 1080), PictureFormat::Jpeg, 'S'},
        {'N', SameSize(32, 1920, 1080), PictureFormat::Png, 'S'},
        {'T', SameSize(16, 1920, 1080), PictureFormat::Tiff, 'S', true},
        {'F', SameSize(16, 1920, 1080), PictureFormat::Fits, 'S', true},
        {'W', SameSize(32, 1920, 1080), PictureFormat::Webp, 'S'},
        {'H', SameSize(16, 1920, 1080), PictureFormat::Heif, 'S'},
        {'D', SameSize(16, 1920, 1080), PictureFormat::Raw, 'S'},
        {'R', SameSize(1000, 640, 480), PictureFormat::Bmp, 'R'},
    };
}

// The picture with 16 bits a channel: each 8-bit value v as v * 257, its low
// byte then varied as a sensor's would be, so that the run cannot stay in 8 bits.
void Widen(Bitmap& bitmap, std::uint64_t seed) {
    Bitmap wide;
    wide.Reset(PixelFormat::Rgb48);
    wide.Allocate(bitmap.Width(), bitmap.Height());
    StretchDraw(wide, {0, 0, bitmap.Width(), bitmap.Height()}, bitmap);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int y = 0; y < wide.Height(); ++y) {
        std::uint8_t* row = wide.ScanLine(y);
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(wide.Width()); ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            row[2 * i] = static_cast<std::uint8_t>(state >> 56);
        }
    }
    bitmap = std::move(wide);
}

// The program writes no WebP or HEIF files: their libraries' encoders do, at
// the quality a camera's "high quality" setting gives.
void WriteWebp(const Bitmap& bitmap, const std::filesystem::path& path) {
    std::uint8_t* file = nullptr;
    const std::size_t size = WebPEncodeBGR(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(),
                                           static_cast<int>(bitmap.Stride()), kJpegQuality, &file);
    if (size == 0)
        throw std::runtime_error("libwebp cannot write " + path.string());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file), static_cast<std::streamsize>(size));
    WebPFree(file);
}

void CheckHeif(const heif_error& error, const std::filesystem::path& path) {
    if (error.code != heif_error_Ok)
        throw std::runtime_error("libheif cannot write " + path.string() + ": " + error.message);
}

void WriteHeif(const Bitmap& bitmap, const std::filesystem::path& path) {
    heif_image* image = nullptr;
    CheckHeif(
        heif_image_create(bitmap.Width(), bitmap.Height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image),
        path);
    CheckHeif(heif_image_add_plane(image, heif_channel_interleaved, bitmap.Width(), bitmap.Height(), 8), path);
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* from = bitmap.ScanLine(y);
        std::uint8_t* to = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < bitmap.Width(); ++x) {
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
    }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    CheckHeif(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder), path);
    heif_encoder_set_lossy_quality(encoder, kJpegQuality);
    const heif_error encoded = heif_context_encode_image(context, image, encoder, nullptr, nullptr);
    heif_encoder_release(encoder);
    heif_image_release(image);
    const heif_error written =
        encoded.code == heif_error_Ok ? heif_context_write_to_file(context, path.c_str()) : encoded;
    heif_context_free(context);
    CheckHeif(written, path);
}

// A DNG file of the sensor that would have taken the picture: a red, green /
// green, blue mosaic of 12-bit samples (each 8-bit value v as 16 v), stored
// uncompressed, with the white balance and colour matrix a camera writes.
void WriteDng(const Bitmap& bitmap, const std::filesystem::path& path) {
    enum Type : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };
    struct Entry {
        std::uint16_t tag;
        Type type;
        std::vector<std::int64_t> values;  // of a text, its bytes
    };
    const auto width = static_cast<std::uint32_t>(bitmap.Width());
    const auto height = static_cast<std::uint32_t>(bitmap.Height());
    const std::uint32_t pixelBytes = 2 * width * height;
    const auto text = [](const char* value) {
        std::vector<std::int64_t> bytes(value, value + std::strlen(value) + 1);
        return bytes;
    };
    // Tags in increasing order, as TIFF wants them; the strip's offset is set
    // once the directory's size is known.
    std::vector<Entry> entries = {
        {254, kLong, {0}},
        {256, kLong, {width}},
        {257, kLong, {height}},
        {258, kShort, {16}},
        {259, kShort, {1}},
        {262, kShort, {32803}},
        {271, kAscii, text("Ombrix")},
        {272, kAscii, text("Bench Sensor")},
        {273, kLong, {0}},
        {277, kShort, {1}},
        {278, kLong, {height}},
        {279, kLong, {pixelBytes}},
        {284, kShort, {1}},
        {33421, kShort, {2, 2}},
        {33422, kByte, {0, 1, 1, 2}},
        {50706, kByte, {1, 4, 0, 0}},
        {50708, kAscii, text("Ombrix Bench Sensor")},
        {50717, kLong, {4095}},
        // sRGB's matrix from XYZ, in ten-thousandths.
        {50721,
         kSRational,
         {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415, 10000, 557, 10000, -2040, 10000,
          10570, 10000}},
        {50728, kRational, {5, 10, 1, 1, 7, 10}},
        {50778, kShort, {21}},
    };
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [](std::vector<std::uint8_t>& bytes, std::int64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    };
    const std::size_t directoryEnd = 8 + 2 + 12 * entries.size() + 4;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> directory;
    put(directory, static_cast<std::int64_t>(entries.size()), 2);
    std::size_t stripOffsetAt = 0;
    for (const Entry& entry : entries) {
        const int size = entry.type == kByte || entry.type == kAscii ? 1 : entry.type == kShort ? 2 : 4;
        std::vector<std::uint8_t> value;
        for (const std::int64_t v : entry.values)
            put(value, v, size);
        const bool pairs = entry.type == kRational || entry.type == kSRational;
        put(directory, entry.tag, 2);
        put(directory, entry.type, 2);
        put(directory, static_cast<std::int64_t>(entry.values.size() / (pairs ? 2 : 1)), 4);
        if (entry.tag == 273)
            stripOffsetAt = directory.size();
        if (value.size() <= 4) {
            value.resize(4, 0);
            directory.insert(directory.end(), value.begin(), value.end());
        } else {
            put(directory, static_cast<std::int64_t>(directoryEnd + data.size()), 4);
            data.insert(data.end(), value.begin(), value.end());
        }
    }
    put(directory, 0, 4);
    std::vector<std::uint8_t> stripOffset;
    put(stripOffset, static_cast<std::int64_t>(directoryEnd + data.size()), 4);
    std::copy(stripOffset.begin(), stripOffset.end(), directory.begin() + static_cast<std::ptrdiff_t>(stripOffsetAt));
    file.insert(file.end(), directory.begin(), directory.end());
    file.insert(file.end(), data.begin(), data.end());
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(static_cast<int>(y));
        for (std::uint32_t x = 0; x < width; ++x) {
            // Bytes B, G, R; the mosaic's red on even rows and columns.
            const std::uint32_t channel = y % 2 == 0 ? (x % 2 == 0 ? 2 : 1) : (x % 2 == 0 ? 1 : 0);
            put(file, 16 * row[3 * x + channel], 2);
        }
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

void WritePicture(const Bitmap& bitmap, const std::filesystem::path& path, PictureFormat format) {
    if (format == PictureFormat::Webp)
        WriteWebp(bitmap, path);
    else if (format == PictureFormat::Heif)
        WriteHeif(bitmap, path);
    else if (format == PictureFormat::Raw)
        WriteDng(bitmap, path);
    else
        SavePicture(bitmap, path, format, JpegOptions{kJpegQuality});
}

void WriteSet(const ImageSet& set, const std::filesystem::path& root) {
    const std::filesystem::path folder = root / std::string(1, set.name);
    std::filesystem::create_directories(folder);
    Bitmap bitmap;
    std::uintmax_t bytes = 0;
    for (std::size_t i = 0; i < set.images.size(); ++i) {
        const ImageLayout& layout = set.images[i];
        const std::uint64_t seed = (static_cast<std::uint64_t>(set.seedsOf) << 32) | i;
        if (layout.indexed)
            PaintIndexed8(bitmap, layout.width, layout.height, seed);
        else
            PaintRgb24(bitmap, layout.width, layout.height, seed);

        if (set.wide)
            Widen(bitmap, seed);

        char name[32];
        std::snprintf(name, sizeof name, "img%03zu%s", i, std::string(EntryOf(set.format).extensions.front()).c_str());
        const std::filesystem::path path = folder / name;
        if (layout.topDown)
            SaveTopDown(bitmap, path);
        else
            WritePicture(bitmap, path, set.format);
        bytes += std::filesystem::file_size(path);
    }
    std::printf("%c: %zu images, %.1f MB in %s\n", set.name, set.images.size(), static_cast<double>(bytes) / 1e6,
                folder.string().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: make_bench_images FOLDER [SET...]\n"
            "Writes the benchmark image sets (S L M X P J N T F W H D R, all by default) into FOLDER/<set>/.\n");
        return 2;
    }
    const std::vector<ImageSet> sets = AllSets();
    std::vector<const ImageSet*> wanted;
    for (int i = 2; i < argc; ++i) {
        const auto match = std::find_if(sets.begin(), sets.end(), [&](const ImageSet& set) {
            return std::strlen(argv[i]) == 1 && argv[i][0] == set.name;
        });
        if (match == sets.end()) {
            std::fprintf(stderr, "make_bench_images: unknown set '%s' (known: S L M X P J N T F W H D R)\n", argv[i]);
            return 2;
        }
        wanted.push_back(&*match);
    }
    if (wanted.empty())
        for (const ImageSet& set : sets)
            wanted.push_back(&set);

    try {
        for (const ImageSet* set : wanted)
            WriteSet(*set, argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_images: %s\n", e.what());
        return 1;
    }
    return 0;
}
