// The standard works' MaskBitmap: the special scalers registered through
// ImagerFastBits first, then the exact route for axis-aligned integral
// transformations, then magnified bitmaps shown as rows of characters of the
// bit typeface (so the font cache does the scaling) where those characters
// tile, then boxes mapped by the pixel-centre rule for the other axis-aligned
// transformations, last point sampling.
// Also the MaskBoxes-only device procedures and the bit typeface.
#include <climits>
#include <cmath>

#include "ImagerDeviceWorksPrivate.h"
#include "ImagerFastBits.h"
#include "ImagerFont.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerPixel.h"
#include "ImagerState.h"
#include "ImagerStroke.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "Real.h"
#include "RealFns.h"
#include "Scaled.h"
#include "ZMMonitor.h"

namespace {

namespace S = ImagerSample;
namespace T = ImagerTransformation;
using ImagerDevice::Device;
using ImagerSample::SampleMap;
using ImagerTypeface::Font;
using ImagerTypeface::Typeface;
using ImagerTypeface::ZChar;

ZM::MonitorLock lock;
ImagerFastBits::SpecialScale specials = nullptr;

// The pixels of one bitmap byte laid along y (most significant bit first)
// through m, one outline piece per run of 1 bits.  The scan converter takes
// the pixels whose centres lie inside, so the exact parallelograms give each
// source pixel its scaled area (the stroke works' bit path, grown by half a
// device pixel, would add a pixel to every run); a nudge of 1/256 pixel
// keeps edges off the pixel centres.
void ExactBitPath(INT byte, T::Transformation m, ImagerPath::MoveToProc moveTo,
                  ImagerPath::LineToProc lineTo) {
  VEC origin = T::Transform(m, {0, 0});
  const VEC vx = T::TransformVec(m, {1, 0});
  const VEC vy = T::TransformVec(m, {0, 1});
  const REAL nudge = 1.0f / 256.0f;
  if (vx.x + vy.x > 0) origin.x += nudge;
  else if (vx.x + vy.x < 0) origin.x -= nudge;
  if (vx.y + vy.y > 0) origin.y += nudge;
  else if (vx.y + vy.y < 0) origin.y -= nudge;
  ImagerStroke::MapBitPath(byte, origin, vx, vy, moveTo, lineTo);
}

// ------------------------------------------------------------ bit typeface
BOOL BitContains(Typeface, ZChar c) { return c < 256; }
ZChar BitNextChar(Typeface, ZChar c) {
  if (c == ImagerTypeface::nullChar) return 0;
  return c < 255 ? c + 1 : ImagerTypeface::nullChar;
}
VEC BitEscapement(Typeface, ZChar) { return VEC{0, 8}; }
BOOL BitAmplified(Typeface, ZChar) { return false; }
ImagerTypeface::CorrectionType BitCorrection(Typeface, ZChar c) {
  return c == 0 ? ImagerTypeface::CorrectionType::space : ImagerTypeface::CorrectionType::mask;
}
ImagerTypeface::Extents BitBox(Typeface, ZChar) { return {0, 1, 0, 8}; }
ImagerTypeface::Extents BitFontBox(Typeface) { return {0, 1, 0, 8}; }
ZChar BitNone(Typeface, ZChar, ZChar) { return ImagerTypeface::nullChar; }
VEC BitKern(Typeface, ZChar, ZChar) { return VEC{0, 0}; }
BOOL BitMapChar(Font font, ZChar c, ImagerMaskCache::Parameters, ImagerPath::MoveToProc moveTo,
                ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc, ImagerPath::ArcToProc,
                ImagerPath::ConicToProc) {
  ExactBitPath(INT(c & 255), font->charToClient, moveTo, lineTo);
  return true;
}

Typeface bitTypeface = nullptr;
Font bitFont = nullptr;

void StartBits() {
  ImagerTypeface::TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = Atom::MakeAtom(Rope::FromCString("BitTypeface"));
  k->Contains = &BitContains;
  k->NextChar = &BitNextChar;
  k->Escapement = &BitEscapement;
  k->Amplified = &BitAmplified;
  k->Correction = &BitCorrection;
  k->BoundingBox = &BitBox;
  k->FontBoundingBox = &BitFontBox;
  k->Ligature = &BitNone;
  k->NextLigature = &BitNone;
  k->Kern = &BitKern;
  k->NextKern = &BitNone;
  k->MapChar = &BitMapChar;
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = k;
  t->created = ImagerTypeface::nullTime;
  bitTypeface = t;
  bitFont = ImagerTypeface::MakeFont(t, T::Scale(1.0f));
}
ZM::LazyStart bitStart{&StartBits};

// ------------------------------------------------------------ helpers
constexpr SFBox kEmptyRaw = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};

