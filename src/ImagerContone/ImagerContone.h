// The contone print context (interface ImagerContone, module
// ImagerContoneImpl): a raster context of type "Contone" that draws a page
// into continuous-tone separations, one 8-bit (or other power-of-two depth)
// sample map per separation, gathered in one pixel map.  Colours are turned
// into device samples once (constant colours cached, sampled colours
// translated into a pixel map), ink limiting, the toner saver and post
// correction applied on CMYK pages.
//
//     Imager::Context c = ImagerContone::Create({3300, 2550}, 6, {300, 300}, true, true, nullptr, true, nullptr);
//     BOOL *nonK = ZM::New<BOOL>(false);
//     page->propList = Atom::PutPropOnList(page->propList, "nonK" atom, nonK);
//     ImagerContone::SetOutputBuffer(c, page, list of Cyan Magenta Yellow Black);
//     ... draw ...;  *nonK is TRUE when anything but black ink may be on the page
//
// Nothing is drawn until an output buffer is given.  The caller clears the
// buffers.
#pragma once

#include "Atom.h"
#include "Imager.h"
#include "ImagerColorPrivate.h"
#include "ImagerDevice.h"
#include "ImagerPixel.h"
#include "List.h"

namespace ImagerContone {

using ImagerPixel::PixelMap;

// 0 gray (0 = no ink), 1 intensity (0 = dark), 2 cmyk, 3 rgb.
using OutputForm = INT;
enum : OutputForm { kGray = 0, kIntensity = 1, kCMYK = 2, kRGB = 3 };

// Makes a colour transform for a colour space and an output dimension; its
// data must be one this module made (a ContoneTransformData), else the
// unnamed error is raised when the transform is used.
struct TransformMakerRep {
  ImagerColorPrivate::ColorTransform (*proc)(TransformMakerRep *self, ImagerColor::ColorSpace space, INT dimension);
  REF data;
  static constexpr const char *kTypeString = "ImagerContone.TransformMakerRep";
};
using TransformMaker = TransformMakerRep *;

// size is [sSize, fSize] (negative: arithmetic fault); fontCacheName NIL
// means the cache named "Contone".
Imager::Context Create(SFVec size, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                       BOOL pixelUnits, BOOL interpolate, ATOM fontCacheName, BOOL rememberFullFill,
                       TransformMaker transformMaker);

// The page buffer and the ATOMs naming its separations (see SpecFromList);
// the pixel map's layers are in the form's order: cyan, magenta, yellow,
// black; red, green, blue; or the one gray or intensity layer.  A REF BOOL
// under "nonK" on the pixel map's property list is the page's flag, set
// when anything but black ink may reach a four-separation 8-bit buffer.
// The clip becomes the map's box and the colour black.
void SetOutputBuffer(Imager::Context context, PixelMap pixelMap, List::LIST components);

// cmyk when the list holds Cyan, Magenta, Yellow and Black; else rgb with
// Red, Green and Blue; else gray with Black or Gray; else intensity with
// Intensity; else Imager.Error notImplemented "unsupported output form".
OutputForm SpecFromList(List::LIST components);

// The ink-limit method of the switches applied to one CMYK value (counted in
// the limited counts); out receives c, m, y, k.
void LimitPixel(INT method, INT limit, const INT in[4], INT out[4]);

// The device of a contone context is one; statistics of counter i (0..10).
BOOL IsContoneDevice(ImagerDevice::Device device);
struct StatsCounter {
  CARD count, sum, overflow;
};
StatsCounter GetStats(INT i);

}  // namespace ImagerContone

extern "C" void ZM_install_ImagerContoneImpl();
extern "C" void ZM_run_ImagerContoneImpl();
