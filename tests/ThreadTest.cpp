/*
 * Tests Thread, ParallelFor, BackgroundTask and WorkerPool by running small bodies and recording
 * what happened in atomics and vectors that the test thread checks once the work has ended. Thread
 * tests wrap a function in LambdaThread and check four things: Synchronize runs calls on the main
 * thread, whether served by WaitFor or by the Qt event loop; exceptions cross back to the caller;
 * a thread runs only after Start; and a free-on-terminate thread can still be waited on through
 * its handle. The WorkerPool tests run inside EndsWithoutDeadlock, so a hang aborts the program
 * instead of blocking it. One of them limits thread starts, and it must lift that limit again
 * before it ends.
 */
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ParallelFor.h"
#include "Thread.h"
#include "ThreadStarts.h"
#include "WorkerPool.h"

using namespace ombrix;

namespace {

// A thread whose run is a function given by the test.
class LambdaThread : public Thread {
public:
    // destroyedOnWorker is optional and not owned; when given, it must outlive the thread, because
    // the destructor writes to it.
    explicit LambdaThread(std::function<void()> body, std::atomic<bool>* destroyedOnWorker = nullptr)
        : body_(std::move(body)), destroyedOnWorker_(destroyedOnWorker) {}
    // Records whether destruction ran on a thread other than the application's main one; the flag
    // is atomic because the test reads it from the main thread after waiting.
    ~LambdaThread() override {
        if (destroyedOnWorker_)
            *destroyedOnWorker_ = QThread::currentThread() != QCoreApplication::instance()->thread();
    }

protected:
    // Runs on the worker thread once Start is called; whatever body_ throws leaves Execute
    // unchanged.
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
    std::atomic<bool>* destroyedOnWorker_;
};

// Dereferences QCoreApplication::instance(), so a QCoreApplication must exist before any test
// calls this.
bool OnMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(Thread, SynchronizeRunsOnTheMainThreadWhileWaitForServesIt) {
    std::vector<int> calls;
    bool allOnMain = true;
    LambdaThread thread([&] {
        for (int n = 0; n < 100; ++n)
            Thread::Synchronize([&, n] {
                allOnMain = allOnMain && OnMainThread();
                calls.push_back(n);
            });
    });
    thread.Start();
    thread.WaitFor();  // no event loop runs: only WaitFor can serve the calls
    ASSERT_EQ(calls.size(), 100u);
    // Checks order as well as count: the calls must arrive as 0, 1, …, 99, in the order the worker
    // made them.
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(calls[static_cast<std::size_t>(n)], n);
    EXPECT_TRUE(allOnMain);
}

TEST(Thread, SynchronizeIsServedByTheEventLoop) {
    std::atomic<bool> served{false};
    LambdaThread thread([&] {
        Thread::Synchronize([&] { served = OnMainThread(); });
        // Issued only after the first Synchronize has returned, so exec() cannot end before the
        // first call has been served.
        Thread::Synchronize([] { QCoreApplication::quit(); });
    });
    thread.Start();
    // Blocks in the event loop until the quit call arrives from the worker; WaitFor then only
    // joins a thread that has finished its body.
    QCoreApplication::exec();
    thread.WaitFor();
    EXPECT_TRUE(served);
}

TEST(Thread, AnExceptionInASynchronizedCallIsThrownAgainInTheCaller) {
    std::string caught;
    LambdaThread thread([&] {
        try {
            // The exception is thrown on the main thread inside the synchronized call, yet it must
            // reach this catch on the worker with its type and message intact.
            Thread::Synchronize([] { throw std::out_of_range("position 7"); });
        } catch (const std::out_of_range& e) {
            caught = e.what();
        }
    });
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(caught, "position 7");
}

TEST(Thread, ASuspendedThreadRunsOnlyOnceStarted) {
    std::atomic<bool> ran{false};
    LambdaThread thread([&] { ran = true; });
    // Gives an eagerly started thread 20 ms to run, so that ran still being false shows
    // construction alone does not start the body.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(ran);
}

TEST(Thread, AFreeOnTerminateThreadDeletesItselfOnItsOwnThreadAndStaysWaitable) {
    std::atomic<bool> destroyedOnWorker{false};
    // The body's Synchronize call must be served while the test waits on the handle, since no
    // event loop runs here.
    auto* thread = new LambdaThread([] { Thread::Synchronize([] {}); }, &destroyedOnWorker);
    thread->SetFreeOnTerminate(true);
    // The handle is taken before Start: once started, the object may delete itself at any moment,
    // so only the shared handle is touched afterwards.
    const std::shared_ptr<ThreadHandle> handle = thread->Handle();
    thread->Start();
    handle->WaitFor();
    EXPECT_TRUE(handle->Finished());
    EXPECT_TRUE(destroyedOnWorker);
}

TEST(Thread, AnExceptionLeavingTheRunStillEndsTheThread) {
    // The thread frees itself even though Execute ends by throwing; the test passes only if the
    // handle still reports it finished.
    auto* thread = new LambdaThread([] { throw std::runtime_error("run failed"); });
    thread->SetFreeOnTerminate(true);
    const std::shared_ptr<ThreadHandle> handle = thread->Handle();
    thread->Start();
    handle->WaitFor();
    EXPECT_TRUE(handle->Finished());
}

TEST(Thread, RunsOneStepBelowTheProcessPriority) {
    const int processNice = getpriority(PRIO_PROCESS, 0);
    int workerNice = 0;
    // On Linux, getpriority with PRIO_PROCESS and a kernel thread id reads that one thread's nice
    // value.
    LambdaThread thread([&] { workerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); });
    thread.Start();
    thread.WaitFor();
    // 19 is the highest nice value, so a process already there has no lower step to give its
    // threads and the check is skipped.
    if (processNice < 19) {
        EXPECT_EQ(workerNice, processNice + 1);
    }
}

