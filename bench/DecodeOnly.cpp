// decode_only FILES...: decodes every file on every core and does nothing else
// with the pictures. No averaging of those files can take less time, so
// bench/run-bench holds ombrix-distill's times to this one's.
//
// decode_only --sizes FILES...: prints each file's width and height from its
// headers, one "WIDTH HEIGHT" line a file, for the formats the benchmark's own
// header look does not parse (WebP, HEIF, camera raw).

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "BmpFile.h"
#include "ParallelFor.h"
#include "Picture.h"

namespace {

void PrintSize(const std::filesystem::path& file) {
    const ombrix::OpenedPicture opened = ombrix::OpenPicture(file);
    if (opened.rows) {
        std::printf("%d %d\n", opened.rows->Layout().Width(), opened.rows->Layout().Height());
    } else if (opened.later) {
        std::printf("%d %d\n", opened.later->Header().width, opened.later->Header().height);
    } else {
        std::printf("%d %d\n", opened.whole.Width(), opened.whole.Height());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool sizes = argc > 1 && std::strcmp(argv[1], "--sizes") == 0;
    if (argc < (sizes ? 3 : 2)) {
        std::fprintf(stderr,
                     "usage: decode_only FILES...\n"
                     "       decode_only --sizes FILES...\n"
                     "Decodes every file, on every core, and keeps none of the pictures;\n"
                     "with --sizes, prints each file's width and height instead.\n");
        return 2;
    }
    const std::vector<std::filesystem::path> files(argv + (sizes ? 2 : 1), argv + argc);
    try {
        if (sizes) {
            for (const auto& file : files) {
                PrintSize(file);
            }
            return 0;
        }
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
