#pragma once

namespace ombrix {

// Whether runs take the plain per-pixel path for every file (PlainCombiner):
// each file read whole when its turn comes, drawn onto the working image,
// each pixel's values combined by the method's plain definition. Set OMBRIX_PLAIN_PATH=1 in the
// environment to ask for it, so that the results of the fast path can be held
// to the plain one anywhere, not only in the tests.
bool PlainPathForced();

// For tests that hold both paths to each other in one process: 1 takes the
// plain path, 0 the fast one, whatever the environment says; -1 goes back to
// what it says. Set it only while no run is under way.
void ForcePlainPathForTesting(int plain);

}  // namespace ombrix
