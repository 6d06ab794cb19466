// The FITS reader and writer, as a module: CFITSIO and the network libraries
// it is built with are loaded only once a FITS file is met.

#include "CodecModule.h"
#include "FitsFile.h"
#include "OmbrixVersion.h"

OMBRIX_MODULE(ombrix::CodecEntryPoints, ombrix::kOmbrixVersion, ombrix::ReadFitsHeader, ombrix::DecodeFits,
              ombrix::EncodeFits, nullptr)
