// The one-bit raster device: constant colours over a one-bit sample map.
#include "ImagerRasterOneBit.h"

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ZMMonitor.h"

namespace ImagerRasterOneBit {

namespace {

using ImagerDevice::Device;
using ImagerSample::BoxGenerator;
using ImagerSample::SampleMap;
namespace S = ImagerSample;

// Any drawing procedure below tests bitmap first and does nothing when it is null, which SetBitmap
// allows.
struct Data {
  SampleMap bitmap;
  SampleMap savedBitmap;  // the main map while drawing into an alternate one
  S::Word value;          // 1 black, 0 white
  static constexpr const char *kTypeString = "ImagerRasterOneBit.Data";
};

inline Data *D(Device d) { return ZM::Narrow<Data>(d->data); }

// v starts at 1, so a null or non-constant colour draws black. A constant one is black only below
// half intensity: 0.49 gives 1, exactly 0.5 gives 0.
void SetColor(Device d, REF color, ImagerTransformation::Transformation) {
  auto *c = static_cast<ImagerColor::Color>(color);
  S::Word v = 1;
  if (c != nullptr && c->tag == ImagerColor::ColorTag::constant)
    v = ImagerColorPrivate::IntensityFromColor(static_cast<ImagerColor::ConstantColor>(c)) < 0.5f
            ? 1
            : 0;
  D(d)->value = v;
  // Constant colours: boxes in any order, bitmaps as characters, region
  // fills, one-bit masks and raw bitmaps transferred directly.
  d->state->flags = ImagerDevice::boxesAnyOrder | ImagerDevice::bitmapsAsChars |
                    ImagerDevice::useMaskRegion | ImagerDevice::useMaskBitmap |
                    ImagerDevice::useRawBitmaps;
}

void MaskBoxes(Device d, SFBox, BoxGenerator boxes) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::FillBoxes(data->bitmap, boxes, data->value, 0);
}

void MaskRegion(Device d, SFBox, S::EdgeGenerator edges) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::RegionFill(data->bitmap, edges, data->value, 0);
}

// Ones of the mask set (black) or clear (white) the map's samples.
inline S::Function MaskFunction(Data *data) { return data->value != 0 ? 4 : 3; }

void MaskBitmap(Device d, SampleMap mask, SFVec delta, SFBox, BoxGenerator boxes) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::TransferBoxes(data->bitmap, mask, delta, boxes, MaskFunction(data));
}

void MaskRawBitmaps(Device d, S::RawBitmaps list) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::RawListTransfer(data->bitmap, list, MaskFunction(data));
}

// The source's own samples are stored here, so data->value is not consulted, unlike in MaskBitmap.
void DrawBitmap(Device d, SampleMap source, SFVec delta, SFBox, BoxGenerator boxes) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::TransferBoxes(data->bitmap, source, delta, boxes, 0);
}

void MoveBox(Device d, SFVec dst, SFVec src, SFVec size) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::Move(data->bitmap, dst, src, size, 0);
}

void SwitchBuffer(Device d, SFBox box, BOOL copy, BOOL toAlternate) {
  Data *data = D(d);
  // Both fields go by reference, so the exchange happens in place and later calls draw into
  // whichever map bitmap then names.
  SwitchBitmap(data->bitmap, data->savedBitmap, box, copy, toAlternate);
}

ImagerDevice::DeviceClass klass = nullptr;

void Start() {
  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&SetColor>();
  k->MaskBoxes = ZM::ProcOf<&MaskBoxes>();
  k->MaskRegion = ZM::ProcOf<&MaskRegion>();
  k->MaskBitmap = ZM::ProcOf<&MaskBitmap>();
  k->MaskRawBitmaps = ZM::ProcOf<&MaskRawBitmaps>();
  k->DrawBitmap = ZM::ProcOf<&DrawBitmap>();
  k->MoveBox = ZM::ProcOf<&MoveBox>();
  k->SwitchBuffer = ZM::ProcOf<&SwitchBuffer>();
  // Published only once the record is filled in.
  klass = k;
}
ZM::LazyStart start{&Start};

Imager::Class contextClass = nullptr;
ZM::MonitorLock lock;

Imager::Class ContextClass() {
  // The guard makes the test and the creation one step, so concurrent callers share one class.
  ZM::MonitorGuard g(lock);
  if (contextClass == nullptr)
    contextClass = ImagerRaster::CreateClass(Atom::MakeAtom(Rope::FromCString("OneBit")));
  return contextClass;
}

}  // namespace

// With no current map, or nothing saved to go back to, both references stay as they were.
void SwitchBitmap(SampleMap &bitmap, SampleMap &saved, SFBox box, BOOL copy, BOOL toAlternate) {
  if (bitmap == nullptr) return;
  SampleMap next = toAlternate ? S::ObtainScratchMap(box, 1) : saved;
  if (next == nullptr) return;
  // Must come before the exchange, while bitmap still names the current map; it serves both
  // directions, so contents can be carried out to the scratch map and back again.
  if (copy) S::Transfer(next, bitmap, SFVec{0, 0}, 0);
  SampleMap old = bitmap;
  bitmap = next;
  if (toAlternate) {
    saved = old;
  } else {
    saved = nullptr;
    // On the way back, old is the map that was in use as the alternate; it is released last, after
    // its contents were copied and bitmap no longer names it.
    S::ReleaseScratchMap(old);
  }
}

ImagerDevice::DeviceClass Class() {
  // klass is null until Start has run, so Ensure has to come before the read.
  start.Ensure();
  return klass;
}

Imager::Context Create(SampleMap bitmap, VEC pixelsPerInch, BOOL pixelUnits, REF fontCache) {
  // Reads the box straight away, so bitmap must not be null here, though SetBitmap accepts null.
  const SFVec size = SF::Size(bitmap->box);
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(
      Class(), size.s, size.f, 13, pixelsPerInch, 1, fontCache, nullptr, nullptr);
  Data *data = ZM::New<Data>();
  // The device is given only the extents of the box, so the map is moved to a zero origin to agree
  // with device coordinates.
  data->bitmap = ImagerSample::ZeroOrigin(bitmap);
  data->value = 1;
  return ImagerRaster::Create(ContextClass(), Class(), parm, data, pixelUnits);
}

// Replaces the map but not the device's size, which was fixed in Create. Dropping savedBitmap
// makes a later switch back a no-op instead of bringing back the earlier map.
void SetBitmap(Imager::Context c, SampleMap bitmap) {
  Data *data = D(ImagerRaster::GetDevice(c));
  data->bitmap = bitmap == nullptr ? nullptr : ImagerSample::ZeroOrigin(bitmap);
  data->savedBitmap = nullptr;
}

// While an alternate buffer is in use this answers the alternate map, not the main one.
SampleMap GetBitmap(Imager::Context c) { return D(ImagerRaster::GetDevice(c))->bitmap; }

}  // namespace ImagerRasterOneBit
