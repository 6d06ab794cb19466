#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

#include "FuzzChecks.h"

// Two to four fuzzed files through the real worker, on the fast path and on
// the plain per-pixel path: the results must be the same.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (ombrix::test::CheckOneRun(data, size))
        __builtin_trap();
    return 0;
}
