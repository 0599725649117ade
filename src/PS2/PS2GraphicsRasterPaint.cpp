// The raster class's fill and stroke.  A fill whose path covers a strip no
// wider than about a device pixel (a degenerate path, a hairline rectangle,
// a thin parallelogram) is drawn as a stroked vector with a thickened pen so
// that it never drops out; a box shrunk to a point is a small device box.
// Strokes take a single vector, a full stroke or a dashed stroke per
// subpath, with pens from a small shared cache.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "DecomposerRegistry.h"
#include "IO.h"
#include "ImagerDevice.h"
#include "ImagerManhattan.h"
#include "ImagerPath.h"
#include "ImagerPen.h"
#include "ImagerTransformation.h"
#include "PS2GraphicsPrivate.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2Interpreter.h"
#include "ProcessProps.h"
#include "PS2Prelude.h"
#include "RasterPens.h"
#include "ZMMonitor.h"

namespace PS2GraphicsRaster {

using namespace PS2Prelude;
using ImagerDevice::Device;

namespace {

// What fills and strokes need before marking. The font bit is left out, so painting a path never
// triggers font validation.
constexpr CARD kMaskBits = kClipValid | kColorValid | kAlwaysValid | kHalftoneValid;

using RasterPens::Thickening;
using RasterPens::ThickeningOf;

}  // namespace

// Decides whether a path in view space is a strip no wider than maxWidth, and returns the strip's
// centre line and width. The tests run from cheap to costly: a point, a line out and back, a
// parallelogram, a strip along an axis, then a strip along either diagonal of the bounding box.
// Paths with curves, several subpaths or more than five lines are not thin.
ThinBox TestThinBox(Path path, REAL maxWidth) {
  ThinBox none{false, 0, 0, 0, 0, 0};
  GS::PathInfo info = GS::GetPathInfo(path);
  if (info.lines > 5 || info.curves > 0) return none;
  bool eligible = true, sawLine = false;
  INT n = 0;
  // Six slots hold the start point and at most five line ends, matching the limit of five lines
  // above.
  VEC pts[6];
  REAL minX = 0, minY = 0, maxX = 0, maxY = 0;
  auto widen = [&](VEC p) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  };
  // Repeated points are dropped, so n counts corners and not segments. The index n - 1 is valid
  // because callers reach this only once a point is stored.
  auto line = [&](VEC p) {
    sawLine = true;
    if (!eligible) return;
    widen(p);
    if (n < 6 && (p.x != pts[n - 1].x || p.y != pts[n - 1].y)) pts[n++] = p;
  };
  GS::MapPath(
      path,
      [&](VEC p) {
        // A second move means a second subpath, which one strip cannot stand for.
        if (n > 0) {
          eligible = false;
          return;
        }
        pts[n++] = p;
        minX = maxX = p.x;
        minY = maxY = p.y;
      },
      [&](VEC p) {
        if (n == 0) {
          eligible = false;
          return;
        }
        line(p);
      },
      [&](VEC, VEC, VEC) { eligible = false; }, nullptr);
  // A lone move with no line is not thin, whereas a line back to its own start is: it gives n == 1
  // below.
  if (!eligible || n == 0 || !sawLine) return none;
  // Closes an open path, so that three distinct corners give n == 4 and four give n == 5.
  if (pts[0].x != pts[n - 1].x || pts[0].y != pts[n - 1].y) line(pts[0]);
  // All the points coincide: a strip of no length and no width, which the fill turns into a small
  // dot.
  if (n == 1) return {true, pts[0].x, pts[0].y, pts[0].x, pts[0].y, 0.0f};
  // After closing, three points can only be p0, p1, p0, a line out and back, so the strip is that
  // line with zero width.
  if (n == 3) return {true, pts[0].x, pts[0].y, pts[1].x, pts[1].y, 0.0f};
  if (n == 5) {
    const RasterPens::Strip strip = RasterPens::ThinParallelogram(pts, maxWidth);
    if (strip.thin) return {true, strip.p.x, strip.p.y, strip.q.x, strip.q.y, strip.width};
  }
  const REAL h = maxY - minY, w = maxX - minX;
  // For the triangle (0,0), (10,0), (10,0.5), h is 0.5 and w is 10, so the strip runs from
  // (0,0.25) to (10,0.25) with width 0.5.
  if (h < w && h <= maxWidth) return {true, minX, (minY + maxY) * 0.5f, maxX, (minY + maxY) * 0.5f, h};
  if (h >= w && w <= maxWidth) return {true, (minX + maxX) * 0.5f, minY, (minX + maxX) * 0.5f, maxY, w};
  // w is above maxWidth here, or the test above would have returned, so the division is by a
  // positive number.
  const REAL s = h / w;
  REAL lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
  for (INT i = 0; i < n; i++) {
    // u stays constant along the rising diagonal of the bounding box and v along the falling one,
    // so a small spread in either means the points hug that diagonal.
    const REAL u = pts[i].y - s * pts[i].x, v = pts[i].y + s * pts[i].x;
    if (i == 0) {
      lo1 = hi1 = u;
      lo2 = hi2 = v;
      continue;
    }
    lo1 = std::min(lo1, u);
    hi1 = std::max(hi1, u);
    lo2 = std::min(lo2, v);
    hi2 = std::max(hi2, v);
  }
  // Squared distance between the two parallel lines that enclose the points; the root is taken
  // only for a strip that qualifies. For (0,0), (10,10), (9,10) the slope is 1 and u spreads over
  // 1, so w1 is 0.5 and the width about 0.707.
  const REAL w1 = (hi1 - lo1) * (hi1 - lo1) / (1.0f + s * s);
  const REAL w2 = (hi2 - lo2) * (hi2 - lo2) / (1.0f + s * s);
  if (w1 < w2 && w1 < maxWidth * maxWidth) return {true, minX, minY, maxX, maxY, std::sqrt(w1)};
  if (w1 >= w2 && w2 < maxWidth * maxWidth) return {true, minX, maxY, maxX, minY, std::sqrt(w2)};
  return none;
}

