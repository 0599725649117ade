// A raster context over a one-bit sample map with constant colours: every
// colour of intensity below one half paints ones, any other paints zeros
// (sampled colours and sampled blacks paint ones).  Drawing goes through
// the device works to word fills and bit-block transfers; the device also
// moves boxes, switches to an alternate buffer and takes raw bitmaps.
//
//     SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {3300, 2550}}, 1);
//     Imager::Context c = ImagerRasterOneBit::Create(page, {300, 300}, false, nullptr);
//     Imager::MaskRectangle(c, {0.01f, 0.01f, 0.05f, 0.002f});   // metres
#pragma once

#include "ImagerRaster.h"

namespace ImagerRasterOneBit {

// The device is the map's box from [0, 0] as a page: scan mode 13 (s down
// from the top, f to the right, client y up from the bottom).  The map may
// be changed with SetBitmap, to one of the same size.  fontCache: a mask
// cache or NIL.
Imager::Context Create(ImagerSample::SampleMap bitmap, VEC pixelsPerInch, BOOL pixelUnits,
                       REF fontCache);
// NIL stops drawing (operations still validate).
void SetBitmap(Imager::Context c, ImagerSample::SampleMap bitmap);
ImagerSample::SampleMap GetBitmap(Imager::Context c);
// The device class (for contexts of other kinds over one-bit maps).
ImagerDevice::DeviceClass Class();
// A one-bit device's SwitchBuffer over its drawing map and its saved main
// map: to a scratch map of box (copied from the drawing map when copy), or
// back to the main map (copied into it when copy), the scratch map given back.
// Nothing happens without a drawing map or a scratch map.
void SwitchBitmap(ImagerSample::SampleMap &bitmap, ImagerSample::SampleMap &saved, SFBox box, BOOL copy,
                  BOOL toAlternate);

}  // namespace ImagerRasterOneBit
