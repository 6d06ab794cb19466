#pragma once

namespace ombrix {

// The process's threads for data-parallel work (ParallelFor, BackgroundTask):
// one per processor core, started at its first use and ended with the process,
// so that a run starts a handful of threads rather than some for every pass.
//
// Work is offered as a job of numbered shares, and an idle thread takes the
// next share of the oldest job. Whoever offers a job ends it with Finish, which
// takes back the shares no thread has started and waits only for those that
// run: nobody ever waits for a share that no thread will start, so work that
// nests (a share that offers work of its own, a caller waiting for a job while
// every thread is busy) cannot deadlock. Shares taken back are the caller's to
// do, or need no doing when the shares that ran have done the work between
// them.
class WorkerPool {
    class Pool;

public:
    // What a share runs: run(context, share). It must not throw.
    class Job {
    public:
        using Run = void (*)(void* context, int share);
        Job(Run run, void* context) : run_(run), context_(context) {}
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

    private:
        friend class Pool;
        // All but the first two are guarded by the pool's lock.
        Run run_;
        void* context_;
        Job* next_ = nullptr;  // in the queue of jobs with shares left
        Job* previous_ = nullptr;
        int nextShare_ = 0;
        int sharesLeft_ = 0;
        int sharesRunning_ = 0;
    };

    // Offers shares first, first + 1, ... of job, as many as count and as the
    // pool has threads, and returns how many it offered (none where the system
    // started no thread). The job must not be offered again before Finish.
    static int Offer(Job& job, int first, int count);
    // Takes back the shares of job that no thread has started, waits for the
    // others to return, and gives how many it took back.
    static int Finish(Job& job);

    // How many threads the pool has (started at the first use, as by Offer).
    static int Threads();
    // For tests: ends the pool's threads, so that the next use starts them
    // anew (under a limit on thread starts set since). Only while no work is
    // under way.
    static void RestartForTesting();

private:
    // Created at the first use, ended with the process.
    static Pool& Shared();
};

}  // namespace ombrix
