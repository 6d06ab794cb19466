#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace ombrix {

// Every thread of the program starts here, so that what happens when the
// system refuses one (a process limit reached, no memory for its stack) can be
// tried in the tests as well as under such limits.

// Throws the std::system_error std::thread throws when the system refuses a
// thread, if a test has spent the starts it allowed.
void CheckThreadStartAllowed();

// Starts a thread running f(args...), as std::thread does; throws
// std::system_error when the system cannot start it.
template <typename F, typename... Args>
std::thread StartThread(F&& f, Args&&... args) {
    CheckThreadStartAllowed();
    return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
}

// Lowers the calling thread one step below normal: a nice value one above the
// process's. Best effort; raising one's own nice value needs no privilege, and
// a failure changes nothing the program depends on.
void LowerCurrentThreadPriority();

// For tests: after `count` more starts, every start is refused as the system
// refuses one over its limits; a negative count lifts the limit (the default).
// The worker pool's threads are ended, to be started anew under the new limit
// at the pool's next use, so call this only while no work is under way.
void LimitThreadStartsForTesting(int count);

}  // namespace ombrix
