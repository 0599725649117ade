// The pattern and form device interposer (interface ImagerPatternColor).
// A capture device records the masks a paint procedure makes (consecutive
// masks united into one polygon) and, for a coloured cell, the colours set
// between them; a pattern device paints each mask as its intersection with
// the tiling of the captured cell on the saved device record, a form device
// as its intersection with one copy at an offset.

#include "ImagerPatternColor.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "ImagerColor.h"
#include "ImagerFastBits.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "SF.h"
#include "SystemSwitch.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace ImagerPatternColor {

namespace IT = ImagerTransformation;
namespace IM = ImagerManhattan;
using ImagerDevice::DeviceClipper;
using ImagerDevice::ClipList;
using ImagerSample::BoxAction;
using ImagerSample::BoxGenerator;

namespace {

// The "unbounded" box of captures: large enough for any page, small enough
// that the scan converter keeps its sub-pixel precision.
constexpr INT kFar = 1 << 22;
constexpr SFBox kUnboundedBox{{-kFar, -kFar}, {kFar, kFar}};

struct CaptureRep {
  Pattern pattern;  // NIL for a plain mask capture
  PatternItemRep head;
  PatternItem tail;
  static constexpr const char *kTypeString = "ImagerPatternColor.CaptureRep";
};

struct PatternDeviceRep {
  DeviceRep saved;
  Pattern pattern;
  BOOL form;
  VEC offset;
  static constexpr const char *kTypeString = "ImagerPatternColor.PatternDeviceRep";
};

ImagerDevice::DeviceClass captureClass, patternClass;
ImagerDevice::WorksClass captureWorks, maskCaptureWorks, patternWorks;
std::atomic<int64_t> boxRoad{0}, bitmapRoad{0}, tilesPainted{0};
// From this many tiles on, a mask is tiled through one scratch bitmap (the
// switch "ImagerPatternColor" "bitmapTiles").
INT *bitmapTiles = nullptr;

DeviceClipper *Unbounded() {
  DeviceClipper *c = ZM::New<DeviceClipper>();
  c->clipBox = kUnboundedBox;
  c->clipMask = IM::CreateFromBox(kUnboundedBox);
  return c;
}

CaptureRep *CaptureOf(Device d) { return static_cast<CaptureRep *>(d->data); }
PatternDeviceRep *PatternDataOf(Device d) {
  return ZM::IsType<PatternDeviceRep>(d->data) ? static_cast<PatternDeviceRep *>(d->data) : nullptr;
}

void Append(CaptureRep *c, PatternItem item) {
  c->tail->next = item;
  c->tail = item;
}

// ---- the capture device ----

void CapSetColor(Device d, REF color, Transformation m) {
  CaptureRep *c = CaptureOf(d);
  if (c->pattern == nullptr || !c->pattern->coloured) return;
  PatternItem item = ZM::New<PatternItemRep>();
  item->color = FixColor(color, nullptr);
  item->transformation = m != nullptr ? IT::Copy(m) : nullptr;
  Append(c, item);
}

void CapMaskBoxes(Device d, SFBox, BoxGenerator boxes) {
  CaptureRep *c = CaptureOf(d);
  IM::Polygon p = IM::CreateFromBoxes(boxes);
  if (p == nullptr) return;
  if (c->tail != &c->head && c->tail->mask != nullptr) {
    IM::Polygon u = IM::Union(c->tail->mask, p);
    IM::Destroy(c->tail->mask);
    IM::Destroy(p);
    c->tail->mask = u;
    return;
  }
  PatternItem item = ZM::New<PatternItemRep>();
  item->mask = p;
  Append(c, item);
}

void CapMaskBitmap(Device d, ImagerSample::SampleMap bitmap, SFVec delta, SFBox bounds, BoxGenerator boxes) {
  ImagerDeviceProcs::DMaskBitmap(d, bitmap, delta, bounds, boxes);
}

void CapClip(Device d, DeviceClipper *, Transformation m, ClipList list) {
  ImagerDeviceWorks::StandardClip(d, Unbounded(), m, list);
}
// A plain mask capture ignores every clip.
void MaskCapClip(Device d, DeviceClipper *, Transformation m, ClipList) {
  ImagerDeviceWorks::StandardClip(d, Unbounded(), m, nullptr);
}

// Turns device into a capture device over state box, with capture data c.
void BecomeCapture(Device device, const DeviceRep &own, CaptureRep *c, SFBox box, ImagerDevice::WorksClass works) {
  ImagerDevice::DeviceParm p = own.parm;
  ImagerDevice::DeviceParm parm =
      ImagerDevice::MakeDeviceParm(captureClass, p->sSize, p->fSize, p->scanMode, p->surfaceUnitsPerInch,
                                   p->surfaceUnitsPerPixel, p->fontCache, p->parameters, nullptr);
  ImagerDevice::DeviceState state = ZM::New<ImagerDevice::DeviceStateRep>();
  state->flags = 0;
  state->clipBox = box;
  device->works = works;
  device->clipper = ZM::New<DeviceClipper>();
  device->clipper->clipBox = IM::BoundingBox(nullptr);
  device->clipTransformation = nullptr;
  device->clipList = nullptr;
  device->klass = captureClass;
  device->parm = parm;
  device->state = state;
  device->data = c;
}

// ---- geometry ----

INT FloorClamped(double v) {
  if (!(v > double(INT_MIN))) return INT_MIN;
  if (v >= double(INT_MAX)) return INT_MAX;
  return static_cast<INT>(std::floor(v));
}
INT CeilClamped(double v) {
  if (!(v > double(INT_MIN))) return INT_MIN;
  if (v >= double(INT_MAX)) return INT_MAX;
  return static_cast<INT>(std::ceil(v));
}

struct TileRange {
  int64_t i0, i1, j0, j1;  // i0 <= i < i1, j0 <= j < j1
  // Steps of a tiny fraction of a pixel give ranges near the clamp: their
  // product saturates rather than wrapping round to a small count.
  int64_t Count() const {
    const int64_t n = std::max<int64_t>(0, i1 - i0), m = std::max<int64_t>(0, j1 - j0);
    if (n != 0 && m > INT64_MAX / n) return INT64_MAX;
    return n * m;
  }
};

// The steps and cell box of a tiling.
struct Lattice {
  VEC u, v;  // device steps of the indices i and j
  SFBox cell;
};

TileRange StepBounds(VEC sx, VEC sy, SFBox cell, SFBox rb) {
  const double a = sx.x, b = sy.x, c = sx.y, d = sy.y;  // (s, f) = (a i + b j, c i + d j)
  const double det = a * d - b * c;
  if (det == 0.0 || !std::isfinite(det)) {
    if (std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d) < 1e-06) return {0, 0, 0, 0};
    return {-100, 100, -100, 100};
  }
  const double s0 = double(rb.min.s) - cell.max.s, s1 = double(rb.max.s) - cell.min.s;
  const double f0 = double(rb.min.f) - cell.max.f, f1 = double(rb.max.f) - cell.min.f;
  double iMin = INFINITY, iMax = -INFINITY, jMin = INFINITY, jMax = -INFINITY;
  for (double s : {s0, s1})
    for (double f : {f0, f1}) {
      const double i = (d * s - b * f) / det, j = (a * f - c * s) / det;
      iMin = std::min(iMin, i);
      iMax = std::max(iMax, i);
      jMin = std::min(jMin, j);
      jMax = std::max(jMax, j);
    }
  auto clampRange = [](double v) { return std::max(-4.0e18, std::min(4.0e18, v)); };
  return {int64_t(std::floor(clampRange(iMin))), int64_t(std::ceil(clampRange(iMax))),
          int64_t(std::floor(clampRange(jMin))), int64_t(std::ceil(clampRange(jMax)))};
}

