// The raster context's view (the view-to-device transformation and the view
// clipper, a Manhattan polygon in device space) and its buffer operations.
#include <cmath>

#include "ImagerPrivate.h"
#include "ImagerRasterPrivate.h"
#include "ImagerScanConverter.h"
#include "Real.h"
#include "RealFns.h"

namespace ImagerRasterPrivate {

namespace T = ImagerTransformation;
namespace M = ImagerManhattan;
using ImagerError::ErrorCode;

namespace {

inline RasterData Data(Context c) {
  RasterData r = DataOf(c->state);
  if (r == nullptr) Internal("Raster context without raster data");
  return r;
}

SFBox DeviceBox(DeviceParm p) { return {{0, 0}, {p->sSize, p->fSize}}; }

// Within 16382 of zero and integral, or within a relative 2^-18 of it.
BOOL Is(REAL x) {
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused before it reaches Round.
  if (!(x >= -16382.0f && x <= 16382.0f)) return false;
  const REAL r = REAL(Real::Round(x));
  // The tolerance grows with the number: 3.00001 is off by about 3.3e-6 of its size, inside 2^-18
  // (about 3.8e-6), and passes, while 3.0001 does not.
  return x == r || RealFns::AlmostEqual(x, r, 108);
}

BOOL IsAllInteger(Transformation m) {
  // Only the four coefficients have to be integral. The translation c, f may have a fraction,
  // which RoundedBox rounds away, but must lie within 2^30.
  return Is(m->a) && Is(m->b) && Is(m->d) && Is(m->e) && std::fabs(m->c) <= 1073741824.0f &&
         std::fabs(m->f) <= 1073741824.0f;
}

BOOL IntegerTranslation(Transformation m) {
  const REAL tol = V().integerTolerance;
  // Looks at the translation alone; RasterDoWithBuffer tests the other coefficients separately
  // with EasyTransformation.
  return std::fabs(m->c - REAL(Real::Round(m->c))) <= tol &&
         std::fabs(m->f - REAL(Real::Round(m->f))) <= tol;
}

// A rectangle mapped by an integral m, its numbers rounded, as a box within
// clip (64-bit, so nothing wraps).
SFBox RoundedBox(Transformation m, INT x, INT y, INT w, INT h, SFBox clip) {
  const Imager::Rectangle r =
      T::TransformRectangle(m, Imager::Rectangle{REAL(x), REAL(y), REAL(w), REAL(h)});
  const int64_t rx = Real::Round(r.x), ry = Real::Round(r.y);
  const int64_t rw = Real::Round(r.w), rh = Real::Round(r.h);
  // A transformation that mirrors can give a negative size, so the ends are put in order first: a
  // start of 10 with size -4 becomes 6 to 10.
  const int64_t s0 = std::min(rx, rx + rw), s1 = std::max(rx, rx + rw);
  const int64_t f0 = std::min(ry, ry + rh), f1 = std::max(ry, ry + rh);
  auto clamp = [](int64_t v) { return INT(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v))); };
  // The numbers are already in device space, so the identity is used here just to build the box
  // and cut it to clip.
  return T::EasyTransformBox(V().identity, clamp(s0), clamp(f0), clamp(s1 - s0), clamp(f1 - f0),
                             clip);
}

}  // namespace

void RasterViewReset(Context c) {
  State s = c->state;
  RasterData r = Data(c);
  DeviceParm p = r->device->parm;
  // T is taken before viewToDevice is overwritten and set again afterwards, so that the client's
  // transformation is carried over to the new view.
  Transformation t = ImagerState::StateGetT(c);
  *s->viewToDevice = *r->surfaceToDevice;
  // A pre-scale acts before surfaceToDevice: with 5 surface units per pixel, one view unit covers
  // five surface units.
  if (p->surfaceUnitsPerPixel != 1) T::ApplyPreScale(s->viewToDevice, REAL(p->surfaceUnitsPerPixel));
  DeviceClipper *vc = r->viewClipper;
  vc->clipBox = DeviceBox(p);
  if (vc->clipMask != nullptr) M::Destroy(vc->clipMask);
  vc->clipMask = M::CreateFromBox(vc->clipBox);
  // The device's clipper, font and colour were derived from the old view, so all three are marked
  // for recomputation by the next Validate.
  r->valid &= ~(clipperValid | fontValid | colorValid);
  ImagerState::StateSetT(c, t);
  T::Destroy(t);
  ImagerState::StateSetXY(c, VEC{0.0f, 0.0f});
}

