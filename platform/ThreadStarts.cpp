/*
 * Routes every thread start through a counter that tests can set, so a start can be refused on
 * demand. The same file lowers the calling thread's scheduling priority by raising its nice value
 * by one.
 */
#include "ThreadStarts.h"

#include <atomic>
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "WorkerPool.h"

namespace ombrix {
namespace {

// -1 means no limit; 0 or more counts the starts still allowed.
std::atomic<int> startsLeft{-1};

}  // namespace

void CheckThreadStartAllowed() {
    int left = startsLeft.load();
    while (left >= 0) {
        if (left == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "cannot start a thread");
        // On a failed exchange, left is reloaded. With a count of 2, two starts pass and the third
        // throws.
        if (startsLeft.compare_exchange_weak(left, left - 1))
            return;
    }
}

void LowerCurrentThreadPriority() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // Cleared first because -1 is a valid nice value, so only errno can tell a failure.
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, tid, processNice + 1);
}

void LimitThreadStartsForTesting(int count) {
    // Stopped before the limit is set, so the pool's new threads count against the new limit.
    WorkerPool::RestartForTesting();
    startsLeft = count;
}

}  // namespace ombrix
