// The four-colour print context: its device class and context class, the
// "FourColorPrint" mask cache's parameters.

#include "ImagerFourColorContext.h"

#include <algorithm>

#include "ImagerDeviceColor.h"
#include "ImagerMaskCache.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerFourColorDevice {
namespace {

namespace S = ImagerSample;
namespace PC = ImagerPrintColor;
using ImagerDevice::Device;

inline FourColorDeviceData D(Device d) { return ZM::Narrow<FourColorDeviceDataRep>(d->data); }

void SetColor(Device d, REF color, ImagerTransformation::Transformation viewToDevice) {
  FourColorDeviceData data = D(d);
  for (INT t = 0; t < 4; t++)
    PC::SetDeviceColorData(data->colorData[t], static_cast<ImagerColor::Color>(color), viewToDevice);
  // A mask operation draws into all four separations in one call, so a single separation can take
  // a hint away from the device. With three constant separations and one sampled one the flags end
  // up 0. useMaskBitmap needs four constants because InkOf raises on any other kind, and
  // useRawBitmaps also needs raster maps because MaskRawBitmaps raises on others.
  bool noSampled = true, allConstant = true, allRaster = true;
  for (INT t = 0; t < 4; t++) {
    const INT k = data->colorData[t]->kind;
    if (k >= PC::kSampledColor) noSampled = false;
    if (k != PC::kConstant) allConstant = false;
    if (data->bitmaps[t] != nullptr && data->bitmaps[t]->kind != S::Kind::raster) allRaster = false;
  }
  uint8_t flags = 0;
  if (noSampled) flags |= ImagerDevice::boxesAnyOrder | ImagerDevice::bitmapsAsChars;
  if (allConstant) flags |= ImagerDevice::useMaskBitmap;
  if (allConstant && allRaster) flags |= ImagerDevice::useRawBitmaps;
  d->state->flags = flags;
}

// Works on a copy of the list, so relinking the caller's elements later does not reach the device.
// The copy is shallow: the bricks themselves stay shared with the caller, and the four separations
// share the one copied list.
void SetHalftoneProperties(Device d, REF properties) {
  FourColorDeviceData data = D(d);
  ImagerBrickUtils::HalftoneProperties copy = nullptr, *tail = &copy;
  for (auto h = ZM::Narrow<ImagerBrickUtils::HalftonePropertiesRep>(properties); h != nullptr; h = h->next) {
    auto e = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>(*h);
    // The copied element still points into the caller's list; cutting the link here also leaves
    // NIL at the end of the copy.
    e->next = nullptr;
    *tail = e;
    tail = &e->next;
  }
  for (INT t = 0; t < 4; t++) {
    PC::DeviceColorData cd = data->colorData[t];
    cd->halftoneProperties = copy;
    // The separation keeps its number. The call matters because SetSeparation now runs with the
    // new list in place; before the assignment above it would run against the old one.
    PC::SetSeparation(cd, cd->separation);
  }
}

// The generator is handed on once for each bitmap present, so it must be able to produce the same
// boxes up to four times. MaskBitmap does the reverse: it runs the generator once and visits the
// separations inside each box.
void MaskBoxes(Device d, SFBox bounds, S::BoxGenerator boxes) {
  FourColorDeviceData data = D(d);
  for (INT t = 0; t < 4; t++)
    if (data->bitmaps[t] != nullptr) PC::MaskBoxes(data->bitmaps[t], data->colorData[t], bounds, boxes);
}

// The combining function of toner t's constant ink; kLeave: untouched.
INT InkOf(FourColorDeviceData data, INT t) {
  PC::DeviceColorData cd = data->colorData[t];
  if (cd->kind != PC::kConstant) ZM_RaiseUnnamedError();
  // MaskFunction gives 4 for anything but kNoToner, so a value out of range would otherwise pass
  // as full toner.
  if (cd->ink < PC::kLeave || cd->ink > PC::kFullToner) ZM_RaiseUnnamedError();
  return cd->ink;
}
// Function 3 clears the separation's pixels under the mask and 4 sets them. Callers must drop
// kLeave first, as it would get 4 here.
inline S::Function MaskFunction(INT ink) { return ink == PC::kNoToner ? 3 : 4; }

void MaskBitmap(Device d, S::SampleMap source, SFVec delta, SFBox, S::BoxGenerator boxes) {
  FourColorDeviceData data = D(d);
  INT ink[4];
  // All four inks are fetched before the first transfer, so a colour that makes InkOf raise leaves
  // the bitmaps as they were.
  for (INT t = 0; t < 4; t++) ink[t] = InkOf(data, t);
  boxes([&](SFBox b) {
    const SFVec size{std::max(0, b.max.s - b.min.s), std::max(0, b.max.f - b.min.f)};
    for (INT t = 0; t < 4; t++) {
      if (ink[t] == PC::kLeave || data->bitmaps[t] == nullptr) continue;
      // delta is where the source's origin lies on the device. With delta {4, 8}, a box starting
      // at {6, 10} reads the source from {2, 2}.
      S::BasicTransfer(data->bitmaps[t], source, b.min, SF::Sub(b.min, delta), size, MaskFunction(ink[t]));
    }
  });
}

void MaskRawBitmaps(Device d, S::RawBitmaps list) {
  FourColorDeviceData data = D(d);
  for (INT t = 0; t < 4; t++) {
    S::SampleMap map = data->bitmaps[t];
    // This check precedes the ink check, so a map of another kind raises even when its separation
    // would be left untouched.
    if (map == nullptr || map->kind != S::Kind::raster) ZM::Raise(SafeStorage::NarrowFault);
    const INT ink = InkOf(data, t);
    if (ink == PC::kLeave) continue;
    S::RawListTransfer(map, list, MaskFunction(ink));
  }
}

// Both classes are set by Start. Code that reads them must call start.Ensure() first, as Create
// does.
ImagerDevice::DeviceClass deviceClass = nullptr;
Imager::Class contextClass = nullptr;

void Start() {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&SetColor>();
  k->SetHalftoneProperties = ZM::ProcOf<&SetHalftoneProperties>();
  k->MaskBoxes = ZM::ProcOf<&MaskBoxes>();
  k->MaskBitmap = ZM::ProcOf<&MaskBitmap>();
  k->MaskRawBitmaps = ZM::ProcOf<&MaskRawBitmaps>();
  deviceClass = k;
  contextClass = ImagerRaster::CreateClass(Atom::MakeAtom(Rope::FromCString("FourColor")));
  ImagerMaskCache::ParametersValue p{};
  p.sizeLimit = 8000;
  p.makeCharMask = nullptr;
  p.rasterCost[0] = 1.0f;
  p.rasterCost[1] = 0.0f;
  p.runsCost[0] = 2.0f;
  p.runsCost[1] = 3.0f;
  p.uncacheableCost[0] = 0.0f;
  p.uncacheableCost[1] = 2000.0f;
  p.spotSize = 1.0f;
  p.sThicken = p.fThicken = p.sMinThickness = p.fMinThickness = 0.0f;
  p.sHalfbit = p.fHalfbit = false;
  p.propList = nullptr;
  // Create looks the cache up under this same name; the two spellings must agree for these
  // parameters to apply.
  ImagerMaskCache::SetNamedCacheParameters(Atom::MakeAtom(Rope::FromCString("FourColorPrint")), p);
}

}  // namespace

