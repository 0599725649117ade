// The one-bit print context: its device class, works and context class.

#include "ImagerPrintContext.h"

#include <algorithm>

#include "ImagerBrick.h"
#include "ImagerMaskCache.h"
#include "ImagerPixelArray.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerPrintDevice {
namespace {

namespace S = ImagerSample;
namespace PC = ImagerPrintColor;
using ImagerDevice::Device;

// Callers that may hold some other kind of device can ask IsPrintDevice first, which tests the
// same data type.
inline PrintDeviceData D(Device d) { return ZM::Narrow<PrintDeviceDataRep>(d->data); }

// The device state's permission bits from the colour kind and the bitmap.
void ValidateAllow(Device d) {
  PrintDeviceData data = D(d);
  const INT k = data->colorData->kind;
  // A missing bitmap counts as not raster, which withholds the two permissions that need one.
  const bool r = data->bitmap != nullptr && data->bitmap->kind == S::Kind::raster;
  // The set is built from nothing and stored whole, so a permission earned by the previous colour
  // or bitmap does not survive.
  uint8_t flags = 0;
  // This leans on the numeric order of the kinds: those below kSampledColor pass, kSampledColor
  // and above get no bit at all.
  if (k < PC::kSampledColor) flags |= ImagerDevice::boxesAnyOrder | ImagerDevice::bitmapsAsChars;
  // MaskRegion and MaskRawBitmaps raise without a raster bitmap and a constant ink, so both
  // conditions are checked before they are offered. MaskBitmap needs only the constant ink.
  if (k == PC::kConstant && r) flags |= ImagerDevice::useMaskRegion | ImagerDevice::useRawBitmaps;
  if (k == PC::kConstant) flags |= ImagerDevice::useMaskBitmap;
  d->state->flags = flags;
}

// The ink of a constant colour, for the procedures that only take those:
// kLeave means nothing to do.
INT ConstantInk(PrintDeviceData data) {
  if (data->colorData->kind != PC::kConstant) ZM_RaiseUnnamedError();
  const INT ink = data->colorData->ink;
  // A range test, so it depends on kLeave being the lowest ink value and kFullToner the highest.
  if (ink < PC::kLeave || ink > PC::kFullToner) ZM_RaiseUnnamedError();
  return ink;
}
// Callers sort out kLeave first; here it would fall into the second case and be painted like
// toner.
inline S::Function MaskFunction(INT ink) { return ink == PC::kNoToner ? 3 : 4; }

S::SampleMap RasterBitmap(PrintDeviceData data) {
  // No bitmap and a bitmap of another kind raise the same fault, whereas the box and bitmap
  // procedures quietly ignore a missing bitmap.
  if (data->bitmap == nullptr || data->bitmap->kind != S::Kind::raster) ZM::Raise(SafeStorage::NarrowFault);
  return data->bitmap;
}

void SetColor(Device d, REF color, ImagerTransformation::Transformation viewToDevice) {
  PC::SetDeviceColorData(D(d)->colorData, static_cast<ImagerColor::Color>(color), viewToDevice);
  // Runs after the colour is stored because the permissions follow the new colour's kind.
  ValidateAllow(d);
}

void SetHalftoneProperties(Device d, REF properties) {
  PC::DeviceColorData cd = D(d)->colorData;
  // The list cells are copied, in order, so relinking the caller's list later does not reach the
  // device; each copied cell still points to the same brick.
  ImagerBrickUtils::HalftoneProperties copy = nullptr, *tail = &copy;
  for (auto h = ZM::Narrow<ImagerBrickUtils::HalftonePropertiesRep>(properties); h != nullptr; h = h->next) {
    auto e = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>(*h);
    // The copied cell still carries the caller's link, which must be cut before it ends the new
    // list.
    e->next = nullptr;
    *tail = e;
    tail = &e->next;
  }
  cd->halftoneProperties = copy;
  // The separation stays the same but is set again, so that its brick is looked up in the new
  // list.
  PC::SetSeparation(cd, cd->separation);
}

// The device data, its bitmap no longer known to be clear: each way of
// drawing takes it so.
PrintDeviceData Drawn(Device d) {
  PrintDeviceData data = D(d);
  // Cleared before the ink is looked at, so a call that ends up painting nothing also drops the
  // flag. That only costs the shortcut in MaskBoxes.
  data->clear = false;
  return data;
}

void MaskBoxes(Device d, SFBox bounds, S::BoxGenerator boxes) {
  PrintDeviceData data = D(d);
  // White, or no ink, on a bitmap known to be clear changes nothing.
  PC::DeviceColorData c = data->colorData;
  // Tested before the flag is reset: returning here keeps the bitmap marked clear, so a run of
  // white boxes costs nothing until something else draws.
  if (data->clear && c->kind == PC::kConstant && (c->ink == PC::kNoToner || c->ink == PC::kLeave)) return;
  data->clear = false;
  if (data->bitmap != nullptr) PC::MaskBoxes(data->bitmap, data->colorData, bounds, boxes);
}

void MaskBitmap(Device d, S::SampleMap source, SFVec delta, SFBox, S::BoxGenerator boxes) {
  PrintDeviceData data = Drawn(d);
  // Read before the bitmap test, so a colour that is not constant raises even when there is no
  // bitmap.
  const INT ink = ConstantInk(data);
  if (ink == PC::kLeave || data->bitmap == nullptr) return;
  S::TransferBoxes(data->bitmap, source, delta, boxes, MaskFunction(ink));
}

void DrawBitmap(Device d, S::SampleMap source, SFVec delta, SFBox, S::BoxGenerator boxes) {
  PrintDeviceData data = Drawn(d);
  // The current colour plays no part here, hence no ConstantInk and a fixed function.
  if (data->bitmap != nullptr) S::TransferBoxes(data->bitmap, source, delta, boxes, 0);
}

void MaskRegion(Device d, SFBox, S::EdgeGenerator edges) {
  PrintDeviceData data = Drawn(d);
  const INT ink = ConstantInk(data);
  if (ink == PC::kLeave) return;
  // The ink becomes the fill value itself, 0 or 1, with function 0, instead of choosing between
  // two functions as the bitmap procedures do.
  S::RegionFill(RasterBitmap(data), edges, ink == PC::kNoToner ? 0 : 1, 0);
}

void MaskRawBitmaps(Device d, S::RawBitmaps list) {
  PrintDeviceData data = Drawn(d);
  const INT ink = ConstantInk(data);
  if (ink == PC::kLeave) return;
  S::RawListTransfer(RasterBitmap(data), list, MaskFunction(ink));
}

void AccessBuffer(Device d, SFBox box, ImagerDevice::AccessAction action) {
  // The action may write or merely read; the device cannot tell, so the bitmap stops counting as
  // clear either way.
  PrintDeviceData data = Drawn(d);
  if (data->bitmap == nullptr) return;
  ImagerPixel::PixelMap map = ImagerPixel::MakePixelMap(S::Clip(data->bitmap, box));
  action(map);
  // Cuts the map off once the action returns, so a map it kept no longer leads to the bitmap.
  map->layers[0] = nullptr;
}

// Untransformed one-bit images in a constant colour under a one-box clip go
// straight into the bitmap.
void WMaskPixelArray(Device d, ImagerPixelArray::PixelArray pa, ImagerTransformation::Transformation m) {
  PrintDeviceData data = Drawn(d);
  // Without a clipper there is no mask, and the image takes the general path below.
  ImagerManhattan::Polygon mask = d->clipper != nullptr ? d->clipper->clipMask : nullptr;
  const bool simple = mask != nullptr && mask->link == nullptr;
  // Either branch yields a transformation of this function's own, so destroying it below leaves
  // the caller's m alone. Its fields are copied out before that.
  ImagerTransformation::Transformation t =
      pa->m != nullptr ? ImagerTransformation::Concat(pa->m, m) : ImagerTransformation::Copy(m);
  const CARD form = t->form;
  const INT tx = t->tx, ty = t->ty;
  const bool integer = t->integerTranslation != 0;
  ImagerTransformation::Destroy(t);
  if (form == 3 && integer && simple && data->colorData->kind == PC::kConstant) {
    const INT ink = data->colorData->ink;
    if (ink == PC::kLeave || data->bitmap == nullptr) return;
    const SFBox clip = mask->box;
    const SFVec min{std::max(clip.min.s, tx), std::max(clip.min.f, ty)};
    // The sums are made in 64 bits because offset plus size can pass the INT range; the minimum
    // with the clip edge brings them back into it.
    const SFVec max{INT(std::min<int64_t>(clip.max.s, int64_t(tx) + pa->sSize)),
                    INT(std::min<int64_t>(clip.max.f, int64_t(ty) + pa->fSize))};
    // An image wholly outside the clip transfers nothing, and is still finished here.
    if (min.s < max.s && min.f < max.f)
      ImagerPixelArray::Transfer(pa, 0, min.s - tx, min.f - ty, data->bitmap, min, {max.s - min.s, max.f - min.f},
                                 MaskFunction(ink));
    return;
  }
  // Several clip boxes, other transformations and colours that are not constant end here. It is
  // given m as it came, not the product with the array's own transformation.
  ImagerDeviceWorks::StandardMaskPixelArray(d, pa, m);
}

ImagerDevice::DeviceClass deviceClass = nullptr;
ImagerDevice::WorksClass works = nullptr;
Imager::Class contextClass = nullptr;
Atom::ATOM printAtom = nullptr;

void Start() {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&SetColor>();
  k->SetHalftoneProperties = ZM::ProcOf<&SetHalftoneProperties>();
  k->MaskBoxes = ZM::ProcOf<&MaskBoxes>();
  k->MaskRegion = ZM::ProcOf<&MaskRegion>();
  k->MaskBitmap = ZM::ProcOf<&MaskBitmap>();
  k->MaskRawBitmaps = ZM::ProcOf<&MaskRawBitmaps>();
  k->DrawBitmap = ZM::ProcOf<&DrawBitmap>();
  k->AccessBuffer = ZM::ProcOf<&AccessBuffer>();
  deviceClass = k;
  // A copy of the default works with one entry replaced; changing the default in place would reach
  // devices that share it.
  auto *w = ZM::New<ImagerDevice::WorksClassRep>(*ImagerDevice::DefaultWorks());
  w->MaskPixelArray = ZM::ProcOf<&WMaskPixelArray>();
  works = w;
  // The atom has to exist before the class and the cache settings below, which both use it.
  printAtom = Atom::MakeAtom(Rope::FromCString("Print"));
  contextClass = ImagerRaster::CreateClass(printAtom);
  ImagerPrintContext::SetMaskCacheTradeoffs(printAtom);
}

}  // namespace

