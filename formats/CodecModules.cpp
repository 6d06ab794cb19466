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
    const char* formatName;
};
constexpr std::array<ModuleFile, 3> kModuleFiles{{{"heif.so", "HEIF"}, {"fits.so", "FITS"}, {"raw.so", "camera RAW"}}};

struct LoadedModule {
    std::once_flag once;
    const CodecEntryPoints* entryPoints = nullptr;
    std::string failure;
};

void Load(LoadedModule& loaded, const ModuleFile& file) {
    const auto entry =
        reinterpret_cast<CodecEntryFunction>(LoadModuleEntry(file.fileName, kCodecEntrySymbol, loaded.failure));
    if (!entry)
        return;
    const CodecEntryPoints* entryPoints = entry();
    if (std::strcmp(entryPoints->version, kOmbrixVersion) != 0) {
        loaded.failure = std::string(file.fileName) + " belongs to Ombrix " + entryPoints->version;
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
