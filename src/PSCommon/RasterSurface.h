// What both PostScript levels' raster classes make alike over a device: the
// transformation to its surface, the clipper of the whole surface, the
// interchange state a graphics state lends to code drawing on the device,
// and the background of a one-bit image's band.
// Header only.
#pragma once

#include "ImagerDevice.h"
#include "ImagerManhattan.h"
#include "ImagerTransformation.h"
#include "SafeStorage.h"

namespace RasterSurface {

// c (a new clipper when NIL) set to the whole surface of a device: its box
// and a mask of that box, the mask it held destroyed.
inline ImagerDevice::DeviceClipper *WholeSurface(ImagerDevice::DeviceClipper *c, ImagerDevice::DeviceParm p) {
  if (c == nullptr) c = ZM::New<ImagerDevice::DeviceClipper>();
  c->clipBox = SFBox{{0, 0}, {p->sSize, p->fSize}};
  if (c->clipMask != nullptr) ImagerManhattan::Destroy(c->clipMask);
  c->clipMask = ImagerManhattan::CreateFromBox(c->clipBox);
  return c;
}

// Sets what a raster data record keeps of its device: the surface
// transformation (for scan mode `mode`, as the caller reads the device's;
// the one it replaces destroyed) and the base clipper, `given` when not NIL,
// else the record's own (a new one when NIL) set to the whole surface.
inline void SetSurface(ImagerDevice::Device device, ImagerTransformation::ScanMode mode,
                       ImagerTransformation::Transformation &surfaceToDevice, ImagerDevice::DeviceClipper *&clipper,
                       ImagerDevice::DeviceClipper *given) {
  ImagerDevice::DeviceParm p = device->parm;
  if (surfaceToDevice != nullptr) ImagerTransformation::Destroy(surfaceToDevice);
  surfaceToDevice = ImagerTransformation::XYToSF(mode, p->sSize, p->fSize);
  clipper = given != nullptr ? given : WholeSurface(clipper, p);
}

// The interchange state of a graphics state on a device: the device, a copy
// of its surface transformation, view to surface and client to view (from
// the state's view-to-device and client-to-device transformations), and the
// state's device colour.
inline ImagerDeviceInterchange::InterchangeState InterchangeOf(ImagerDevice::Device device,
                                                               ImagerTransformation::Transformation surfaceToDevice,
                                                               ImagerTransformation::Transformation viewToDevice,
                                                               ImagerTransformation::Transformation clientToDevice,
                                                               REF color) {
  namespace IT = ImagerTransformation;
  ImagerDeviceInterchange::InterchangeState is = ImagerDeviceInterchange::ObtainInterchangeState();
  is->device = device;
  is->surfaceToDevice = IT::Copy(surfaceToDevice);
  IT::Transformation sinv = IT::Invert(surfaceToDevice);
  is->viewToSurface = IT::Concat(viewToDevice, sinv);
  IT::Destroy(sinv);
  IT::Transformation vinv = IT::Invert(viewToDevice);
  is->clientToView = IT::Concat(clientToDevice, vinv);
  IT::Destroy(vinv);
  is->color = color;
  return is;
}

// A one-bit image band in two colours: the band's whole box (in the space
// bandToDevice maps to the device) masked in background, then foreground
// set for the mask of the band's bits that the caller draws next.
inline void BandBackground(ImagerDevice::Device d, SFBox box, ImagerTransformation::Transformation bandToDevice,
                           REF background, REF foreground, ImagerTransformation::Transformation viewToDevice) {
  d->klass->SetColor(d, background, viewToDevice);
  d->works->MaskRectangle(d,
                          ImagerTransformation::Rectangle{static_cast<REAL>(box.min.s), static_cast<REAL>(box.min.f),
                                                          static_cast<REAL>(box.max.s - box.min.s),
                                                          static_cast<REAL>(box.max.f - box.min.f)},
                          bandToDevice);
  d->klass->SetColor(d, foreground, viewToDevice);
}

}  // namespace RasterSurface
