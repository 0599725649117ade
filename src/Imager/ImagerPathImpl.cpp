// Path conversions, the transforming filter, trajectories and outlines.

#include "ImagerPath.h"

#include <cmath>

#include "ImagerError.h"
#include "ImagerSys.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"
#include "RealFns.h"

namespace ImagerPath {

using namespace Vector2;
using ImagerTransformation::Transformation;

namespace {


// Converts curved path segments into simpler ones and stores paths as linked trajectories. A path
// is a procedure that draws itself, and Transform stands between it and the receiver, mapping
// points, supplying a missing first move and reporting contour ends. Arcs break down into conics
// and conics into cubics by recursive splitting. The trajectory builders feed Transform's output
// into nodes linked backwards, and the Map procedures replay such chains through the same kind of
// segment procedures.
inline VEC Perp(VEC v) { return {-v.y, v.x}; }
inline bool Finite(VEC v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// A ratio near 0.5 goes out as one cubic; any other is halved, and each half has a ratio closer to
// 0.5. A quarter circle, r = 0.4142, gives halves of about 0.480 and so two cubics; r = 0 passes
// through 0.4142 and gives four.
void ConicToCurvesInner(VEC p0, VEC p1, VEC p2, REAL r, CurveToProc curveTo) {
  if (0.4641f <= r && r <= 0.533f) {
    // At r = 0.5 k is two thirds, which turns a parabola's single control point into the exact
    // cubic pair.
    const REAL k = 1.333333f * r;
    curveTo(Add(p0, Mul(Sub(p1, p0), k)), Add(p2, Mul(Sub(p1, p2), k)), p2);
    return;
  }
  const VEC m = Mul(Add(p0, p2), 0.5f);
  // q is the point of the conic halfway along, and also the midpoint of a and b, so the two halves
  // meet there with a common tangent.
  const VEC q = Add(m, Mul(Sub(p1, m), r));
  const VEC a = Add(p0, Mul(Sub(p1, p0), r));
  const VEC b = Add(p2, Mul(Sub(p1, p2), r));
  REAL rr = 1.0f / (1.0f + RealFns::SqRt(2.0f * (1.0f - r)));
  // For r = 1 the formula gives 1 again, and without this cap the recursion would never end.
  if (rr > 0.99999f) rr = 0.99999f;
  ConicToCurvesInner(p0, a, q, rr, curveTo);
  ConicToCurvesInner(q, b, p2, rr, curveTo);
}

// A piece with a point that is not finite goes out as one parabola at once;
// the splitting is bounded too (two levels are enough for any circle arc).
constexpr int kMaxArcDepth = 4;

void ArcToConicsInner(VEC p0, VEC p1, VEC p2, ConicToProc conicTo, int depth) {
  if (!Finite(p0) || !Finite(p1) || !Finite(p2) || depth >= kMaxArcDepth) {
    conicTo(p1, p2, 0.5f);
    return;
  }
  // Equal end points mean a full circle with p0 and p1 opposite. It goes out as four quarter
  // conics: p0 = (1, 0) and p1 = (-1, 0) give the corners (1, 1), (-1, 1), (-1, -1) and (1, -1).
  if (p0.x == p2.x && p0.y == p2.y) {
    const VEC m = Mul(Add(p0, p1), 0.5f);
    const VEC w = Perp(Sub(p0, m));
    const REAL r = RealFns::SqRt(2.0f) - 1.0f;
    conicTo(Add(p0, w), Add(m, w), r);
    conicTo(Add(p1, w), p1, r);
    conicTo(Sub(p1, w), Sub(m, w), r);
    conicTo(Sub(p2, w), p2, r);
    return;
  }
  const REAL q = RealFns::SqRt(Square(Sub(p0, p1)) * Square(Sub(p2, p1)));
  // p1 coincides with an end point, so no angle exists and the division below would fail.
  if (q == 0.0f) {
    conicTo(p1, p2, 0.5f);
    return;
  }
  const REAL dot = Dot(Sub(p0, p1), Sub(p2, p1));
  // c is the cosine of half the arc's angle, because the angle seen from p1 is 180 degrees less
  // that half.
  const REAL c = -dot / q;
  // Arcs up to 120 degrees fit one conic. For a quarter circle c = 0.7071 and the ratio is 0.7071
  // / 1.7071 = 0.4142. dot cannot be zero here, and cp is where the end tangents meet.
  if (c >= 0.5f) {
    const REAL t = Cross(Sub(p0, p1), Sub(p2, p1)) / dot;
    const VEC m = Mul(Add(p0, p2), 0.5f);
    const VEC cp = Add(m, Mul(Perp(Sub(p0, m)), t));
    conicTo(cp, p2, c / (1.0f + c));
    return;
  }
  // The centre lies on the perpendicular bisectors of p0-p1 and p0-p2; each gives one linear
  // equation, and det is the determinant of the pair.
  const VEC m1 = Mul(Add(p0, p1), 0.5f), u1 = Sub(p0, m1);
  const REAL k1 = Dot(u1, m1);
  const VEC m2 = Mul(Add(p0, p2), 0.5f), u2 = Sub(p0, m2);
  const REAL k2 = Dot(u2, m2);
  const REAL det = u1.x * u2.y - u2.x * u1.y;
  VEC centre;
  // The threshold is relative to the size of the products, so the test for nearly collinear points
  // does not depend on the scale of the drawing.
  if (det != 0.0f && std::fabs(det) >= 0.000005f * std::fabs(u1.x * u2.y)) {
    centre = {(k1 * u2.y - k2 * u1.y) / det, (u1.x * k2 - u2.x * k1) / det};
  } else {
    const VEC w1 = Perp(u1), w2 = Perp(u2);
    // The two normals are almost parallel but may point opposite ways; taking the longer of sum
    // and difference keeps them from cancelling. The centre is then put far off along that
    // direction, so the arc is nearly straight at its ends.
    VEC s = Add(w1, w2);
    const VEC s2 = Sub(w1, w2);
    if (Square(s2) > Square(s)) s = s2;
    centre = Mul(s, 4000000.0f / Length(s));
    p1 = Mul(centre, 2.0f);
  }
  const REAL radius = RealFns::SqRt(Square(Sub(centre, p0)));
  const REAL a0 = RealFns::ArcTanDeg(p0.y - centre.y, p0.x - centre.x);
  REAL a1 = RealFns::ArcTanDeg(p1.y - centre.y, p1.x - centre.x);
  REAL a2 = RealFns::ArcTanDeg(p2.y - centre.y, p2.x - centre.x);
  while (a1 < a0) a1 += 360.0f;
  while (a2 < a0) a2 += 360.0f;
  // Both angles were raised to at least a0. If p2 comes before p1, the arc runs the other way: 0,
  // 270, 90 becomes 0, -90, -270, and the middle falls at -135.
  if (a2 < a1) {
    a1 -= 360.0f;
    a2 -= 360.0f;
  }
  auto at = [&](REAL angle) {
    return Add(centre, Mul(VEC{RealFns::CosDeg(angle), RealFns::SinDeg(angle)}, radius));
  };
  const VEC mid = at((a0 + a2) * 0.5f);
  const VEC q1 = at(0.75f * a0 + 0.25f * a2);
  const VEC q3 = at(0.25f * a0 + 0.75f * a2);
  // Each half gets its own middle point, so it is a complete arc again. A 300 degree arc splits
  // into 150 and then 75 degrees, which gives four conics.
  ArcToConicsInner(p0, q1, mid, conicTo, depth + 1);
  ArcToConicsInner(mid, q3, p2, conicTo, depth + 1);
}

// Bundled so that the recursion in Emit hands on a single reference.
struct Procs {
  MoveToProc moveTo;
  LineToProc lineTo;
  CurveToProc curveTo;
  ConicToProc conicTo;
  ArcToProc arcTo;
};

// kind decides which fields count: r is read for a conic only, and p2 for a curve only.
void EmitNode(Trajectory x, const Procs &p) {
  switch (x->kind) {
    case Kind::move: p.moveTo(x->lastPoint); break;
    case Kind::line: p.lineTo(x->lastPoint); break;
    case Kind::curve: p.curveTo(x->p1, x->p2, x->lastPoint); break;
    case Kind::conic: p.conicTo(x->p1, x->lastPoint, x->r); break;
    case Kind::arc: p.arcTo(x->p1, x->lastPoint); break;
    default: ZM_RaiseUnnamedError();
  }
}

// Emits the n nodes that end at x, earliest first, remembering at most 16
// nodes per level.
void Emit(Trajectory x, INT n, const Procs &p) {
  // Links run backwards only, so marks are set while walking back and then replayed in reverse.
  // With n = 100 there are 16 marks 6 nodes apart, and the 4 earliest nodes are left over. This
  // keeps the recursion shallow, where one call per node would use stack in proportion to the
  // path's length.
  if (n <= 0) return;
  const INT k = n < 16 ? n : 16;
  const INT step = n / k;
  Trajectory marks[16];
  Trajectory y = x;
  for (INT i = 0; i < k; i++) {
    if (y == nullptr) ZM_RaiseUnnamedError();
    marks[i] = y;
    // After the last mark the walk goes on only if leftover nodes must be reached.
    if (i + 1 < k || n - k * step > 0)
      for (INT j = 0; j < step; j++) {
        if (y == nullptr) ZM_RaiseUnnamedError();
        y = y->previous;
      }
  }
  // The leftover nodes are the earliest ones, so they must go out before any marked group.
  if (n - k * step > 0) {
    if (y == nullptr) ZM_RaiseUnnamedError();
    Emit(y, n - k * step, p);
  }
  for (INT i = k - 1; i >= 0; i--) {
    // Each mark is the last node of its group. A group of one must be emitted directly, or the
    // recursion would not end.
    if (step >= 2) Emit(marks[i], step, p);
    else EmitNode(marks[i], p);
  }
}

// The previous node is read but never altered, so several trajectories may share one beginning.
// Callers fill in p1, p2 and r where the kind needs them.
Trajectory NewNode(Trajectory previous, Kind kind, VEC last) {
  Trajectory t = ZM::New<TrajectoryRep>();
  t->previous = previous;
  t->length = previous == nullptr ? 1 : previous->length + 1;
  t->lastPoint = last;
  t->kind = kind;
  return t;
}

}  // namespace

void ConicToCurves(VEC p0, VEC p1, VEC p2, REAL r, CurveToProc curveTo) {
  // Checked once here; the ratios derived while splitting stay within range by themselves.
  if (!(std::isfinite(r) && 0.0f <= r && r <= 1.0f))
    ImagerError::RaiseError(ImagerError::ErrorCode::bounds,
                            "The ratio r in conic specification must be in [0..1]");
  ConicToCurvesInner(p0, p1, p2, r, curveTo);
}

void ArcToConics(VEC p0, VEC p1, VEC p2, ConicToProc conicTo) {
  ArcToConicsInner(p0, p1, p2, conicTo, 0);
}

void Transform(PathProc path, Transformation m, MoveToProc moveTo, LineToProc lineTo,
               CurveToProc curveTo, ConicToProc conicTo, ArcToProc arcTo, CloseProc close) {
  // The current point is kept in the path's own coordinates, since conics and arcs are broken up
  // before mapping; storing the mapped point would apply m twice.
  VEC lp{0, 0};
  bool seen = false;
  auto T = [&](VEC p) { return m == nullptr ? p : ImagerTransformation::Transform(m, p); };
  // Each segment of a path that a document made is a unit of the painting
  // poll; the pieces of its curves and strokes are counted where they are made.
  auto move = [&](VEC p) {
    ImagerSys::PollWork(1);
    // A new move ends the contour before it, so close is called before the next moveTo.
    if (seen && close) close();
    seen = true;
    moveTo(T(p));
    lp = p;
  };
  // A path that draws before any move starts at the origin, mapped like every other point.
  auto implicitMove = [&] {
    if (!seen) move(lp);
  };
  auto line = [&](VEC p1) {
    ImagerSys::PollWork(1);
    implicitMove();
    lineTo(T(p1));
    lp = p1;
  };
  auto curve = [&](VEC p1, VEC p2, VEC p3) {
    implicitMove();
    curveTo(T(p1), T(p2), T(p3));
    lp = p3;
  };
  CurveToProc curveRef = curve;
  auto conic = [&](VEC p1, VEC p2, REAL r) {
    if (conicTo) {
      implicitMove();
      conicTo(T(p1), T(p2), r);
      lp = p2;
    } else {
      // The pieces come back through curve, which supplies the missing move, maps the points and
      // advances lp.
      ConicToCurves(lp, p1, p2, r, curveRef);
    }
  };
  ConicToProc conicRef = conic;
  auto arc = [&](VEC p1, VEC p2) {
    // A mapped circle need not stay a circle, so with a transformation the arc becomes conics
    // first, and these can be mapped point by point.
    if (arcTo && m == nullptr) {
      implicitMove();
      arcTo(p1, p2);
      lp = p2;
    } else {
      ArcToConics(lp, p1, p2, conicRef);
    }
  };
  path(move, line, curveRef, conicRef, arc);
  // Ends the last contour; a path that drew nothing gets no close at all.
  if (seen && close) close();
}

VEC LastPoint(Trajectory t) { return t->lastPoint; }
Trajectory MoveTo(VEC p) { return NewNode(nullptr, Kind::move, p); }
Trajectory LineTo(Trajectory t, VEC p1) {
  if (t == nullptr) ZM_RaiseUnnamedError();
  return NewNode(t, Kind::line, p1);
}
Trajectory LineToX(Trajectory t, REAL x) { return LineTo(t, {x, t->lastPoint.y}); }
Trajectory LineToY(Trajectory t, REAL y) { return LineTo(t, {t->lastPoint.x, y}); }
Trajectory CurveTo(Trajectory t, VEC p1, VEC p2, VEC p3) {
  if (t == nullptr) ZM_RaiseUnnamedError();
  Trajectory n = NewNode(t, Kind::curve, p3);
  n->p1 = p1;
  n->p2 = p2;
  return n;
}
Trajectory ConicTo(Trajectory t, VEC p1, VEC p2, REAL r) {
  if (t == nullptr) ZM_RaiseUnnamedError();
  Trajectory n = NewNode(t, Kind::conic, p2);
  n->p1 = p1;
  n->r = r;
  return n;
}
Trajectory ArcTo(Trajectory t, VEC p1, VEC p2) {
  if (t == nullptr) ZM_RaiseUnnamedError();
  Trajectory n = NewNode(t, Kind::arc, p2);
  n->p1 = p1;
  return n;
}

// The stored length tells Emit how many nodes to replay; a NIL trajectory draws nothing.
void MapTrajectory(Trajectory t, MoveToProc moveTo, LineToProc lineTo, CurveToProc curveTo,
                   ConicToProc conicTo, ArcToProc arcTo) {
  if (t == nullptr) return;
  Emit(t, t->length, Procs{moveTo, lineTo, curveTo, conicTo, arcTo});
}

// Follows the links directly and so needs no marks. Each segment is drawn to the end of its
// predecessor with a curve's control points swapped; conics and arcs read the same from both ends.
void MapTrajectoryBackward(Trajectory t, MoveToProc moveTo, LineToProc lineTo,
                           CurveToProc curveTo, ConicToProc conicTo, ArcToProc arcTo) {
  if (t == nullptr) return;
  moveTo(t->lastPoint);
  for (Trajectory x = t; x->previous != nullptr; x = x->previous) {
    const VEC to = x->previous->lastPoint;
    switch (x->kind) {
      case Kind::line: lineTo(to); break;
      case Kind::curve: curveTo(x->p2, x->p1, to); break;
      case Kind::conic: conicTo(x->p1, to, x->r); break;
      case Kind::arc: arcTo(x->p1, to); break;
      default: ZM_RaiseUnnamedError();
    }
  }
}

void MapTrajectoryList(List::LIST list, MoveToProc moveTo, LineToProc lineTo,
                       CurveToProc curveTo, ConicToProc conicTo, ArcToProc arcTo) {
  for (; list != nullptr; list = list->rest)
    MapTrajectory(static_cast<Trajectory>(list->first), moveTo, lineTo, curveTo, conicTo, arcTo);
}

// The outline itself must not be NIL, though its entries may be. The wrap rule is not passed on,
// so a caller that fills must read oddWrap itself.
void MapOutline(Outline outline, MoveToProc moveTo, LineToProc lineTo, CurveToProc curveTo,
                ConicToProc conicTo, ArcToProc arcTo) {
  for (INT i = 0; i < outline->size; i++)
    MapTrajectory(outline->seq[i], moveTo, lineTo, curveTo, conicTo, arcTo);
}

// t is the newest node of the contour being built. Transform guarantees a move before any other
// segment, so t is set by then, and close hands the finished chain to action.
void TrajectoriesFromPath(PathProc path, Transformation m, TrajectoryAction action) {
  Trajectory t = nullptr;
  Transform(
      path, m, [&](VEC p) { t = MoveTo(p); }, [&](VEC p1) { t = LineTo(t, p1); },
      [&](VEC p1, VEC p2, VEC p3) { t = CurveTo(t, p1, p2, p3); },
      [&](VEC p1, VEC p2, REAL r) { t = ConicTo(t, p1, p2, r); },
      [&](VEC p1, VEC p2) { t = ArcTo(t, p1, p2); }, [&] { action(t); });
}

List::LIST TrajectoryListFromPath(PathProc path, Transformation m) {
  List::LIST head = nullptr, last = nullptr;
  TrajectoriesFromPath(path, m, [&](Trajectory t) {
    List::LIST cell = List::Cons(t, nullptr);
    if (last == nullptr) head = cell;
    else last->rest = cell;
    // Appending at the tail keeps the contours in drawing order.
    last = cell;
  });
  return head;
}

// The number of contours is known only after the path has run, so they are held aside until the
// object can be allocated at its exact size.
Outline OutlineFromPath(PathProc path, BOOL oddWrap, Transformation m) {
  constexpr INT kLocal = 40;
  Trajectory local[kLocal];
  INT n = 0;
  List::LIST more = nullptr;  // the ones after the first 40, newest first
  TrajectoriesFromPath(path, m, [&](Trajectory t) {
    if (n < kLocal) local[n] = t;
    else more = List::Cons(t, more);
    n++;
  });
  Outline o = static_cast<Outline>(
      ZM_NewObject(sizeof(OutlineRep) + sizeof(Trajectory) * n, ZM::TypeOf<OutlineRep>()));
  o->oddWrap = oddWrap;
  o->size = n;
  for (INT i = 0; i < n && i < kLocal; i++) o->seq[i] = local[i];
  // The overflow list is newest first, so it is unloaded from the top: with 42 contours it holds
  // numbers 41 and 40 in that order.
  for (INT i = n - 1; i >= kLocal; i--, more = more->rest)
    o->seq[i] = static_cast<Trajectory>(more->first);
  return o;
}

}  // namespace ImagerPath

void ZM_install_ImagerPathImpl() { ZM::DeclareProgram("ImagerPathImpl", {"ImagerPath"}); }
void ZM_run_ImagerPathImpl() {}
