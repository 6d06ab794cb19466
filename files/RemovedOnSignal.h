#pragma once

#include <filesystem>
#include <functional>

namespace ombrix {

// A file that SIGHUP, SIGINT or SIGTERM removes before the signal ends the
// program, as no destructor would then: a save's temporary file that has a
// name. The first such file installs the handler, which then passes each
// signal on to the handler the program had, or else ends the program as the
// signal would have; a signal the program ignores stays ignored, and is not
// watched. A program whose own handler lets it go on finds the file gone.
//
// At most a few dozen files at a time are watched; past that, a file is made
// but not removed on a signal.
class RemovedOnSignal {
public:
    RemovedOnSignal() = default;
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
    ~RemovedOnSignal() { Forget(); }

    // Makes the file at path through make, which returns whether it did (and
    // leaves errno saying why not), so that from the moment the file exists a
    // signal removes it. Returns what make returned.
    bool Make(const std::filesystem::path& path, const std::function<bool()>& make);

    // A signal no longer removes the file: it has been removed or renamed.
    void Forget();

private:
    int slot_ = -1;
};

}  // namespace ombrix
