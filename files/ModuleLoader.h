#pragma once

// The program's modules: libraries of its own that bring many others with
// them (codecs, registration), loaded only when a run first needs them, so
// that a run that needs none starts as fast as without them.

#include <string>

namespace ombrix {

// The function fileName exports as symbol, from the program's module folder,
// installed and in the build tree alike. The module stays loaded for the
// program's life, since what it gives is used until the end. Null when it
// cannot be loaded, with the reason in failure.
void* LoadModuleEntry(const std::string& fileName, const char* symbol, std::string& failure);

}  // namespace ombrix
