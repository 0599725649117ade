// Raster forms made by hand, for tests of the painting roads: a form of one
// band from its explicit pixels and command bytes, painted unclipped.
#pragma once

#include "ImagerPixel.h"
#include "PS2ExecFormRaster.h"
#include "SF.h"

namespace PS2ExecForm {

// A form of one band covering bounds.
RasterForm MakeBandForm(SFBox bounds, INT samplesPerPixel, INT bitsPerSample, const CARD *pixels, INT pixelCount,
                        const uint8_t *cmds, INT cmdCount);
// Stores the form's pixels into pm moved by delta, with no clipper.
void PaintRasterForm(RasterForm form, ImagerPixel::PixelMap pm, SFVec delta);

}  // namespace PS2ExecForm
