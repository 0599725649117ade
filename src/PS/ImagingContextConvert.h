// Between Imager raster contexts and level 1 graphics handles (interface
// ImagingContextConvert): a handle of the raster class over a context's
// device for the interpreter, and an Imager context over a handle's device
// for Imager code; both paint into the same page buffer.
#pragma once

#include "Imager.h"
#include "PSGraphics.h"

namespace ImagingContextConvert {

using PSGraphics::Graphics;

// A conversion that is not possible (no raster device behind it).
inline ZM::Error Error{"ImagingContextConvert.Error"};

// Runs action on an Imager context over the handle's device (a cached
// context when one is free).
void WithImagerForPSGraphics(Graphics h, Rope::ProcRef<void(Imager::Context c)> action);
// Runs action on a new handle of the raster class over the context's
// device, clipped to a copy of the context's clipper, user space starting as
// the context's client space; the context's colour is set again afterwards,
// also after an error.  A NIL eject procedure does nothing.
void WithPSGraphicsForImager(Imager::Context c, Rope::ProcRef<void(Graphics h)> action,
                             PSGraphics::EjectAction eject);
Imager::Context ImagerFromPSGraphics(Graphics h);
// Always raises Error.
Graphics PSGraphicsFromImager(Imager::Context c);
// The atom "DefaultCTM": a Transformation under it on a handle's
// properties is the handle's default matrix.
Atom::ATOM DefaultCTMAtom();

}  // namespace ImagingContextConvert
