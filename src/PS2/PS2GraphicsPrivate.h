// Procedures a graphics class can put into its class record when it has
// nothing better (interface PS2GraphicsPrivate): relative path construction
// on the absolute forms, the show variants on Show and AWidthShow, the show
// page, and stubs for the level 1 device and cache operations.  Each reaches
// the other operations only through the handle's class record, so it works
// for any class.
#pragma once

#include "PS2Graphics.h"
#include "Rope.h"

namespace PS2GraphicsPrivate {

using PS2Graphics::CacheParams;
using PS2Graphics::FourWords;
using PS2Graphics::GraphicsHandleRep;
using PS2Types::PS2Object;

// The current point plus d (each control point of a curve from the same
// current point).
void DefaultRMoveTo(GraphicsHandleRep *h, VEC d);
void DefaultRLineTo(GraphicsHandleRep *h, VEC d);
void DefaultRCurveTo(GraphicsHandleRep *h, VEC d1, VEC d2, VEC d3);
// With transmit (the page device's EndPage said so): the page copied out in
// copies and erased; initgraphics in every case.
void DefaultShowPage(GraphicsHandleRep *h, INT copies, BOOL transmit);
// The level 1 device operators: undefined.
void DefaultFrameDevice(GraphicsHandleRep *h, FourWords words);
void DefaultBandDevice(GraphicsHandleRep *h, FourWords words);
void DefaultRenderBands(GraphicsHandleRep *h, WORD word);
// AWidthShow with c (0, 0) and code 32, or with a (0, 0).
void DefaultAShow(GraphicsHandleRep *h, VEC a, PS2Object string);
void DefaultWidthShow(GraphicsHandleRep *h, VEC c, INT code, PS2Object string);
// Each byte of a base-font string shown alone, then the current point moved
// by a, and by c too after a byte equal to code; unimplemented for composite
// fonts.
void DefaultAWidthShow(GraphicsHandleRep *h, VEC c, INT code, VEC a, PS2Object string);
// Shows the first byte, then for each next byte calls proc with the byte
// before and this byte and shows it, the font and font extra current at the
// start set again first.
void DefaultKShow(GraphicsHandleRep *h, Rope::ProcRef<void(INT previous, INT next)> proc, PS2Object string);
// Calls proc with each byte of a base-font string and its width; shows
// nothing; unimplemented for composite fonts.
void DefaultCShow(GraphicsHandleRep *h, Rope::ProcRef<void(INT code, VEC width)> proc, PS2Object string);
// undefined.
void DefaultSetCacheParams(GraphicsHandleRep *h, CacheParams params);
CacheParams DefaultCurrentCacheParams(GraphicsHandleRep *h);

}  // namespace PS2GraphicsPrivate
