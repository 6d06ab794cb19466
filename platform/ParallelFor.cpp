/*
 * Sizes parallel loops by core count and runs a BackgroundTask's work on a pool thread, or on the
 * caller when no pool thread takes it; a failure waits in failure_ until Wait() rethrows it.
 */
#include "ParallelFor.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace ombrix {

int ParallelWorkers() {
    // A count of 0, meaning unknown, becomes 1.
    static const int workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
    return workers;
}

BackgroundTask::~BackgroundTask() {
    try {
        Wait();
    } catch (...) {
    }
}

void BackgroundTask::Start(std::function<void()> work) {
    Wait();
    work_ = std::move(work);
    if (WorkerPool::Offer(job_, 0, 1) == 0)
        Run();
}

void BackgroundTask::Wait() {
    if (WorkerPool::Finish(job_) > 0)
        Run();
    work_ = nullptr;
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void BackgroundTask::Run() noexcept {
    try {
        work_();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

}  // namespace ombrix
