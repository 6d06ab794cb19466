#pragma once

// What a codec built as a module of its own gives the program that loads it
// (CodecModules.h). The module is built with the program, from the same
// classes, and is used only by a program of the same version.

#include "Bitmap.h"
#include "ByteSink.h"
#include "PictureHeader.h"

namespace ombrix {

class PictureSource;

// A codec's functions, as its header declares them; null where its format
// has none.
struct CodecEntryPoints {
    // The version of the program the module was built with (kOmbrixVersion).
    const char* version;
    PictureHeader (*readHeader)(PictureSource& source);
    Bitmap (*decode)(PictureSource& source, Bitmap recycled, const DecodeRequest& request);
    void (*encode)(const Bitmap& bitmap, const ByteSink& sink);
    bool (*opens)(PictureSource& source);
};

// The one symbol a module exports: a function of no arguments that gives its
// entry points.
inline constexpr char kCodecEntrySymbol[] = "ombrix_codec_entry_points";
using CodecEntryFunction = const CodecEntryPoints* (*)();

}  // namespace ombrix

// Defines a module's entry function.
#define OMBRIX_CODEC_MODULE(...)                                                                            \
    extern "C" [[gnu::visibility("default")]] const ombrix::CodecEntryPoints* ombrix_codec_entry_points() { \
        static constexpr ombrix::CodecEntryPoints points{__VA_ARGS__};                                      \
        return &points;                                                                                     \
    }
