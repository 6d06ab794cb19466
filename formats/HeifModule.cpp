// The HEIF and AVIF reader, as a module: libheif and its decoders are loaded
// only once a HEIF file is met.

#include "CodecModule.h"
#include "HeifFile.h"
#include "OmbrixVersion.h"

OMBRIX_MODULE(ombrix::CodecEntryPoints, ombrix::kOmbrixVersion, ombrix::ReadHeifHeader, ombrix::DecodeHeif, nullptr,
              nullptr)