// Rounds halves upward, so 2.5 gives 3 and -2.5 gives -2, then clamps to lo and hi. Working in
// double and clamping before the conversion keeps huge values from overflowing INT.
INT ClippedRound(REAL v, INT lo, INT hi) {
  const double r = std::floor(double(v) + 0.5);
  // Written as a negated comparison so that a NaN also ends here and yields lo.
  if (!(r >= double(lo))) return lo;
  if (r >= double(hi)) return hi;
  return static_cast<INT>(r);
}

// Draws a point as a device box: the transformed end points, widened on each side by the pen's
// bounds and clamped to the clip box. The device's clipper must be current, which PSRasterFill
// sees to by validating first. With no clip region nothing is drawn.
void MaskZeroVector(Device device, VEC p0, VEC p1, Transformation m, ImagerPen::Pen pen) {
  ImagerDevice::DeviceClipper *c = device->clipper;
  if (c == nullptr || c->clipMask == nullptr) return;
  const VEC a = IT::Transform(m, p0), b = IT::Transform(m, p1);
  const REAL sMin = std::min(a.x, b.x), sMax = std::max(a.x, b.x);
  const REAL fMin = std::min(a.y, b.y), fMax = std::max(a.y, b.y);
  const REAL ds = pen->bounds.x, df = pen->bounds.y;
  const SFBox clip = c->clipBox;
  INT sLo = ClippedRound(sMin - ds, clip.min.s, clip.max.s), sHi = ClippedRound(sMax + ds, clip.min.s, clip.max.s);
  INT fLo = ClippedRound(fMin - df, clip.min.f, clip.max.f), fHi = ClippedRound(fMax + df, clip.min.f, clip.max.f);
  // Computed in 64 bits, since a box of 100000 by 100000 has an area of 10^10, beyond 32 bits.
  const int64_t area = int64_t(sHi - sLo) * int64_t(fHi - fLo);
  const SwitchesRep &w = Switches();
  // The box is cut against the clip region as it is generated, so a box widened or shifted below
  // still passes through the region.
  auto mask = [&](SFBox box) {
    device->klass->MaskBoxes(device, box, [&](ImagerSample::BoxAction action) {
      ImagerManhattan::ClipBoxToMask(box, c->clipMask, action);
    });
  };
  // At the starting value of 0 each box with any area is drawn here as it is. The small-dot
  // adjustments below take effect only once thinDotArea is raised: at 4, a 1 by 2 box goes on to
  // them.
  if (area > *w.thinDotArea) {
    mask(SFBox{{sLo, fLo}, {sHi, fHi}});
    return;
  }
  // A box clamped to nothing lies outside the clip or rounds away, and must not be widened back
  // into view.
  if (area <= 0) return;
  // With a minimum of 3, a box from 10 to 11 grows to 10 to 13. Only the high side moves, and 0
  // turns the rule off.
  if (*w.thinDotMinS > 0 && sLo + *w.thinDotMinS > sHi) sHi = sLo + *w.thinDotMinS;
  if (*w.thinDotMinF > 0 && fLo + *w.thinDotMinF > fHi) fHi = fLo + *w.thinDotMinF;
  mask(SFBox{{sLo, fLo}, {sHi, fHi}});
  // Draws the dot a second time, moved along f, in addition to the first.
  if (*w.thinDotShiftF != 0) mask(SFBox{{sLo, fLo + *w.thinDotShiftF}, {sHi, fHi + *w.thinDotShiftF}});
  reinterpret_cast<std::atomic<INT> *>(w.thinDotCount)->fetch_add(1, std::memory_order_relaxed);
}

