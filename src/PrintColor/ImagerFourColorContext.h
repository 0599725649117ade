// The four-colour print context (interfaces ImagerFourColorContext and
// ImagerFourColorDevice): a raster context of type "FourColor" that draws a
// page into four one-bit halftoned separations at once, indexed by toner (0
// black, 1 cyan, 2 magenta, 3 yellow).  Every device operation is done once
// per separation, each with its own DeviceColorData (ImagerPrintColor); the
// four share the device's colour control.
//
//     Imager::Context c = ImagerFourColorContext::Create(3300, 2550, 6, {300, 300}, 0, props, 0, false,
//                                                        {{black, cyan, magenta, yellow}});
//     ImagerFourColorContext::SetBitmaps(c, next);   // the next page's four buffers
//
// The halftone properties must hold a brick for each of the four toners.
#pragma once

#include "ImagerDevice.h"
#include "ImagerPrintColor.h"
#include "ImagerRaster.h"

namespace ImagerFourColorContext {

using ImagerBrickUtils::HalftoneProperties;
using ImagerSample::SampleMap;

struct Bitmaps {
  SampleMap map[4];  // by toner; all over the box of map[0]
};

// Sizes must not be negative (arithmetic fault); a toner without halftone
// properties raises Imager.Error invalidToner.
Imager::Context Create(INT sSize, INT fSize, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                       INT logicalDevice, HalftoneProperties halftoneProperties, INT clientWord, BOOL interpolate,
                       Bitmaps bitmaps);
// The clip box becomes the box of the new bitmap 0.
void SetBitmaps(Imager::Context context, Bitmaps bitmaps);

}  // namespace ImagerFourColorContext

namespace ImagerFourColorDevice {

struct FourColorDeviceDataRep {
  ImagerSample::SampleMap bitmaps[4];
  ImagerPrintColor::DeviceColorData colorData[4];
  static constexpr const char *kTypeString = "ImagerFourColorDevice.FourColorDeviceDataRep";
};
using FourColorDeviceData = FourColorDeviceDataRep *;

BOOL IsFourColorDevice(ImagerDevice::Device device);
ImagerFourColorContext::Bitmaps GetDeviceBitmaps(ImagerDevice::Device device);
// TRUE when there was no bitmap 0 before or the new bitmap 0 has another box;
// the clip is left alone.
BOOL SetDeviceBitmaps(ImagerDevice::Device device, ImagerFourColorContext::Bitmaps bitmaps);

}  // namespace ImagerFourColorDevice

extern "C" void ZM_install_ImagerFourColorContextImpl();
extern "C" void ZM_run_ImagerFourColorContextImpl();