// Create and the run procedure at the end both go through this object, so the classes exist
// whichever comes first.
ZM::LazyStart start{&Start};

BOOL IsPrintDevice(Device d) { return ZM::IsType<PrintDeviceDataRep>(d->data); }
// This is the device's own object, not a copy. A change of kind made through it does not pass
// ValidateAllow; SetColor and SetColorData do.
PC::DeviceColorData GetColorData(Device d) { return D(d)->colorData; }
void SetColorData(Device d, PC::DeviceColorData colorData) {
  D(d)->colorData = colorData;
  ValidateAllow(d);
}
S::SampleMap GetDeviceBitmap(Device d) { return D(d)->bitmap; }

BOOL SetDeviceBitmap(Device d, S::SampleMap bitmap) {
  const SFBox box = bitmap != nullptr ? bitmap->box : SFBox{{0, 0}, {0, 0}};
  // Compared with the old clip box, so it must come before the assignment. Going from 3328 by 2550
  // to 100 by 100 gives false, going back gives true.
  const BOOL grew = !SF::Inside(box, d->state->clipBox);
  d->state->clipBox = box;
  if (d->clipper != nullptr) {
    // Clipping can only shrink the mask. For a larger bitmap the caller must act on the returned
    // value and set the clip box anew.
    d->clipper->clipMask = ImagerManhattan::DestructiveClip(d->clipper->clipMask, box);
    d->clipper->clipBox = ImagerManhattan::BoundingBox(d->clipper->clipMask);
  }
  D(d)->bitmap = bitmap;
  // Nothing is known about the new bitmap's contents; SetBitmap may raise the flag again
  // afterwards.
  D(d)->clear = false;
  ValidateAllow(d);
  return grew;
}

}  // namespace ImagerPrintDevice