// The whole-pixel offset of tile (i, j): i * u + j * v rounded down.
SFVec TileDelta(const Lattice &l, int64_t i, int64_t j) {
  return {FloorClamped(double(i) * l.u.x + double(j) * l.v.x), FloorClamped(double(i) * l.u.y + double(j) * l.v.y)};
}

// Whether the cell box moved by delta meets box.
BOOL Meets(SFBox cell, SFVec delta, SFBox box) {
  return int64_t(cell.min.s) + delta.s < box.max.s && int64_t(cell.max.s) + delta.s > box.min.s &&
         int64_t(cell.min.f) + delta.f < box.max.f && int64_t(cell.max.f) + delta.f > box.min.f;
}

// The tiles of range t whose cell box, moved by the tile's whole-pixel
// offset, meets box, taken line by line of the index with the shorter
// range: on each line only the other index's interval where the offsets can
// reach box (one wider either side; every tile is still checked), so a
// skewed lattice costs the tiles it has there, not its whole index range.
struct TileLines {
  const Lattice &l;
  SFBox box;
  BOOL byI;
  VEC line, along;
  int64_t a0, a1, b0, b1;
  // Offset o meets box when lo <= o < hi (its floor inside the range of
  // moved cells that overlap box).
  double lo[2], hi[2];

