#include "WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ParallelFor.h"
#include "ThreadStarts.h"

namespace ombrix {

// The pool's one lock guards its queue, its threads and every offered job's
// share counts; it is held for a few steps, far shorter than any share, so one
// lock is enough.
class WorkerPool::Pool {
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    // The process ends: the threads finish what is queued and end here.
    ~Pool() { Stop(); }

    int Offer(Job& job, int first, int count) {
        std::lock_guard lock(mutex_);
        StartThreads();
        const int shares = std::min(count, static_cast<int>(threads_.size()));
        if (shares <= 0)
            return 0;
        job.nextShare_ = first;
        job.sharesLeft_ = shares;
        Enqueue(job);
        if (shares == 1)
            shareOffered_.notify_one();
        else
            shareOffered_.notify_all();
        return shares;
    }

    int Finish(Job& job) {
        std::unique_lock lock(mutex_);
        const int takenBack = job.sharesLeft_;
        if (takenBack > 0) {
            Dequeue(job);
            job.sharesLeft_ = 0;
        }
        shareReturned_.wait(lock, [&] { return job.sharesRunning_ == 0; });
        return takenBack;
    }

    int Threads() {
        std::lock_guard lock(mutex_);
        StartThreads();
        return static_cast<int>(threads_.size());
    }

    void Stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
            shareOffered_.notify_all();
        }
        for (std::thread& thread : threads)
            thread.join();
        std::lock_guard lock(mutex_);
        stopping_ = false;
        started_ = false;
    }

private:
    // Starts as many threads as the system allows, up to one per core, once.
    void StartThreads() {
        if (started_)
            return;
        started_ = true;
        threads_.reserve(static_cast<std::size_t>(ParallelWorkers()));
        for (int n = 0; n < ParallelWorkers(); ++n) {
            try {
                threads_.push_back(StartThread(&WorkerPool::Pool::Serve, this));
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    void Serve() {
        LowerCurrentThreadPriority();
        std::unique_lock lock(mutex_);
        for (;;) {
            shareOffered_.wait(lock, [&] { return first_ != nullptr || stopping_; });
            if (first_ == nullptr)
                return;
            Job& job = *first_;
            const int share = job.nextShare_++;
            if (--job.sharesLeft_ == 0)
                Dequeue(job);
            ++job.sharesRunning_;
            lock.unlock();
            job.run_(job.context_, share);
            lock.lock();
            // Whoever waits for the job may let it go once it sees no share
            // running: nothing touches the job after this.
            if (--job.sharesRunning_ == 0)
                shareReturned_.notify_all();
        }
    }

    void Enqueue(Job& job) {
        job.previous_ = last_;
        job.next_ = nullptr;
        (last_ ? last_->next_ : first_) = &job;
        last_ = &job;
    }

    void Dequeue(Job& job) {
        (job.previous_ ? job.previous_->next_ : first_) = job.next_;
        (job.next_ ? job.next_->previous_ : last_) = job.previous_;
        job.next_ = job.previous_ = nullptr;
    }

    std::mutex mutex_;
    std::condition_variable shareOffered_;
    std::condition_variable shareReturned_;
    Job* first_ = nullptr;  // oldest job with shares left
    Job* last_ = nullptr;
    std::vector<std::thread> threads_;
    bool started_ = false;
    bool stopping_ = false;
};

WorkerPool::Pool& WorkerPool::Shared() {
    static Pool pool;
    return pool;
}

int WorkerPool::Offer(Job& job, int first, int count) {
    return Shared().Offer(job, first, count);
}

int WorkerPool::Finish(Job& job) {
    return Shared().Finish(job);
}

int WorkerPool::Threads() {
    return Shared().Threads();
}

void WorkerPool::RestartForTesting() {
    Shared().Stop();
}

}  // namespace ombrix
