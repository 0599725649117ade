// A one-bit raster device over a page buffer, in the page's scan mode.

#include "RastelleOneBitContext.h"

#include <algorithm>
#include <cstdlib>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerFont.h"
#include "ImagerMaskCache.h"
#include "ImagerMaskCapture.h"
#include "ImagerRaster.h"
#include "ImagerState.h"
#include "ImagerType1Typeface.h"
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
  ImagerMaskCache::MaskCache masks;  // character masks of the device fonts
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

ATOM type1Flavor = nullptr;

// The mask of a character of a device font (its character space mapped to
// the device), made by capturing the glyph drawn at the origin.
ImagerMaskCache::CharMask MakeMask(ImagerTypeface::Font font, ImagerTypeface::ZChar code) {
  ImagerManhattan::Polygon p = ImagerMaskCapture::CaptureManhattan(
      [&](Imager::Context c) {
        ImagerTypeface::Typeface t = font->typeface;
        if (t->class_->Mask != nullptr) {
          Imager::DoSave(c, [&] {
            Imager::ConcatT(c, font->charToClient);
            t->class_->Mask(t, code, c);
          });
        } else if (t->class_->flavor == type1Flavor) {
          // Type 1 faces give their outline in character space.
          Imager::DoSave(c, [&] {
            Imager::ConcatT(c, font->charToClient);
            Imager::MaskFill(c, [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc ln,
                                    ImagerPath::CurveToProc cu, ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
              ImagerType1TypefacePrivate::CharOutline(t->data, code, mv, ln, cu);
            });
          });
        } else {
          ImagerTypeface::MaskChar(font, code, c);
        }
      },
      ImagerTransformation::Scale(1.0f), false, nullptr);
  ImagerMaskCache::CharMask m = nullptr;
  if (p != nullptr) {
    SFBox box = p->box;
    for (ImagerManhattan::Polygon q = p->link; q != nullptr; q = q->link) {
      box.min.s = std::min(box.min.s, q->box.min.s);
      box.min.f = std::min(box.min.f, q->box.min.f);
      box.max.s = std::max(box.max.s, q->box.max.s);
      box.max.f = std::max(box.max.f, q->box.max.f);
    }
    m = ImagerMaskCache::RasterCharMaskFromManhattan(p, box);
    ImagerManhattan::Destroy(p);
    if (m == nullptr) return nullptr;  // too big for a raster: drawn each time
  } else {
    m = ZM::New<ImagerMaskCache::CharMaskRep>();
    m->box = {{0, 0}, {0, 0}};
  }
  const VEC esc = ImagerFont::Escapement(font, code);
  m->font = font;
  m->ch = code;
  m->escapementX = Scaled::FromReal(esc.x);
  m->escapementY = Scaled::FromReal(esc.y);
  m->flags = (ImagerFont::Amplified(font, code) ? ImagerMaskCache::kAmplified : 0) |
             (CARD(ImagerFont::Correction(font, code)) << 1);
  return m;
}

// Shows from the mask cache: each mask is transferred at the rounded
// position inside a rectangular clip; anything else is handed back.
void Show(Device d, ImagerTypeface::Font font, ImagerFont::StringProc string, ImagerState::CP cp,
          ImagerDevice::HardCharProc hardChar, ImagerDevice::HardMetricsProc hardMetrics, INT mode, BOOL noImage) {
  Data *data = D(d);
  ImagerDevice::DeviceClipper *clip = d->clipper;
  auto each = [&](ImagerTypeface::ZChar code) {
    if (!cp->scaledValid) {
      hardChar(code);
      return;
    }
    ImagerMaskCache::CharMask m = ImagerMaskCache::Fetch(data->masks, font, code);
    if (m == nullptr) {
      m = MakeMask(font, code);
      if (m == nullptr) {
        hardChar(code);
        return;
      }
      ImagerMaskCache::Store(data->masks, m);
    }
    if (!noImage && SF::Nonempty(m->box) && clip != nullptr && clip->clipMask != nullptr) {
      if (clip->clipMask->link != nullptr) {
        hardChar(code);
        return;
      }
      const SFVec delta{(cp->scaledX + 0x8000) >> 16, (cp->scaledY + 0x8000) >> 16};
      const SFBox c = clip->clipMask->box;
      SFBox b = SF::Displace(m->box, delta);
      b.min.s = std::max(b.min.s, c.min.s);
      b.min.f = std::max(b.min.f, c.min.f);
      b.max.s = std::min(b.max.s, c.max.s);
      b.max.f = std::min(b.max.f, c.max.f);
      if (SF::Nonempty(b) && data->bitmap != nullptr) {
        SampleMap bits = ImagerMaskCache::BitmapFromCharMask(m);
        auto boxes = [&](S::BoxAction action) { action(b); };
        S::TransferBoxes(data->bitmap, bits, delta, S::BoxGenerator(boxes), MaskFunction(data));
      }
    }
    const BOOL self = mode == 0 || (mode == 1 && (m->flags & (ImagerMaskCache::kAmplified |
                                                              ImagerMaskCache::kCorrectionMask)) == 0);
    if (!self) {
      hardMetrics(m);
      return;
    }
    const int64_t x = int64_t{cp->scaledX} + m->escapementX, y = int64_t{cp->scaledY} + m->escapementY;
    if (std::llabs(x / 65536) >= 16382 || std::llabs(y / 65536) >= 16382) {
      cp->x = REAL(double(x) / 65536.0);
      cp->y = REAL(double(y) / 65536.0);
      cp->scaledValid = false;
      return;
    }
    cp->scaledX = Scaled::Value(x);
    cp->scaledY = Scaled::Value(y);
  };
  string(ImagerFont::CharAction(each));
}

ImagerDevice::DeviceClass klass = nullptr;
Imager::Class contextClass = nullptr;
ImagerDevice::WorksClass works = nullptr;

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
  type1Flavor = Atom::MakeAtom(Rope::FromCString("Type1Font"));
  ImagerDevice::WorksClass w = ZM::New<ImagerDevice::WorksClassRep>();
  *w = *ImagerDevice::DefaultWorks();
  w->Show = ZM::ProcOf<&Show>();
  works = w;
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
  data->masks = fontCache != nullptr && ZM::IsType<ImagerMaskCache::MaskCacheRep>(fontCache)
                    ? static_cast<ImagerMaskCache::MaskCache>(fontCache)
                    : ImagerMaskCache::Create(ImagerMaskCache::DefaultParameters());
  Imager::Context c = ImagerRaster::Create(contextClass, klass, parm, data, false);
  ImagerRaster::GetDevice(c)->works = works;
  return c;
}

void SetBitmap(Imager::Context c, SampleMap bitmap) {
  D(ImagerRaster::GetDevice(c))->bitmap = bitmap == nullptr ? nullptr : ImagerSample::ZeroOrigin(bitmap);
}

}  // namespace RastelleOneBitContext
