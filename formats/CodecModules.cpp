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
    const char* what;
};
// In the order of CodecModule, then the metadata module.
constexpr std::array<ModuleFile, 4> kModuleFiles{{{"heif.so", "HEIF codec"},
                                                  {"fits.so", "FITS codec"},
                                                  {"raw.so", "camera RAW codec"},
                                                  {"metadata.so", "metadata module"}}};
constexpr std::size_t kMetadataModule = 3;

struct LoadedModule {
    std::once_flag once;
    // Entry points whose first member is the module's version.
    const void* entryPoints = nullptr;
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
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        loaded.failure = dlerror();
        return;
    }
    const auto entry = reinterpret_cast<ModuleEntryFunction>(dlsym(handle, kModuleEntrySymbol));
    if (!entry) {
        loaded.failure = path.string() + " is not a module of Ombrix";
        return;
    }
    const void* entryPoints = entry();
    const char* version = *static_cast<const char* const*>(entryPoints);
    if (std::strcmp(version, kOmbrixVersion) != 0) {
        loaded.failure = path.string() + " belongs to Ombrix " + version;
        return;
    }
    loaded.entryPoints = entryPoints;
}

const void* LoadedModuleAt(std::size_t index, const std::string& fileName) {
    static std::array<LoadedModule, kModuleFiles.size()> modules;
    LoadedModule& loaded = modules[index];
    std::call_once(loaded.once, Load, std::ref(loaded), std::cref(kModuleFiles[index]));
    if (!loaded.entryPoints)
        throw BitmapError((fileName.empty() ? "" : fileName + ": ") + "the " + kModuleFiles[index].what +
                          " could not be loaded (" + loaded.failure + ")");
    return loaded.entryPoints;
}

}  // namespace

const CodecEntryPoints& LoadedCodec(CodecModule module, const std::string& fileName) {
    return *static_cast<const CodecEntryPoints*>(LoadedModuleAt(static_cast<std::size_t>(module), fileName));
}

const MetadataEntryPoints& LoadedMetadataModule(const std::string& fileName) {
    return *static_cast<const MetadataEntryPoints*>(LoadedModuleAt(kMetadataModule, fileName));
}

}  // namespace ombrix