  TileLines(const Lattice &lattice, const TileRange &t, SFBox b)
      : l(lattice), box(b), byI(t.i1 - t.i0 <= t.j1 - t.j0), line(byI ? l.u : l.v), along(byI ? l.v : l.u),
        a0(byI ? t.i0 : t.j0), a1(byI ? t.i1 : t.j1), b0(byI ? t.j0 : t.i0), b1(byI ? t.j1 : t.i1),
        lo{double(b.min.s) - l.cell.max.s + 1.0, double(b.min.f) - l.cell.max.f + 1.0},
        hi{double(b.max.s) - l.cell.min.s, double(b.max.f) - l.cell.min.f} {}

  // The other index's interval [from, to) on line a.
  void Interval(int64_t a, double &from, double &to) const {
    from = double(b0);
    to = double(b1);
    const double base[2] = {double(a) * line.x, double(a) * line.y};
    const double step[2] = {along.x, along.y};
    for (int k = 0; k < 2 && from < to; k++) {
      if (step[k] == 0.0) {
        if (!(base[k] >= lo[k] - 1.0 && base[k] < hi[k] + 1.0)) to = from;
        continue;
      }
      double x0 = (lo[k] - base[k]) / step[k], x1 = (hi[k] - base[k]) / step[k];
      if (x0 > x1) std::swap(x0, x1);
      from = std::max(from, std::floor(x0) - 1.0);
      to = std::min(to, std::ceil(x1) + 1.0);
    }
  }

  // Calls each(delta) for every tile that meets box, until each answers FALSE.
  template <typename F>
  void Walk(F each) const {
    for (int64_t a = a0; a < a1; a++) {
      ImagerSys::PollWork(1);
      double from, to;
      Interval(a, from, to);
      if (!(from < to)) continue;  // then b0 <= from < to <= b1
      for (int64_t b = int64_t(from); double(b) < to; b++) {
        ImagerSys::PollWork(1);
        const SFVec delta = byI ? TileDelta(l, a, b) : TileDelta(l, b, a);
        if (Meets(l.cell, delta, box) && !each(delta)) return;
      }
    }
  }
};

template <typename F>
void WalkTiles(const Lattice &l, const TileRange &t, SFBox box, F each) {
  TileLines(l, t, box).Walk(each);
}

// The tiles of t that meet box, counted up to cap: past it the answer is
// cap + 1.  A count sure to pass cap (more than kMaxTiles lines, or more
// than cap tiles in the intervals less their widening) is answered without
// visiting a tile.
int64_t Needed(const Lattice &l, const TileRange &t, SFBox box, int64_t cap) {
  if (SF::Empty(box) || t.Count() == 0) return 0;
  if (std::min(t.i1 - t.i0, t.j1 - t.j0) > kMaxTiles) return cap + 1;
  const TileLines lines(l, t, box);
  double least = 0.0;
  for (int64_t a = lines.a0; a < lines.a1 && least <= double(cap); a++) {
    ImagerSys::PollWork(1);
    double from, to;
    lines.Interval(a, from, to);
    least += std::max(0.0, to - from - 6.0);
  }
  if (least > double(cap)) return cap + 1;
  int64_t n = 0;
  lines.Walk([&](SFVec) { return ++n <= cap; });
  return n;
}