TEST(Thread, IdentifiersAreDistinct) {
    LambdaThread a([] {});
    LambdaThread b([] {});
    // The identifiers exist before Start and must already differ and be non-zero.
    EXPECT_NE(a.ThreadID(), b.ThreadID());
    EXPECT_NE(a.ThreadID(), 0u);
}

TEST(ParallelFor, RunsEveryTaskOnceOnAtMostOneThreadPerCoreAndNoMoreThanAsked) {
    for (const int maxWorkers : {1, 2, 1000}) {
        // Counts include 0, which must run nothing and must not hang; 1000 with maxWorkers 1
        // forces every task onto one worker.
        for (const int count : {0, 1, 3, 1000}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            std::mutex mutex;
            std::set<int> workers;
            ParallelFor(count, maxWorkers, [&](int n, int worker) {
                ++runs[static_cast<std::size_t>(n)];
                const std::lock_guard lock(mutex);
                workers.insert(worker);
            });
            for (const std::atomic<int>& r : runs)
                EXPECT_EQ(r, 1) << count << " tasks";
            for (const int worker : workers) {
                EXPECT_GE(worker, 0);
                // Worker indices stay below the smallest of the task count (at least 1),
                // maxWorkers and ParallelWorkers(): for example, 3 tasks with 1000 allowed on 8
                // cores give indices 0 to 2.
                EXPECT_LT(worker, std::min({std::max(count, 1), maxWorkers, ParallelWorkers()}));
            }
        }
    }
}

TEST(ParallelFor, AFailureStopsTheRestAndIsThrownOnceAllHaveStopped) {
    // Tasks long enough that running them all would take far longer than
    // the failure takes to reach the other threads.
    constexpr int kTasks = 2000;
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    EXPECT_THROW(ParallelFor(kTasks,
                             [&](int n, int) {
                                 ++started;
                                 ++running;
                                 if (n == 5)
                                     throw std::runtime_error("task 5");
                                 std::this_thread::sleep_for(std::chrono::microseconds(200));
                                 // The throwing task 5 never reaches this decrement, so once every
                                 // other task has ended, running stays at exactly 1.
                                 --running;
                             }),
                 std::runtime_error);
    // Fewer than half the 2000 tasks started shows the failure stopped the remaining tasks, not
    // just the one that threw.
    EXPECT_LT(started, kTasks / 2);
    // Thrown only once the other threads' tasks have ended.
    EXPECT_EQ(running, 1);
}

