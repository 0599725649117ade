// Page orientation (interface DecomposerPageOrientation, module
// DecomposerPageOrientationImpl): how a decomposer's page lies on the
// device.  The page loop stores the job's Specs on each page context; a
// decomposer asks for the transformations that take its client space to
// the device, turned for the medium, flipped for the back of a sheet,
// shifted, adjusted and registered against the device area, with per-feeder
// margins.
//
//     Specs s = DecomposerPageOrientation::GetSpecs(context);
//     PageTransforms t = DecomposerPageOrientation::CalcTransforms(parm, surfaceToDevice, s,
//                                                                  {A("PS2"), 25.4f / 72, 0}, w, h);
//
// Sizes are in millimetres.  Returned transformations belong to the caller.
#pragma once

#include "Atom.h"
#include "Imager.h"
#include "ImagerDevice.h"
#include "ImagerTransformation.h"
#include "Morva.h"
#include "SF.h"

namespace DecomposerPageOrientation {

using ImagerTransformation::Transformation;

enum Plex : CARD { kSimplex = 0, kDuplex = 1, kTumble = 2 };
enum Side : CARD { kFront = 0, kBack = 1 };

// Kept on a context as the property "PageOrientationSpecs" (a private copy).
struct Specs {
  // The medium the job prints on (the page loop gives DefaultMedium).
  REAL defaultXmm = 0, defaultYmm = 0;
  REAL adjustXmm = 0, adjustYmm = 0;    // displacement in device x, y
  REAL shiftXmm = 0, shiftYmm = 0;      // displacement in the page's own x, y
  // From the most significant bit: plex (2 bits), side (1), a spare bit,
  // mediaIndex (28: the number, from 1, of the required medium; 0 none).
  CARD packed = 0;

  CARD plex() const { return packed >> 30; }
  CARD side() const { return (packed >> 29) & 1u; }
  CARD mediaIndex() const { return packed & 0x0FFFFFFFu; }
  void setPlex(CARD p) { packed = (packed & 0x3FFFFFFFu) | ((p & 3u) << 30); }
  void setSide(CARD s) { packed = (packed & ~(1u << 29)) | ((s & 1u) << 29); }
  void setMediaIndex(CARD i) { packed = (packed & 0xF0000000u) | (i & 0x0FFFFFFFu); }
};

// What a decomposer says about its client space.
enum ClientFlag : CARD {
  kLeftHandedView = 1u << 31,  // the client's y runs down the page
  kFlipShort = 1u << 28,       // half a turn more on a device wider than tall
  kClipMask = 0x0FFFFFFFu,     // non-zero: ContextForMedium clips to the medium
};
struct ClientSpec {
  ATOM kind;  // label of debug output
  REAL mmPerUnit;
  CARD flags;
};

struct PageTransforms {
  Transformation clientToView;  // NIL when the sizes are unknown
  Transformation viewToDevice;
  ImagerBox::Rectangle rect;  // the medium in client units
};

// A size this close to whole millimetres is whole millimetres.
constexpr double kWholeMMTolerance = 1e-3;
// The size CalcTransforms places a medium of w x h mm at: the nearest whole
// half inches when both sides are within 0.5 mm of them and neither is 0
// (215.6 x 279.2 becomes 215.9 x 279.4), else w x h.
VEC InchTweak(REAL w, REAL h);
// The default medium of a page of exactX x exactY mm whose media are its
// whole millimetres wholeX x wholeY: those, where they place the page at
// its own size (they are it, or InchTweak makes them it: Letter's 216 x 279);
// else the exact size (each side within kWholeMMTolerance of whole
// millimetres as those), which CalcTransforms places unsnapped: placed as
// its whole millimetres, a 27.3 inch page (693.42 mm) would be drawn shifted
// along its length, registered against the device area's top, and cut where
// the medium is the longer.  A side under half a millimetre keeps its 0.
VEC DefaultMedium(double exactX, double exactY, CARD wholeX, CARD wholeY);
// TRUE when the specs' default medium is such an exact size (a side not of
// whole millimetres) and w x h mm is it, within the rounding of its
// conversions to points and back.
BOOL IsExactDefault(const Specs &specs, REAL w, REAL h);

void SetSpecs(Imager::Context context, Specs specs);
// The stored copy, else all zero.
Specs GetSpecs(Imager::Context context);
// Changes the side of the stored record in place; raises
// DecomposerPageOrientation.Uninitialized when the context has none.
void SetSide(Imager::Context context, CARD side);
inline ZM::Error Uninitialized{"DecomposerPageOrientation.Uninitialized"};
// The context of the media lists and margins is the process property
// "Context".  A size of 0 or less asks for none.
PageTransforms CalcTransforms(ImagerDevice::DeviceParm parm, Transformation surfaceToDevice, Specs specs,
                              ClientSpec client, REAL mediaXmm, REAL mediaYmm);
// The context property "MapBox": the page's image box on the device in
// whole pixels (x rounded as s, y as f), put by the PostScript decomposers
// where they place the page; the form code takes it as the page box in
// place of the buffer's.  GetMapBox is FALSE when the context holds none.
void PutMapBox(Imager::Context context, ImagerBox::Rectangle deviceRect);
BOOL GetMapBox(Imager::Context context, SFBox &box);
// A context over the same device placed for the client's medium; NIL when
// context is not a raster context or when no transformations result.
Imager::Context ContextForMedium(Imager::Context context, ClientSpec client, REAL mediaXmm, REAL mediaYmm,
                                 Imager::Context reuse);

}  // namespace DecomposerPageOrientation

extern "C" void ZM_install_DecomposerPageOrientationImpl();
extern "C" void ZM_run_DecomposerPageOrientationImpl();