BOOL NearInteger(REAL v) {
  if (!(v >= -16382.0f && v <= 16382.0f)) return false;
  const REAL r = std::nearbyint(v);
  return v == r || RealFns::AlmostEqual(v, r, -18);
}

INT RoundI(REAL v) { return Real::Round(v); }

struct IntMap {
  int64_t A, B, C, D, E, F;
  SFVec operator()(SFVec p) const {
    // Products in 64 bits, clamped before ClippedBounds cuts them.
    auto clamp = [](int64_t v) { return INT(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v); };
    return SFVec{clamp(A * p.s + B * p.f + C), clamp(D * p.s + E * p.f + F)};
  }
};

// The boxes of 1 samples of bitmap, each mapped to a device box by map, to
// the device through its clip.  Each clip box reads the window of samples
// whose image may reach it: the samples under its inverse image, widened by
// margin samples on each side and kept within the bitmap's box.
template <class Map>
void MaskMappedBoxes(Device device, SampleMap bitmap, T::Transformation m, const Map &map, INT margin) {
  ImagerDevice::DeviceClipper *clipper = device->clipper;
  const SFBox deviceBox = ImagerDeviceWorks::ClippedBounds(clipper->clipBox, map(bitmap->box.min),
                                                            map(bitmap->box.max));
  if (SF::Empty(deviceBox)) return;
  auto boxes = [&](S::BoxAction action) {
    for (ImagerManhattan::Polygon b = clipper->clipMask; b != nullptr; b = b->link) {
      const SFBox v = SF::Intersect(deviceBox, b->box);
      if (SF::Empty(v)) continue;
      const T::Rectangle r = T::InverseTransformRectangle(
          m, {REAL(v.min.s), REAL(v.min.f), REAL(v.max.s - v.min.s), REAL(v.max.f - v.min.f)});
      const ImagerBox::Box rb = ImagerBox::BoxFromRectangle(r);
      const SFBox bb = bitmap->box;
      auto bound = [](double x, INT lo, INT hi) {
        return !(x > double(lo)) ? lo : !(x < double(hi)) ? hi : INT(x);
      };
      const SFBox window = ImagerDeviceWorks::ClippedBounds(
          bb, SFVec{bound(std::floor(rb.xmin) - margin, bb.min.s, bb.max.s), bound(std::floor(rb.ymin) - margin, bb.min.f, bb.max.f)},
          SFVec{bound(std::ceil(rb.xmax) + margin, bb.min.s, bb.max.s), bound(std::ceil(rb.ymax) + margin, bb.min.f, bb.max.f)});
      if (SF::Empty(window)) continue;
      SampleMap w = S::Clip(bitmap, window);
      ZM::Cleanup release([&] { S::ReleaseDescriptor(w); });
      S::BoxesFromBitmap(w, [&](SFBox sb) {
        ImagerSys::PollWork(1);
        const SFBox d = ImagerDeviceWorks::ClippedBounds(v, map(sb.min), map(sb.max));
        if (SF::Nonempty(d)) action(d);
      });
    }
  };
  device->klass->MaskBoxes(device, deviceBox, S::BoxGenerator(boxes));
}

