#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace ombrix {

using ThreadId = std::uint32_t;

// What stays of a thread once its object may have deleted itself: the means to
// wait for its end.
class ThreadHandle {
public:
    // Blocks until the thread has ended, including the destruction of a
    // free-on-terminate thread object. On the main thread it keeps running the
    // calls that other threads make through Thread::Synchronize meanwhile, so a
    // worker that synchronises while the main thread waits cannot deadlock.
    void WaitFor();
    bool Finished() const;

private:
    friend class Thread;
    void MarkFinished();

    bool finished_ = false;  // guarded by the synchronisation lock of Thread.cpp
};

// A thread of execution with the shape the program's worker needs: created
// suspended or started at once, run at a priority one step below normal, able
// to delete itself when its run ends, and able to run code on the main thread
// while it waits (Synchronize).
class Thread {
public:
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // Lets the thread run. Has no effect on a thread already started. Throws
    // std::system_error, leaving the thread unstarted, when the system cannot
    // start it.
    void Start();

    // Asks the run to end early; the run decides whether to look at Terminated().
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    // Waits for the thread to end. Only for threads that do not free themselves;
    // for the others, keep Handle() before starting them and wait on that.
    void WaitFor();

    ThreadId ThreadID() const { return threadId_; }
    std::shared_ptr<ThreadHandle> Handle() const { return handle_; }

    bool FreeOnTerminate() const { return freeOnTerminate_; }
    void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }

    // Runs fn on the main thread, from its Qt event loop (or from a WaitFor
    // there), while this thread waits for it. An exception thrown by fn is
    // thrown again here. Called on the main thread, it runs fn at once.
    static void Synchronize(const std::function<void()>& fn);

    // Runs the calls waiting for the main thread. The event loop does this by
    // itself; exposed for code that blocks the main thread in a loop of its own.
    static void CheckSynchronize();

protected:
    // Threads are created suspended: a thread must not run before its object is
    // complete, so a derived class that starts at once calls Start() at the end
    // of its own constructor. Needs a QCoreApplication.
    Thread();

    virtual void Execute() = 0;

private:
    void Run();

    std::shared_ptr<ThreadHandle> handle_;
    ThreadId threadId_;
    bool freeOnTerminate_ = false;
    bool started_ = false;
    std::atomic<bool> terminated_{false};
};

}  // namespace ombrix
