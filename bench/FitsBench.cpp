// fits_bench FOLDER...: what reading each FITS file of a folder costs, on one
// core: read whole and nothing more (as `cat` does), decoded by the program's
// own reader, and decoded through CFITSIO as the codec module decodes it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FitsFile.h"
#include "FitsReader.h"
#include "PictureSource.h"
#include "ReadOnlyFile.h"

namespace {

using Files = std::vector<std::filesystem::path>;

Files FilesOf(const std::string& folder) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void ReadWhole(benchmark::State& state, const Files& files) {
    for (auto _ : state)
        for (const auto& file : files)
            benchmark::DoNotOptimize(ombrix::ReadOnlyFile(file).ReadAll());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

template <ombrix::Bitmap (*decode)(ombrix::PictureSource&, ombrix::Bitmap, const ombrix::DecodeRequest&)>
void Decode(benchmark::State& state, const Files& files) {
    for (auto _ : state) {
        for (const auto& file : files) {
            const ombrix::ReadOnlyFile opened(file);
            ombrix::PictureSource source(opened);
            benchmark::DoNotOptimize(decode(source, {}, {}));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

void Register(const std::string& name, const std::string& set, void (*run)(benchmark::State&, const Files&),
              const Files& files) {
    std::string title = name;
    title += '/';
    title += set;
    benchmark::RegisterBenchmark(title.c_str(), run, files)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const Files files = FilesOf(argv[i]);
        const std::string set = std::filesystem::path(argv[i]).filename().string();
        Register("ReadWhole", set, ReadWhole, files);
        Register("DecodeOwn", set, Decode<ombrix::DecodeFitsPicture>, files);
        Register("DecodeThroughCfitsio", set, Decode<ombrix::DecodeFits>, files);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
