// What the scaler's typeface kinds share: the rasterize context they keep in
// the scaler's one cached slot, and the making of a character mask from a
// scaler font at a transformation (font units to device (s, f)).
#pragma once

#include "GQCore.h"
#include "ImagerMaskCache.h"
#include "ImagerTransformation.h"
#include "Morva.h"

namespace CGlypharMasks {

// The kinds' rasterize context: the request it was prepared for and the
// core's context block.
struct ContextRep {
  GQ::Matrix matrix;
  GQ::RasterParams params;
  GQ::Font *font;
  INT metricSet;
  GQ::Context *core;
  static constexpr const char *kTypeString = "CGlypharMasks.ContextRep";
};

struct Result {
  ImagerMaskCache::CharMask mask;  // NIL: no mask from the scaler
  ContextRep *failed;              // the context whose preparation failed, else NIL
};

// The mask of c: a context prepared only when the request differs from the
// cached one; characters of more than 131072 bytes of raster get none; the
// raster or runs form chosen by the parameters' costs.  A failed preparation
// answers no mask and the context (its font cleared, so that the next request
// prepares it again).
Result Make(ImagerMaskCache::Parameters p, GQ::Font *font, ImagerTransformation::Transformation m, CARD c);

// TRUE when the parameters' property list has the key.
BOOL HasProp(ImagerMaskCache::Parameters p, const char *key);

// The preparations made so far (InitRasterize calls).
INT Initialisations();

}  // namespace CGlypharMasks
