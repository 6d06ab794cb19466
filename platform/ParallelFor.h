#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "ThreadStarts.h"

namespace ombrix {

// How many threads ParallelFor runs at most: one per processor core.
int ParallelWorkers();

// Runs task(n, worker) for n = 0 .. count - 1, in order of n, on this thread
// (worker 0) and on up to maxWorkers - 1 threads more (workers 1, 2, ...;
// never more threads than tasks or than ParallelWorkers()). Where the system
// cannot start another thread, the threads already running share the tasks,
// down to this one alone. After the first failure no task starts; once every
// thread has stopped, that failure is thrown again.
template <typename Task>
void ParallelFor(int count, int maxWorkers, const Task& task) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const int workers = std::max(1, std::min({count, maxWorkers, ParallelWorkers()}));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(workers));
    const auto work = [&](int worker) {
        try {
            for (int n; !failed && (n = next++) < count;)
                task(n, worker);
        } catch (...) {
            failures[static_cast<std::size_t>(worker)] = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(workers - 1));
    for (int worker = 1; worker < workers; ++worker) {
        try {
            helpers.push_back(StartThread(work, worker));
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// ParallelFor on up to one thread per processor core.
template <typename Task>
void ParallelFor(int count, const Task& task) {
    ParallelFor(count, ParallelWorkers(), task);
}

// One piece of work at a time on a thread of its own, while the caller goes on.
// Where the system cannot start a thread, the work is done at once on the
// caller's thread instead: slower, never lost.
class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    // Waits for the work under way; its failure is dropped.
    ~BackgroundTask();

    // Waits for the previous work (see Wait), then starts work.
    void Start(std::function<void()> work);
    // Waits for the work under way, if any, and throws again what it threw.
    void Wait();

private:
    void Run() noexcept;

    std::function<void()> work_;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace ombrix
