// Procedures a graphics class can store in its class record for words that
// other words of the same class express (interface PSGraphicsPrivate):
// relative path construction, showpage, ashow and widthshow, and refusals
// for the band and frame devices and the cache parameters.  Each one works
// only through the class record of the handle it is given, so it follows
// whatever the class, or a copy of it with replaced words, does.
#pragma once

#include "PSGraphics.h"

namespace PSGraphicsPrivate {

using PSGraphics::Graphics;
using PSTypes::PSObject;

// MoveTo, LineTo or CurveTo of the current point plus each displacement
// (the current point read once).
void DefaultRMoveTo(Graphics h, VEC d);
void DefaultRLineTo(Graphics h, VEC d);
void DefaultRCurveTo(Graphics h, VEC d1, VEC d2, VEC d3);
// CopyPage (copies, erase TRUE), then ErasePage, then InitGraphics.
void DefaultShowPage(Graphics h, INT copies);
// undefined.
void DefaultFrameDevice(Graphics h, ImagerTransformation::Transformation m, INT width, INT height,
                        PSGraphics::DeviceAction action);
void DefaultBandDevice(Graphics h, ImagerTransformation::Transformation m, INT width, INT height,
                       PSGraphics::DeviceAction action);
void DefaultRenderBands(Graphics h, PSGraphics::DeviceAction action);
// AWidthShow with c (0, 0) and character 32, or with a (0, 0).
void DefaultAShow(Graphics h, VEC a, PSObject string);
void DefaultWidthShow(Graphics h, VEC c, INT character, PSObject string);
// undefined.
void DefaultSetCacheParams(Graphics h, PSGraphics::CacheParams params);
PSGraphics::CacheParams DefaultCurrentCacheParams(Graphics h);

}  // namespace PSGraphicsPrivate
