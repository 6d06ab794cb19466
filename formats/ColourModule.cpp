// The conversion of pictures' colours between profiles, as a module: Little
// CMS is loaded only by a run that converts an image.

#include "CodecModule.h"
#include "ColourConversion.h"
#include "OmbrixVersion.h"

OMBRIX_MODULE(ombrix::ColourEntryPoints, ombrix::kOmbrixVersion, ombrix::ConvertWithLcms)
