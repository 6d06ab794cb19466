#include "ParallelFor.h"

#include <algorithm>
#include <utility>

namespace ombrix {

int ParallelWorkers() {
    static const int workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
    return workers;
}

BackgroundTask::~BackgroundTask() {
    if (thread_.joinable())
        thread_.join();
}

void BackgroundTask::Start(std::function<void()> work) {
    Wait();
    work_ = std::move(work);
    try {
        thread_ = StartThread(&BackgroundTask::Run, this);
    } catch (const std::system_error&) {
        Run();
    }
}

void BackgroundTask::Wait() {
    if (thread_.joinable())
        thread_.join();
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
