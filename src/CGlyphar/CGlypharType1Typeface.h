// The Type 1 typeface kind over the scaler: once started, every Type 1
// typeface's character masks come from the scaler (hinted), and files with
// the extension "psf-gq" open as typefaces of its own class.
#pragma once

#include "GQCore.h"
#include "ImagerMaskCache.h"
#include "ImagerTypeface.h"

namespace CGlypharType1Typeface {

ImagerMaskCache::CharMask MakeCharMask(ImagerMaskCache::Parameters p, ImagerTypeface::Font font,
                                       ImagerTypeface::ZChar c);
// Counts for diagnosis: masks refused for a failed preparation, normals that
// arrived twice, and preparations of the rasterize context.
INT Failures();
INT DroppedNormals();
INT Initialisations();
// The scaler font of a Type 1 typeface's data (made on first use).
GQ::Font *ScalerFont(REF typefaceData);

}  // namespace CGlypharType1Typeface

extern "C" void ZM_install_CGlypharType1TypefaceImpl();
extern "C" void ZM_run_CGlypharType1TypefaceImpl();
