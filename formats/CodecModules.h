#pragma once

// The codecs whose libraries bring dozens of others with them (libheif its
// video decoders and encoders, CFITSIO a network stack, LibRaw OpenMP), and
// Exiv2, are modules of their own, loaded the first time a file that needs
// them is met, and so is Little CMS, the first time a run converts colours:
// loaded with the program, they took longer to start than most
// runs take.

#include <string>

#include "CodecModule.h"

namespace ombrix {

enum class CodecModule { Heif, Fits, Raw };

// The module's entry points, loaded by the first thread that asks for them and
// kept for the program's life. Throws BitmapError("<fileName>: the <format>
// codec could not be loaded (<reason>)"), without the name when fileName is
// empty, when it cannot be loaded: missing, damaged, or of another version of
// the program.
const CodecEntryPoints& LoadedCodec(CodecModule module, const std::string& fileName);

// The metadata module's entry points, likewise ("the metadata module could not
// be loaded").
const MetadataEntryPoints& LoadedMetadataModule(const std::string& fileName);

// The colour module's, likewise ("the colour module could not be loaded").
const ColourEntryPoints& LoadedColourModule(const std::string& fileName);

}  // namespace ombrix
