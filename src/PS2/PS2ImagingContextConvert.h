// Between Imager contexts and graphics handles (interface
// PS2ImagingContextConvert): a handle over the device of an Imager raster
// context for the interpreter, and an Imager context over a handle's device
// for Imager code; both paint into the same page buffer.
#pragma once

#include "Imager.h"
#include "PS2Graphics.h"

namespace PS2ImagingContextConvert {

using PS2Graphics::GraphicsHandle;

// A context or handle without a raster device behind it.
inline ZM::Error Error{"PS2ImagingContextConvert.Error"};

struct PageEject {
  PS2Graphics::EjectProc proc;  // NIL: nothing happens at a page eject
  REF data;
};

// Runs action on an Imager raster context over the handle's device (a cached
// context when one is free).
void WithImagerForPSGraphics(GraphicsHandle h, Rope::ProcRef<void(Imager::Context c)> action);
// Runs action on a new handle of the raster class over the context's device,
// clipped to the context's clipper, with PostScript device space at the top
// left of the context's bounds (y down); the context's colour is back
// afterwards, also after an error.  The client-to-view transformation is on
// the handle's property list under DefaultCTM.
void WithPSGraphicsForImager(Imager::Context c, Rope::ProcRef<void(GraphicsHandle h)> action, PageEject eject);
// A new context over the handle's device.
Imager::Context ImagerFromPSGraphics(GraphicsHandle h);
// Always raises Error.
GraphicsHandle PSGraphicsFromImager(Imager::Context c);
// The atom DefaultCTM.
Atom::ATOM DefaultCTMAtom();

}  // namespace PS2ImagingContextConvert
