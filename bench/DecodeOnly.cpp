// decode_only FILES...: decodes every file on every core and does nothing else
// with the pictures. No averaging of those files can take less time, so
// bench/run-bench holds ombrix-distill's times to this one's.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "ParallelFor.h"
#include "Picture.h"

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: decode_only FILES...\n"
                     "Decodes every file, on every core, and keeps none of the pictures.\n");
        return 2;
    }
    const std::vector<std::filesystem::path> files(argv + 1, argv + argc);
    try {
        // One file per task and the picture dropped when its task ends: a thread
        // holds at most one decoded picture, however many files there are.
        ombrix::ParallelFor(static_cast<int>(files.size()),
                            [&](int n, int) { static_cast<void>(ombrix::LoadPicture(files[n])); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode_only: %s\n", e.what());
        return 1;
    }
    return 0;
}
