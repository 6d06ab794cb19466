#include "PlainPath.h"

#include <cstdlib>
#include <cstring>

namespace ombrix {

bool PlainPathForced() {
    static const bool forced = [] {
        const char* value = std::getenv("OMBRIX_PLAIN_PATH");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return forced;
}

}  // namespace ombrix