BOOL IntegralRoute(Device device, SampleMap bitmap, T::Transformation m) {
  if (m->form == 0) return false;
  if (!(device->state->flags & ImagerDevice::boxesAnyOrder) && m->form != 3) return false;
  if (!(NearInteger(m->a) && NearInteger(m->b) && NearInteger(m->d) && NearInteger(m->e)))
    return false;
  if (!(std::fabs(m->c) <= 1073741824.0f && std::fabs(m->f) <= 1073741824.0f)) return false;
  const IntMap map{RoundI(m->a), RoundI(m->b), RoundI(m->c), RoundI(m->d), RoundI(m->e), RoundI(m->f)};
  MaskMappedBoxes(device, bitmap, m, map, 0);
  return true;
}

// One axis of an axis-aligned transformation: device coordinate k·v + t of
// bitmap coordinate v.  Edge(v) is the device pixel edge that the image of v
// falls on under point sampling: sample i covers the pixels between Edge(i)
// and Edge(i + 1), those whose centres map back into [i, i + 1), so adjacent
// samples share their edge and tile with no gap and no overlap, as sampled
// images do.
struct AxisEdge {
  double k, t;
  INT operator()(INT v) const {
    const double x = k * double(v) + t - 0.5;
    const double e = k > 0 ? std::ceil(x) : std::floor(x) + 1.0;
    return e <= double(INT_MIN) ? INT_MIN : e >= double(INT_MAX) ? INT_MAX : INT(e);
  }
};

// Axis-aligned transformations that are not integral (scales, quarter turns
// and mirror images of any size): each box of 1 samples becomes the device
// box of the pixels whose centres fall in its image.
BOOL AxisRoute(Device device, SampleMap bitmap, T::Transformation m) {
  if (m->form == 0) return false;
  const BOOL swapped = m->a == 0.0f && m->e == 0.0f;
  if (!(device->state->flags & ImagerDevice::boxesAnyOrder) && !(!swapped && m->a > 0 && m->e > 0))
    return false;
  if (!(std::isfinite(m->a) && std::isfinite(m->b) && std::isfinite(m->d) && std::isfinite(m->e) &&
        std::isfinite(m->c) && std::isfinite(m->f)))
    return false;
  // Device s from bitmap s (or f when swapped), device f from bitmap f (or s).
  const AxisEdge es{swapped ? m->b : m->a, m->c}, ef{swapped ? m->d : m->e, m->f};
  auto map = [&](SFVec p) { return swapped ? SFVec{es(p.f), ef(p.s)} : SFVec{es(p.s), ef(p.f)}; };
  // One sample more on each side: the boxes are clipped to the clip box.
  MaskMappedBoxes(device, bitmap, m, map, 1);
  return true;
}

REAL MinimumScale() {
  REF v = ImagerSwitches::values[12];
  if (v != nullptr && ZM_GetReferentType(v) == ZM::TypeOf<REAL>()) return *static_cast<REAL *>(v);
  return 1.0f;
}

inline BOOL FitsFixed(REAL x, REAL y) {
  return std::fabs(x) < 16382.0f && std::fabs(y) < 16382.0f;
}

