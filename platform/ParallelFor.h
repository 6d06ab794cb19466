#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <vector>

#include "WorkerPool.h"

namespace ombrix {

// How many threads ParallelFor runs at most: one per processor core.
int ParallelWorkers();

// Runs task(n, worker) for n = 0 .. count - 1, in order of n, on this thread
// (worker 0) and on up to maxWorkers - 1 of the worker pool's threads
// (workers 1, 2, ...; never more threads than tasks or than
// ParallelWorkers()). Threads the pool does not have, or that are busy with
// other work until this thread has run out of tasks, take no part: the tasks
// are shared by those that do, down to this thread alone. After the first
// failure no task starts; once every thread has stopped, that failure is
// thrown again.
template <typename Task>
void ParallelFor(int count, int maxWorkers, const Task& task) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const int workers = std::max(1, std::min({count, maxWorkers, ParallelWorkers()}));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(workers));
    auto work = [&](int worker) {
        try {
            for (int n; !failed && (n = next++) < count;)
                task(n, worker);
        } catch (...) {
            failures[static_cast<std::size_t>(worker)] = std::current_exception();
            failed = true;
        }
    };
    using Work = decltype(work);
    WorkerPool::Job helpers([](void* context, int worker) { (*static_cast<Work*>(context))(worker); }, &work);
    if (workers > 1)
        WorkerPool::Offer(helpers, 1, workers - 1);
    work(0);
    // Helpers that have not started by now would find no task left.
    WorkerPool::Finish(helpers);
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// ParallelFor on up to one thread per processor core.
template <typename Task>
void ParallelFor(int count, const Task& task) {
    ParallelFor(count, ParallelWorkers(), task);
}

// One piece of work at a time on a thread of the worker pool, while the caller
// goes on. Where the pool has no thread, the work is done at once on the
// caller's thread instead; where no thread has taken it up by the time the
// caller waits for it, the caller does it then: slower, never lost.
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
    WorkerPool::Job job_{[](void* task, int) { static_cast<BackgroundTask*>(task)->Run(); }, this};
};

}  // namespace ombrix
