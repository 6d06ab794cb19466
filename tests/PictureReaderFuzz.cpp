#include <cstddef>
#include <cstdint>

#include "FuzzChecks.h"

// Any input, in any format the program reads, must be decoded or refused with
// a BitmapError: sanitizers report every read or write out of bounds, and
// libFuzzer every hang or runaway allocation.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (ombrix::test::CheckOnePicture(data, size))
        __builtin_trap();
    return 0;
}
