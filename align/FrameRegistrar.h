#pragma once

// What the registration module gives the program that loads it
// (FrameAligner): the module holds every call into the computer-vision
// libraries, which bring dozens of others with them, so that a run that does
// not align loads none of them. Built with the program, from the same
// classes, and used only by a program of the same version.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AlignOptions.h"
#include "FrameTransform.h"

namespace ombrix {

// A reduced grey copy of an image, one byte a pixel, row after row.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// An image's transform onto the reference (in the grey copies' pixels), or
// why it has none.
struct Registration {
    std::optional<FrameTransform> transform;
    std::string refusal;
};

// Registers images onto one reference, by the model it was made for.
class FrameRegistrar {
public:
    virtual ~FrameRegistrar() = default;
    virtual Registration Register(const GreyImage& image) const = 0;
    // Features or stars: what it goes by, once Auto has chosen.
    virtual AlignBy By() const = 0;
};

struct AlignEntryPoints {
    // The version of the program the module was built with (kOmbrixVersion).
    const char* version;
    std::unique_ptr<FrameRegistrar> (*makeRegistrar)(const GreyImage& reference, const AlignOptions& options);
};

// The one symbol the module exports: a function of no arguments that gives
// its entry points.
inline constexpr char kAlignEntrySymbol[] = "ombrix_align_entry_points";
using AlignEntryFunction = const AlignEntryPoints* (*)();

}  // namespace ombrix