int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// The line period of the tiling: the least P with tiles P lines apart at
// the same place along the lines, so that line r of a region is line r - P
// moved by nothing.  A step of a whole number of pixels along s alone has
// that period (the other step may be any); steps of whole pixels have the
// period |det| / gcd of their f components.  0 when there is none below
// 2^20.
INT RowPeriod(const Pattern p) {
  for (VEC v : {p->stepX, p->stepY}) {
    const REAL a = std::fabs(v.x);
    if (v.y == 0.0f && a >= 1.0f && a < 1048576.0f && a == std::floor(a)) return static_cast<INT>(a);
  }
  const VEC u = p->stepX, v = p->stepY;
  for (REAL c : {u.x, u.y, v.x, v.y})
    if (!(std::fabs(c) < 1048576.0f && c == std::floor(c))) return 0;
  const int64_t det = std::llabs(int64_t(u.x) * int64_t(v.y) - int64_t(v.x) * int64_t(u.y));
  const int64_t g = Gcd(std::llabs(int64_t(u.y)), std::llabs(int64_t(v.y)));
  if (det == 0 || g == 0) return 0;
  const int64_t period = det / g;
  return period < 1048576 ? static_cast<INT>(period) : 0;
}

[[noreturn]] void Refuse(const char *limit, int64_t needed) { ZM::Raise(Limit, LimitArgs{limit, needed}); }

// ---- the pattern and form devices ----

void PatSetColor(Device d, REF color, Transformation m) {
  PatternDeviceRep *r = PatternDataOf(d);
  if (r != nullptr && !r->pattern->coloured && r->saved.klass->SetColor) r->saved.klass->SetColor(&r->saved, color, m);
  d->state->flags = 0;
}

void PatSetHalftoneProperties(Device d, REF properties) {
  PatternDeviceRep *r = PatternDataOf(d);
  if (r != nullptr && r->saved.klass->SetHalftoneProperties) r->saved.klass->SetHalftoneProperties(&r->saved, properties);
}

void PatClip(Device d, DeviceClipper *clipper, Transformation m, ClipList list) {
  PatternDeviceRep *r = PatternDataOf(d);
  r->saved.works->Clip(&r->saved, clipper, m, list);
  ImagerDeviceWorks::StandardClip(d, r->saved.clipper, r->saved.clipTransformation,
                                  static_cast<ClipList>(r->saved.clipList));
}

BOOL IsSampled(REF color) {
  return ZM::IsType<ImagerColor::SampledColorRep>(color) || ZM::IsType<ImagerColor::SampledBlackRep>(color);
}

// A colour item: a sampled colour becomes the pending one (it is set per
// copy of the cell, moved with the masks); any other colour is set at once.
void TakeColorItem(DeviceRep *saved, PatternItem item, PatternItem &pending) {
  if (IsSampled(item->color)) {
    pending = item;
    return;
  }
  pending = nullptr;
  if (saved->klass->SetColor) saved->klass->SetColor(saved, item->color, item->transformation);
}

// Sets the pending sampled colour moved by the device offset delta: the
// offset brought back through the item's transformation is a translation
// of the colour's own space.  The colour moves by the same whole pixels as
// its masks, so every mask pixel still samples inside the image.
void SetMovedColor(DeviceRep *saved, PatternItem pending, SFVec delta) {
  if (!saved->klass->SetColor) return;
  const VEC d{REAL(delta.s), REAL(delta.f)};
  const VEC v = pending->transformation != nullptr ? IT::InverseTransformVec(pending->transformation, d) : d;
  Transformation t = IT::Translate(v);
  ZM::Cleanup drop([&t] { IT::Destroy(t); });
  saved->klass->SetColor(saved, FixColor(pending->color, t), pending->transformation);
}