namespace {

// ---- pens ----

RasterPens::Cache pens{9};

ImagerPen::Pen PenFromState(GStateRep *s, Device d) { return pens.PenFor(s->lineWidth, s->ctm, d); }

// True when charMode, shifted down by 30, is 2, as for 2 << 30. The fill and stroke then leave the
// current path in place instead of clearing it.
BOOL ShowModeKeepsPath(GStateRep *s) { return (s->charMode >> 30) == 2; }

// Hands the s amounts over as x and the f amounts as y. GS calls this through the hook set in
// InstallPaintWords.
void Thickening4(GraphicsHandleRep *h, VEC &thickening, VEC &minimum) {
  const Thickening t = ThickeningOf(GetDevice(h));
  thickening = {t.sThicken, t.fThicken};
  minimum = {t.sMin, t.fMin};
}

// Validates the clip first, so GS gets the region for the current clip. The polygon still belongs
// to the device's clipper and callers must not free it.
ImagerManhattan::Polygon ClipRegion(GraphicsHandleRep *h) {
  Device d = GetDevice(h);
  if (d == nullptr) return nullptr;
  Validate(h->state, kClipValid);
  return d->clipper != nullptr ? d->clipper->clipMask : nullptr;
}

}  // namespace

INT PenCacheLength() { return pens.Length(); }

// Without a device nothing is drawn, but the path is still consumed, so programs behave the same
// on either kind of state.
void PSRasterFill(GraphicsHandleRep *h, BOOL evenOdd) {
  GStateRep *s = h->state;
  Device d = s->gDevice != nullptr ? GetDevice(h) : nullptr;
  if (d != nullptr) {
    const Thickening t = ThickeningOf(d);
    // The limit is never under 1. Thickenings of 0.3 and 0.4 give 1, while 0.8 and 0.7 give 1.5.
    const REAL maxWidth = std::max(1.0f, t.sThicken + t.fThicken);
    Path path = s->currentPath;
    const ThinBox box = TestThinBox(path, maxWidth);
    Validate(s, kMaskBits);
    if (box.thin) {
      ImagerPen::Pen pen = RasterPens::DeviceCircle(box.width, t);
      const VEC p0{box.x0, box.y0}, p1{box.x1, box.y1};
      // A vector whose ends meet has no direction to stroke along, so it is drawn as a box
      // instead.
      if (p0.x == p1.x && p0.y == p1.y)
        MaskZeroVector(d, p0, p1, s->viewToDevice, pen);
      else
        d->works->MaskVector(d, p0, p1, s->viewToDevice, 1, pen);
    } else {
      // The works gets a procedure that replays the path on demand. Conic and arc procedures are
      // ignored because the stored path yields only moves, lines and curves.
      d->works->MaskFill(
          d,
          [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
              ImagerPath::ArcToProc) { GS::MapPath(path, m, l, c, nullptr); },
          evenOdd, s->viewToDevice);
    }
  }
  if (!ShowModeKeepsPath(s)) PS2Graphics::NewPath(h);
}