namespace ImagerPrintContext {

namespace PD = ImagerPrintDevice;

Imager::Context Create(INT sSize, INT fSize, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                       INT logicalDevice, HalftoneProperties halftoneProperties, INT clientWord, BOOL interpolate,
                       Atom::ATOM fontCacheName, ImagerDevice::MaskCacheParameters *parameters) {
  PD::start.Ensure();
  ImagerPrintColor::DeviceColorData colorData =
      ImagerPrintColor::NewDeviceColorData(logicalDevice, halftoneProperties, clientWord, interpolate);
  auto *data = ZM::New<PD::PrintDeviceDataRep>();
  data->colorData = colorData;
  ImagerMaskCache::MaskCache fontCache = ImagerMaskCache::GetNamedCache(fontCacheName);
  // Zero sizes pass; only negative ones raise.
  if (sSize < 0 || fSize < 0) ZM_RaiseArithmeticFault();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(PD::deviceClass, sSize, fSize, scanMode,
                                                               surfaceUnitsPerInch, 1, fontCache, parameters, nullptr);
  Imager::Context context = ImagerRaster::Create(PD::contextClass, PD::deviceClass, parm, data, false);
  ImagerDevice::Device device = ImagerRaster::GetDevice(context);
  // The colour data had to exist before the device, and the control comes from the device, so the
  // two are joined only now.
  ImagerPrintColorPrivate::SetDeviceColorControl(colorData, ImagerDeviceColor::GetDeviceColorControl(device));
  device->works = PD::works;
  // No bitmap is attached yet, so the clip stays empty until SetBitmap supplies one.
  ImagerRaster::SetDeviceClipBox(context, {{0, 0}, {0, 0}});
  return context;
}

HalftoneProperties MakeHalftoneProperties(INT, REAL pixelsPerDot, CARD toners) {
  static constexpr REAL kAngles[4] = {45, 75, 105, 90};
  HalftoneProperties result = nullptr;
  for (INT t = 0; t < 4; t++) {
    // Bit 0x8000 stands for separation 0 and 0x1000 for separation 3, so 0xF000 asks for all four.
    if ((toners & (0x8000u >> t)) == 0) continue;
    auto *e = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>();
    e->separation = t;
    e->brick = ImagerBrick::BrickFromDotScreen(pixelsPerDot, kAngles[t], 0.48f, 0.05f, 16, 255, nullptr);
    // Each element goes in front, so the list runs from the highest separation down: 3, 2, 1, 0
    // for 0xF000. No toners give an empty list.
    e->next = result;
    result = e;
  }
  return result;
}

Imager::Context SimpleCreate(INT sSize, INT fSize, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                             INT logicalDevice, REAL pixelsPerHalftoneDot, CARD toners) {
  return Create(sSize, fSize, scanMode, surfaceUnitsPerInch, logicalDevice,
                MakeHalftoneProperties(logicalDevice, pixelsPerHalftoneDot, toners), 0, false,
                Atom::MakeAtom(Rope::FromCString("Print")), nullptr);
}

void SetBitmap(Imager::Context context, SampleMap bitmap, BOOL clear) {
  ImagerDevice::Device d = ImagerRaster::GetDevice(context);
  // A smaller bitmap has already been handled by cutting the clip mask; only growth needs the
  // raster to set the clip box again.
  if (PD::SetDeviceBitmap(d, bitmap))
    ImagerRaster::SetDeviceClipBox(context, bitmap != nullptr ? bitmap->box : SFBox{{0, 0}, {0, 0}});
  // Must follow SetDeviceBitmap, which resets the flag. The caller's word is taken for it: the
  // samples are not examined.
  ZM::Narrow<PD::PrintDeviceDataRep>(d->data)->clear = clear && bitmap != nullptr;
}

void SetSeparation(Imager::Context context, INT toner) {
  // Raises an invalid toner error when the halftone list has no entry for the toner.
  ImagerPrintColor::SetSeparation(PD::GetColorData(ImagerRaster::GetDevice(context)), toner);
}

void SetMaskCacheTradeoffs(Atom::ATOM cacheName) {
  ImagerMaskCache::MaskCache cache = ImagerMaskCache::GetNamedCache(cacheName);
  bool changed = false;
  ImagerMaskCache::UpdateParameters(cache, [&](ImagerMaskCache::Parameters p) {
    const REAL want[4] = {1.0f, 0.0f, 2.0f, 3.0f};
    // Listed in the same order as the wanted costs: raster 1 and 0, then runs 2 and 3.
    REAL *have[4] = {&p->rasterCost[0], &p->rasterCost[1], &p->runsCost[0], &p->runsCost[1]};
    for (int i = 0; i < 4; i++)
      if (*have[i] != want[i]) {
        *have[i] = want[i];
        changed = true;
      }
  });
  // Flushed only when a cost really changed, so repeated calls keep the cached masks.
  if (changed) ImagerMaskCache::Flush(cache);
}

}  // namespace ImagerPrintContext

extern "C" void ZM_install_ImagerPrintContextImpl() {
  ZM::DeclareProgram("ImagerPrintContextImpl", {"ImagerPrintContext", "ImagerPrintDevice"});
}
extern "C" void ZM_run_ImagerPrintContextImpl() { ImagerPrintDevice::start.Ensure(); }