// One copy of the mask moved by delta and cut to region, on saved (with
// the pending sampled colour moved along when there is one).
void PaintMoved(DeviceRep *saved, IM::Polygon mask, PatternItem pending, IM::Polygon region, SFBox bounds,
                SFVec delta) {
  IM::Polygon moved = IM::Copy(mask);
  IM::Shift(moved, delta);
  IM::Polygon cut = IM::Intersection(moved, region);
  IM::Destroy(moved);
  if (cut == nullptr) return;
  ZM::Cleanup drop([&cut] { IM::Destroy(cut); });
  if (pending != nullptr) SetMovedColor(saved, pending, delta);
  saved->klass->MaskBoxes(saved, bounds, [cut](BoxAction action) { IM::Map(cut, action, false); });
}

// The masks of the items moved by delta and cut to region, on saved.
void PaintCopy(DeviceRep *saved, Pattern p, IM::Polygon region, SFBox bounds, SFVec delta) {
  PatternItem pending = nullptr;
  for (PatternItem item = p->items; item != nullptr; item = item->next) {
    if (item->mask == nullptr) TakeColorItem(saved, item, pending);
    else PaintMoved(saved, item->mask, pending, region, bounds, delta);
  }
}

// Tiles one mask through a scratch bitmap over rb: every tile's copy of the
// mask cut to rb, then the bitmap masked once through the region's boxes.
// With a line period (0 for none, else below the map's lines) the first
// period of lines is drawn and copied down the map (lines r and r - period
// are equal), so the work is that of the tiles of one band, not of rb.
void TileThroughBitmap(DeviceRep *saved, const Lattice &l, const TileRange &t, IM::Polygon mask, IM::Polygon region,
                       SFBox rb, INT period) {
  bitmapRoad.fetch_add(1, std::memory_order_relaxed);
  const INT bitsPerLine = (SF::SizeF(rb) + 31) / 32 * 32;
  ImagerSample::SampleMap map = ImagerSample::ObtainScratchMap(rb, 1, bitsPerLine);
  ZM::Cleanup release([&map] { ImagerSample::ReleaseScratchMap(map); });
  const BOOL repeat = period > 0 && map->base.bit == 0 && map->bitsPerLine == bitsPerLine;
  const SFBox drawn = repeat ? SFBox{rb.min, {rb.min.s + period, rb.max.f}} : rb;
  ImagerSample::Fill(map, drawn, 0);
  ImagerSample::FillBoxes(
      map,
      [&](BoxAction action) {
        WalkTiles(l, t, drawn, [&](SFVec delta) {
          tilesPainted.fetch_add(1, std::memory_order_relaxed);
          for (IM::Polygon q = mask; q != nullptr; q = q->link) {
            const SFBox b{{q->box.min.s + delta.s, q->box.min.f + delta.f},
                          {q->box.max.s + delta.s, q->box.max.f + delta.f}};
            const SFBox c = SF::Intersect(b, drawn);
            if (SF::Nonempty(c)) action(c);
          }
          return true;
        });
      },
      1);
  if (repeat) {
    // Line r equals line r - period: double the copied part each step.
    const size_t lineWords = size_t(bitsPerLine / 32), lines = size_t(SF::SizeS(rb));
    RasterOp::Word *w = map->base.word;
    for (size_t done = size_t(period); done < lines;) {
      const size_t n = std::min(done, lines - done);
      std::memcpy(w + done * lineWords, w, n * lineWords * sizeof(RasterOp::Word));
      done += n;
    }
  }
  auto shape = [region](BoxAction action) { IM::Map(region, action, false); };
  if ((saved->state->flags & ImagerDevice::useMaskBitmap) != 0 && saved->klass->MaskBitmap)
    saved->klass->MaskBitmap(saved, map, {0, 0}, rb, shape);
  else
    ImagerDeviceProcs::DMaskBitmap(saved, map, {0, 0}, rb, shape);
}

