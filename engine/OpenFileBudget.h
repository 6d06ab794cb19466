#pragma once

#include <cstddef>

namespace ombrix {

// How many more files a run may keep open at once: the system's soft limit on
// open files, less those open now, less a margin for what the program opens
// meanwhile (the file at its turn, the scratch file, the window's own).
std::size_t OpenFileBudget();

}  // namespace ombrix