// Create and the program's run procedure both go through this, so a context can be made before the
// program has been run.
ZM::LazyStart start{&Start};

BOOL IsFourColorDevice(Device d) { return d != nullptr && ZM::IsType<FourColorDeviceDataRep>(d->data); }

ImagerFourColorContext::Bitmaps GetDeviceBitmaps(Device d) {
  FourColorDeviceData data = D(d);
  return {{data->bitmaps[0], data->bitmaps[1], data->bitmaps[2], data->bitmaps[3]}};
}

BOOL SetDeviceBitmaps(Device d, ImagerFourColorContext::Bitmaps bitmaps) {
  FourColorDeviceData data = D(d);
  S::SampleMap old = data->bitmaps[0], now = bitmaps.map[0];
  // Box 0 speaks for all four maps. New storage of the same 64 x 96 box gives FALSE, 65 x 96 gives
  // TRUE, and a NIL new bitmap 0 counts as a change.
  const BOOL changed = old == nullptr || now == nullptr || !SF::Eq(old->box.min, now->box.min) ||
                       !SF::Eq(old->box.max, now->box.max);
  for (INT t = 0; t < 4; t++) data->bitmaps[t] = bitmaps.map[t];
  return changed;
}

}  // namespace ImagerFourColorDevice

namespace ImagerFourColorContext {

namespace FD = ImagerFourColorDevice;

Imager::Context Create(INT sSize, INT fSize, ImagerTransformation::ScanMode scanMode, VEC surfaceUnitsPerInch,
                       INT logicalDevice, HalftoneProperties halftoneProperties, INT clientWord, BOOL interpolate,
                       Bitmaps bitmaps) {
  FD::start.Ensure();
  auto *data = ZM::New<FD::FourColorDeviceDataRep>();
  for (INT t = 0; t < 4; t++) data->bitmaps[t] = bitmaps.map[t];
  ImagerMaskCache::MaskCache fontCache =
      ImagerMaskCache::GetNamedCache(Atom::MakeAtom(Rope::FromCString("FourColorPrint")));
  if (sSize < 0 || fSize < 0) ZM_RaiseArithmeticFault();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(FD::deviceClass, sSize, fSize, scanMode,
                                                               surfaceUnitsPerInch, 1, fontCache, nullptr, nullptr);
  Imager::Context context = ImagerRaster::Create(FD::contextClass, FD::deviceClass, parm, data, false);
  ImagerDevice::Device device = ImagerRaster::GetDevice(context);
  // Without a bitmap 0 the clip box is empty.
  ImagerRaster::SetDeviceClipBox(context, bitmaps.map[0] != nullptr ? bitmaps.map[0]->box : SFBox{{0, 0}, {0, 0}});
  ImagerDeviceColor::DeviceColorControl control = ImagerDeviceColor::GetDeviceColorControl(device);
  // The colour data can be filled in only now, since the shared control comes from the finished
  // device. SetColor uses all four entries, so no colour may be set before this loop ends. The
  // control is attached before SetSeparation so that the call finds the shared one.
  for (INT t = 0; t < 4; t++) {
    ImagerPrintColor::DeviceColorData cd =
        ImagerPrintColor::NewDeviceColorData(logicalDevice, halftoneProperties, clientWord, interpolate);
    ImagerPrintColorPrivate::SetDeviceColorControl(cd, control);
    ImagerPrintColor::SetSeparation(cd, t);
    data->colorData[t] = cd;
  }
  return context;
}

void SetBitmaps(Imager::Context context, Bitmaps bitmaps) {
  // The clip is set whether or not the box changed, so the answer of SetDeviceBitmaps is not
  // needed here.
  ImagerRaster::SetDeviceClipBox(context, bitmaps.map[0] != nullptr ? bitmaps.map[0]->box : SFBox{{0, 0}, {0, 0}});
  FD::SetDeviceBitmaps(ImagerRaster::GetDevice(context), bitmaps);
}

}  // namespace ImagerFourColorContext

extern "C" void ZM_install_ImagerFourColorContextImpl() {
  ZM::DeclareProgram("ImagerFourColorContextImpl", {"ImagerFourColorContext", "ImagerFourColorDevice"});
}
extern "C" void ZM_run_ImagerFourColorContextImpl() { ImagerFourColorDevice::start.Ensure(); }
