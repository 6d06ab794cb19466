// The reading and writing of pictures' metadata, as a module: Exiv2 is loaded
// only once a first picture that holds metadata is met.

#include "CodecModule.h"
#include "Exiv2Metadata.h"
#include "OmbrixVersion.h"

OMBRIX_MODULE(ombrix::MetadataEntryPoints, ombrix::kOmbrixVersion, ombrix::ReadMetadataWithExiv2,
              ombrix::WriteMetadataWithExiv2)
