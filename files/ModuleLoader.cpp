#include "ModuleLoader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "OmbrixInstallDirs.h"

namespace ombrix {
namespace {

// Installed, and in the build tree alike, the modules lie at the same place
// relative to the programs' folder.
std::filesystem::path ModuleFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (program.parent_path() / kCodecFolderFromProgram).lexically_normal();
}

}  // namespace

void* LoadModuleEntry(const std::string& fileName, const char* symbol, std::string& failure) {
    const std::filesystem::path path = ModuleFolder() / fileName;
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        failure = dlerror();
        return nullptr;
    }
    void* entry = dlsym(handle, symbol);
    if (!entry)
        failure = path.string() + " is not a module of Ombrix";
    return entry;
}

}  // namespace ombrix
