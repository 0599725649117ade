// The page context's Show (module RastelleUtilsImpl): character masks made
// by capturing each glyph's outline as the typeface fills it, kept in the
// context's mask cache, transferred at the rounded position in a constant
// colour under a one-box clip; anything else goes the general way.  The
// print path uses it on the one-bit print context until the hinted masks of
// the Imager's own Show draw Type 1 stems as wide (they come out a pixel
// thinner at 300 dpi).
//
//     Imager::Context c = ImagerPrintContext::SimpleCreate(...);
//     RastelleOneBitContext::UseCapturedMasks(c);
#pragma once

#include "Imager.h"

namespace RastelleOneBitContext {

// Gives the context's raster device a copy of its works whose Show is this
// one; nothing for a context without a raster device and a mask cache.
void UseCapturedMasks(Imager::Context c);

}  // namespace RastelleOneBitContext