// Strokes each subpath by itself, since a single segment, a general outline and a dashed outline
// take different calls of the works. All of them use one pen, made from the line width and the
// current matrix.
void PSRasterStroke(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  Device d = GetDevice(h);
  if (d == nullptr) {
    if (!ShowModeKeepsPath(s)) PS2Graphics::NewPath(h);
    return;
  }
  Validate(s, kMaskBits);
  if (IT::Singular(s->ctm)) return;
  ImagerPen::Pen pen = PenFromState(s, d);
  const PS2Object dash = s->dashArray;
  // A dash value that is not an array counts as length 0, which selects the solid branch.
  const INT dashLen = TypeOf(dash) == arrayType ? static_cast<INT>(Length(dash)) : 0;
  Path path = s->currentPath;
  const INT cap = s->lineCap, join = s->lineJoin;
  const REAL miter = s->miterLimit;
  // Dashed strokes, and strokes whose ends view space would cut askew, go to
  // the works in user space (RasterPens::ViewKeepsRightAngles).
  const bool inView = dashLen == 0 && RasterPens::ViewKeepsRightAngles(s->ctm, s->viewToDevice);
  Transformation viewToUser = nullptr;
  if (!inView) {
    // The matrix is known to be invertible at this point, because a singular one has already
    // returned.
    Transformation inv = IT::Invert(s->ctm);
    // Built so that viewToUser followed by the current matrix equals viewToDevice. Points taken to
    // user space therefore land on the same device positions when toDevice is the current matrix.
    viewToUser = IT::Concat(s->viewToDevice, inv);
    IT::Destroy(inv);
  }
  // Frees the matrix on leaving the function's scope, after the path procedures below have stopped
  // using it.
  ZM::Cleanup release([&] {
    if (viewToUser != nullptr) IT::Destroy(viewToUser);
  });
  const Transformation toDevice = inView ? s->viewToDevice : s->ctm;
  if (dashLen == 0) {
    GS::MapSubPaths(path, [&](const GS::SubPath &sub) {
      if (sub.lines == 0 && sub.curves == 0 && !sub.closed) {
        // A walk without procedures draws nothing. It is still needed, because it carries the
        // running point in sub.last past this subpath for the next one.
        GS::Walk(sub, nullptr, nullptr, nullptr);
        return;
      }
      // Matches a single segment: count 2 with 1 line when open, count 3 with 2 lines when closed,
      // the extra line being the way back.
      if (sub.curves == 0 && sub.count == (sub.closed ? 1 : 0) + 2 && sub.lines == (sub.closed ? 1 : 0) + 1) {
        VEC pts[2];
        INT k = 0;
        // Keeps the first two points but counts them all, so the return point of a closed segment
        // is ignored.
        auto note = [&](VEC p) {
          if (k < 2) pts[k] = p;
          k++;
        };
        GS::Walk(sub, note, note, nullptr);
        if (k >= 2) {
          // A closed segment has corners rather than ends, so its shape comes from the join: join
          // 2 gives end 2, and other joins give 1.
          const INT end = sub.closed ? (join == 2 ? 2 : 1) : cap;
          if (!inView) {
            pts[0] = IT::Transform(viewToUser, pts[0]);
            pts[1] = IT::Transform(viewToUser, pts[1]);
          }
          d->works->MaskVector(d, pts[0], pts[1], toDevice, end, pen);
        }
        return;
      }
      // Saved before the works runs, so each replay of the subpath can begin from the same point.
      VEC start = *sub.last;
      d->works->MaskStroke(
          d,
          [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
              ImagerPath::ArcToProc) {
            // Each call walks a copy of the subpath with its own running point. The works may thus
            // ask for the path more than once and get the same points, and sub.last stays
            // unchanged meanwhile.
            VEC scratch = start;
            GS::SubPath w = sub;
            w.last = &scratch;
            if (inView) {
              GS::Walk(w, mv, l, c);
              return;
            }
            ImagerPath::Transform(
                [&](ImagerPath::MoveToProc m2, ImagerPath::LineToProc l2, ImagerPath::CurveToProc c2,
                    ImagerPath::ConicToProc, ImagerPath::ArcToProc) { GS::Walk(w, m2, l2, c2); },
                viewToUser, mv, l, c, nullptr, nullptr, nullptr);
          },
          sub.closed, toDevice, cap, join, miter, pen);
      // The replays moved only their copies, so this silent walk advances the real running point.
      GS::Walk(sub, nullptr, nullptr, nullptr);
    });
  } else {
    // Holds the first eight dash lengths, so that usual patterns are read from the array once and
    // not again for each subpath.
    REAL first[8];
    const INT cached = std::min<INT>(dashLen, 8);
    // Reads one dash length, turning integers into reals and raising a type check for anything
    // that is not a number. The index limit comes before the cast to CARD.
    auto element = [&](INT i) -> REAL {
      if (i >= 65536) ZM_RaiseBoundsFault();
      PS2Object o = PS2Interpreter::ArrayGet(dash, static_cast<CARD>(i));
      if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
      if (TypeOf(o) != realType) PS2Interpreter::TypeCheck();
      return RealValue(o);
    };
    // Loaded before any subpath is drawn, so a wrong type among these raises its error with
    // nothing marked. In an array of 10, elements 8 and 9 are read when the works asks for them.
    for (INT i = 0; i < cached; i++) first[i] = element(i);
    GS::MapSubPaths(path, [&](const GS::SubPath &sub) {
      if (sub.lines == 0 && sub.curves == 0 && !sub.closed) {
        GS::Walk(sub, nullptr, nullptr, nullptr);
        return;
      }
      VEC start = *sub.last;
      d->works->MaskDashedStroke(
          d,
          [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc c, ImagerPath::ConicToProc,
              ImagerPath::ArcToProc) {
            VEC scratch = start;
            GS::SubPath w = sub;
            w.last = &scratch;
            // viewToUser is always set here, since a dash length above 0 rules out view space.
            // Dashes are thus measured in user units.
            ImagerPath::Transform(
                [&](ImagerPath::MoveToProc m2, ImagerPath::LineToProc l2, ImagerPath::CurveToProc c2,
                    ImagerPath::ConicToProc, ImagerPath::ArcToProc) { GS::Walk(w, m2, l2, c2); },
                viewToUser, m, l, c, nullptr, nullptr, nullptr);
          },
          dashLen, [&](INT i) { return i < 8 ? first[i] : element(i); }, s->dashOffset, -1.0f, sub.closed, toDevice,
          cap, join, miter, pen);
      GS::Walk(sub, nullptr, nullptr, nullptr);
    });
  }
  if (!ShowModeKeepsPath(s)) PS2Graphics::NewPath(h);
}

