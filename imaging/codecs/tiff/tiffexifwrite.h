// The TIFF writer's EXIF part (private to the codec): the main-directory EXIF tags,
// and the EXIF and GPS directories with their pointer tags.
#pragma once

#include "tifftagwriter.h"
#include "vxiopar.h"

void TiffWriteMainExifTags(TTiffTagWriter& W, const TIOParamsVals& P);
void TiffWriteExifTags(TTiffTagWriter& W, const TIOParamsVals& P);