void RasterViewTranslateI(Context c, INT x, INT y) {
  State s = c->state;
  RasterData r = Data(c);
  Transformation t = ImagerState::StateGetT(c);
  // The same save and restore of T as in RasterViewReset, around the change to viewToDevice. The
  // view clipper is not moved, because it is kept in device space, and the font stays valid under
  // a translation.
  T::ApplyPreTranslate(s->viewToDevice, VEC{REAL(x), REAL(y)});
  ImagerState::StateSetT(c, t);
  T::Destroy(t);
  r->valid &= ~(clipperValid | colorValid);
}

void RasterViewClip(Context c, Imager::PathProc path, BOOL oddWrap, BOOL exclude) {
  State s = c->state;
  RasterData r = Data(c);
  DeviceClipper *vc = r->viewClipper;
  ImagerScanConverter::DevicePath dp = ImagerScanConverter::CreatePath(path, s->viewToDevice, vc->clipBox);
  M::Polygon added;
  {
    // Conversion may raise an error; the cleanup releases the device path then as well as on the
    // normal way out.
    ZM::Cleanup drop([&] { ImagerScanConverter::Destroy(dp); });
    added = ImagerScanConverter::ConvertToManhattanPolygon(dp, oddWrap, vc->clipBox);
  }
  // Converting within the old clip box loses nothing, since the mask has no area outside it, for
  // an intersection or for a hole. The result replaces the view's mask, while added is still owned
  // here and destroyed next.
  vc->clipMask = exclude ? M::DestructiveDifference(vc->clipMask, added)
                         : M::DestructiveIntersection(vc->clipMask, added);
  M::Destroy(added);
  vc->clipBox = M::BoundingBox(vc->clipMask);
  r->valid &= ~clipperValid;
}

void RasterViewClipRectangleI(Context c, INT x, INT y, INT w, INT h, BOOL exclude) {
  State s = c->state;
  RasterData r = Data(c);
  // Under a general transformation the rectangle is no longer a box in device space, so it takes
  // the path route, where RasterViewClip does all the bookkeeping.
  if (!T::EasyTransformation(s->viewToDevice)) {
    auto p = [&](ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                 ImagerPath::CurveToProc, ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
      // In REALs: the corners of a rectangle near the INT limits do not wrap.
      const REAL x0 = REAL(x), y0 = REAL(y), x1 = REAL(x) + REAL(w), y1 = REAL(y) + REAL(h);
      moveTo(VEC{x0, y0});
      lineTo(VEC{x1, y0});
      lineTo(VEC{x1, y1});
      lineTo(VEC{x0, y1});
    };
    RasterViewClip(c, Imager::PathProc(p), false, exclude);
    return;
  }
  DeviceClipper *vc = r->viewClipper;
  // The box is cut to the current clip box at once. For exclude that just trims the hole to the
  // part that can matter.
  const SFBox box = T::EasyTransformBox(s->viewToDevice, x, y, w, h, vc->clipBox);
  if (exclude) {
    M::Polygon hole = M::CreateFromBox(box);
    vc->clipMask = M::DestructiveDifference(vc->clipMask, hole);
    M::Destroy(hole);
  } else {
    vc->clipMask = M::DestructiveClip(vc->clipMask, box);
  }
  vc->clipBox = M::BoundingBox(vc->clipMask);
  r->valid &= ~clipperValid;
}

Transformation RasterGetTransformation(Context c, Imager::CoordSys from, Imager::CoordSys to) {
  State s = c->state;
  RasterData r = Data(c);
  auto toDevice = [&](Imager::CoordSys cs) -> Transformation {
    switch (cs) {
      case Imager::CoordSys::client: return s->clientToDevice;
      case Imager::CoordSys::view: return s->viewToDevice;
      case Imager::CoordSys::surface: return r->surfaceToDevice;
      case Imager::CoordSys::device: return nullptr;
    }
    Internal("Unknown coordinate system");
  };
  Transformation toT = toDevice(to);
  Transformation fromT = toDevice(from);
  // The result maps from, by way of the device, to the target system, and belongs to the caller.
  // Null stands for the identity of device space. If client x = 0 lies at device 30 and the view's
  // origin at device 10, client to view gives 20.
  Transformation m = toT == nullptr ? T::Scale(1.0f) : T::Invert(toT);
  if (fromT != nullptr) T::ApplyPreConcat(m, fromT);
  return m;
}