TEST(BackgroundTask, RunsWhileTheCallerGoesOnAndGivesBackItsFailure) {
    BackgroundTask task;
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    task.Start([&] {
        // Spins until released, so done being false after Start shows Start returned while the
        // task was still running.
        while (!release)
            std::this_thread::yield();
        done = true;
    });
    EXPECT_FALSE(done);
    release = true;
    task.Wait();
    EXPECT_TRUE(done);

    task.Start([] { throw std::runtime_error("pass failed"); });
    EXPECT_THROW(task.Wait(), std::runtime_error);
    // The failure is given back only once; a second Wait has nothing left to throw.
    EXPECT_NO_THROW(task.Wait());
}

// Runs work on a thread of its own and gives it a minute: a deadlock ends
// the test program with a message instead of hanging it.
void EndsWithoutDeadlock(const std::function<void()>& work) {
    // The work runs on its own thread, so this thread can time it out even if the work blocks
    // forever.
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the work has not ended in a minute\n");
        // Aborts rather than returning, because the std::async future's destructor would block on
        // the stuck work and hang the program anyway.
        std::abort();
    }
    // Rethrows any exception the work ended with.
    done.get();
}

void WaitUntil(const std::atomic<bool>& flag) {
    while (!flag)
        std::this_thread::yield();
}

// Every pool thread busy with background work that shares work of its own,
// while the caller shares work too and then waits for a background task no
// thread has taken up: each waits only for what a thread has started.
TEST(WorkerPool, NestedWorkWhileEveryThreadIsBusyNeverWaitsForAShareNoOneStarts) {
    EndsWithoutDeadlock([] {
        const int threads = WorkerPool::Threads();
        ASSERT_GT(threads, 0);
        std::atomic<int> started{0};
        std::atomic<bool> release{false};
        std::atomic<int> nestedTasks{0};
        std::vector<std::unique_ptr<BackgroundTask>> busy;
        for (int n = 0; n < threads; ++n) {
            busy.push_back(std::make_unique<BackgroundTask>());
            // Each task holds one pool thread until release is set, so together they occupy the
            // whole pool.
            busy.back()->Start([&] {
                ++started;
                // Every thread holds a background task before any shares work.
                while (started < threads)
                    std::this_thread::yield();
                // A nested ParallelFor on a pool thread while every other thread is busy must
                // complete using its own thread only.
                ParallelFor(100, [&](int, int) { ++nestedTasks; });
                WaitUntil(release);
            });
        }
        while (started < threads)
            std::this_thread::yield();

        std::atomic<int> callerTasks{0};
        // Worker index 0 for every task shows no pool thread took a share: all are busy, so the
        // caller runs all 100 tasks itself.
        ParallelFor(100, [&](int, int worker) {
            EXPECT_EQ(worker, 0);
            ++callerTasks;
        });
        EXPECT_EQ(callerTasks, 100);

        BackgroundTask queued;
        const std::thread::id caller = std::this_thread::get_id();
        std::thread::id ranOn;
        // No pool thread is free to take this task, so Wait must run it on the caller instead of
        // waiting for a share that no thread starts.
        queued.Start([&] { ranOn = std::this_thread::get_id(); });
        queued.Wait();
        EXPECT_EQ(ranOn, caller);

        release = true;
        for (const std::unique_ptr<BackgroundTask>& task : busy)
            task->Wait();
        // Each of the busy tasks ran its own 100 nested tasks.
        EXPECT_EQ(nestedTasks, 100 * threads);
    });
}