// The tiling.  The tiles counted are those whose cell meets the region's
// box (already clipped), or, through the bitmap with a line period, those
// of its first period of lines; more than kMaxTiles of them, or a bitmap of
// more than kMaxRegionPixels, is refused with Limit before anything is
// painted.
void PatMaskBoxes(Device d, SFBox bounds, BoxGenerator boxes) {
  PatternDeviceRep *r = PatternDataOf(d);
  DeviceRep *saved = &r->saved;
  Pattern p = r->pattern;
  IM::Polygon region = IM::CreateFromBoxes(boxes);
  if (region == nullptr) return;
  ZM::Cleanup drop([&region] { IM::Destroy(region); });
  if (r->form) {
    const SFVec delta{INT(std::lround(r->offset.x)), INT(std::lround(r->offset.y))};
    PaintCopy(saved, p, region, bounds, delta);
    return;
  }
  const SFBox rb = IM::BoundingBox(region);
  const Lattice l{p->stepX, p->stepY, p->cell};
  const TileRange t = StepBounds(p->stepX, p->stepY, p->cell, rb);
  // Which road each mask takes: the box road for a pending sampled colour
  // or fewer than bitmapTiles tiles, else the bitmap.  Each road's count is
  // taken when a mask first needs it.
  BOOL anyBox = false, anyBitmap = false;
  {
    BOOL pending = false;
    for (PatternItem item = p->items; item != nullptr; item = item->next) {
      if (item->mask == nullptr) pending = IsSampled(item->color);
      else if (pending) anyBox = true;
      else anyBitmap = true;
    }
  }
  if (!anyBox && !anyBitmap) return;
  const int64_t many = std::max<int64_t>(*bitmapTiles, 0);
  const int64_t few = Needed(l, t, rb, many);  // capped at many + 1
  if (few == 0) return;
  const BOOL bitmap = anyBitmap && few >= many;
  if (anyBox || !bitmap) {
    const int64_t n = few <= many ? few : Needed(l, t, rb, kMaxTiles);
    if (n > kMaxTiles) Refuse("tiles", n);
  }
  INT period = RowPeriod(p);
  if (period >= SF::SizeS(rb)) period = 0;
  if (bitmap) {
    const int64_t pixels = int64_t{SF::SizeS(rb)} * SF::SizeF(rb);
    if (pixels > kMaxRegionPixels) Refuse("pixels", pixels);
    const SFBox drawn = period > 0 ? SFBox{rb.min, {rb.min.s + period, rb.max.f}} : rb;
    const int64_t n = Needed(l, t, drawn, kMaxTiles);
    if (n > kMaxTiles) Refuse("tiles", n);
  }
  PatternItem pending = nullptr;
  for (PatternItem item = p->items; item != nullptr; item = item->next) {
    if (item->mask == nullptr) {
      TakeColorItem(saved, item, pending);
      continue;
    }
    if (bitmap && pending == nullptr) {
      TileThroughBitmap(saved, l, t, item->mask, region, rb, period);
      continue;
    }
    boxRoad.fetch_add(1, std::memory_order_relaxed);
    WalkTiles(l, t, rb, [&](SFVec delta) {
      tilesPainted.fetch_add(1, std::memory_order_relaxed);
      PaintMoved(saved, item->mask, pending, region, bounds, delta);
      return true;
    });
  }
}

void Install(Device device, Pattern pattern, BOOL form, VEC offset) {
  if (pattern == nullptr) ZM_RaiseBoundsFault();
  PatternDeviceRep *r = ZM::New<PatternDeviceRep>();
  r->saved = *device;
  r->pattern = pattern;
  r->form = form;
  r->offset = offset;
  ImagerDevice::DeviceState state = ZM::New<ImagerDevice::DeviceStateRep>();
  state->flags = 0;
  state->clipBox = r->saved.state->clipBox;
  device->works = patternWorks;
  device->klass = patternClass;
  device->data = r;
  device->clipper = ZM::New<DeviceClipper>();
  device->clipper->clipBox = IM::BoundingBox(nullptr);
  device->clipTransformation = nullptr;
  device->clipList = nullptr;
  device->parm = r->saved.parm;
  device->state = state;
  ImagerDeviceWorks::StandardClip(device, r->saved.clipper, r->saved.clipTransformation,
                                  static_cast<ClipList>(r->saved.clipList));
}

