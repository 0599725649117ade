// The standard works that turn client geometry into device boxes: Clip,
// MaskFill, MaskRectangle, BoxesFromPath, MaskBoxes and MaskPixelArray.
// Belongs to the device works module (ImagerDeviceWorksImpl).
#include <cmath>

#include "Imager.h"
#include "ImagerDeviceWorksPrivate.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerSys.h"
#include "RuntimeError.h"

namespace ImagerDeviceWorksPrivate {

using ImagerManhattan::Polygon;
using ImagerSample::BoxAction;
using ImagerSample::BoxGenerator;
using ImagerTransformation::Transformation;

// Turns paths, rectangles, box lists and pixel arrays into edges, boxes or bitmaps for a device,
// cut to its clipper. A fill builds a device path under the transformation, then hands the device
// a generator; the device runs it, and the cutting to the mask happens inside. The clipper is the
// shared state: clipping sets its mask and bounding box together, and the masking works read both.
// A null mask means nothing is visible, so they return early on it. StandardClip creates the
// clipper on its first call, so it must run before the masking works.
INT ClippedRound(REAL v, INT lo, INT hi) {
  REAL x = v + 0.5f;
  const REAL rlo = REAL(lo), rhi = REAL(hi);
  // The negated test also catches NaN, which becomes lo. Halves round up: with bounds 0 and 100,
  // 2.5 gives 3, and -7 gives 0.
  if (!(x >= rlo)) x = rlo;
  if (x > rhi) x = rhi;
  const double r = std::floor(double(x));
  // A large bound can change when converted to REAL, so the result is checked again in double
  // before the cast to INT.
  if (r <= double(lo)) return lo;
  if (r >= double(hi)) return hi;
  return INT(r);
}

// The caller owns the result and still has to give it a path, unlike that of MakeDevicePath. The
// curve tolerance is not set here.
DevicePath NewDevicePath(SFBox clipBox) {
  DevicePath p = ImagerScanConverter::Create();
  ImagerScanConverterExtras::SetScanConversionMode(p, ScanFat() ? 1 : 0);
  ImagerScanConverter::SetBounds(p, clipBox);
  return p;
}

DevicePath MakeDevicePath(ImagerPath::PathProc path, Transformation m, SFBox clipBox) {
  DevicePath p = ImagerScanConverter::Create();
  // SetPath runs the client's path procedure, which may raise; until the end the guard owns the
  // half-built path.
  DevicePathGuard guard(p);
  ImagerScanConverterExtras::SetScanConversionMode(p, ScanFat() ? 1 : 0);
  if (const REAL t = ImagerDevice::CurveTolerance(); t > 0.0f) ImagerScanConverter::SetTolerance(p, t);
  ImagerScanConverter::SetPath(p, path, m, clipBox);
  // Clearing the guard passes ownership to the caller, who must destroy the path or put it in a
  // guard of its own.
  guard.path = nullptr;
  return p;
}

namespace {

// The scan converter's boxes (in non-decreasing sMin) clipped against a mask
// of several boxes: a cursor on the mask only moves forward.
struct StreamingClip {
  // The mask must be sorted by min.s. Because the cursor never goes back, a new StreamingClip is
  // needed for each conversion.
  Polygon cursor;
  BoxAction action;
  void operator()(SFBox b) {
    while (cursor != nullptr && cursor->box.max.s <= b.min.s) cursor = cursor->link;
    // The walk uses its own pointer, since the next box may meet the same mask boxes again. Over
    // mask boxes with s 0..10 and 10..20, a box with s 8..12 comes out as 8..10 and 10..12. The
    // first mask box starting at or past b.max.s ends the walk.
    for (Polygon q = cursor; q != nullptr && q->box.min.s < b.max.s; q = q->link) {
      const SFBox c = SF::Intersect(b, q->box);
      if (SF::Nonempty(c)) action(c);
    }
  }
};

void ConvertClipped(DevicePath p, BOOL oddWrap, ImagerDevice::DeviceClipper *clipper,
                    SFBox region, BoxAction action) {
  const Polygon mask = clipper->clipMask;
  if (mask == nullptr) return;
  // With a single mask box the scan converter can do all the clipping itself; only a longer mask
  // needs the cursor.
  if (mask->link == nullptr) {
    ImagerScanConverter::ConvertToBoxes(p, oddWrap, mask->box, action);
  } else {
    StreamingClip clip{mask, action};
    ImagerScanConverter::ConvertToBoxes(p, oddWrap, region, clip);
  }
}

}  // namespace

// A device's region edges carry f in 32-bit 16.16: a path whose crossings
// reach past it (a line of 32768 pixels or more) goes to the device as boxes.
bool EdgesFitRegion(SFBox bounds) { return bounds.min.f >= -32768 && bounds.max.f <= 32767; }

void FillDevicePath(Device device, DevicePath p, BOOL oddWrap) {
  ImagerDevice::DeviceClipper *clipper = device->clipper;
  // The extent is taken without clipping, because EdgesFitRegion must judge the whole path: an
  // edge can run far outside the clip box even when the visible part is small.
  const SFBox edges = ImagerScanConverter::BoundingBox(p, kEverything);
  const SFBox bounds = SF::Intersect(edges, clipper->clipBox);
  if (SF::Empty(bounds) || clipper->clipMask == nullptr) return;
  // Edges carry no mask, so this route needs the visible bounds to lie inside the first mask box.
  // It can leave oddWrap out because a monotone path has one span per line, where both rules
  // agree.
  if ((device->state->flags & ImagerDevice::useMaskRegion) != 0 && EdgesFitRegion(edges) &&
      ImagerScanConverter::Monotone(p) && SF::Inside(bounds, clipper->clipMask->box)) {
    device->klass->MaskRegion(device, bounds, [p](ImagerSample::EdgeAction edge) {
      ImagerScanConverter::GenerateEdges(
          p, [edge](BOOL down, INT sStart, INT count, int64_t f, int64_t df) {
            // The narrowing of f relies on EdgesFitRegion: 32767 in 16.16 is 2147418112, which
            // fits in 32 bits, while 32768 would be 2^31, which does not.
            edge(down ? 1 : 0, sStart, count, INT(f), INT(df));
          });
    });
    return;
  }
  device->klass->MaskBoxes(device, bounds, [p, oddWrap, clipper, bounds](BoxAction action) {
    ConvertClipped(p, oddWrap, clipper, bounds, action);
  });
}

}  // namespace ImagerDeviceWorksPrivate

