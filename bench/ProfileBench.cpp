// profile_bench FOLDER...: what looking for each file's colour profile costs a
// run, per file, over the pictures of each folder (run-bench's sets, written
// by make_bench_images), beside the cost of opening the file alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ColourProfile.h"
#include "ReadOnlyFile.h"

namespace {

std::vector<std::filesystem::path> FilesOf(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The baseline: the file opened and closed, nothing read.
void OpenOnly(benchmark::State& state, const std::vector<std::filesystem::path>& files) {
    for (auto _ : state)
        for (const auto& file : files)
            benchmark::DoNotOptimize(ombrix::ReadOnlyFile(file));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

void ReadProfile(benchmark::State& state, const std::vector<std::filesystem::path>& files) {
    std::size_t bytes = 0;
    for (auto _ : state)
        for (const auto& file : files)
            bytes += ombrix::ColourProfileOfFile(file).size();
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::filesystem::path> files = FilesOf(argv[i]);
        const std::string set = std::filesystem::path(argv[i]).filename().string();
        benchmark::RegisterBenchmark(("OpenOnly/" + set).c_str(), OpenOnly, files)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("ReadProfile/" + set).c_str(), ReadProfile, files)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
