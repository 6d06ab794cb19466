// The FITS reader, as a module: CFITSIO and the network libraries it is built
// with are loaded only once a FITS file is read. Results are written by the
// program's own writer (FitsWriter.h).

#include "CodecModule.h"
#include "FitsFile.h"
#include "OmbrixVersion.h"

OMBRIX_MODULE(ombrix::CodecEntryPoints, ombrix::kOmbrixVersion, ombrix::ReadFitsHeader, ombrix::DecodeFits, nullptr,
              nullptr)
