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
// one, and the mask cache of captured masks; nothing for a context without a
// raster device and a mask cache.  Captured masks differ from the ones the
// Imager's Show makes for the same font and character, so they never share
// a cache with them: in the page cache ("Print") a one-bit page would leave
// its masks to the next contone or highlight page, and the other way round.
void UseCapturedMasks(Imager::Context c);

// The name of the cache of captured masks ("PrintCaptured").
ATOM CapturedCacheName();

}  // namespace RastelleOneBitContext
