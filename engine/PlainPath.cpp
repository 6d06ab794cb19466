#include "PlainPath.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ombrix {
namespace {

// -1: as the environment says; 0 or 1: as a test says.
std::atomic<int> forcedByTest{-1};

}  // namespace

bool PlainPathForced() {
    static const bool forcedByEnvironment = [] {
        const char* value = std::getenv("OMBRIX_PLAIN_PATH");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    const int forced = forcedByTest.load();
    return forced < 0 ? forcedByEnvironment : forced == 1;
}

void ForcePlainPathForTesting(int plain) {
    forcedByTest = plain;
}

}  // namespace ombrix
