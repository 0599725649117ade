// Halftone properties: one threshold brick per separation (toner), made for
// a context from its device geometry, a screen frequency, fixed screen
// angles and a spot function; attached to a context and handed to its
// device, lockable against later device changes, tagged with a screen
// frequency, and written to and read from a text form:
//
//     [ [ 1 2 ] [ 3 4 ] ] 0 255 black brick
//
// (rows of thresholds, phase, maxSample, toner, an optional dot shape, and
// the keyword).  Errors of the text form are Imager.Error invalidEncoding.
#pragma once

#include "Atom.h"
#include "Imager.h"
#include "ImagerBrick.h"
#include "ImagerDevice.h"

namespace ImagerBrickUtils {

struct HalftonePropertiesRep {
  Atom::ATOM dotShape;  // NIL, or the shape's name followed by "Dot"
  INT separation;       // 0..15
  ImagerBrick::Brick brick;
  Atom::PropList propList;  // ScreenFrequency: a REF REAL
  HalftonePropertiesRep *next;
  static constexpr const char *kTypeString = "ImagerBrickUtils.HalftonePropertiesRep";
};
// The first element of the list, one element per separation; NIL: none.
using HalftoneProperties = HalftonePropertiesRep *;

// The value of a context's "DefaultHalftonePropertiesForContext" property:
// a procedure that replaces the built-in default.
struct DefaultMakerRep {
  ZM::Proc<HalftoneProperties(Imager::Context context, REAL screenFrequency)> proc;
  static constexpr const char *kTypeString = "ImagerBrickUtils.DefaultMakerRep";
};

HalftoneProperties DefaultHalftonePropertiesForContext(Imager::Context context, REAL screenFrequency);
// Attaches props to the context and its device; lock keeps later
// SetDeviceHalftoneProperties from changing the device.
void SetHalftoneProperties(Imager::Context context, HalftoneProperties props, BOOL lock);
void SetDefaultHalftoneProperties(Imager::Context context, REAL screenFrequency, BOOL lock);
HalftoneProperties GetHalftoneProperties(Imager::Context context);
void NoteScreenFrequency(HalftoneProperties props, REAL frequency);
// 0.0 when none was noted.
REAL GetScreenFrequency(HalftoneProperties props);
// The spot functions of the two engines, over the cell [-1, 1] x [-1, 1];
// the halftonespot switch may swap them.
REAL Zenth300Spot(REAL x, REAL y);
REAL ZenthHCSpot(REAL x, REAL y);
// Ignored when the device is locked, has no SetHalftoneProperties or props is NIL.
void SetDeviceHalftoneProperties(ImagerDevice::Device device, HalftoneProperties props);
ROPE RopeFromHalftoneProperties(HalftoneProperties props);
HalftoneProperties HalftonePropertiesFromRope(ROPE rope);

}  // namespace ImagerBrickUtils

namespace ImagerBrickUtilsPrivate {
// The device parameters' lock key and its value.
Atom::ATOM LockAtom();
Atom::ATOM TrueAtom();
// The screen's spot square (side 2) to device: rotated by angle, halved,
// scaled to one cell of the frequency, then m.
ImagerTransformation::Transformation CalcScreenToDevice(ImagerTransformation::Transformation m,
                                                        VEC unitsPerInch, REAL frequency,
                                                        REAL angle);
}  // namespace ImagerBrickUtilsPrivate

void ZM_install_ImagerBrickUtilsImpl();
void ZM_run_ImagerBrickUtilsImpl();
