// Loading and saving a 24-bit 6000 x 4000 BMP, next to copying as many bytes in
// memory: the ratios to BM_CopyBaseline are what count, as they hold across
// machines.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "BmpCodec.h"
#include "BmpFile.h"
#include "ImageFile.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// The image, its BMP file image, and that file written to a temporary folder
// (and read once, so that loading it times the page cache, not the disk).
struct Fixture {
    QTemporaryDir folder;
    ombrix::Bitmap bitmap;
    std::vector<std::uint8_t> file;
    std::string path;

    Fixture() {
        bitmap.Reset(ombrix::PixelFormat::Rgb24);
        bitmap.SetSize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = bitmap.ScanLine(y);
            for (int i = 0; i < kWidth * 3; ++i)
                row[i] = static_cast<std::uint8_t>(i * 7 + y * 13);
        }
        file = ombrix::EncodeBmp(bitmap);
        path = folder.filePath(QStringLiteral("bench.bmp")).toStdString();
        ombrix::SavePicture(bitmap, path, ombrix::PictureFormat::Bmp);
        ombrix::Bitmap warm;
        warm = ombrix::LoadBmpFile(path);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void Report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Shared().file.size()));
}

void BM_CopyBaseline(benchmark::State& state) {
    const std::vector<std::uint8_t>& source = Shared().file;
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    Report(state);
}

void BM_LoadBmpFile(benchmark::State& state) {
    for (auto _ : state) {
        ombrix::Bitmap bitmap;
        bitmap = ombrix::LoadBmpFile(Shared().path);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
    Report(state);
}

void BM_DecodeFromMemory(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = Shared().file;
    for (auto _ : state) {
        const ombrix::Bitmap bitmap = ombrix::DecodeBmp(file.data(), file.size(), "bench.bmp");
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
    Report(state);
}

void BM_EncodeToMemory(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<std::uint8_t> file = ombrix::EncodeBmp(Shared().bitmap);
        benchmark::DoNotOptimize(file.data());
    }
    Report(state);
}

// Includes the atomic replacement of the file, which flushes it to the disk.
void BM_SaveBmpFile(benchmark::State& state) {
    for (auto _ : state)
        ombrix::SavePicture(Shared().bitmap, Shared().path, ombrix::PictureFormat::Bmp);
    Report(state);
}

BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBmpFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBmpFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
