// The pens both PostScript levels' raster classes stroke with: a device's
// stroke thickening (its mask-cache parameters), circles made with it, and a
// small cache of the last pens made, keyed by the line width, the linear
// part of the transformation and the thickening, the step of the thin-fill
// tests that finds a thin parallelogram, and the test whether a stroke's ends
// may be cut in view space.  Header only; each level keeps a cache of its own
// size.
//
//     RasterPens::Cache pens{4};
//     ImagerPen::Pen p = pens.PenFor(lineWidth, clientToDevice, device);
#pragma once

#include <atomic>
#include <cmath>

#include "ImagerDevice.h"
#include "ImagerPen.h"
#include "ImagerTransformation.h"
#include "Vector2.h"
#include "ZMMonitor.h"

namespace RasterPens {

struct Thickening {
  REAL sThicken = 0, fThicken = 0, sMin = 0, fMin = 0;
};
// Zero without a device or its mask-cache parameters.
inline Thickening ThickeningOf(ImagerDevice::Device d) {
  Thickening t;
  if (d == nullptr || d->parm == nullptr || d->parm->parameters == nullptr) return t;
  const ImagerDevice::MaskCacheParameters *p = d->parm->parameters;
  t.sThicken = p->sThicken;
  t.fThicken = p->fThicken;
  t.sMin = p->sMinThickness;
  t.fMin = p->fMinThickness;
  return t;
}

// A circle of the width in device space, thickened as the device says (the
// pen of a fill thin enough to be stroked).
inline ImagerPen::Pen DeviceCircle(REAL width, const Thickening &t) {
  ImagerTransformation::Transformation id = ImagerTransformation::Scale(1.0f);
  ImagerPen::Pen pen =
      ImagerPenExtras::MakeThickenedTransformedCircle(width, id, {t.sThicken, t.fThicken}, {t.sMin, t.fMin});
  ImagerTransformation::Destroy(id);
  return pen;
}

// Whether a raster stroke of a path in view space may go to the device
// works as it is, with the view-to-device transformation.  Square and butt
// ends and bevels are cut square to the stroke in user space, where the pen
// is a circle, and the works cut them square in the space of the path they
// are given: view space serves where user-to-view keeps right angles (a
// rotation, mirror or uniform scale), else the path goes back to user space
// with the user-to-device transformation, as dashed strokes do.  A singular
// transformation keeps view space.
inline bool ViewKeepsRightAngles(ImagerTransformation::Transformation userToDevice,
                                 ImagerTransformation::Transformation viewToDevice) {
  if (ImagerTransformation::Singular(userToDevice) || ImagerTransformation::Singular(viewToDevice)) return true;
  // The linear part of user-to-view, times the view-to-device determinant.
  const double ua = userToDevice->a, ub = userToDevice->b, ud = userToDevice->d, ue = userToDevice->e;
  const double va = viewToDevice->a, vb = viewToDevice->b, vd = viewToDevice->d, ve = viewToDevice->e;
  const double a = ve * ua - vb * ud, b = ve * ub - vb * ue, d = va * ud - vd * ua, e = va * ue - vd * ub;
  const double size = std::fabs(a) + std::fabs(b) + std::fabs(d) + std::fabs(e);
  if (!std::isfinite(size)) return true;
  const double tolerance = 1e-5 * size;  // far above rounding, far below a visible cut
  return (std::fabs(a - e) + std::fabs(b + d) <= tolerance) || (std::fabs(a + e) + std::fabs(b - d) <= tolerance);
}

// A cheap length of v: the longer side where one is more than twice the
// other, else two thirds of their sum.
inline REAL ApproxLength(VEC v) {
  const REAL a = std::fabs(v.x), b = std::fabs(v.y);
  if (2.0f * a < b) return b;
  if (2.0f * b < a) return a;
  return (a + b) * 0.666667f;
}

// A closed path of four sides pts[0..4] (pts[4] back at pts[0]) that is
// near enough a parallelogram, its opposite sides summing to less than a
// quarter, and whose shorter sides are at most maxWidth long: the strip's
// midline from p to q, between the shorter sides' middles, and its width.
// thin is false for any other path.
struct Strip {
  bool thin = false;
  VEC p{}, q{};
  REAL width = 0;
};
inline Strip ThinParallelogram(const VEC pts[5], REAL maxWidth) {
  auto mid = [](VEC a, VEC b) { return VEC{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };
  const VEC e0 = Vector2::Sub(pts[1], pts[0]), e1 = Vector2::Sub(pts[2], pts[1]);
  const VEC e2 = Vector2::Sub(pts[3], pts[2]), e3 = Vector2::Sub(pts[4], pts[3]);
  if (ApproxLength(Vector2::Add(e0, e2)) + ApproxLength(Vector2::Add(e1, e3)) < 0.25f) {
    const REAL l0 = ApproxLength(e0), l1 = ApproxLength(e1);
    if (l0 <= l1 && l0 <= maxWidth) return {true, mid(pts[0], pts[1]), mid(pts[2], pts[3]), l0};
    if (l0 > l1 && l1 <= maxWidth) return {true, mid(pts[1], pts[2]), mid(pts[3], pts[4]), l1};
  }
  return {};
}

// Lookups read the list without the lock; a new pen goes first, and the
// list is cut after `size` entries.
class Cache {
 public:
  explicit constexpr Cache(INT size) : size_(size) {}
  Cache(const Cache &) = delete;
  Cache &operator=(const Cache &) = delete;

  ImagerPen::Pen PenFor(REAL lineWidth, ImagerTransformation::Transformation m, ImagerDevice::Device d) {
    const Thickening t = ThickeningOf(d);
    const REAL key[9] = {lineWidth, m->a, m->b, m->d, m->e, t.sThicken, t.fThicken, t.sMin, t.fMin};
    for (Entry *e = head_.load(std::memory_order_acquire); e != nullptr; e = e->next.load(std::memory_order_acquire)) {
      bool same = true;
      for (int i = 0; i < 9 && same; i++) same = e->key[i] == key[i];
      if (same) return e->pen;
    }
    auto *e = ZM::New<Entry>();
    e->pen = ImagerPenExtras::MakeThickenedTransformedCircle(lineWidth, m, {t.sThicken, t.fThicken}, {t.sMin, t.fMin});
    for (int i = 0; i < 9; i++) e->key[i] = key[i];
    ZM::MonitorGuard g(lock_);
    e->next.store(head_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    head_.store(e, std::memory_order_release);
    Entry *p = e;
    for (INT i = 1; i < size_ && p != nullptr; i++) p = p->next.load(std::memory_order_relaxed);
    if (p != nullptr) p->next.store(nullptr, std::memory_order_release);
    return e->pen;
  }

  INT Length() const {
    INT n = 0;
    for (Entry *e = head_.load(std::memory_order_acquire); e != nullptr; e = e->next.load(std::memory_order_acquire))
      n++;
    return n;
  }

 private:
  struct Entry {
    std::atomic<Entry *> next;
    ImagerPen::Pen pen;
    REAL key[9];
    static constexpr const char *kTypeString = "RasterPens.Entry";
  };
  std::atomic<Entry *> head_{nullptr};
  ZM::MonitorLock lock_;
  INT size_;
};

}  // namespace RasterPens