// Shares run on pool threads that share work again, with more levels than
// the pool has threads.
TEST(WorkerPool, ParallelForCalledFromPoolThreadsRunsEveryTaskOnce) {
    EndsWithoutDeadlock([] {
        constexpr int kOuter = 64;
        constexpr int kInner = 50;
        // Each leaf gets its own slot: outer 1, inner 2, leaf 1 maps to (1 × 50 + 2) × 2 + 1 =
        // 105.
        std::vector<std::atomic<int>> runs(kOuter * kInner * 2);
        ParallelFor(kOuter, [&](int outer, int) {
            ParallelFor(kInner, [&](int inner, int) {
                ParallelFor(
                    2, [&](int leaf, int) { ++runs[static_cast<std::size_t>((outer * kInner + inner) * 2 + leaf)]; });
            });
        });
        // Counting slots equal to 1 catches both skipped leaves (0) and leaves run twice (2).
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), kOuter * kInner * 2);
    });
}

// The pool starts the threads the system allows, down to none, and the work
// is the same on fewer threads; a pool made before a limit is remade under it.
TEST(WorkerPool, ThreadsTheSystemRefusesLeaveTheWorkToTheOthers) {
    // Restores the unlimited setting (-1) when the scope ends, even if an assertion leaves the
    // test early.
    struct Unlimit {
        ~Unlimit() { LimitThreadStartsForTesting(-1); }
    } unlimit;
    // The pool made before any limit has one thread per parallel worker.
    ASSERT_EQ(WorkerPool::Threads(), ParallelWorkers());
    for (int starts = 0; starts <= ParallelWorkers(); ++starts) {
        LimitThreadStartsForTesting(starts);
        std::vector<std::atomic<int>> runs(1000);
        std::mutex mutex;
        std::set<int> workers;
        ParallelFor(1000, [&](int n, int worker) {
            ++runs[static_cast<std::size_t>(n)];
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            const std::lock_guard lock(mutex);
            workers.insert(worker);
        });
        // The pool is remade under the new limit and holds exactly the threads the system allowed.
        EXPECT_EQ(WorkerPool::Threads(), starts) << starts << " starts";
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 1000) << starts << " starts";
        // The caller plus at most `starts` pool threads take part: with 2 starts on 8 workers,
        // indices stay within 0 to 2; with no starts, only the caller's 0 appears.
        EXPECT_LT(*workers.rbegin(), std::max(1, std::min(starts + 1, ParallelWorkers()))) << starts << " starts";

        // With no thread, background work is done at once, before Start returns.
        BackgroundTask task;
        bool done = false;
        std::thread::id ranOn;
        task.Start([&] {
            // The 1 ms sleep means done would still be false after Start if the task ran anywhere
            // but inline.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ranOn = std::this_thread::get_id();
            done = true;
        });
        if (starts == 0) {
            EXPECT_TRUE(done);
            EXPECT_EQ(ranOn, std::this_thread::get_id());
        }
        EXPECT_THROW(
            {
                task.Start([] { throw std::runtime_error("refused"); });
                task.Wait();
            },
            std::runtime_error);
        // By the time the second task's failure has been given back, the first task has finished
        // too.
        EXPECT_TRUE(done);
    }
}

TEST(WorkerPool, ThreadsRunOneStepBelowTheProcessPriority) {
    const int processNice = getpriority(PRIO_PROCESS, 0);
    std::atomic<bool> started{false};
    std::atomic<bool> onCaller{true};
    int workerNice = 0;
    BackgroundTask task;
    const std::thread::id caller = std::this_thread::get_id();
    task.Start([&] {
        started = true;
        onCaller = std::this_thread::get_id() == caller;
        workerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    });
    // Waiting until a pool thread has started the task keeps Wait from running it on the caller,
    // which would make the priority reading meaningless.
    WaitUntil(started);  // so that no thread's taking it up makes the caller run it
    task.Wait();
    EXPECT_FALSE(onCaller);
    if (processNice < 19) {
        EXPECT_EQ(workerNice, processNice + 1);
    }
}

}  // namespace
