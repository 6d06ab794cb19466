#include "CodecModules.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "BitmapError.h"
#include "OmbrixInstallDirs.h"
#include "OmbrixVersion.h"

namespace ombrix {
namespace {

struct ModuleFile {
    const char* fileName;
    const char* formatName;
};
constexpr std::array<ModuleFile, 3> kModuleFiles{{{"heif.so", "HEIF"}, {"fits.so", "FITS"}, {"raw.so", "camera RAW"}}};

struct LoadedModule {
    std::once_flag once;
    const CodecEntryPoints* entryPoints = nullptr;
    std::string failure;
};

// Installed, and in the build tree alike, the modules lie at the same place
// relative to the programs' folder.
std::filesystem::path ModuleFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (program.parent_path() / kCodecFolderFromProgram).lexically_normal();
}

void Load(LoadedModule& loaded, const ModuleFile& file) {
    const std::filesystem::path path = ModuleFolder() / file.fileName;
    // Never closed: the program keeps using what the module gave it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.failure = dlerror();
        return;
    }
    const auto entry = reinterpret_cast<CodecEntryFunction>(dlsym(handle, kCodecEntrySymbol));
    if (!entry) {
        loaded.failure = path.string() + " is not a codec module of Ombrix";
        return;
    }
    const CodecEntryPoints* entryPoints = entry();
    if (std::strcmp(entryPoints->version, kOmbrixVersion) != 0) {
        loaded.failure = path.string() + " belongs to Ombrix " + entryPoints->version;
        return;
    }
    loaded.entryPoints = entryPoints;
}

}  // namespace

const CodecEntryPoints& LoadedCodec(CodecModule module, const std::string& fileName) {
    static std::array<LoadedModule, kModuleFiles.size()> modules;
    const auto index = static_cast<std::size_t>(module);
    LoadedModule& loaded = modules[index];
    std::call_once(loaded.once, Load, std::ref(loaded), std::cref(kModuleFiles[index]));
    if (!loaded.entryPoints)
        throw BitmapError((fileName.empty() ? "" : fileName + ": ") + "the " + kModuleFiles[index].formatName +
                          " codec could not be loaded (" + loaded.failure + ")");
    return *loaded.entryPoints;
}

}  // namespace ombrix
