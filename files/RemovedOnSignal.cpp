#include "RemovedOnSignal.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix {
namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM};

// A slot goes from Free to Making (its path written, its file being made),
// then to Watched, or back to Free when no file was made. A signal takes a
// Watched slot to Removing, then to Removed; only a Free slot is written.
enum SlotState : int { kFree, kMaking, kWatched, kRemoving, kRemoved };
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

constexpr int kSlots = 32;
Slot slots[kSlots];

// The handlers the program had, each signal's at its place in kSignals.
struct sigaction previousActions[std::size(kSignals)];
std::once_flag handlerInstalled;

// A slot's state once no file is being made in it. The thread making one holds
// the signals back, so it is not the thread the handler interrupted, and is
// soon done; a process forked meanwhile has no such thread, so the wait ends
// after a second or two.
int SettledState(const Slot& slot) {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int state;
    while ((state = slot.state.load()) == kMaking) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 1)
            break;
    }
    return state;
}

void RemoveWatchedFiles() {
    for (Slot& slot : slots) {
        int state = SettledState(slot);
        if (state == kWatched && slot.state.compare_exchange_strong(state, kRemoving)) {
            ::unlink(slot.path);
            slot.state.store(kRemoved);
        }
    }
}

// Only async-signal-safe calls from here on.
void RemoveFilesThenPassOn(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    RemoveWatchedFiles();
    std::size_t which = 0;
    while (kSignals[which] != signal)
        ++which;
    const struct sigaction& previous = previousActions[which];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        // The signal, held back while this handler runs, comes again as it
        // returns and takes its default action: the program ends as it would
        // have without the handler.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(signal, &byDefault, nullptr);
        ::raise(signal);
    }
    errno = savedErrno;
}

void InstallHandler() {
    for (std::size_t which = 0; which < std::size(kSignals); ++which) {
        struct sigaction current {};
        if (::sigaction(kSignals[which], nullptr, &current) != 0)
            continue;
        const bool ownHandler =
            (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (!ownHandler && current.sa_handler == SIG_IGN)
            continue;
        previousActions[which] = current;
        struct sigaction ours {};
        ours.sa_sigaction = RemoveFilesThenPassOn;
        // The program's own handler is served as it asked: whether the calls
        // the signal interrupts go on or fail with EINTR, on which stack it
        // runs, which signals wait meanwhile.
        ours.sa_flags = SA_SIGINFO | (ownHandler ? current.sa_flags & (SA_RESTART | SA_ONSTACK) : SA_RESTART);
        ours.sa_mask = current.sa_mask;
        for (const int signal : kSignals)
            sigaddset(&ours.sa_mask, signal);
        ::sigaction(kSignals[which], &ours, nullptr);
    }
}

// Holds the signals back in this thread while it lives, so that a file made
// and watched in between is never left unwatched by a signal that comes then.
class SignalsHeldBack {
public:
    SignalsHeldBack() {
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : kSignals)
            sigaddset(&signals, signal);
        pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
    ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

}  // namespace

bool RemovedOnSignal::Make(const std::filesystem::path& path, const std::function<bool()>& make) {
    Forget();
    std::call_once(handlerInstalled, InstallHandler);
    const std::string& name = path.native();
    bool made;
    int madeError;
    {
        const SignalsHeldBack heldBack;
        for (int slot = 0; slot < kSlots && slot_ < 0 && name.size() < PATH_MAX; ++slot) {
            int free = kFree;
            if (slots[slot].state.compare_exchange_strong(free, kMaking))
                slot_ = slot;
        }
        if (slot_ >= 0)
            std::memcpy(slots[slot_].path, name.c_str(), name.size() + 1);
        made = make();
        madeError = errno;
        if (slot_ >= 0) {
            slots[slot_].state.store(made ? kWatched : kFree);
            if (!made)
                slot_ = -1;
        }
    }
    errno = madeError;
    return made;
}

void RemovedOnSignal::Forget() {
    if (slot_ < 0)
        return;
    Slot& slot = slots[slot_];
    slot_ = -1;
    for (;;) {
        int state = kWatched;
        if (slot.state.compare_exchange_strong(state, kFree))
            return;
        if (state == kRemoved) {
            slot.state.store(kFree);
            return;
        }
        // A signal taken by another thread is removing the file.
        std::this_thread::yield();
    }
}

}  // namespace ombrix
