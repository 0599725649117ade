// The highlight-colour print context (interfaces ImagerHighlightContext and
// ImagerHighlightContextBackdoor): a raster context of type "Highlight" over
// a page buffer of two bits a sample, 0 white, 1 highlight ink, 2 black ink,
// 3 both.  Colours become a pair of amounts (black, highlight) by the
// colour transforms of the device's rendering, and are halftoned into codes
// through one brick, or one tile per kind of object when the halftone
// properties name several.  When the highlight colour is black the roles of
// codes 1 and 2 are exchanged.
//
//     Imager::Context c = ImagerHighlightContext::Create(3300, 2550, 6, {300, 300}, false, print, red);
//     ImagerHighlightContext::SetSampleMap(c, page);     // two bits a sample
//     ImagerHighlightContextBackdoor::SetColorRendering(c, 1);
#pragma once

#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerDevice.h"
#include "ImagerSample.h"

namespace ImagerHighlightContext {

// The context class's type, "Highlight".
Atom::ATOM ClassType();

// Sizes must not be negative (arithmetic fault).  The highlight colour must be
// an operator constant colour; a gray other than black raises the unnamed
// error.  No sample map is set: nothing is visible until SetSampleMap.
Imager::Context Create(INT sSize, INT fSize, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                       BOOL pixelUnits, Atom::ATOM fontCacheName, ImagerColor::Color highlight);
// A map of other than two bits a sample raises Imager.Error bounds.
void SetSampleMap(Imager::Context context, ImagerSample::SampleMap map);
ImagerSample::SampleMap GetSampleMap(Imager::Context context);

}  // namespace ImagerHighlightContext

namespace ImagerHighlightContextBackdoor {

// 64 x 64 x 64 entries, entry (i, j, k) at i * 4096 + j * 64 + k: black in
// the low byte, highlight in the high byte.
struct ColorLookupTableRep {
  uint16_t entry[64 * 64 * 64];
  static constexpr const char *kTypeString = "ImagerHighlightContextBackdoor.ColorLookupTableRep";
};
using ColorLookupTable = ColorLookupTableRep *;

// Renderings: 0 pictorial, 1 presentation, 2 colour to highlight (hue
// shift), 3 colour tables, 4 automatic (presentation for constant colours,
// pictorial for sampled ones).  The device forms do nothing on a device of
// another kind.
void SetColorLookupTable(Imager::Context context, ColorLookupTable table);
void SetColorRendering(Imager::Context context, INT rendering);
void SetColorGamutCorrection(Imager::Context context, INT kind, REAL amount);
void DeviceSetColorLookupTable(ImagerDevice::Device device, ColorLookupTable table);
void DeviceSetColorRendering(ImagerDevice::Device device, INT rendering);
// Kind 5 bends (luminance, highlight) by the screen frequency amount; kind 1
// and the others leave it (kind 4 is the page loop's choice at low
// resolutions).
void DeviceSetColorGamutCorrection(ImagerDevice::Device device, INT kind, REAL amount);
void DeviceSetHighlight(ImagerDevice::Device device, ImagerColor::Color highlight);
// FALSE when the map's box lies inside the previous clip box (the clipper
// need not be rebuilt).
BOOL DeviceSetSampleMap(ImagerDevice::Device device, ImagerSample::SampleMap map);

struct DeviceData {
  ColorLookupTable lookupTable;
  INT rendering;
  ImagerColor::Color highlight;
  ImagerSample::SampleMap sampleMap;
  INT gamutKind;
  REAL gamutAmount;
};
// NIL, 0 and 0.0 for a device of another kind.
DeviceData GetDeviceData(ImagerDevice::Device device);

}  // namespace ImagerHighlightContextBackdoor

extern "C" void ZM_install_ImagerHighlightContextImpl();
extern "C" void ZM_run_ImagerHighlightContextImpl();
