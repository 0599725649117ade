// The page loop's stand-in one-bit context (module RastelleUtilsImpl): the
// Imager's one-bit raster device (ImagerRasterOneBit: constant colours,
// intensity below one half paints ones) over the page buffer in the page's
// scan mode, with a Show of its own that makes character masks by capturing
// the glyph's outline.  The print path uses it until the halftoning print
// context, whose Show draws hinted masks, takes its place.
//
//     Imager::Context c = RastelleOneBitContext::Create(map, 6, {300, 300}, nullptr);
#pragma once

#include "Imager.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"

namespace RastelleOneBitContext {

// One client unit a metre, the origin at the page's lower left corner.
Imager::Context Create(ImagerSample::SampleMap bitmap, ImagerTransformation::ScanMode scanMode,
                       VEC pixelsPerInch, REF fontCache);
// Another map of the same size; NIL stops drawing.
void SetBitmap(Imager::Context c, ImagerSample::SampleMap bitmap);

}  // namespace RastelleOneBitContext
