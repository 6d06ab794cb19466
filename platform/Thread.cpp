#include "Thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "EventTypes.h"
#include "ThreadStarts.h"

namespace ombrix {
namespace {

struct SyncRequest {
    const std::function<void()>* fn;
    std::exception_ptr error;
    bool done = false;
};

// One lock and one condition for everything a waiting thread can wait for: a
// synchronised call being queued or finished, and a thread ending. The main
// thread, blocked in WaitFor, must wake for either.
std::mutex syncMutex;
std::condition_variable syncChanged;
std::deque<SyncRequest*> syncQueue;

// Lives on the main thread; each posted event makes its event loop run the
// waiting synchronised calls.
class SyncDispatcher : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != kSynchronizeEvent)
            return QObject::event(e);
        Thread::CheckSynchronize();
        return true;
    }
};

SyncDispatcher* Dispatcher() {
    static SyncDispatcher* dispatcher = [] {
        auto* d = new SyncDispatcher;
        d->moveToThread(QCoreApplication::instance()->thread());
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [d] { delete d; });
        return d;
    }();
    return dispatcher;
}

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

ThreadId NextThreadId() {
    static std::atomic<ThreadId> next{1};
    return next++;
}

}  // namespace

void ThreadHandle::WaitFor() {
    const bool serveSynchronize = OnMainThread();
    std::unique_lock lock(syncMutex);
    while (!finished_) {
        if (serveSynchronize && !syncQueue.empty()) {
            lock.unlock();
            Thread::CheckSynchronize();
            lock.lock();
            continue;
        }
        syncChanged.wait(lock);
    }
}

bool ThreadHandle::Finished() const {
    std::lock_guard lock(syncMutex);
    return finished_;
}

void ThreadHandle::MarkFinished() {
    // Notified under the lock: once a waiter sees the thread finished, the
    // program may end and take the condition with it.
    std::lock_guard lock(syncMutex);
    finished_ = true;
    syncChanged.notify_all();
}

Thread::Thread() : handle_(std::make_shared<ThreadHandle>()), threadId_(NextThreadId()) {
    Dispatcher();
}

Thread::~Thread() {
    // A thread object deleted by its owner while it still runs would leave the
    // run working on a dead object; a self-deleting one is already past its run.
    if (started_ && !freeOnTerminate_)
        handle_->WaitFor();
}

void Thread::Start() {
    if (started_)
        return;
    // Marked first: a thread that frees itself may be gone as soon as it starts.
    started_ = true;
    try {
        StartThread([this] { Run(); }).detach();
    } catch (...) {
        started_ = false;
        throw;
    }
}

void Thread::WaitFor() {
    if (freeOnTerminate_)
        throw std::logic_error("WaitFor on a free-on-terminate thread: wait on its Handle()");
    handle_->WaitFor();
}

void Thread::Run() {
    LowerCurrentThreadPriority();
    // Execute and the destructor may run nothing after their failure: an
    // exception leaving either ends the thread as a normal return would.
    try {
        Execute();
    } catch (...) {
    }
    const std::shared_ptr<ThreadHandle> handle = handle_;
    if (freeOnTerminate_)
        delete this;
    handle->MarkFinished();
}

void Thread::Synchronize(const std::function<void()>& fn) {
    if (OnMainThread()) {
        fn();
        return;
    }
    SyncRequest request{&fn, nullptr, false};
    {
        std::lock_guard lock(syncMutex);
        syncQueue.push_back(&request);
    }
    syncChanged.notify_all();
    QCoreApplication::postEvent(Dispatcher(), new QEvent(kSynchronizeEvent));
    {
        std::unique_lock lock(syncMutex);
        syncChanged.wait(lock, [&] { return request.done; });
    }
    if (request.error)
        std::rethrow_exception(request.error);
}

void Thread::CheckSynchronize() {
    for (;;) {
        SyncRequest* request;
        {
            std::lock_guard lock(syncMutex);
            if (syncQueue.empty())
                return;
            request = syncQueue.front();
            syncQueue.pop_front();
        }
        try {
            (*request->fn)();
        } catch (...) {
            request->error = std::current_exception();
        }
        {
            std::lock_guard lock(syncMutex);
            request->done = true;
        }
        syncChanged.notify_all();
    }
}

}  // namespace ombrix
