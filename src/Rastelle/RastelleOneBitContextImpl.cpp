// A one-bit raster device over a page buffer, in the page's scan mode.

#include "RastelleOneBitContext.h"

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerRaster.h"
#include "ZMMonitor.h"

namespace RastelleOneBitContext {

namespace {

using ImagerDevice::Device;
using ImagerSample::BoxGenerator;
using ImagerSample::SampleMap;
namespace S = ImagerSample;

struct Data {
  SampleMap bitmap;
  S::Word value;  // 1 black, 0 white
  static constexpr const char *kTypeString = "RastelleOneBitContext.Data";
};

inline Data *D(Device d) { return ZM::Narrow<Data>(d->data); }

void SetColor(Device d, REF color, ImagerTransformation::Transformation) {
  auto *c = static_cast<ImagerColor::Color>(color);
  S::Word v = 1;
  if (c != nullptr && c->tag == ImagerColor::ColorTag::constant)
    v = ImagerColorPrivate::IntensityFromColor(static_cast<ImagerColor::ConstantColor>(c)) < 0.5f ? 1 : 0;
  D(d)->value = v;
  d->state->flags = ImagerDevice::boxesAnyOrder | ImagerDevice::bitmapsAsChars | ImagerDevice::useMaskRegion |
                    ImagerDevice::useMaskBitmap | ImagerDevice::useRawBitmaps;
}

inline S::Function MaskFunction(Data *data) { return data->value != 0 ? 4 : 3; }

void MaskBoxes(Device d, SFBox, BoxGenerator boxes) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::FillBoxes(data->bitmap, boxes, data->value, 0);
}
void MaskRegion(Device d, SFBox, S::EdgeGenerator edges) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::RegionFill(data->bitmap, edges, data->value, 0);
}
void MaskBitmap(Device d, SampleMap mask, SFVec delta, SFBox, BoxGenerator boxes) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::TransferBoxes(data->bitmap, mask, delta, boxes, MaskFunction(data));
}
void MaskRawBitmaps(Device d, S::RawBitmaps list) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::RawListTransfer(data->bitmap, list, MaskFunction(data));
}
void DrawBitmap(Device d, SampleMap source, SFVec delta, SFBox, BoxGenerator boxes) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::TransferBoxes(data->bitmap, source, delta, boxes, 0);
}
void MoveBox(Device d, SFVec dst, SFVec src, SFVec size) {
  Data *data = D(d);
  if (data->bitmap != nullptr) S::Move(data->bitmap, dst, src, size, 0);
}

ImagerDevice::DeviceClass klass = nullptr;
Imager::Class contextClass = nullptr;

void Start() {
  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&SetColor>();
  k->MaskBoxes = ZM::ProcOf<&MaskBoxes>();
  k->MaskRegion = ZM::ProcOf<&MaskRegion>();
  k->MaskBitmap = ZM::ProcOf<&MaskBitmap>();
  k->MaskRawBitmaps = ZM::ProcOf<&MaskRawBitmaps>();
  k->DrawBitmap = ZM::ProcOf<&DrawBitmap>();
  k->MoveBox = ZM::ProcOf<&MoveBox>();
  klass = k;
  contextClass = ImagerRaster::CreateClass(Atom::MakeAtom(Rope::FromCString("RastelleOneBit")));
}
ZM::LazyStart start{&Start};

}  // namespace

Imager::Context Create(SampleMap bitmap, ImagerTransformation::ScanMode scanMode, VEC pixelsPerInch,
                       REF fontCache) {
  start.Ensure();
  const SFVec size = SF::Size(bitmap->box);
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(klass, size.s, size.f, scanMode, pixelsPerInch, 1,
                                                               fontCache, nullptr, nullptr);
  Data *data = ZM::New<Data>();
  data->bitmap = ImagerSample::ZeroOrigin(bitmap);
  data->value = 1;
  return ImagerRaster::Create(contextClass, klass, parm, data, false);
}

void SetBitmap(Imager::Context c, SampleMap bitmap) {
  D(ImagerRaster::GetDevice(c))->bitmap = bitmap == nullptr ? nullptr : ImagerSample::ZeroOrigin(bitmap);
}

}  // namespace RastelleOneBitContext
