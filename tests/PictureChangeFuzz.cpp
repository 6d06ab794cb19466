#include <cstddef>
#include <cstdint>

#include "FuzzChecks.h"

// A picture file rewritten with another between its check and its decoding
// must be refused or decoded as it was checked: a run has sized its images by
// the check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (ombrix::test::CheckOneChange(data, size))
        __builtin_trap();
    return 0;
}
