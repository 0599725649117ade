// Bitmap contexts: raster contexts that draw into a one-bit sample map.
// Every colour becomes one of four forms the device paints with bit
// operations: a constant (all ones or all zeros), a tile (a small pattern
// repeated over the plane, from a halftone brick, a stipple or a bitmap), a
// halftoned sampled colour, or a resampled one-bit sampled black.  Device
// coordinates are the bitmap's own indices; nothing is drawn until a bitmap
// is set.
//
//     Imager::Context c = ImagerBitmapContext::Create({200, 1280}, 13, {100, 100}, 1, true, nullptr);
//     ImagerBitmapContext::SetBitmap(c, ImagerSample::NewSampleMap({{0, 0}, {200, 1280}}, 1));
#pragma once

#include "Atom.h"
#include "Imager.h"
#include "ImagerBrick.h"
#include "ImagerDevice.h"
#include "ImagerSample.h"

namespace ImagerBitmapContext {

// The module's parameters: the font cache's name and size first.
struct ParametersRep {
  Atom::ATOM fontCacheName;
  INT fontCacheSize;
  static constexpr const char *kTypeString = "ImagerBitmapContext.ParametersRep";
};
ParametersRep *Parameters();

// deviceSize both >= 0 (else the arithmetic fault); fontCacheName NIL: no
// font cache.
Imager::Context Create(SFVec deviceSize, ImagerTransformation::ScanMode scanMode,
                       Vector2::VEC surfaceUnitsPerInch, INT surfaceUnitsPerPixel, BOOL pixelUnits,
                       Atom::ATOM fontCacheName);
// NIL stops drawing.
void SetBitmap(Imager::Context context, ImagerSample::SampleMap bitmap);
ImagerSample::SampleMap GetBitmap(Imager::Context context);
void SetBrick(Imager::Context context, const ImagerBrick::BrickRep &brick);
// All zero for a context that is not a bitmap context.
ImagerBrick::BrickRep GetBrick(Imager::Context context);
void SetSeparation(Imager::Context context, REF separation);
REF GetSeparation(Imager::Context context);

// The cache of objects drawn interactively: entries and words held.
struct BitsCacheInfo {
  INT entries, words;
};
BitsCacheInfo GetBitsCacheInfo();

// The bitmap device class and the default brick (4 x 4, maxSample 15).
ImagerDevice::DeviceClass DeviceClass();
ImagerBrick::BrickRep DefaultBrick();

}  // namespace ImagerBitmapContext

extern "C" void ZM_install_ImagerBitmapContextImpl();
extern "C" void ZM_run_ImagerBitmapContextImpl();