Imager::Rectangle RasterGetBounds(Context c) {
  // The device clipper may be out of date after a view or client clip change, so it is validated
  // before its box is read. The box is then mapped back to client coordinates.
  RasterData r = Validate(c, clipperValid);
  const SFBox b = r->device->clipper->clipBox;
  const Imager::Rectangle rect{REAL(b.min.s), REAL(b.min.f), REAL(SF::SizeS(b)), REAL(SF::SizeF(b))};
  return T::InverseTransformRectangle(c->state->clientToDevice, rect);
}

Imager::Visibility RasterTestViewRectangle(Context c, INT x, INT y, INT w, INT h) {
  State s = c->state;
  RasterData r = Data(c);
  DeviceClipper *vc = r->viewClipper;
  if (vc->clipMask == nullptr) return Imager::Visibility::none;
  if (!T::EasyTransformation(s->viewToDevice)) return Imager::Visibility::part;
  // Mapped without clipping, unlike in the other procedures: a rectangle cut to the clip would
  // appear to be wholly inside it.
  const SFBox box = T::EasyTransformBox(s->viewToDevice, x, y, w, h, V().allBox);
  // Only the first box of the mask is tried, so a visible rectangle that spans two boxes is
  // reported as part. The answer all is thus given only when one box holds the whole rectangle.
  if (SF::Inside(box, vc->clipMask->box) && SF::Inside(box, r->device->state->clipBox))
    return Imager::Visibility::all;
  if (SF::Disjoint(box, vc->clipBox)) return Imager::Visibility::none;
  return Imager::Visibility::part;
}

void RasterMoveViewRectangle(Context c, INT width, INT height, INT fromX, INT fromY, INT toX,
                             INT toY) {
  State s = c->state;
  if (s->noImage != 0) return;
  RasterData r = Data(c);
  Device d = r->device;
  const BOOL canMove = d->parm->canMoveBox;
  const SFBox clip = SF::Intersect(r->viewClipper->clipBox, d->state->clipBox);
  auto tryMove = [&](SFBox src, SFBox dst) {
    // Both boxes have been clipped on their own. If 100 units of source are cut to 60 while the
    // destination keeps 100, the move is refused and, failing the second attempt, the call ends in
    // the unimplemented error.
    if (!SF::Eq(SF::Size(src), SF::Size(dst))) return false;
    d->klass->MoveBox(d, dst.min, src.min, SF::Size(src));
    return true;
  };
  Transformation m = s->viewToDevice;
  if (canMove && T::EasyTransformation(m) &&
      tryMove(T::EasyTransformBox(m, fromX, fromY, width, height, clip),
              T::EasyTransformBox(m, toX, toY, width, height, clip)))
    return;
  // Second attempt, for transformations that are integral but not easy, such as a scale by 2.
  if (canMove && m->form != 0 && IsAllInteger(m) &&
      tryMove(RoundedBox(m, fromX, fromY, width, height, clip),
              RoundedBox(m, toX, toY, width, height, clip)))
    return;
  ImagerError::RaiseError(ErrorCode::unimplemented,
                          "MoveViewRectangle not implemented for this case");
}

