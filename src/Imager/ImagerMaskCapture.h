// Mask capture: which device pixels a drawing procedure would mask, found
// without touching any page.  The procedure runs on a pooled capture
// context, a raster context over a device that keeps no samples but records
// every masked box, under the given transformation; the result comes back
// as a bounding box, boxes, a one-bit bitmap or a Manhattan polygon.
//
// The procedure must set everything a mask depends on: reading state it did
// not set, and operations whose result would depend on a device, raise
// CaptureRefused with the reason ("SetT", "UninitializedState", "GetDCScp",
// "Correct" and, when colours are checked, "SetColor" as resumable signals;
// "GetColor", "GetClipper", "GetBounds" and an unset state under Space,
// Show, MaskUnderline and MaskStroke as errors).
//
//     SFBox b = ImagerMaskCapture::CaptureBounds(
//         [](Imager::Context c) { Imager::MaskRectangleI(c, -5, -5, 10, 10); }, m, nullptr);
#pragma once

#include "Imager.h"
#include "ImagerDevice.h"
#include "ImagerManhattan.h"

namespace ImagerMaskCapture {

using Imager::Context;
using ImagerTransformation::Transformation;
using Parameters = ImagerDevice::MaskCacheParameters *;
using Action = Rope::ProcRef<void(Context context)>;

inline ZM::SignalOf<ATOM> CaptureRefused{"ImagerMaskCapture.CaptureRefused"};

// The empty result is sMin = fMin = the largest INT, sMax = fMax = the
// smallest.  NIL parameters: the mask cache's defaults.
SFBox CaptureBounds(Action action, Transformation m, Parameters parameters);
void CaptureBoxes(Action action, Transformation m, ImagerManhattan::BoxAction boxAction,
                  BOOL checkColor, Parameters parameters);
// A one-bit map over the bounding box of what was masked (ones there).
ImagerSample::SampleMap CaptureBitmap(Action action, Transformation m, BOOL checkColor,
                                      Parameters parameters);
// NIL when nothing was masked.
ImagerManhattan::Polygon CaptureManhattan(Action action, Transformation m, BOOL checkColor,
                                          Parameters parameters);
// As CaptureManhattan for a character, with drop-out control for its fills:
// where a filled area is thinner than a pixel and lies between two pixel
// centres on a scan line or a column, the pixel that holds the middle of that
// crossing is masked as well, unless the area ends there (a tip or the end of
// a stroke).  Thin crossbars and hairlines keep their pixels at small sizes.
ImagerManhattan::Polygon CaptureGlyph(Action action, Transformation m, Parameters parameters);

}  // namespace ImagerMaskCapture

void ZM_install_ImagerMaskCaptureImpl();
void ZM_run_ImagerMaskCaptureImpl();
