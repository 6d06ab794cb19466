#include "CodecModules.h"

#include <array>
#include <cstring>
#include <mutex>

#include "BitmapError.h"
#include "ModuleLoader.h"
#include "OmbrixVersion.h"

namespace ombrix {
namespace {

struct ModuleFile {
    const char* fileName;
    const char* what;
};
// In the order of CodecModule, then the metadata and colour modules.
constexpr std::array<ModuleFile, 5> kModuleFiles{{{"heif.so", "HEIF codec"},
                                                  {"fits.so", "FITS codec"},
                                                  {"raw.so", "camera RAW codec"},
                                                  {"metadata.so", "metadata module"},
                                                  {"colour.so", "colour module"}}};
constexpr std::size_t kMetadataModule = 3;
constexpr std::size_t kColourModule = 4;

struct LoadedModule {
    std::once_flag once;
    // Entry points whose first member is the module's version.
    const void* entryPoints = nullptr;
    std::string failure;
};

void Load(LoadedModule& loaded, const ModuleFile& file) {
    const auto entry =
        reinterpret_cast<ModuleEntryFunction>(LoadModuleEntry(file.fileName, kModuleEntrySymbol, loaded.failure));
    if (!entry)
        return;
    const void* entryPoints = entry();
    const char* version = *static_cast<const char* const*>(entryPoints);
    if (std::strcmp(version, kOmbrixVersion) != 0) {
        loaded.failure = std::string(file.fileName) + " belongs to Ombrix " + version;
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

const ColourEntryPoints& LoadedColourModule(const std::string& fileName) {
    return *static_cast<const ColourEntryPoints*>(LoadedModuleAt(kColourModule, fileName));
}

const CodecEntryPoints& LoadedCodec(CodecModule module, const std::string& fileName) {
    return *static_cast<const CodecEntryPoints*>(LoadedModuleAt(static_cast<std::size_t>(module), fileName));
}

const MetadataEntryPoints& LoadedMetadataModule(const std::string& fileName) {
    return *static_cast<const MetadataEntryPoints*>(LoadedModuleAt(kMetadataModule, fileName));
}

}  // namespace ombrix
