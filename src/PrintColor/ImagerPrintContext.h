// The one-bit print context (interfaces ImagerPrintContext and
// ImagerPrintDevice): a raster context of type "Print" that draws one
// halftoned separation into a one-bit page bitmap.  Colour decisions and box
// painting are the device's DeviceColorData's (ImagerPrintColor).
//
//     Imager::Context c = SimpleCreate(3300, 2550, 6, {300, 300}, 0, 4, 0x8000);
//     SetBitmap(c, page);        // the page's one-bit buffer
//     SetSeparation(c, 0);       // before drawing
//     Imager::SetGray(c, 0.5);   // ... draw ...
#pragma once

#include "ImagerDevice.h"
#include "ImagerPrintColor.h"
#include "ImagerRaster.h"

namespace ImagerPrintContext {

using ImagerBrickUtils::HalftoneProperties;
using ImagerSample::SampleMap;

// Sizes must not be negative (arithmetic fault).  No separation is selected.
Imager::Context Create(INT sSize, INT fSize, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                       INT logicalDevice, HalftoneProperties halftoneProperties, INT clientWord, BOOL interpolate,
                       Atom::ATOM fontCacheName, ImagerDevice::MaskCacheParameters *parameters);
// Dot screens for the toners of the set (toner 0 in bit 15), highest toner first.
Imager::Context SimpleCreate(INT sSize, INT fSize, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                             INT logicalDevice, REAL pixelsPerHalftoneDot, CARD toners);
// With clear, the caller knows the bitmap is all zero: until something is
// drawn, painting it white (an erase) leaves it as it is.
void SetBitmap(Imager::Context context, SampleMap bitmap, BOOL clear = false);
void SetSeparation(Imager::Context context, INT toner);
void SetMaskCacheTradeoffs(Atom::ATOM cacheName);
// The dot-screen halftone properties SimpleCreate uses.
HalftoneProperties MakeHalftoneProperties(INT logicalDevice, REAL pixelsPerDot, CARD toners);

}  // namespace ImagerPrintContext

namespace ImagerPrintDevice {

struct PrintDeviceDataRep {
  ImagerSample::SampleMap bitmap;
  ImagerPrintColor::DeviceColorData colorData;
  BOOL clear;  // the bitmap is all zero: set with it, ended by the first drawing
  static constexpr const char *kTypeString = "ImagerPrintDevice.PrintDeviceDataRep";
};
using PrintDeviceData = PrintDeviceDataRep *;

BOOL IsPrintDevice(ImagerDevice::Device device);
ImagerPrintColor::DeviceColorData GetColorData(ImagerDevice::Device device);
void SetColorData(ImagerDevice::Device device, ImagerPrintColor::DeviceColorData colorData);
ImagerSample::SampleMap GetDeviceBitmap(ImagerDevice::Device device);
// True when the bitmap's box is not inside the clip box: the caller must reset
// the clip box so that the clipper is rebuilt.
BOOL SetDeviceBitmap(ImagerDevice::Device device, ImagerSample::SampleMap bitmap);

}  // namespace ImagerPrintDevice

extern "C" void ZM_install_ImagerPrintContextImpl();
extern "C" void ZM_run_ImagerPrintContextImpl();
