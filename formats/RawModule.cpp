// The camera RAW reader, as a module: LibRaw is loaded only once a camera raw
// file (or a TIFF file that names a camera maker) is met.

#include "CodecModule.h"
#include "OmbrixVersion.h"
#include "RawFile.h"

OMBRIX_MODULE(ombrix::CodecEntryPoints, ombrix::kOmbrixVersion, ombrix::ReadRawHeader, ombrix::DecodeRaw, nullptr,
              ombrix::OpensAsRaw)
