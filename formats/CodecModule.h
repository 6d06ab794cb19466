#pragma once

// What a module gives the program that loads it (CodecModules.h): a codec's
// functions, the metadata module's or the colour module's. A module is built with the program,
// from the same classes, and is used only by a program of the same version.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PictureHeader.h"
#include "PictureMetadata.h"

namespace ombrix {

class PictureSource;

// A codec's functions, as its header declares them; null where its format
// has none.
struct CodecEntryPoints {
    // The version of the program the module was built with (kOmbrixVersion);
    // the first member of every module's entry points.
    const char* version;
    PictureHeader (*readHeader)(PictureSource& source);
    Bitmap (*decode)(PictureSource& source, Bitmap recycled, const DecodeRequest& request);
    void (*encode)(const Bitmap& bitmap, const ResultFacts& facts, const ByteSink& sink);
    bool (*opens)(PictureSource& source);
};

// The metadata module's functions (Exiv2Metadata.h).
struct MetadataEntryPoints {
    const char* version;
    PictureMetadata (*read)(const std::filesystem::path& path);
    std::vector<std::uint8_t> (*write)(std::span<const std::uint8_t> file, const ResultFacts& facts, int width,
                                       int height);
};

// The colour module's function (ColourConversion.h).
struct ColourEntryPoints {
    const char* version;
    void (*convert)(Bitmap& rgb48, std::span<const std::uint8_t> from, std::span<const std::uint8_t> to, bool perPixel);
};

// The one symbol a module exports: a function of no arguments that gives its
// entry points.
inline constexpr char kModuleEntrySymbol[] = "ombrix_module_entry_points";
using ModuleEntryFunction = const void* (*)();

}  // namespace ombrix

// Defines a module's entry function, giving entry points of the type given,
// made of the other arguments.
#define OMBRIX_MODULE(EntryPoints, ...)                                                  \
    extern "C" [[gnu::visibility("default")]] const void* ombrix_module_entry_points() { \
        static constexpr EntryPoints points{__VA_ARGS__};                                \
        return &points;                                                                  \
    }