BOOL CharacterRoute(Device device, SampleMap bitmap, T::Transformation m) {
  if (!(device->state->flags & ImagerDevice::bitmapsAsChars)) return false;
  const VEC sv = T::SingularValues(m);
  if (!(std::min(sv.x, sv.y) >= MinimumScale())) return false;
  // Cached characters land on whole pixels: only when a character's advance
  // and a row's step are whole device vectors do they tile without seams.
  {
    const VEC row = T::TransformVec(m, VEC{1, 0}), advance = T::TransformVec(m, VEC{0, 8});
    if (!(NearInteger(row.x) && NearInteger(row.y) && NearInteger(advance.x) && NearInteger(advance.y)))
      return false;
  }
  bitStart.Ensure();
  ImagerDevice::DeviceClipper *clipper = device->clipper;
  SFBox box = bitmap->box;
  {
    const SFBox cb = clipper->clipBox;
    const T::Rectangle r = T::InverseTransformRectangle(
        m, {REAL(cb.min.s), REAL(cb.min.f), REAL(cb.max.s) - REAL(cb.min.s), REAL(cb.max.f) - REAL(cb.min.f)});
    const ImagerBox::Box rb = ImagerBox::BoxFromRectangle(r);
    if (rb.xmin > REAL(box.min.s)) box.min.s = Real::Floor(rb.xmin);
    if (rb.ymin > REAL(box.min.f)) box.min.f = Real::Floor(rb.ymin);
    if (rb.xmax < REAL(box.max.s)) box.max.s = Real::Ceiling(rb.xmax);
    if (rb.ymax < REAL(box.max.f)) box.max.f = Real::Ceiling(rb.ymax);
  }
  if (SF::Empty(box)) return true;
  const INT width = box.max.f - box.min.f;
  const INT bytes = INT((int64_t{width} + 7) / 8);
  if (bytes >= 32768) ZM_RaiseBoundsFault();
  // The row: whole words, big-endian in memory, so its bytes are the
  // characters in order.
  const INT lineWords = (bytes + 3) / 4;
  S::Word *lineStore = ZM::NewUntraced<S::Word>(size_t(lineWords));
  SampleMap line = S::UnsafeNewSampleMap(SFBox{{0, 0}, {1, bytes * 8}}, 1, lineWords * 32,
                                         RasterOp::BitAddress{lineStore, 0}, nullptr, lineWords);
  T::Transformation mLinear = T::TranslateTo(m, VEC{0, 0});
  ZM::Cleanup destroy([&] { T::Destroy(mLinear); });
  const Font font = ImagerFont::Modify(bitFont, mLinear);
  const VEC step = T::TransformVec(mLinear, VEC{0, 8});
  const uint8_t *lineBytes = reinterpret_cast<const uint8_t *>(lineStore);
  ImagerState::CPRep cp{};
  INT counter = 0;
  auto setReal = [&](VEC p) {
    cp.x = p.x;
    cp.y = p.y;
    cp.scaledValid = false;
    if (FitsFixed(p.x, p.y)) {
      cp.scaledX = Scaled::FromReal(p.x);
      cp.scaledY = Scaled::FromReal(p.y);
      cp.scaledValid = true;
    }
  };
  auto realCP = [&]() -> VEC {
    return cp.scaledValid ? VEC{Scaled::Float(cp.scaledX), Scaled::Float(cp.scaledY)} : VEC{cp.x, cp.y};
  };
  auto hardChar = [&](ZChar c) {
    const VEC p = realCP();
    T::ApplyTranslateTo(mLinear, p);
    auto path = [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc,
                    ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
      ExactBitPath(INT(c & 255), mLinear, moveTo, lineTo);
    };
    device->works->MaskFill(device, ImagerPath::PathProc(path), false, nullptr);
    setReal(VEC{p.x + step.x, p.y + step.y});
  };
  auto hardMetrics = [&](ImagerMaskCache::CharMask mask) {
    if (cp.scaledValid && mask->ch == 0) {
      int64_t n = 1;
      while (counter + 1 < bytes && lineBytes[counter + 1] == 0) {
        counter++;
        n++;
      }
      const int64_t x = int64_t{cp.scaledX} + n * mask->escapementX;
      const int64_t y = int64_t{cp.scaledY} + n * mask->escapementY;
      constexpr int64_t kLimit = int64_t{16382} << 16;
      if (x < kLimit && x > -kLimit && y < kLimit && y > -kLimit) {
        cp.scaledX = Scaled::Value(x);
        cp.scaledY = Scaled::Value(y);
      } else {
        setReal(VEC{REAL(double(x) / 65536.0), REAL(double(y) / 65536.0)});
      }
      return;
    }
    const VEC p = realCP();
    setReal(VEC{p.x + step.x, p.y + step.y});
  };
  auto row = [&](ImagerFont::CharAction action) {
    for (counter = 0; counter < bytes; counter++) action(ZChar(lineBytes[counter]));
  };
  for (INT i = box.min.s; i < box.max.s; i++) {
    ImagerSys::PollWork(1 + bytes / 8);
    S::Clear(line);
    S::BasicTransfer(line, bitmap, SFVec{0, 0}, SFVec{i, box.min.f}, SFVec{1, width});
    setReal(T::Transform(m, VEC{REAL(i), REAL(box.min.f)}));
    device->works->Show(device, font, ImagerFont::StringProc(row), &cp,
                        ImagerDevice::HardCharProc(hardChar),
                        ImagerDevice::HardMetricsProc(hardMetrics), 1, false);
  }
  return true;
}