namespace ImagerDeviceWorks {

using namespace ImagerDeviceWorksPrivate;
using ImagerManhattan::Polygon;
using ImagerSample::BoxAction;

void BoxesFromPath(BoxesAction action, PathProc path, BOOL oddWrap, Transformation m,
                   DeviceClipper *clipper) {
  if (clipper->clipMask == nullptr) return;  // nothing visible
  DevicePathGuard guard(MakeDevicePath(path, m, clipper->clipBox));
  DevicePath p = guard.path;
  const SFBox bounds =
      SF::Intersect(ImagerScanConverter::BoundingBox(p, kEverything), clipper->clipBox);
  if (SF::Empty(bounds)) return;
  // The generator borrows p, which the guard destroys on return, so action must run it before
  // returning and not keep it.
  action(bounds, [p, oddWrap, clipper](BoxAction boxAction) {
    ConvertClipped(p, oddWrap, clipper, clipper->clipBox, boxAction);
  });
}

void StandardMaskFill(Device device, PathProc path, BOOL oddWrap, Transformation m) {
  if (device->clipper->clipMask == nullptr) return;
  DevicePathGuard guard(MakeDevicePath(path, m, device->clipper->clipBox));
  FillDevicePath(device, guard.path, oddWrap);
}

void StandardMaskRectangle(Device device, ImagerTransformation::Rectangle r, Transformation m) {
  if (device->clipper->clipMask == nullptr) return;
  if (m == nullptr || m->form == 0 || ScanFat()) {
    // Going through the device's works table, not straight to StandardMaskFill, respects a device
    // that has its own MaskFill.
    device->works->MaskFill(
        device,
        [r](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::CurveToProc,
            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
          moveTo({r.x, r.y});
          lineTo({r.x + r.w, r.y});
          lineTo({r.x + r.w, r.y + r.h});
          lineTo({r.x, r.y + r.h});
        },
        false, m);
    return;
  }
  const SFBox clip = device->clipper->clipBox;
  // Under an axis-aligned transformation two opposite corners fix the whole rectangle.
  const VEC p0 = ImagerTransformation::Transform(m, {r.x, r.y});
  const VEC p1 = ImagerTransformation::Transform(m, {r.x + r.w, r.y + r.h});
  // Both edges round by the same rule, so rectangles that share an edge neither overlap nor leave
  // a gap: 0..2.5 and 2.5..5 become 0..3 and 3..5. A rectangle wholly to one side of the clip box
  // has both edges clamped to the same bound and ends up empty.
  const INT s0 = ClippedRound(p0.x, clip.min.s, clip.max.s);
  const INT s1 = ClippedRound(p1.x, clip.min.s, clip.max.s);
  const INT f0 = ClippedRound(p0.y, clip.min.f, clip.max.f);
  const INT f1 = ClippedRound(p1.y, clip.min.f, clip.max.f);
  // The transformation may flip or swap the axes, so the corners are put in order here.
  const SFBox box = {{std::min(s0, s1), std::min(f0, f1)}, {std::max(s0, s1), std::max(f0, f1)}};
  if (SF::Empty(box)) return;
  const Polygon mask = device->clipper->clipMask;
  device->klass->MaskBoxes(device, box, [box, mask](BoxAction action) {
    ImagerManhattan::ClipBoxToMask(box, mask, action);
  });
}

namespace {

// The fast path of Clip for rectangles on whole pixels under an axis-aligned
// transformation; FALSE (nothing changed) when it does not apply.
BOOL RectangleClip(Device device, DeviceClipper *viewClipper, Transformation m, ClipList clipList) {
  if (KillSpecialClip() || ScanFat() || m == nullptr || m->form == 0) return false;
  const Polygon view = viewClipper->clipMask;
  if (view == nullptr || view->link != nullptr) return false;
  SFBox box = SF::Intersect(device->state->clipBox, view->box);
  // The loop may stop once the box is empty, because further items, even excluded ones, can only
  // take away from the clip.
  for (ClipList item = clipList; item != nullptr && SF::Nonempty(box); item = item->rest) {
    if (item->exclude) return false;
    const ImagerPath::Outline outline = item->outline;
    if (outline == nullptr || outline->size != 1) return false;
    // The trajectory's points from the last back to the move.
    VEC pts[5];
    INT count = 0;
    for (ImagerPath::Trajectory t = outline->seq[0]; t != nullptr; t = t->previous) {
      // Tested before the store, this keeps count within pts; a longer trajectory is no simple
      // rectangle.
      if (count == 5) return false;
      if (t->previous == nullptr ? t->kind != ImagerPath::Kind::move
                                 : t->kind != ImagerPath::Kind::line)
        return false;
      pts[count++] = t->lastPoint;
    }
    if (count < 4) return false;
    VEC p[5];
    for (INT i = 0; i < count; ++i) p[i] = pts[count - 1 - i];
    // Five points are accepted only when the last repeats the first, that is, when the outline was
    // closed explicitly.
    if (count == 5 && !(p[4].x == p[0].x && p[4].y == p[0].y)) return false;
    // The sides must alternate between constant x and constant y; a starts with constant x, b with
    // constant y.
    const BOOL a = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
    const BOOL b = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
    if (!a && !b) return false;
    INT c[2][2];  // [point][s or f]
    for (INT k = 0; k < 2; ++k) {
      const VEC d = ImagerTransformation::Transform(m, k == 0 ? p[0] : p[2]);
      const REAL v[2] = {d.x, d.y};
      for (INT j = 0; j < 2; ++j) {
        // The limits come from the box so far, so clamping to them also intersects this rectangle
        // with the earlier ones.
        const INT lo = j == 0 ? box.min.s : box.min.f, hi = j == 0 ? box.max.s : box.max.f;
        const double fl = std::floor(double(v[j]) + 0.5);
        const double clamped = std::min(std::max(fl, double(lo)), double(hi));
        // A coordinate exactly halfway between pixels is left to the scan converter: 10.3 gives 10
        // and goes on, but 10.5 gives 11 at a distance of 0.5 and is refused. Beyond the limits
        // the clamped value differs from fl, and a tie no longer matters.
        if (clamped == fl && !(std::fabs(double(v[j]) - fl) < 0.5)) return false;
        // Infinities and NaN get past the test above and must be stopped before the cast.
        if (!std::isfinite(double(v[j]))) return false;
        c[k][j] = INT(clamped);
      }
    }
    box = {{std::min(c[0][0], c[1][0]), std::min(c[0][1], c[1][1])},
           {std::max(c[0][0], c[1][0]), std::max(c[0][1], c[1][1])}};
  }
  // Nothing on the device has been touched up to here, which lets StandardClip start afresh after
  // a false result.
  DeviceClipper *clipper = device->clipper;
  if (SF::Nonempty(box)) {
    if (clipper->clipMask != nullptr) {
      // The head node is reused for the new box, so only the rest of the old mask is destroyed.
      ImagerManhattan::Destroy(clipper->clipMask->link);
      clipper->clipMask->link = nullptr;
      clipper->clipMask->box = box;
    } else {
      clipper->clipMask = ImagerManhattan::CreateFromBox(box);
    }
    clipper->clipBox = box;
  } else {
    ImagerManhattan::Destroy(clipper->clipMask);
    clipper->clipMask = nullptr;
    clipper->clipBox = box;
  }
  device->clipTransformation = m;
  device->clipList = clipList;
  return true;
}

}  // namespace

void StandardClip(Device device, DeviceClipper *viewClipper, Transformation m, ClipList clipList) {
  if (device->clipper == nullptr) device->clipper = ZM::New<DeviceClipper>();
  if (RectangleClip(device, viewClipper, m, clipList)) return;
  DeviceClipper *clipper = device->clipper;
  ImagerManhattan::Destroy(clipper->clipMask);
  // The clipper is left empty while the new mask is built; if a path raises, the device then has
  // no visible area instead of a pointer to a destroyed mask.
  clipper->clipMask = nullptr;
  clipper->clipBox = ImagerManhattan::BoundingBox(nullptr);
  // The clip works destructively, so it gets a copy and the view's own mask stays whole.
  Polygon mask = ImagerManhattan::DestructiveClip(ImagerManhattan::Copy(viewClipper->clipMask),
                                                  device->state->clipBox);
  // Captured by reference, because mask is replaced for each item and the cleanup must destroy the
  // latest one.
  ZM::Cleanup dropMask([&mask] { ImagerManhattan::Destroy(mask); });
  for (ClipList item = clipList; item != nullptr; item = item->rest) {
    const ImagerPath::Outline outline = item->outline;
    DevicePathGuard guard(MakeDevicePath(
        [outline](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                  ImagerPath::CurveToProc curveTo, ImagerPath::ConicToProc conicTo,
                  ImagerPath::ArcToProc arcTo) {
          ImagerPath::MapOutline(outline, moveTo, lineTo, curveTo, conicTo, arcTo);
        },
        m, viewClipper->clipBox));
    Polygon region =
        ImagerScanConverter::ConvertToManhattanPolygon(guard.path, item->oddWrap, viewClipper->clipBox);
    mask = item->exclude ? ImagerManhattan::DestructiveDifference(mask, region)
                         : ImagerManhattan::DestructiveIntersection(mask, region);
    ImagerManhattan::Destroy(region);
  }
  // From here the clipper owns the mask, so the cleanup must not destroy it.
  dropMask.Dismiss();
  clipper->clipMask = mask;
  clipper->clipBox = ImagerManhattan::BoundingBox(mask);
  device->clipTransformation = m;
  device->clipList = clipList;
}

void StandardMaskBoxes(Device device, SFBox bounds, BoxGenerator boxes) {
  const Polygon mask = device->clipper->clipMask;
  if (mask == nullptr) return;
  // The boxes pass straight through only if they need no clipping and the device takes them in any
  // order; otherwise they are gathered into a polygon first.
  if (SF::Inside(bounds, mask->box) && (device->state->flags & ImagerDevice::boxesAnyOrder) != 0) {
    device->klass->MaskBoxes(device, bounds, boxes);
    return;
  }
  Polygon polygon = ImagerManhattan::CreateFromBoxes(boxes);
  ZM::Cleanup drop([&polygon] { ImagerManhattan::Destroy(polygon); });
  polygon = ImagerManhattan::DestructiveIntersection(polygon, mask);
  if (polygon == nullptr) return;
  const Polygon p = polygon;
  device->klass->MaskBoxes(device, ImagerManhattan::BoundingBox(p), [p](BoxAction action) {
    ImagerManhattan::Map(p, action, false);
  });
}

void StandardMaskPixelArray(Device device, PixelArray pa, Transformation m) {
  if (device->clipper->clipMask == nullptr) return;
  Transformation t = ImagerTransformation::Concat(pa->m, m);
  ZM::Cleanup dropT([&t] { ImagerTransformation::Destroy(t); });
  const SFBox clip = device->clipper->clipBox;
  // The clip box is carried back into the array's coordinates, so only samples that can be visible
  // are fetched.
  const ImagerBox::Rectangle r = ImagerTransformation::InverseTransformRectangle(
      t, {REAL(clip.min.s), REAL(clip.min.f), REAL(SF::SizeS(clip)), REAL(SF::SizeF(clip))});
  const ImagerBox::Box b = ImagerBox::BoxFromRectangle(r);
  // Widened to whole samples and cut to the array.
  auto cut = [](REAL v, INT lo, INT hi, BOOL up) {
    // The low edge rounds down and the high edge up, so 2.3..7.1 becomes 2..8. NaN yields lo for
    // both edges, hence an empty range.
    const double w = up ? std::ceil(double(v)) : std::floor(double(v));
    if (!(w >= double(lo))) return lo;
    if (w >= double(hi)) return hi;
    return INT(w);
  };
  const INT sMin = cut(b.xmin, 0, pa->sSize, false), sMax = cut(b.xmax, 0, pa->sSize, true);
  const INT fMin = cut(b.ymin, 0, pa->fSize, false), fMax = cut(b.ymax, 0, pa->fSize, true);
  const INT rows = std::max(0, sMax - sMin), cols = std::max(0, fMax - fMin);
  if (rows == 0 || cols == 0) return;
  const int64_t perBand = (int64_t(1) << 20);
  const int64_t linesFor = (perBand + cols - 1) / cols;
  // Bands hold about 2^20 samples, in multiples of 64 lines: 3000 columns need 350 lines, which
  // rounds up to 384. A shorter array gets one band of its own height.
  int64_t h = 64 * std::max<int64_t>(1, (linesFor + 63) / 64);
  h = std::min<int64_t>(h, rows);
  ImagerSample::SampleMap band = ImagerSample::ObtainScratchMap({{0, 0}, {INT(h), cols}}, 1);
  ZM::Cleanup giveBack([band] { ImagerSample::ReleaseScratchMap(band); });
  // Sample (0, 0) of the band now lands where (sMin, fMin) of the array belongs.
  ImagerTransformation::ApplyPreTranslate(t, {REAL(sMin), REAL(fMin)});
  for (INT done = 0; done < rows; done += INT(h)) {
    ImagerSys::PollWork(1 + INT(perBand / 32));
    ImagerSample::SampleMap map = band;
    // The last band may be short: 1000 rows in bands of 384 leave 232. The clipped map is a
    // descriptor on the band's samples, so it is released before the band.
    if (rows - done < h) map = ImagerSample::Clip(band, {{0, 0}, {rows - done, cols}});
    ZM::Cleanup dropMap([map, band] {
      if (map != band) ImagerSample::ReleaseDescriptor(map);
    });
    ImagerPixelArray::Transfer(pa, 0, sMin + done, fMin, map, {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, 0);
    device->works->MaskBitmap(device, map, t);
    // Moves t on in step with done, so the next band lands just after this one.
    ImagerTransformation::ApplyPreTranslate(t, {REAL(h), 0.0f});
  }
}

}  // namespace ImagerDeviceWorks
