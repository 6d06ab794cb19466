#include "ThreadStarts.h"

#include <atomic>
#include <cerrno>

namespace ombrix {
namespace {

std::atomic<int> startsLeft{-1};

}  // namespace

void CheckThreadStartAllowed() {
    int left = startsLeft.load();
    while (left >= 0) {
        if (left == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "cannot start a thread");
        if (startsLeft.compare_exchange_weak(left, left - 1))
            return;
    }
}

void LimitThreadStartsForTesting(int count) {
    startsLeft = count;
}

}  // namespace ombrix