void GeneralRoute(Device device, SampleMap bitmap, T::Transformation m) {
  const SFBox b = bitmap->box;
  SampleMap padded = S::ObtainScratchMap(
      SFBox{{b.min.s - 1, b.min.f - 1}, {b.max.s + 1, b.max.f + 1}}, 1);
  ZM::Cleanup release([&] { S::ReleaseScratchMap(padded); });
  S::Clear(padded);
  S::Transfer(padded, bitmap);
  ImagerPixel::PixelMap pm = ImagerPixel::MakePixelMap(padded);
  const REAL e = 1.0f / 8.0f;
  auto path = [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc,
                  ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    moveTo(VEC{REAL(b.min.s) - e, REAL(b.min.f) - e});
    lineTo(VEC{REAL(b.max.s) + e, REAL(b.min.f) - e});
    lineTo(VEC{REAL(b.max.s) + e, REAL(b.max.f) + e});
    lineTo(VEC{REAL(b.min.s) - e, REAL(b.max.f) + e});
  };
  auto action = [&](SFBox bounds, S::BoxGenerator boxes) {
    auto runs = [&](S::BoxAction boxAction) {
      ImagerPixel::Resample(pm, m, false, boxes, bounds, [&](ImagerPixel::PixelBuffer px, SFVec at) {
        const S::Word *w = px->layers[0]->samples;
        const INT n = px->length;
        for (INT i = 0; i < n;) {
          if (w[i] != 1) {
            i++;
            continue;
          }
          INT j = i + 1;
          while (j < n && w[j] == 1) j++;
          boxAction(SFBox{{at.s, at.f + i}, {at.s + 1, at.f + j}});
          i = j;
        }
      });
    };
    device->klass->MaskBoxes(device, bounds, S::BoxGenerator(runs));
  };
  ImagerDeviceWorks::BoxesFromPath(ImagerDeviceWorks::BoxesAction(action), ImagerPath::PathProc(path),
                                   false, m, device->clipper);
}

}  // namespace

namespace ImagerDeviceWorks {

SFBox ClippedBounds(SFBox box, SFVec p, SFVec q) {
  if (p.s > q.s) std::swap(p.s, q.s);
  if (p.f > q.f) std::swap(p.f, q.f);
  p = SF::Max(p, box.min);
  q = SF::Min(q, box.max);
  if (p.s < q.s && p.f < q.f) return SFBox{p, q};
  return SFBox{box.min, box.min};
}

void StandardMaskBitmap(Device device, SampleMap bitmap, T::Transformation m) {
  for (ImagerFastBits::SpecialScale e = ImagerFastBits::GetSpecialScale(); e != nullptr; e = e->next)
    if (e->proc(device, bitmap, m, e->data)) return;
  if (device->clipper->clipMask == nullptr) return;
  if (IntegralRoute(device, bitmap, m)) return;
  if (CharacterRoute(device, bitmap, m)) return;
  if (AxisRoute(device, bitmap, m)) return;
  GeneralRoute(device, bitmap, m);
}

Typeface BitTypeface() {
  bitStart.Ensure();
  return bitTypeface;
}
Font BitFont() {
  bitStart.Ensure();
  return bitFont;
}

}  // namespace ImagerDeviceWorks