void RasterDoWithBuffer(Context c, Imager::Action action, INT x, INT y, INT w, INT h,
                        Imager::Color background) {
  State s = c->state;
  RasterData r = Data(c);
  Device d = r->device;
  if (!(d->parm->canSwitchBuffer && T::EasyTransformation(s->clientToDevice) &&
        IntegerTranslation(s->clientToDevice))) {
    ImagerPrivate::DefaultDoWithBuffer(c, action, x, y, w, h, background);
    return;
  }
  const SFBox saved = d->state->clipBox;
  const SFBox box =
      T::EasyTransformBox(s->clientToDevice, x, y, w, h, SF::Intersect(r->viewClipper->clipBox, saved));
  // With nothing of the rectangle inside the clip, the procedure returns here and action is not
  // run.
  if (SF::Empty(box)) return;
  // From here on the clip box is put back however the body ends.
  ZM::Cleanup restore([&] {
    d->state->clipBox = saved;
    r->valid &= ~clipperValid;
  });
  d->state->clipBox = box;
  r->valid &= ~clipperValid;
  // The clip box now set is worked into the device clipper here, so that visible below describes
  // the narrowed area.
  Validate(c, clipperValid);
  ImagerManhattan::Polygon visible = d->clipper->clipMask;
  if (visible == nullptr) return;
  // The old pixels need not be copied to the buffer if the background will cover all of them: a
  // background is given, imaging is on, and the box lies within one visible box. In every other
  // case some old pixels may show.
  const BOOL copy = !(background != nullptr && s->noImage == 0 && SF::Inside(box, visible->box));
  d->klass->SwitchBuffer(d, box, copy, true);
  {
    ZM::Cleanup back([&] {
      // The clip box is widened again before the switch, which copies the buffer back and makes
      // the main one current. This cleanup runs before restore, also when action raises an error.
      d->state->clipBox = saved;
      r->valid &= ~clipperValid;
      d->klass->SwitchBuffer(d, box, true, false);
    });
    Imager::DoSaveAll(c, [&] {
      if (background != nullptr) {
        // DoSaveAll puts the state back only after action, so the colour is set back by hand
        // first; otherwise action would start with the background as its colour.
        Imager::Color old = c->state->color;
        Imager::SetColor(c, background);
        Imager::MaskRectangleI(c, x, y, w, h);
        Imager::SetColor(c, old);
      }
      action();
    });
  }
}

void RasterAccessBuffer(Context c, Imager::AccessAction action, Imager::PathProc path,
                        BOOL oddWrap) {
  State s = c->state;
  RasterData r0 = Data(c);
  if (s->noImage != 0 || !r0->device->parm->canAccessBuffer) return;
  // Clipper, colour and priority are brought up to date on the device before it opens its buffer
  // to the action.
  RasterData r = Validate(c, kClipperColorPriority);
  Device d = r->device;
  const DeviceClipper *clipper = d->clipper;
  if (clipper->clipMask == nullptr) return;
  // The path's boxes within the clipper.
  ImagerScanConverter::DevicePath dp =
      ImagerScanConverter::CreatePath(path, s->clientToDevice, clipper->clipBox);
  M::Polygon area;
  {
    ZM::Cleanup drop([&] { ImagerScanConverter::Destroy(dp); });
    area = ImagerScanConverter::ConvertToManhattanPolygon(dp, oddWrap, clipper->clipBox);
  }
  area = M::DestructiveIntersection(area, clipper->clipMask);
  ZM::Cleanup dropArea([&] { M::Destroy(area); });
  const SFBox bounds = M::BoundingBox(area);
  if (SF::Empty(bounds)) return;
  auto inner = [&](ImagerPixel::PixelMap pm) {
    // The action is run once for each box of the area: an L-shaped path made of two boxes gives
    // two calls, each with the pixel map narrowed to one box, so that no pixel outside the path is
    // offered.
    for (M::Polygon p = area; p != nullptr; p = p->link) {
      const SFBox box = p->box;
      if (SF::Eq(box.min, pm->box.min) && SF::Eq(box.max, pm->box.max)) {
        action(pm);
        continue;
      }
      const INT n = std::min<INT>(pm->samplesPerPixel, 5);
      ImagerSample::SampleMap kept[5];
      const SFBox keptBox = pm->box;
      for (INT i = 0; i < n; i++) {
        kept[i] = pm->layers[i];
        pm->layers[i] = ImagerSample::Clip(kept[i], box);
      }
      pm->box = box;
      // Puts the device's own layers and box back after each call, even if action raises an error,
      // since the next box has to be cut from the full map again. The clipped descriptors were
      // made here and are released here.
      ZM::Cleanup putBack([&] {
        for (INT i = 0; i < n; i++) {
          ImagerSample::ReleaseDescriptor(pm->layers[i]);
          pm->layers[i] = kept[i];
        }
        pm->box = keptBox;
      });
      action(pm);
    }
  };
  // The procedure refers to area and other locals, so the device must finish calling it before
  // AccessBuffer returns.
  d->klass->AccessBuffer(d, bounds, ImagerDevice::AccessAction(inner));
}

Imager::ColorOperator RasterGetBufferColorOperator(Context c) {
  Device d = Data(c)->device;
  // A device class may leave this operation unset; the answer is then null, which callers have to
  // expect.
  if (!d->klass->GetBufferColorOperator) return nullptr;
  return static_cast<Imager::ColorOperator>(d->klass->GetBufferColorOperator(d));
}

}  // namespace ImagerRasterPrivate