// Fill and Stroke belong to the class passed in, while the thickening and clip hooks are handed to
// GS without a class.
void InstallPaintWords(GClass c) {
  c->Fill = &PSRasterFill;
  c->Stroke = &PSRasterStroke;
  GS::SetThickeningProc(&Thickening4);
  GS::SetClipperProc(&ClipRegion);
}

}  // namespace PS2GraphicsRaster

// ---- pages ----

namespace PS2GraphicsRaster {

namespace {

// Made on the first erase and reused by later ones.
ColorValue white = nullptr;

// Paints the device's whole clip box white whatever the current clip. The colour change lies
// between a save and a restore, and the restore runs on each way out, including the early returns.
void PSRasterErasePage(GraphicsHandleRep *h) {
  const INT level = static_cast<INT>(h->state->saveLevel);
  PS2Graphics::GSave(h, level);
  ZM::Cleanup restore([&] { PS2Graphics::GRestore(h, level); });
  // When the registry has intercepted the erase, nothing is painted.
  if (DecomposerRegistry::ErasePageIntercepted()) return;
  RasterData data = GetRasterData(h);
  Device d = GetDevice(h);
  if (data == nullptr || d == nullptr) return;
  if (white == nullptr) {
    white = GS::NewColorValue(kDeviceGray);
    white->components[0] = 1.0f;
  }
  PS2Graphics::SetColor(h, white);
  GStateRep *s = h->state;
  // The clip is not validated, because it is replaced just below.
  Validate(s, kColorValid | kHalftoneValid);
  const SFBox box = d->state->clipBox;
  // A null clip list lifts the program's own clip, so the box is covered in full.
  d->works->Clip(d, data->clipper, s->viewToDevice, nullptr);
  d->klass->MaskBoxes(d, box, [&](ImagerSample::BoxAction action) { action(box); });
  // The clipper no longer matches the state's clip list. Without this the next drawing would go
  // unclipped.
  data->valid &= ~kClipValid;
}

// Passes the request to the device record's eject procedure, and does nothing if there is none.
void PSRasterCopyPage(GraphicsHandleRep *h, INT copies, BOOL fromShowPage, BOOL transmit) {
  GDevice g = h->state->gDevice;
  if (g != nullptr && g->eject != nullptr) g->eject(fromShowPage, g->ejectData, copies, transmit);
}

}  // namespace

// Finds the box of the clip region that holds p. When there is none it returns an inverted box,
// with min above max, so test for that before using the result as an area.
SFBox GetContainingBox(GraphicsHandle h, SFVec p) {
  constexpr SFBox kEmpty{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  (void)GetValidState(h, kClipValid);
  Device d = GetDevice(h);
  if (d == nullptr || d->clipper == nullptr) return kEmpty;
  for (ImagerManhattan::Polygon b = d->clipper->clipMask; b != nullptr; b = b->link) {
    // The boxes are linked in order of rising min.s, so once one starts beyond p.s no later one
    // can hold p.
    if (b->box.min.s > p.s) break;
    if (SF::In(p, b->box)) return b->box;
  }
  return kEmpty;
}

// Validates the clip first, so the clipper returned matches the current state. It still belongs to
// the device.
ImagerDevice::DeviceClipper *GetClipper(GraphicsHandle h) {
  (void)GetValidState(h, kClipValid);
  Device d = GetDevice(h);
  return d != nullptr ? d->clipper : nullptr;
}

SFBox GetDeviceClipBox(GraphicsHandle h) {
  Device d = GetDevice(h);
  return d != nullptr && d->state != nullptr ? d->state->clipBox : SFBox{};
}

// Marks the clip stale because the clipper was built for the old box; the next Validate that asks
// for the clip rebuilds it.
void SetDeviceClipBox(GraphicsHandle h, SFBox box) {
  Device d = GetDevice(h);
  RasterData data = GetRasterData(h);
  if (d == nullptr || d->state == nullptr || data == nullptr) return;
  d->state->clipBox = box;
  data->valid &= ~kClipValid;
}

void InstallPageWords(GClass c) {
  c->ErasePage = &PSRasterErasePage;
  c->CopyPage = &PSRasterCopyPage;
  c->ShowPage = &PS2GraphicsPrivate::DefaultShowPage;
  c->BandDevice = &PS2GraphicsPrivate::DefaultBandDevice;
  c->FrameDevice = &PS2GraphicsPrivate::DefaultFrameDevice;
  c->RenderBands = &PS2GraphicsPrivate::DefaultRenderBands;
}

}  // namespace PS2GraphicsRaster

// ---- the null device ----

namespace PS2GraphicsRaster {

namespace {

// Guards the pool and the one-time creation of nullClass.
ZM::MonitorLock nullLock;
GDevice nullPool[2] = {nullptr, nullptr};  // under nullLock
ImagerDevice::DeviceClass nullClass = nullptr;

// Writes only while traceNullDev is on, to the process's StdOut property. A missing property or
// one that is not a stream drops the text.
void Trace(const char *text) {
  if (!*Switches().traceNullDev) return;
  REF out = ProcessProps::GetProp(reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("StdOut"))));
  if (out != nullptr && ZM::IsType<IO::StreamRep>(out)) IO::PutRope(static_cast<IO::STREAM>(out), Rope::FromCString(text));
}
void NullSetColor(Device, REF, Transformation) { Trace("NullSetColor\n"); }
void NullMaskBoxes(Device, SFBox, ImagerSample::BoxGenerator) { Trace("NullMaskBoxes\n"); }
void NullEject(BOOL, REF, INT, BOOL) {}

void FreeNullDevice(GStateRep *state);

// The lock covers only the making of the shared class. The device itself is new and unseen by
// others, so it is built outside the lock.
GDevice CreateNullDevice() {
  {
    ZM::MonitorGuard g(nullLock);
    if (nullClass == nullptr) {
      nullClass = ZM::New<ImagerDevice::DeviceClassRep>();
      nullClass->SetColor = ZM::ProcOf<&NullSetColor>();
      nullClass->MaskBoxes = ZM::ProcOf<&NullMaskBoxes>();
    }
  }
  ImagerDevice::DeviceParm parm =
      ImagerDevice::MakeDeviceParm(nullClass, 0, 0, 9, {72.0f, 72.0f}, 1, nullptr, nullptr, nullptr);
  Device device = ImagerDevice::MakeDevice(nullClass, parm, nullptr, nullptr);
  device->clipTransformation = IT::Scale(1.0f);
  GDevice g = ZM::New<GDeviceRep>();
  g->type = 0;
  g->rasterData = CreateRasterData(device, nullptr, nullptr);
  g->eject = &NullEject;
  // Makes the owning state's release return the record to the pool.
  g->release = &FreeNullDevice;
  return g;
}

// Empties the slot it takes from, so two states never share a pooled record. The guard ends before
// CreateNullDevice, which takes the same lock.
GDevice GetNullDevice() {
  {
    ZM::MonitorGuard g(nullLock);
    for (GDevice &slot : nullPool)
      if (slot != nullptr) {
        GDevice d = slot;
        slot = nullptr;
        return d;
      }
  }
  return CreateNullDevice();
}

// The release procedure of a null device record: back into the pool of two
// (the second slot replaced when both are full), its font data dropped.
void FreeNullDevice(GStateRep *state) {
  ZM::MonitorGuard g(nullLock);
  // A null state is the request to empty the pool.
  if (state == nullptr) {
    nullPool[0] = nullPool[1] = nullptr;
    return;
  }
  GDevice d = state->gDevice;
  state->gDevice = nullptr;
  if (d == nullptr) return;
  auto *data = static_cast<RasterData>(d->rasterData);
  if (data != nullptr) {
    // Drops the font cache, properties and parameters the last user left, so that they do not
    // reach the next one or stay alive in the pool.
    if (data->device != nullptr && data->device->parm != nullptr) {
      data->device->parm->fontCache = nullptr;
      data->device->parm->propList = nullptr;
      data->device->parm->parameters = ImagerDevice::DefaultParameters();
    }
    data->valid = kAlwaysValid;
    data->fontAtom = nullptr;
    data->metrics = PS2Object{};
    data->encoding = PS2Object{};
  }
  // The first record released goes to slot 0. While that is full, each later one replaces slot 1.
  if (nullPool[0] != nullptr) nullPool[1] = d;
  else nullPool[0] = d;
}

// Puts a null device into the state with an identity matrix, and carries an active pattern and the
// font cache across. The order matters: save the pattern, remove it, take the new device, then
// release the old one.
void PSRasterNullDevice(GraphicsHandleRep *h) {
  GStateRep *s = h->state;
  const BOOL patterned = s->colorSpaceFamily == kPattern;
  const PS2Object patternObject = s->pattern;
  ColorValue patternColor = s->currentColor;
  REF pattern = patterned ? s->installedPattern : nullptr;
  // Runs while the old device is still in the state, because removal finds the device through the
  // handle. It may change the pattern fields, hence the copies above.
  GS::RemoveCurrentPattern(h);
  GDevice old = s->gDevice;
  // Taken before the old device is released; otherwise a pooled null device could be handed
  // straight back as its own replacement.
  GDevice nd = GetNullDevice();
  auto *data = static_cast<RasterData>(nd->rasterData);
  data->valid = kAlwaysValid;
  auto *oldData = old != nullptr ? static_cast<RasterData>(old->rasterData) : nullptr;
  // The font cache is copied before the release below, which clears it when the old device is
  // itself a null device.
  if (oldData != nullptr && oldData->device != nullptr && oldData->device->parm != nullptr &&
      data->device->parm != nullptr)
    data->device->parm->fontCache = oldData->device->parm->fontCache;
  // Only a device the state owns is released; one without kDeviceOwned is simply replaced.
  if ((s->changes & GS::kDeviceOwned) != 0 && old != nullptr && old->release != nullptr) old->release(s);
  s->gDevice = nd;
  Transformation id = IT::Scale(1.0f);
  PS2Graphics::SetMatrix(h, id);
  IT::Destroy(id);
  // The saved fields go back only after the new device is in place, so the pattern is installed
  // there.
  if (patterned) {
    s->colorSpaceFamily = kPattern;
    s->pattern = patternObject;
    s->currentColor = patternColor;
    s->installedPattern = pattern;
    GS::ReinstallPattern(h);
  }
  // Records that this state now owns its device, so the next replacement releases it to the pool.
  GS::Changed(s, GS::kMatrixChanged | GS::kDeviceOwned);
}

}  // namespace

INT NullDevicesPooled() {
  ZM::MonitorGuard g(nullLock);
  return (nullPool[0] != nullptr ? 1 : 0) + (nullPool[1] != nullptr ? 1 : 0);
}

// Looks at a slot without taking the record out. Any slot other than 0 or 1 gives null.
GDevice PooledNullDevice(INT slot) {
  ZM::MonitorGuard g(nullLock);
  return slot == 0 || slot == 1 ? nullPool[slot] : nullptr;
}

void InstallNullDeviceWord(GClass c) { c->NullDevice = &PSRasterNullDevice; }

}  // namespace PS2GraphicsRaster
