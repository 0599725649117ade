// The raster class's user-path painting and insideness tests.  A user path
// that begins with ucache is painted once on a capture device; its mask goes
// into the handle's device-mask cache and is replayed, shifted by whole
// device pixels, whenever the same user path array is painted again under a
// transformation with the same linear part.  Insideness is decided on device
// boxes: the filled area of a path (scan-converted, the clip not applied) or
// its stroke, against a point rounded to device pixels or against the boxes
// of an aperture.  The user path is built through a weak gsave that saves
// and restores only the current path, the CTM and the bounding box, undone
// by a guard on every way out.  Part of the module PS2GraphicsRasterImpl.

#include <limits>
#include <climits>
#include <cmath>
#include <type_traits>

#include "ImagerError.h"
#include "ImagerManhattan.h"
#include "ImagerPatternColor.h"
#include "ImagerSample.h"
#include "ImagerScanConverter.h"
#include "ImagerTransformation.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2Prelude.h"
#include "RuntimeError.h"

namespace PS2GraphicsRaster {

using namespace PS2Prelude;
namespace IM = ImagerManhattan;
namespace GM = PS2GraphicsMask;
using ImagerDevice::Device;
using ImagerSample::BoxAction;

namespace {

constexpr CARD kMaskBits = kClipValid | kColorValid | kAlwaysValid | kHalftoneValid;
// Scan conversions of the insideness tests are not clipped; this box holds
// any page and keeps the scan converter's precision.
constexpr INT kFar = 1 << 22;
constexpr SFBox kFarBox{{-kFar, -kFar}, {kFar, kFar}};

using TransformationRep = std::remove_pointer_t<Transformation>;

// The weak gsave: the current path's five words, the CTM's words, the
// bounding box and its flag, and the segment array of the saved state
// below (which a newpath during the work would otherwise replace by the
// user path's own array).  Restored when the guard goes, unwinding included.
struct WeakSave {
  GraphicsHandleRep *h;
  GStateRep *state;
  PathRep path;
  TransformationRep ctm;
  REAL box[4];
  BOOL active;
  SegmentArray parentArray;
  explicit WeakSave(GraphicsHandleRep *handle) : h(handle), state(handle->state) {
    GStateRep *s = state;
    if (s->currentPath == nullptr) s->currentPath = ZM::New<PathRep>();
    path = *s->currentPath;
    ctm = *s->ctm;
    for (int i = 0; i < 4; i++) box[i] = s->bbox[i];
    active = s->bboxActive;
    parentArray = s->savedState != nullptr && s->savedState->currentPath != nullptr
                      ? s->savedState->currentPath->array
                      : nullptr;
    *s->currentPath = PathRep{};
    s->bboxActive = false;
    GS::Changed(s, GS::kPathChanged);
  }
  ~WeakSave() {
    GStateRep *s = state;
    h->state = s;
    *s->ctm = ctm;
    *s->currentPath = path;
    for (int i = 0; i < 4; i++) s->bbox[i] = box[i];
    s->bboxActive = active;
    if (s->savedState != nullptr && s->savedState->currentPath != nullptr)
      s->savedState->currentPath->array = parentArray;
    GS::Changed(s, GS::kMatrixChanged | GS::kPathChanged);
  }
  WeakSave(const WeakSave &) = delete;
  WeakSave &operator=(const WeakSave &) = delete;
};

// Builds the user path on the weak save's fresh path, then the matrix.
void BuildPath(GraphicsHandleRep *h, UPath upath, Transformation m) {
  PS2Graphics::UAppend(h, upath, true);
  if (m != nullptr) PS2Graphics::Concat(h, m);
}

// The CTM with the translation of the current matrix rounded to whole
// numbers: the transformation the user path is built under.
Transformation RoundedCTM(GraphicsHandleRep *h) {
  Transformation cm = PS2Graphics::CurrentMatrix(h);
  Transformation r = IT::Create(cm->a, cm->b, std::floor(cm->c + 0.5f), cm->d, cm->e, std::floor(cm->f + 0.5f));
  IT::Destroy(cm);
  IT::ApplyPostConcat(r, h->state->viewToDevice);
  return r;
}

// The device side must be brought up to date again after an interposed
// capture used it.
void InvalidateDevice(GraphicsHandleRep *h) {
  RasterData data = GetRasterData(h);
  if (data != nullptr) data->valid &= ~(kClipValid | kColorValid | kHalftoneValid);
}

// What paint masks on the device, unclipped.
IM::Polygon CapturePainted(GraphicsHandleRep *h, Rope::ProcRef<void()> paint) {
  Device d = GetDevice(h);
  if (d == nullptr) return nullptr;
  ZM::Cleanup again([&] { InvalidateDevice(h); });
  return ImagerPatternColor::CaptureMask(d, paint);
}

// The fill of the current path, scan-converted without the clip.
IM::Polygon FillPolygonFromCurrentPath(GraphicsHandleRep *h, BOOL evenOdd) {
  GStateRep *s = h->state;
  Path path = s->currentPath;
  if (path == nullptr || !path->hasPoint) return nullptr;
  ImagerScanConverter::DevicePath p = ImagerScanConverter::CreatePath(
      [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
          ImagerPath::ArcToProc) { GS::MapPath(path, m, l, c, nullptr); },
      s->viewToDevice, kFarBox);
  ZM::Cleanup drop([&] { ImagerScanConverter::Destroy(p); });
  return ImagerScanConverter::ConvertToManhattanPolygon(p, evenOdd, kFarBox);
}

// The stroke of the current path as the stroke operator would mask it; the
// path stays (the stroke runs in the mode that keeps it).
IM::Polygon StrokePolygonFromCurrentPath(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  if (s->currentPath == nullptr || !s->currentPath->hasPoint) return nullptr;
  const CARD mode = s->charMode;
  ZM::Cleanup back([&] { s->charMode = mode; });
  s->charMode = (mode & 0x3FFFFFFFu) | 0x80000000u;
  return CapturePainted(h, [&] { PSRasterStroke(h); });
}

IM::Polygon AreaOfCurrentPath(GraphicsHandleRep *h, BOOL evenOdd, BOOL isFill) {
  return isFill ? FillPolygonFromCurrentPath(h, evenOdd) : StrokePolygonFromCurrentPath(h);
}

// ---- masks ----

GM::GraphicsMask CaptureGraphicsMask(GraphicsMaskCache cache, IM::Polygon polygon) {
  if (polygon == nullptr || cache == nullptr) return nullptr;
  const SFBox box = IM::BoundingBox(polygon);
  const REAL *p = cache->parameters;
  // A box whose one-bit raster no sample map holds (its words past the
  // integers) is not kept as a raster.
  const SFVec size = SF::Size(box);
  const bool rasterFits = double(size.s) * (double(size.f) / 32.0 + 1.0) < double(INT_MAX / 2);
  const REAL words = rasterFits ? static_cast<REAL>(ImagerSample::WordsForMap(size, 1)) : 0.0f;
  const INT runs = GM::CountRuns(polygon);
  const REAL rasterCost = rasterFits ? p[0] * words + p[1] : std::numeric_limits<REAL>::infinity();
  const REAL runsCost = p[2] * static_cast<REAL>(runs) * 4.0f + p[3];
  const REAL uncacheableCost = p[5] + 20000.0f;
  if (uncacheableCost < 0.0f)
    ImagerError::RaiseError(ImagerError::ErrorCode::bug, "CaptureGraphicsMask: uncacheableCost < 0.0");
  const REAL m = std::min(rasterCost, std::min(runsCost, uncacheableCost));
  if (rasterCost == m) return GM::RasterGraphicsMaskFromManhattan(polygon, box);
  if (runsCost == m) return GM::RunsGraphicsMaskFromManhattan(polygon, box, runs);
  return nullptr;
}

// The whole-pixel offset of a cached mask under the current transformation
// (both rounded as the user path is built).
SFVec MaskOffset(GraphicsHandleRep *h, GM::GraphicsMask mask) {
  Transformation now = RoundedCTM(h);
  const VEC corner{static_cast<REAL>(mask->sMin), static_cast<REAL>(mask->fMin)};
  const VEC v = IT::Transform(now, IT::InverseTransform(mask->transformation, corner));
  IT::Destroy(now);
  auto whole = [](double x) -> INT {
    const double r = std::floor(x + 0.5);
    if (!(r > double(INT_MIN / 2))) return INT_MIN / 2;
    if (r > double(INT_MAX / 2)) return INT_MAX / 2;
    return static_cast<INT>(r);
  };
  return {whole(double(v.x) - mask->sMin), whole(double(v.y) - mask->fMin)};
}

IM::Polygon PolygonOfMask(GM::GraphicsMask mask, SFVec offset) {
  return IM::CreateFromBoxes(
      [&](BoxAction action) { GM::BoxesFromGraphicsMask(mask, action, offset, ImagerSample::kEverything); });
}

void MaskGraphicsMask(GraphicsHandleRep *h, GM::GraphicsMask mask) {
  Validate(h->state, kMaskBits);
  Device d = GetDevice(h);
  if (d == nullptr || mask == nullptr || d->clipper == nullptr || d->clipper->clipMask == nullptr) return;
  const SFVec offset = MaskOffset(h, mask);
  const SFBox moved{{mask->sMin + offset.s, mask->fMin + offset.f}, {mask->sMax + offset.s, mask->fMax + offset.f}};
  const SFBox visible = SF::Intersect(moved, d->clipper->clipBox);
  if (SF::Empty(visible)) return;
  const IM::Polygon clip = d->clipper->clipMask;
  if (mask->representation == 0 && (d->state->flags & ImagerDevice::useMaskBitmap) != 0 && d->klass->MaskBitmap) {
    ImagerSample::SampleMap bitmap = GM::BitmapFromGraphicsMask(mask);
    d->klass->MaskBitmap(d, bitmap, offset, visible,
                         [&](BoxAction action) { IM::ClipBoxToMask(visible, clip, action); });
    return;
  }
  d->klass->MaskBoxes(d, visible, [&](BoxAction action) {
    for (IM::Polygon q = clip; q != nullptr; q = q->link) {
      const SFBox c = SF::Intersect(q->box, visible);
      if (SF::Nonempty(c)) GM::BoxesFromGraphicsMask(mask, action, offset, c);
    }
  });
}

void Store(GraphicsHandleRep *h, GM::GraphicsMask mask, REF key, BOOL evenOdd, BOOL isFill) {
  if (mask == nullptr) return;
  Transformation t = RoundedCTM(h);
  GM::Store(h->maskCache, mask, key, isFill, t, evenOdd);
  IT::Destroy(t);
}

// A user path whose mask may be cached: it begins with ucache and is
// painted without a matrix operand (the matrix is not part of the key).
BOOL Cached(UPath path, Transformation m) { return m == nullptr && PS2Graphics::IsCacheable(path); }

// ---- painting ----

void PSRasterUPaint(GraphicsHandleRep *h, PaintProc paint, UPath upath, BOOL evenOdd, BOOL isFill, Transformation m) {
  if (!Cached(upath, m) || GetDevice(h) == nullptr) {
    WeakSave save(h);
    BuildPath(h, upath, m);
    paint(h, evenOdd);
    return;
  }
  REF key = PS2Graphics::GetRef(upath);
  GM::GraphicsMask mask = GM::Fetch(h->maskCache, h->state->ctm, evenOdd, isFill, key);
  if (mask != nullptr) {
    MaskGraphicsMask(h, mask);
    return;
  }
  WeakSave save(h);
  BuildPath(h, upath, nullptr);
  IM::Polygon area = nullptr;
  {
    // The capture keeps the path, for the ordinary painting below.
    GStateRep *s = h->state;
    const CARD mode = s->charMode;
    ZM::Cleanup back([&] { s->charMode = mode; });
    s->charMode = (mode & 0x3FFFFFFFu) | 0x80000000u;
    area = CapturePainted(h, [&] { paint(h, evenOdd); });
  }
  if (area == nullptr) return;  // nothing painted
  mask = CaptureGraphicsMask(h->maskCache, area);
  IM::Destroy(area);
  if (mask != nullptr) {
    Store(h, mask, key, evenOdd, isFill);
    MaskGraphicsMask(h, mask);
    return;
  }
  // Too large to keep: painted the ordinary way.
  paint(h, evenOdd);
}

// TRUE when the point (device pixels, rounded) lies in a box of area, both
// ends of each box included.
BOOL PointInside(IM::Polygon area, INT ps, INT pf) {
  for (IM::Polygon q = area; q != nullptr; q = q->link) {
    const SFBox b = q->box;
    if (ps < b.min.s || (ps == b.min.s && pf < b.min.f)) return false;
    if (b.min.s <= ps && ps <= b.max.s && b.min.f <= pf && pf <= b.max.f) return true;
  }
  return false;
}

BOOL Overlap(IM::Polygon a, IM::Polygon b) {
  if (a == nullptr || b == nullptr) return false;
  IM::Polygon cut = IM::Intersection(a, b);
  const BOOL any = cut != nullptr;
  IM::Destroy(cut);
  return any;
}

INT RoundToPixel(REAL v) {
  const double r = std::floor(double(v) + 0.5);
  if (!(r > double(INT_MIN))) return INT_MIN;
  if (r >= double(INT_MAX)) return INT_MAX;
  return static_cast<INT>(r);
}

// The boxes of the aperture: from its cached mask, or filled (stroked for
// the stroke tests) through a weak gsave and then cached when it may be.
IM::Polygon ApertureArea(GraphicsHandleRep *h, UPath aperture, Transformation m, BOOL evenOdd, BOOL isFill) {
  const BOOL cached = Cached(aperture, m);
  REF key = cached ? PS2Graphics::GetRef(aperture) : nullptr;
  if (cached) {
    GM::GraphicsMask mask = GM::Fetch(h->maskCache, h->state->ctm, evenOdd, isFill, key);
    if (mask != nullptr) return PolygonOfMask(mask, MaskOffset(h, mask));
  }
  IM::Polygon area = nullptr;
  {
    WeakSave save(h);
    BuildPath(h, aperture, m);
    area = AreaOfCurrentPath(h, evenOdd, isFill);
  }
  if (cached) Store(h, CaptureGraphicsMask(h->maskCache, area), key, evenOdd, isFill);
  return area;
}

BOOL InsideOf(GraphicsHandleRep *h, VEC point, UPath aperture, IM::Polygon region, Transformation m, BOOL evenOdd,
              BOOL isFill) {
  if (aperture == nullptr) {
    const VEC d = IT::Transform(h->state->ctm, point);
    return PointInside(region, RoundToPixel(d.x), RoundToPixel(d.y));
  }
  if (region == nullptr) return false;
  IM::Polygon a = ApertureArea(h, aperture, m, evenOdd, isFill);
  const BOOL r = Overlap(region, a);
  IM::Destroy(a);
  return r;
}

BOOL PSRasterInPaint(GraphicsHandleRep *h, VEC point, UPath aperture, REF region, Transformation m, BOOL evenOdd,
                     BOOL isFill) {
  IM::Polygon area = region != nullptr ? static_cast<IM::Polygon>(region) : AreaOfCurrentPath(h, evenOdd, isFill);
  const BOOL r = InsideOf(h, point, aperture, area, m, evenOdd, isFill);
  if (region == nullptr) IM::Destroy(area);
  return r;
}

BOOL PSRasterInUPaint(GraphicsHandleRep *h, UPath upath, VEC point, UPath aperture, Transformation m, BOOL evenOdd,
                      BOOL isFill) {
  const BOOL cached = Cached(upath, m) && GetDevice(h) != nullptr;
  REF key = cached ? PS2Graphics::GetRef(upath) : nullptr;
  if (cached) {
    GM::GraphicsMask mask = GM::Fetch(h->maskCache, h->state->ctm, evenOdd, isFill, key);
    if (mask != nullptr) {
      IM::Polygon area = PolygonOfMask(mask, MaskOffset(h, mask));
      const BOOL r = InsideOf(h, point, aperture, area, nullptr, evenOdd, isFill);
      IM::Destroy(area);
      return r;
    }
  }
  WeakSave save(h);
  BuildPath(h, upath, m);
  IM::Polygon area = AreaOfCurrentPath(h, evenOdd, isFill);
  const BOOL r = InsideOf(h, point, aperture, area, nullptr, evenOdd, isFill);
  if (cached) Store(h, CaptureGraphicsMask(h->maskCache, area), key, evenOdd, isFill);
  IM::Destroy(area);
  return r;
}

}  // namespace

void InstallUPathWords(GClass c) {
  c->UPaint = &PSRasterUPaint;
  c->InPaint = &PSRasterInPaint;
  c->InUPaint = &PSRasterInUPaint;
}

}  // namespace PS2GraphicsRaster