REF Remove(Device device, BOOL form) {
  REF data = device->data;
  PatternDeviceRep *r = PatternDataOf(device);
  if (r != nullptr && r->form == form) *device = r->saved;
  return data;
}

void Start() {
  bitmapTiles = ZM::New<INT>(static_cast<INT>(kBitmapTiles));
  SystemSwitch::Define(Atom::MakeAtom(Rope::FromCString("ImagerPatternColor")),
                       Atom::MakeAtom(Rope::FromCString("bitmapTiles")), bitmapTiles,
                       Rope::FromCString("least number of tiles for which a mask is tiled through one bitmap"));
  captureClass = ZM::New<ImagerDevice::DeviceClassRep>();
  captureClass->SetColor = ZM::ProcOf<&CapSetColor>();
  captureClass->MaskBoxes = ZM::ProcOf<&CapMaskBoxes>();
  captureClass->MaskBitmap = ZM::ProcOf<&CapMaskBitmap>();
  patternClass = ZM::New<ImagerDevice::DeviceClassRep>();
  patternClass->SetColor = ZM::ProcOf<&PatSetColor>();
  patternClass->SetHalftoneProperties = ZM::ProcOf<&PatSetHalftoneProperties>();
  patternClass->MaskBoxes = ZM::ProcOf<&PatMaskBoxes>();
  auto works = [](auto clip) {
    ImagerDevice::WorksClass w = ZM::New<ImagerDevice::WorksClassRep>();
    *w = *ImagerDevice::DefaultWorks();
    w->Clip = clip;
    return w;
  };
  captureWorks = works(ZM::ProcOf<&CapClip>());
  maskCaptureWorks = works(ZM::ProcOf<&MaskCapClip>());
  patternWorks = works(ZM::ProcOf<&PatClip>());
}
ZM::LazyStart start{&Start};

}  // namespace

REF FixColor(REF color, Transformation m) {
  if (!IsSampled(color)) return color;
  auto own = [m](Transformation um) {
    if (m == nullptr) return um != nullptr ? IT::Copy(um) : nullptr;
    return um != nullptr ? IT::Concat(um, m) : IT::Copy(m);
  };
  if (ZM::IsType<ImagerColor::SampledColorRep>(color)) {
    auto *from = static_cast<ImagerColor::SampledColor>(color);
    auto *to = ZM::New<ImagerColor::SampledColorRep>();
    *to = *from;
    to->um = own(from->um);
    to->pa = ImagerPixelArray::Copy(from->pa);
    return to;
  }
  auto *from = static_cast<ImagerColor::SampledBlack>(color);
  auto *to = ZM::New<ImagerColor::SampledBlackRep>();
  *to = *from;
  to->um = own(from->um);
  to->pa = ImagerPixelArray::Copy(from->pa);
  return to;
}

VEC SnapVec(VEC v) {
  if (!(std::fabs(v.x) < 100000.0f && std::fabs(v.y) < 100000.0f)) return v;
  const REAL rx = std::round(v.x), ry = std::round(v.y);
  if (rx == 0.0f && ry == 0.0f) return v;
  constexpr REAL eps = 1.0f / 65536.0f;
  if (std::fabs(v.x - rx) <= eps && std::fabs(v.y - ry) <= eps) return {rx, ry};
  return v;
}

Geometry ComputeGeometry(Transformation m, PatternBox box, REAL xStep, REAL yStep) {
  Geometry g{};
  const IT::Rectangle r =
      IT::TransformRectangle(m, {box.xMin, box.yMin, box.xMax - box.xMin, box.yMax - box.yMin});
  const double lo = -double(kFar), hi = double(kFar);
  const double s0 = std::floor(double(r.x) - 1.0), f0 = std::floor(double(r.y) - 1.0);
  const double s1 = std::ceil(double(r.x) + r.w + 1.0), f1 = std::ceil(double(r.y) + r.h + 1.0);
  g.inRange = s0 >= lo && f0 >= lo && s1 <= hi && f1 <= hi;
  g.cell = {{FloorClamped(s0), FloorClamped(f0)}, {CeilClamped(s1), CeilClamped(f1)}};
  g.stepX = SnapVec(IT::TransformVec(m, {xStep, 0.0f}));
  g.stepY = SnapVec(IT::TransformVec(m, {0.0f, yStep}));
  g.origin = IT::Transform(m, {0.0f, 0.0f});
  return g;
}