namespace ImagerFastBits {

void AddSpecialScale(REF key, SpecialScaleProc proc, REF data) {
  ZM::MonitorGuard g(lock);
  if (key == nullptr) {
    specials = nullptr;
    return;
  }
  // The list is read without the monitor: build a new one.
  SpecialScale rebuilt = nullptr, *tail = &rebuilt;
  for (SpecialScale e = specials; e != nullptr; e = e->next) {
    if (e->key == key) continue;
    SpecialScale c = ZM::New<SpecialScaleRep>();
    *c = *e;
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  }
  if (proc != nullptr) {
    SpecialScale n = ZM::New<SpecialScaleRep>();
    n->key = key;
    n->proc = proc;
    n->data = data;
    n->next = rebuilt;
    rebuilt = n;
  }
  specials = rebuilt;
}

SpecialScale GetSpecialScale() {
  ZM::MonitorGuard g(lock);
  return specials;
}

}  // namespace ImagerFastBits

namespace ImagerMaskBitmapAdjust {

namespace {
REF AdjustKey() {
  static Atom::ATOM key = nullptr;
  if (key == nullptr) key = Atom::MakeAtom(Rope::FromCString("MaskBitmapAdjust"));
  return key;
}
}  // namespace

void SetMaskBitmapAdjust(Device device, REF adjust) {
  if (device == nullptr || device->parm == nullptr || device->parm->parameters == nullptr) return;
  ImagerDevice::MaskCacheParameters *p = device->parm->parameters;
  p->propList = Atom::PutPropOnList(p->propList, AdjustKey(), adjust);
}

Adjust GetMaskBitmapAdjust(Device device) {
  if (device == nullptr || device->parm == nullptr || device->parm->parameters == nullptr) return nullptr;
  REF v = Atom::GetPropFromList(device->parm->parameters->propList, AdjustKey());
  return ZM::IsType<AdjustRep>(v) ? static_cast<Adjust>(v) : nullptr;
}

}  // namespace ImagerMaskBitmapAdjust

namespace ImagerDeviceProcs {

void DMaskBitmap(Device device, SampleMap bitmap, SFVec delta, SFBox, S::BoxGenerator boxes) {
  boxes([&](SFBox b) {
    SampleMap window = S::ReIndex(bitmap, delta, b);
    ZM::Cleanup release([&] { S::ReleaseDescriptor(window); });
    if (SF::Empty(window->box)) return;
    device->klass->MaskBoxes(device, window->box, [&](S::BoxAction action) { S::BoxesFromBitmap(window, action); });
  });
}

void DMaskRawBitmaps(Device device, S::RawBitmaps list) {
  SFBox bounds = kEmptyRaw;
  BOOL ordered = true;
  INT maxS = INT_MIN;
  for (S::RawBitmaps n = list; n != nullptr; n = n->next) {
    bounds.min = SF::Min(bounds.min, n->box.min);
    bounds.max = SF::Max(bounds.max, n->box.max);
    if (n->box.min.s < maxS) ordered = false;
    if (n->box.max.s > maxS) maxS = n->box.max.s;
  }
  auto raw = [&](S::BoxAction action) {
    for (S::RawBitmaps n = list; n != nullptr; n = n->next) {
      const SFVec size = SF::Size(n->box);
      if (size.s == 0 || size.f == 0) continue;
      SampleMap d = S::ObtainUnsafeDescriptor(size, 1, n->bitsPerLine, {n->base, 0}, n->ref,
                                              INT((int64_t{size.s} * n->bitsPerLine + 31) / 32), SFVec{0, 0},
                                              n->box.min);
      ZM::Cleanup release([&] { S::ReleaseDescriptor(d); });
      S::BoxesFromBitmap(d, action);
    }
  };
  if (!ordered && !(device->state->flags & ImagerDevice::boxesAnyOrder)) {
    ImagerManhattan::Polygon p = ImagerManhattan::CreateFromBoxes(S::BoxGenerator(raw));
    ZM::Cleanup drop([&] { ImagerManhattan::Destroy(p); });
    device->klass->MaskBoxes(device, bounds,
                             [&](S::BoxAction action) { ImagerManhattan::Map(p, action, false); });
    return;
  }
  device->klass->MaskBoxes(device, bounds, S::BoxGenerator(raw));
}

}  // namespace ImagerDeviceProcs