int64_t CountTiles(VEC stepX, VEC stepY, SFBox cell, SFBox region) {
  if (SF::Empty(region)) return 0;
  return Needed({stepX, stepY, cell}, StepBounds(stepX, stepY, cell, region), region, kMaxTiles);
}

Pattern MakePattern(Device device, Transformation m, PatternBox box, REAL xStep, REAL yStep,
                    Rope::ProcRef<void()> paint, BOOL coloured) {
  start.Ensure();
  const Geometry g = ComputeGeometry(m, box, xStep, yStep);
  Pattern p = ZM::New<PatternRep>();
  p->coloured = coloured;
  p->stepX = g.stepX;
  p->stepY = g.stepY;
  p->origin = g.origin;
  p->cell = g.cell;
  CaptureRep *c = ZM::New<CaptureRep>();
  c->pattern = p;
  c->tail = &c->head;
  {
    DeviceRecordGuard guard(device);
    BecomeCapture(device, guard.saved, c, g.cell, captureWorks);
    CapClip(device, nullptr, nullptr, nullptr);
    paint();
  }
  p->items = c->head.next;
  c->head.next = nullptr;
  BOOL any = false;
  SFBox tight{};
  for (PatternItem item = p->items; item != nullptr; item = item->next) {
    if (item->mask == nullptr) continue;
    const SFBox b = IM::BoundingBox(item->mask);
    tight = any ? SFBox{SF::Min(tight.min, b.min), SF::Max(tight.max, b.max)} : b;
    any = true;
  }
  if (any) p->cell = tight;
  return p;
}

void InstallPattern(Device device, Pattern pattern) {
  start.Ensure();
  Install(device, pattern, false, {0.0f, 0.0f});
}
REF RemovePattern(Device device) { return Remove(device, false); }
void InstallForm(Device device, Pattern pattern, VEC offset) {
  start.Ensure();
  Install(device, pattern, true, offset);
}
REF RemoveForm(Device device) { return Remove(device, true); }
BOOL HasPattern(Device device) { return PatternDataOf(device) != nullptr; }

void SetPatternColor(Device device, Transformation m, PatternBox box, REAL xStep, REAL yStep,
                     Rope::ProcRef<void()> paint, BOOL coloured) {
  InstallPattern(device, MakePattern(device, m, box, xStep, yStep, paint, coloured));
}

IM::Polygon CaptureMask(Device device, Rope::ProcRef<void()> action) {
  start.Ensure();
  CaptureRep *c = ZM::New<CaptureRep>();
  c->tail = &c->head;
  {
    DeviceRecordGuard guard(device);
    BecomeCapture(device, guard.saved, c, kUnboundedBox, maskCaptureWorks);
    MaskCapClip(device, nullptr, nullptr, nullptr);
    action();
  }
  IM::Polygon result = nullptr;
  for (PatternItem item = c->head.next; item != nullptr; item = item->next) {
    if (item->mask == nullptr) continue;
    if (result == nullptr) {
      result = item->mask;
      continue;
    }
    IM::Polygon u = IM::Union(result, item->mask);
    IM::Destroy(result);
    IM::Destroy(item->mask);
    result = u;
  }
  return result;
}

Counters GetCounters() {
  return {boxRoad.load(std::memory_order_relaxed), bitmapRoad.load(std::memory_order_relaxed),
          tilesPainted.load(std::memory_order_relaxed)};
}

}  // namespace ImagerPatternColor

extern "C" void ZM_install_ImagerPatternColorImpl() {
  ZM::DeclareProgram("ImagerPatternColorImpl", {"ImagerPatternColor"});
}
extern "C" void ZM_run_ImagerPatternColorImpl() { ImagerPatternColor::start.Ensure(); }
