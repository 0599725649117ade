// The stroker's pen operations.

#include "ImagerStroke.h"

#include <cmath>
#include <climits>

#include "Atom.h"
#include "ImagerError.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "Real.h"
#include "RealFns.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerStroke {

using namespace Vector2;
using ImagerPen::Pen;
using ImagerTransformation::Transformation;

namespace {

// Largest error, in device units, at which Conic and Curve accept a parabola in place of the
// curve.
constexpr REAL kCurveTolerance = 0.5f;
// Steps of at most 1/512 unit on both axes count as no movement: Line drops them, and with
// tinyRule joints do not trust their direction.
constexpr REAL kFuzz = 1.0f / 512;
// Bounds the recursion of Conic and Curve; past it they follow the control polygon with lines.
constexpr INT kMaxDepth = 15;
constexpr INT kSwitch = 9;

// PathFromStroke tests only whether this switch's slot is non-null, not what its text says.
void Start() {
  ImagerSwitches::Define(
      kSwitch, Atom::MakeAtom(Rope::FromCString("justdontmiterusingtinysegments")),
      Rope::FromCString("Don't miter if the direction is poorly defined (this switch is intended for "
                        "testing purposes and should not be changed in production applications)"),
      Atom::MakeAtom(Rope::FromCString("true")));
}
// Both PathFromStroke and the module's run procedure call Ensure, so the switch is defined before
// it is read, whichever comes first.
ZM::LazyStart lazyStart{&Start};

inline bool Same(VEC a, VEC b) { return a.x == b.x && a.y == b.y; }
inline bool Zero(VEC v) { return v.x == 0.0f && v.y == 0.0f; }
inline bool Finite(VEC v) { return std::isfinite(v.x) && std::isfinite(v.y); }
inline bool FuzzyEqual(VEC p, VEC q) {
  return std::fabs(p.x - q.x) <= kFuzz && std::fabs(p.y - q.y) <= kFuzz;
}
// The % operator keeps the sign of a, so negative indices need the correction: Mod(-1, 8) is 7.
inline INT Mod(INT a, INT n) {
  INT r = a % n;
  return r < 0 ? r + n : r;
}
inline REAL MaxNorm(VEC v) { return std::max(std::fabs(v.x), std::fabs(v.y)); }

// One bit for each side of the box that p lies beyond. A nonzero AND of several codes puts all the
// points beyond one common side, and so their convex hull too: for a box 0..10, (-5, 3) gives 8
// and (-1, 20) gives 9, AND 8. A zero AND proves nothing.
CARD RegionOf(VEC p, const ImagerBox::Box &b) {
  return (p.x < b.xmin ? 8u : 0u) | (p.x > b.xmax ? 4u : 0u) | (p.y < b.ymin ? 2u : 0u) |
         (p.y > b.ymax ? 1u : 0u);
}

// The ends and joints of one PathFromStroke call.
struct Context {
  Pen pen;
  ImagerPath::LineToProc lineTo;
  // Gives the space in which ends are square; see Perpendicular.
  Transformation m;
  INT endCode;
  // Compared in MiterOrBevel with the miter's length over the pen's radius.
  REAL miterLimit;
  bool tinyRule;

  VEC V(INT i) const { return pen->vertices[Mod(i, pen->size)]; }
  void To(VEC p) const { lineTo(p); }

  // Walks the pen counterclockwise from just after from up to and including to: with 8 vertices, 6
  // to 1 emits 7, 0, 1. Equal indices emit nothing. The caller already stands at p + V(from), and
  // like every end and joint here this one finishes at p + V(to).
  void Round(VEC p, INT from, INT to) const {
    const INT n = pen->size;
    from = Mod(from, n);
    to = Mod(to, n);
    while (from != to) {
      from = from == n - 1 ? 0 : from + 1;
      To(Add(p, V(from)));
    }
  }
  // The pen-space perpendicular of v in device space, or false when m cannot
  // map v back to a finite direction.
  bool Perpendicular(VEC v, VEC *u) const {
    // The right angle is taken before m is applied, so under a transformation that stretches or
    // skews, ends are square in the user's space and need not be on the device.
    const VEC w = ImagerTransformation::InverseTransformVec(m, v);
    if (!Finite(w)) return false;
    *u = ImagerTransformation::TransformVec(m, {-w.y, w.x});
    return Finite(*u);
  }
  // The point where the line through V(a) along v meets the perpendicular through the pen's
  // centre, that is, half the stroke's width measured squarely. With v = (1, 0), u = (0, 1) and
  // V(a) = (2, 3), s = -3 / -1 = 3 and the result is (0, 3). Falls back to V(a) when the division
  // has no finite result.
  VEC Beam(VEC v, INT a) const {
    VEC u;
    if (!Perpendicular(v, &u)) return V(a);
    const REAL s = Cross(V(a), v) / Cross(u, v);
    const VEC r = Mul(u, s);
    return Finite(r) ? r : V(a);
  }
  // Runs from V(from) along v to the end line, along it, and back against v to V(to): two miters
  // that share vertex e.
  void SquareEnd(VEC p, VEC v, INT from, INT to) const {
    if (Zero(v)) {
      if (endCode == -1) SignalSquareEndWithNoDirection();
      To(Add(p, V(to)));
      return;
    }
    VEC u;
    if (!Perpendicular(v, &u)) {
      To(Add(p, V(to)));
      return;
    }
    // Turns u to the left of v, since the end is walked counterclockwise from the right side of
    // the stroke to the left.
    if (Cross(u, v) > 0.0f) u = Neg(u);
    // The end line runs along u and touches the pen on v's side: the pen
    // vertex farthest along u's normal (along v itself only where the pen's
    // space keeps right angles on the device).
    const INT e = FindVertex(pen, {u.y, -u.x}, Mod(from, pen->size));
    Miter(p, v, u, from, e);
    Miter(p, u, Neg(v), e, to);
  }
  void ButtEnd(VEC p, VEC v, INT from, INT to) const {
    if (!Zero(v)) {
      // The far corner is taken as -r, which relies on a pen symmetric about its centre. The line
      // from p + r to p - r cuts the stroke off exactly at p.
      const VEC r = Beam(v, from);
      To(Add(p, r));
      To(Sub(p, r));
    }
    To(Add(p, V(to)));
  }
  // A direction this short is mostly rounding error, and a miter built on it could shoot off
  // anywhere; following the pen's outline stays within the pen. Returns true when the joint is
  // done.
  bool TinyRound(VEC p, VEC vin, VEC vout, INT a, INT b) const {
    if (tinyRule && std::min(MaxNorm(vin), MaxNorm(vout)) <= kFuzz) {
      Round(p, a, b);
      return true;
    }
    return false;
  }
  // Meeting point of the line from V(a) along vin and the line through V(b) along vout. With V(a)
  // = (0, -1), V(b) = (1, 0), vin = (1, 0) and vout = (0, 1), t = 1 and the corner is (1, -1).
  VEC MiterOffset(VEC vin, VEC vout, INT a, INT b) const {
    const VEC d = Sub(V(b), V(a));
    REAL c = Cross(vin, vout);
    const REAL minCross = Real::FScale(1.0f, -20);
    // Near-parallel directions, a turn to the wrong side and NaN all end up with the floor 2^-20,
    // so the division never meets zero; the negated test is what catches NaN.
    if (!(c >= minCross)) c = minCross;
    const REAL t = Cross(d, vout) / c;
    return Add(V(a), Mul(vin, t));
  }
  void Miter(VEC p, VEC vin, VEC vout, INT a, INT b) const {
    if (TinyRound(p, vin, vout, a, b)) return;
    To(Add(p, MiterOffset(vin, vout, a, b)));
    To(Add(p, V(b)));
  }
  void MiterOrBevel(VEC p, VEC vin, VEC vout, INT a, INT b) const {
    if (TinyRound(p, vin, vout, a, b)) return;
    const VEC q = MiterOffset(vin, vout, a, b);
    // For a round pen a right angle gives about 1.41 whatever the width, so a limit of 10 keeps
    // that miter. The shorter of the two radii makes the test strict for an elongated pen.
    const REAL ratio = Length(q) / std::min(Length(V(a)), Length(V(b)));
    if (ratio > miterLimit) {
      Bevel(p, vin, vout, a, b);
      return;
    }
    To(Add(p, q));
    To(Add(p, V(b)));
  }
  void Bevel(VEC p, VEC vin, VEC vout, INT a, INT b) const {
    if (Zero(vin) || Zero(vout)) {
      To(Add(p, V(b)));
      return;
    }
    const VEC r0 = Beam(vin, a), r1 = Beam(vout, b);
    // The plain bevel is enough while the pen turns by less than half. With 8 vertices, a = 0 and
    // b = 4 already take the long way, which crosses both butt lines through p and ends with the
    // triangle p, p + r0, p + r1.
    if (2 * Mod(b - a, pen->size) < pen->size) {
      To(Add(p, r0));
      To(Add(p, r1));
    } else {
      const VEC pts[12] = {Add(p, r0), Sub(p, r0), Sub(p, V(a)), p, Add(p, r1), Add(p, V(b)),
                           Sub(p, V(b)), Sub(p, r1), p, Add(p, r0), Add(p, r1), p};
      for (VEC q : pts) To(q);
    }
    To(Add(p, V(b)));
  }
};

// The sweep of one PenStroke call.
struct Stroker {
  // Every piece of the path becomes a closed contour of its own that overlaps its neighbours at
  // the joints. The contours therefore need a nonzero winding fill; an even-odd rule would cut
  // holes in the overlaps.
  Pen pen;
  BOOL closed;
  ImagerPath::MoveToProc moveTo;
  ImagerPath::LineToProc lineTo;
  ImagerPath::ConicToProc conicTo;
  EndProc end;
  JointProc joint;
  BOOL bounded;
  ImagerBox::Box box;  // the clip box grown by the pen's box
  INT n;
  // 0: no subpath; 1: after a move, nothing drawn yet; 2: at least one piece drawn, so curDir, A
  // and B describe its end.
  INT state = 0;
  // Written by the first piece of a closed subpath and read by Finish, which makes the joint at
  // the start once the last direction is known.
  VEC firstPoint{NAN, NAN}, firstDir{NAN, NAN};
  INT firstA = INT_MAX, firstB = INT_MAX;
  VEC cur{NAN, NAN}, curDir{NAN, NAN};
  // Pen vertices farthest to the left (A) and to the right (B) of curDir.
  INT A = INT_MAX, B = INT_MAX;
  // Nesting of Conic and Curve; 0 outside curves.
  INT depth = 0;
  // roundJoints is on between the pieces of one curve, where the caller's joint would show as a
  // corner. firstHalf tells Curve which end tangent to keep.
  bool roundJoints = false, firstHalf = false;

  VEC V(INT i) const { return pen->vertices[Mod(i, n)]; }
  void RoundJoint(VEC p, VEC, VEC, INT a, INT b) {
    a = Mod(a, n);
    b = Mod(b, n);
    while (a != b) {
      a = a == n - 1 ? 0 : a + 1;
      lineTo(Add(p, V(a)));
    }
  }
  void Joint(VEC p, VEC vin, VEC vout, INT a, INT b) {
    if (roundJoints) RoundJoint(p, vin, vout, a, b);
    else joint(p, vin, vout, a, b);
  }

  // Sweeps one side of the parabola P0, P1, P2 while the touching vertex moves from from to to.
  // The curve shifted by the current vertex is followed until its tangent is parallel to the next
  // pen edge; then that edge is inserted. The result goes to the call for the other side, which
  // must step the other way: on a curve folded onto itself both cross products are 0 and could not
  // tell.
  INT Traverse(VEC P0, VEC P1, VEC P2, INT from, INT to, INT sense) {
    const VEC d0 = Sub(P1, P0), d1 = Sub(P2, P1);
    const bool decreasing = sense == 1 ? false : sense == 2 ? true : Cross(d0, d1) < 0.0f;
    VEC r0 = P0, r1 = P1, r2 = P2;
    REAL t = 0;
    INT i = Mod(from, n);
    to = Mod(to, n);
    VEC offset = V(i);
    while (i != to) {
      i = decreasing ? (i == 0 ? n - 1 : i - 1) : (i == n - 1 ? 0 : i + 1);
      const VEC e = Sub(V(i), offset);
      const REAL w0 = Cross(d0, e), w1 = Cross(d1, e);
      // The tangent at s is (1 - s)d0 + s d1, and its cross product with the edge is zero here: w0
      // = 1 and w1 = -3 give s = 0.25.
      REAL s = w0 != w1 ? w0 / (w0 - w1) : 1.0f;
      // Rounding may put s before the last split or past the end; the rest of the curve is then
      // taken whole, so t never runs back.
      if (!(s >= t && s <= 1.0f)) s = 1.0f;
      // s refers to the whole parabola and the split to what is left of it: from t = 0.2, s = 0.6
      // is halfway. At t = 1 nothing is left and the formula would be 0 / 0.
      const REAL split = t == 1.0f ? 1.0f : (s - t) / (1.0f - t);
      const VEC q1{r0.x * (1 - split) + r1.x * split, r0.y * (1 - split) + r1.y * split};
      const VEC q2{r1.x * (1 - split) + r2.x * split, r1.y * (1 - split) + r2.y * split};
      const VEC sp{q1.x * (1 - split) + q2.x * split, q1.y * (1 - split) + q2.y * split};
      conicTo(Add(q1, offset), Add(sp, offset), 0.5f);
      offset = V(i);
      lineTo(Add(sp, offset));
      r0 = sp;
      r1 = q2;
      t = s;
    }
    if (!(Same(r0, r1) && Same(r1, r2))) conicTo(Add(r1, offset), Add(r2, offset), 0.5f);
    return decreasing ? 1 : 2;
  }

  // Each piece of the sweep, and each segment culled, is a unit of the
  // painting poll (a curve or an arc comes here in many).
  void Parabola(VEC p1, VEC p2) {
    ImagerSys::PollWork(1);
    const VEC p0 = cur;
    const bool straight = Same(p1, p2) || Same(p1, p0);
    VEC d0, d1;
    if (straight) {
      if (Same(p2, p0)) return;
      d0 = d1 = Sub(p2, p0);
    } else {
      d0 = Sub(p1, p0);
      d1 = Sub(p2, p1);
    }
    // The vertices for the start direction are searched from those of the last piece, and the ones
    // for the end direction from these, so a smooth path takes few steps.
    const INT g = FindVertex(pen, {-d0.y, d0.x}, Mod(A, n));
    const INT h = FindVertex(pen, {d0.y, -d0.x}, Mod(B, n));
    const INT l = straight ? g : FindVertex(pen, {-d1.y, d1.x}, g);
    const INT m = straight ? h : FindVertex(pen, {d1.y, -d1.x}, h);
    bool left = false;
    if (state == 2) {
      const REAL c = Cross(curDir, d0);
      // Chooses the outer side of the turn, where the gap opens: the right side for a left turn.
      // With a zero cross product, going straight on counts as left and a full reversal, h half a
      // pen from B, does not.
      left = c > 0.0f || (c == 0.0f && 2 * Mod(h - B, n) < n);
      if (left) {
        moveTo(Add(p0, V(B)));
        if (h != B) Joint(p0, curDir, d0, B, h);
      } else {
        // On a right turn the gap is on the left, so the contour starts at p0 and the joint comes
        // at its end, from g to A with both directions reversed to keep it counterclockwise.
        moveTo(p0);
        lineTo(Add(p0, V(h)));
      }
    } else {
      moveTo(Add(p0, V(h)));
    }
    INT sense = 0;
    if (straight) lineTo(Add(p2, V(m)));
    else sense = Traverse(p0, p1, p2, h, m, 0);
    lineTo(Add(p2, V(l)));
    if (straight) lineTo(Add(p0, V(g)));
    else Traverse(p2, p1, p0, l, g, sense);
    if (state == 2) {
      if (left) lineTo(p0);
      else Joint(p0, Neg(d0), Neg(curDir), g, A);
    } else if (closed) {
      // The joint at the start needs the last direction, so it waits for Finish.
      firstPoint = p0;
      firstDir = d0;
      firstA = g;
      firstB = h;
    } else {
      end(p0, Neg(d0), g, h);
    }
    cur = p2;
    curDir = d1;
    A = l;
    B = m;
    state = 2;
    // Set only after the first piece of a curve, so the joint between the curve and the segment
    // before it is still the caller's.
    if (depth > 0) roundJoints = true;
  }

  // The vertices 0 and n / 2 face each other, so a subpath with no segment gets two ends that
  // together go round the pen.
  void Move(VEC p) {
    Finish();
    cur = p;
    curDir = {0, 0};
    A = 0;
    B = n / 2;
    state = 1;
  }
  void Line(VEC p1) {
    // cur stays where it is, so a run of tiny steps adds up until it counts as a segment instead
    // of vanishing.
    if (FuzzyEqual(p1, cur)) return;
    // A segment wholly beyond one side of the grown box cannot reach the clip. Only cur moves;
    // direction and vertices stay those of the last piece drawn. The first segment is always kept,
    // since it carries the start end, and so are those of closed paths.
    if (!closed && state != 1 && bounded && (RegionOf(cur, box) & RegionOf(p1, box)) != 0) {
      ImagerSys::PollWork(1);
      cur = p1;
      return;
    }
    Parabola(p1, p1);
  }
  void Leave() {
    depth--;
    if (depth == 0) roundJoints = false;
  }
  // r is the shape: 0.5 is a parabola, 0 the chord, and towards 1 the curve hugs p1. It lies
  // within the triangle of its three points, so the region test on them covers all of it.
  void Conic(VEC p1, VEC p2, REAL r) {
    const VEC p0 = cur;
    depth++;
    if (depth > kMaxDepth || (RegionOf(p0, box) & RegionOf(p2, box) & RegionOf(p1, box)) != 0 ||
        !std::isfinite(r)) {
      Line(p1);
      Line(p2);
    } else if (r > 0.9999f) {
      Line(p1);
      Line(p2);
    } else if (r <= 0.0f) {
      Line(p2);
    } else {
      const VEC M = Mul(Add(p0, p2), 0.5f);
      // Distance between the midpoints of this conic and of the parabola on the same points: with
      // p1 20 units from M, r = 0.52 gives 0.4 and is drawn, r = 0.6 gives 2 and is split.
      const REAL D = (std::fabs(p1.x - M.x) + std::fabs(p1.y - M.y)) * std::fabs(r - 0.5f);
      if (kCurveTolerance > D) {
        Parabola(p1, p2);
      } else {
        const VEC S = Add(M, Mul(Sub(p1, M), r));
        // Splitting drives the shape towards 0.5: 0.75 becomes about 0.59, and 0.5 stays. The
        // second call starts from cur, which the first has left at the middle.
        const REAL rr = 1.0f / (1.0f + RealFns::SqRt(2.0f * (1.0f - r)));
        Conic(Add(p0, Mul(Sub(p1, p0), r)), S, rr);
        Conic(Add(p2, Mul(Sub(p1, p2), r)), p2, rr);
      }
    }
    Leave();
  }
  void Curve(VEC p1, VEC p2, VEC p3) {
    const VEC p0 = cur;
    if (depth == 0) firstHalf = true;
    depth++;
    if (depth > kMaxDepth ||
        (RegionOf(p0, box) & RegionOf(p3, box) & RegionOf(p1, box) & RegionOf(p2, box)) != 0) {
      Line(p1);
      Line(p2);
      Line(p3);
      Leave();
      return;
    }
    // a and b are the control points of the parabolas that share the cubic's tangent at its start
    // and at its end. Where they coincide the cubic is itself that parabola.
    const VEC a = Add(p1, Mul(Sub(p1, p0), 0.5f)), b = Add(p2, Mul(Sub(p2, p3), 0.5f));
    const REAL w = std::fabs(a.x - b.x) + std::fabs(a.y - b.y);
    // Unless the match is exact, at least one split is made, so that pieces of the first half take
    // a and those of the second take b. Joints and ends then see the cubic's own end directions.
    if (w < kCurveTolerance && (depth >= 2 || w == 0.0f)) {
      Parabola(firstHalf ? a : b, p3);
      Leave();
      return;
    }
    const VEC q0 = Mul(Add(p0, p1), 0.5f), q1 = Mul(Add(p1, p2), 0.5f), q2 = Mul(Add(p2, p3), 0.5f);
    const VEC r0 = Mul(Add(q0, q1), 0.5f), r1 = Mul(Add(q1, q2), 0.5f), s = Mul(Add(r0, r1), 0.5f);
    Curve(q0, r0, s);
    if (depth == 1) firstHalf = false;
    Curve(r1, q2, p3);
    Leave();
  }
  // Each conic starts at depth 0 again, so where two conics of an arc meet the caller's joint is
  // used, not the round one.
  void Arc(VEC p1, VEC p2) {
    ImagerPath::ArcToConics(cur, p1, p2, [&](VEC a, VEC b, REAL r) { Conic(a, b, r); });
  }
  void Bridge(VEC from, VEC to) {
    const VEC a = V(A), b = V(B);
    // The sign puts the four points in counterclockwise order like the other contours; zero means
    // that the strip has no area.
    const REAL c = Cross(Sub(to, from), Sub(a, b));
    if (c == 0.0f) return;
    const VEC first = c > 0.0f ? b : a, second = c > 0.0f ? a : b;
    moveTo(Add(from, first));
    lineTo(Add(to, first));
    lineTo(Add(to, second));
    lineTo(Add(from, second));
  }
  void Finish() {
    if (state == 1) {
      // A lone point: round ends draw the whole pen, while butt and square ends only go from one
      // vertex to the other and back, which encloses nothing.
      const VEC p = cur;
      moveTo(Add(p, V(B)));
      end(p, {0, 0}, B, A);
      end(p, {0, 0}, A, B);
    } else if (state == 2 && closed) {
      if (FuzzyEqual(cur, firstPoint)) {
        // A closing segment too short to have a direction: the last segment
        // joins the first as at an exact close, and the hair between them is
        // bridged with the last segment's pen pair (counterclockwise).
        if (!Same(cur, firstPoint)) Bridge(cur, firstPoint);
      } else {
        // Leaves curDir, A and B at the closing segment, which the joint below needs.
        Parabola(firstPoint, firstPoint);
      }
      const VEC p = firstPoint;
      // How far the left vertex has advanced from the first piece to the last, modulo n. With 8
      // vertices, A = 7 and firstA = 1 give 6, so the first piece lies 2 further on: a left turn,
      // joined on the right. A value of 2 is a right turn. At exactly 4 the cross product decides,
      // and 0 needs no joint.
      const INT e = Mod(A - firstA, n);
      const REAL c = Cross(curDir, firstDir);
      if (e > n / 2 || (e == n / 2 && c >= 0.0f)) {
        moveTo(Add(p, V(B)));
        Joint(p, curDir, firstDir, B, firstB);
        lineTo(Add(p, V(firstA)));
        if (A != firstA) lineTo(Add(p, V(A)));
      } else if (e > 0) {
        moveTo(Add(p, V(firstA)));
        Joint(p, Neg(firstDir), Neg(curDir), firstA, A);
        lineTo(Add(p, V(B)));
        if (B != firstB) lineTo(Add(p, V(firstB)));
      }
    } else if (state == 2) {
      const VEC p = cur;
      moveTo(Add(p, V(B)));
      end(p, curDir, B, A);
    }
    // A second Finish with no move between does nothing, so both Move and PenStroke can call it
    // freely.
    state = 0;
    cur = {NAN, NAN};
  }
};

}  // namespace

void SignalSquareEndWithNoDirection() {
  ZM::RaiseSignal(Imager::Warning,
                  ImagerError::ErrorDesc{ImagerError::ErrorCode::squareEndOnStrokeOfZeroLength,
                                         Rope::FromCString("Zero-length stroke has no direction for square end"),
                                         nullptr});
}

void PenStroke(ImagerPath::PathProc path, Pen pen, BOOL closed, ImagerPath::MoveToProc moveTo,
               ImagerPath::LineToProc lineTo, ImagerPath::ConicToProc conicTo, EndProc end,
               JointProc joint, ImagerBox::Box clip, BOOL bounded) {
  // Initialised by position: the order of the fields in Stroker must match. The box is filled in
  // below, once the pen's extent is known.
  Stroker s{pen, closed, moveTo, lineTo, conicTo, end, joint, bounded, {}, pen->size};
  REAL x0 = 3.4028235e38f, y0 = 3.4028235e38f, x1 = -3.4028235e38f, y1 = -3.4028235e38f;
  for (INT i = 0; i < pen->size; i++) {
    x0 = std::min(x0, pen->vertices[i].x);
    y0 = std::min(y0, pen->vertices[i].y);
    x1 = std::max(x1, pen->vertices[i].x);
    y1 = std::max(y1, pen->vertices[i].y);
  }
  // A pen reaching 5 units each way turns a clip of 0..256 into -5..261: a path point outside that
  // cannot bring the pen into the clip.
  s.box = {clip.xmin + x0, clip.ymin + y0, clip.xmax + x1, clip.ymax + y1};
  path([&](VEC p) { s.Move(p); }, [&](VEC p) { s.Line(p); },
       [&](VEC a, VEC b, VEC c) { s.Curve(a, b, c); }, [&](VEC a, VEC b, REAL r) { s.Conic(a, b, r); },
       [&](VEC a, VEC b) { s.Arc(a, b); });
  // A subpath is completed by the next move, so the last one has to be completed here.
  s.Finish();
}

void PathFromStroke(ImagerPath::PathProc path, BOOL closed, Pen pen, INT endCode, INT jointCode,
                    Transformation m, ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
                    ImagerPath::ConicToProc conicTo, ImagerBox::Box clip, Transformation pathT,
                    REAL miterLimit) {
  lazyStart.Ensure();
  const Context cx{pen, lineTo, m, endCode, miterLimit, ImagerSwitches::values[kSwitch] != nullptr};
  // Codes other than 1, 2 and 15 give a square end, but only -1 also signals a stroke without
  // direction.
  auto end = [&](VEC p, VEC v, INT from, INT to) {
    switch (endCode) {
      case 1: cx.ButtEnd(p, v, from, to); break;
      case 2: cx.Round(p, from, to); break;
      case 15: cx.To(Add(p, cx.V(to))); break;
      default: cx.SquareEnd(p, v, from, to); break;
    }
  };
  enum { kMiter, kMiterOrBevel, kBevel, kRound, kBug } kind;
  switch (jointCode) {
    case 0:
      // Below 1 the miter is unlimited. At 1 every joint is a bevel, without a comparison that
      // rounding could tip either way.
      kind = miterLimit < 1.0f ? kMiter : miterLimit == 1.0f ? kBevel : kMiterOrBevel;
      break;
    case 1: kind = kBevel; break;
    case 2: kind = kRound; break;
    case 15: kind = kBug; break;
    default: kind = kMiter; break;
  }
  auto joint = [&](VEC p, VEC vin, VEC vout, INT a, INT b) {
    switch (kind) {
      case kMiter: cx.Miter(p, vin, vout, a, b); break;
      case kMiterOrBevel: cx.MiterOrBevel(p, vin, vout, a, b); break;
      case kBevel: cx.Bevel(p, vin, vout, a, b); break;
      case kRound: cx.Round(p, a, b); break;
      case kBug: cx.To(p); cx.To(Add(p, cx.V(b))); break;
    }
  };
  const bool miters = kind == kMiter || kind == kMiterOrBevel;
  const bool square = endCode != 1 && endCode != 2 && endCode != 15;
  // Miters and square ends reach outside the pen's box, so a segment beyond the grown clip could
  // still leave ink inside; culling is off for them.
  const BOOL bounded = !(miters || square);
  // pathT moves only the path; the ends and bevels go on using m for their right angles.
  Transformation map = pathT != nullptr ? pathT : m;
  PenStroke(
      [&](ImagerPath::MoveToProc mv, ImagerPath::LineToProc ln, ImagerPath::CurveToProc cv,
          ImagerPath::ConicToProc cn, ImagerPath::ArcToProc ar) {
        ImagerPath::Transform(path, map, mv, ln, cv, cn, ar, nullptr);
      },
      pen, closed, moveTo, lineTo, conicTo, end, joint, clip, bounded);
}

void PathFromVector(VEC p0, VEC p1, Pen pen, INT endCode, Transformation m,
                    ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo) {
  const VEC P0 = ImagerTransformation::Transform(m, p0), P1 = ImagerTransformation::Transform(m, p1);
  const INT n = pen->size;
  const VEC *v = pen->vertices;
  if (endCode == 2) {
    const VEC d = Sub(P1, P0);
    // c is the left and h the right vertex for the direction of the vector. One contour follows
    // the pen from c round the back at P0 to h, crosses to P1 and returns round the front. Equal
    // endpoints leave c = 0 and h = n / 2, which draws the whole pen.
    const INT c = FindVertex(pen, {-d.y, d.x}, 0);
    const INT h = FindVertex(pen, {d.y, -d.x}, Mod(c + n / 2, n));
    moveTo(Add(P0, v[c]));
    for (INT i = c; i != h;) {
      i = i == n - 1 ? 0 : i + 1;
      lineTo(Add(P0, v[i]));
    }
    lineTo(Add(P1, v[h]));
    for (INT i = h; i != c;) {
      i = i == n - 1 ? 0 : i + 1;
      lineTo(Add(P1, v[i]));
    }
    return;
  }
  const VEC d = Sub(p1, p0);
  // Any positive scale would do: g is inverted to measure the pen and inverted again to map back,
  // so the length cancels out. This sum avoids a square root.
  const REAL s = std::fabs(d.x) + std::fabs(d.y);
  if (s == 0.0f) {
    if (endCode == -1) SignalSquareEndWithNoDirection();
    return;
  }
  const VEC u = Div(d, s);
  // Takes the x axis to the vector's direction and then through m; its inverse shows the pen in
  // the vector's own frame, where the box's sides run along and across the stroke.
  Transformation g = ImagerTransformation::Create(u.x, -u.y, 0, u.y, u.x, 0);
  ImagerTransformation::ApplyPostConcat(g, m);
  ImagerTransformation::ApplyInvert(g);
  REAL x0 = 3.4028235e38f, y0 = 3.4028235e38f, x1 = -3.4028235e38f, y1 = -3.4028235e38f;
  for (INT i = 0; i < n; i++) {
    const VEC q = ImagerTransformation::TransformVec(g, v[i]);
    x0 = std::min(x0, q.x);
    y0 = std::min(y0, q.y);
    x1 = std::max(x1, q.x);
    y1 = std::max(y1, q.y);
  }
  ImagerTransformation::ApplyInvert(g);
  // Butt ends stop at P0 and P1; otherwise the rectangle goes on by the pen's own extent along the
  // vector.
  if (endCode == 1) x0 = x1 = 0;
  moveTo(Add(P0, ImagerTransformation::TransformVec(g, {x0, y1})));
  lineTo(Add(P0, ImagerTransformation::TransformVec(g, {x0, y0})));
  lineTo(Add(P1, ImagerTransformation::TransformVec(g, {x1, y0})));
  lineTo(Add(P1, ImagerTransformation::TransformVec(g, {x1, y1})));
  ImagerTransformation::Destroy(g);
}

// Climbs from vertex i to the one farthest along d. Needs i in 0..n - 1 and a convex pen, where no
// better vertex hides behind a worse one. Only a strict gain moves it, so ties cannot make it
// circle, and a zero d returns i itself.
INT FindVertex(ImagerPen::Pen pen, VEC d, INT i) {
  const INT n = pen->size;
  auto prev = [&](INT k) { return k == 0 ? n - 1 : k - 1; };
  auto next = [&](INT k) { return k == n - 1 ? 0 : k + 1; };
  const VEC *v = pen->vertices;
  while (Dot(d, Sub(v[prev(i)], v[i])) > 0.0f) i = prev(i);
  while (Dot(d, Sub(v[next(i)], v[i])) > 0.0f) i = next(i);
  return i;
}

void ConvolvePenWithPath(ImagerPath::PathProc path, ImagerPen::Pen pen,
                         ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo) {
  // Makes one closed contour for each subpath: segments shifted by the pen's right-hand vertex,
  // with pen edges between them. The path may hold only moves and lines; a curve, conic or arc
  // raises an error.
  const INT n = pen->size;
  const VEC *v = pen->vertices;
  bool open = false, noSegment = true;
  VEC start{}, cur{};
  INT first = 0, vertex = 0;
  auto line = [&](VEC p) {
    if (p.x == cur.x && p.y == cur.y) return;
    const VEC d = Sub(p, cur);
    const INT k = FindVertex(pen, {d.y, -d.x}, vertex);
    if (noSegment) {
      first = vertex = k;
      moveTo(Add(cur, v[k]));
      noSegment = false;
    }
    // The walk is always counterclockwise, even for a right turn: with 8 vertices, going from 2 to
    // 1 takes seven steps. The contour then loops over itself, and a nonzero winding fill covers
    // the loop.
    while (vertex != k) {
      vertex = vertex == n - 1 ? 0 : vertex + 1;
      lineTo(Add(cur, v[vertex]));
    }
    lineTo(Add(p, v[vertex]));
    cur = p;
  };
  auto close = [&] {
    if (!open) return;
    if (noSegment) {
      // A subpath that is only a point walks from 0 to n - 1, the whole pen.
      first = n - 1;
      vertex = 0;
      moveTo(Add(start, v[0]));
    } else {
      line(start);
    }
    while (vertex != first) {
      vertex = vertex == n - 1 ? 0 : vertex + 1;
      lineTo(Add(start, v[vertex]));
    }
    open = false;
  };
  path(
      [&](VEC p) {
        close();
        start = cur = p;
        open = true;
        noSegment = true;
      },
      [&](VEC p) { line(p); }, [](VEC, VEC, VEC) { ZM_RaiseUnnamedError(); },
      [](VEC, VEC, REAL) { ZM_RaiseUnnamedError(); }, [](VEC, VEC) { ZM_RaiseUnnamedError(); });
  close();
}

// Draws each run of 1 bits, high bit first, as one parallelogram: 01101100 gives one from step 1
// to 3 and one from 4 to 6. Only the low 8 bits are read.
void MapBitPath(INT bits, VEC start, VEC v, VEC step, ImagerPath::MoveToProc moveTo,
                ImagerPath::LineToProc lineTo) {
  // Exchanging the two sides keeps the contours' orientation the same whichever way v and step
  // lie.
  const bool swap = Cross(v, step) < 0.0f;
  for (INT i = 0; i < 8;) {
    if (((bits >> (7 - i)) & 1) == 0) {
      i++;
      continue;
    }
    INT j = i;
    while (j < 8 && ((bits >> (7 - j)) & 1) != 0) j++;
    const VEC p0 = Add(start, Mul(step, REAL(i)));
    const VEC w = Mul(step, REAL(j - i));
    const VEC a = swap ? w : v, b = swap ? v : w;
    moveTo(p0);
    lineTo(Add(p0, a));
    lineTo(Add(Add(p0, a), b));
    lineTo(Add(p0, b));
    if ((bits & ((1 << (8 - j)) - 1)) == 0) break;  // no 1 bit after this run
    i = j;
  }
}

}  // namespace ImagerStroke

void ZM_install_ImagerStrokeImpl() { ZM::DeclareProgram("ImagerStrokeImpl", {"ImagerStroke"}); }
void ZM_run_ImagerStrokeImpl() { ImagerStroke::lazyStart.Ensure(); }

// ---- path measurement and dashes ----

namespace ImagerStroke {
namespace {

struct Cubic {
  VEC p0, p1, p2, p3;
};

// average and spread from the extreme speeds of seven samples; mean, the
// piece's length, by Simpson's rule over the same samples (the mean of the
// extremes overestimates a smooth piece by up to a sixth of its spread).
struct Speed {
  REAL average, spread, mean;
};

// Samples the derivative at seven points. The differences carry a factor 3, hence 1.5 for half a
// sum and 3/18 for Simpson's rule with steps of 1/6: control points 1 apart on a line give a
// spread of 0 and a length of 3.
Speed AverageSpeed(const Cubic &c) {
  const VEC d0 = Sub(c.p1, c.p0), d1 = Sub(c.p2, c.p1), d2 = Sub(c.p3, c.p2);
  REAL hi = 0, lo = 3.4028235e38f, simpson = 0;
  static constexpr REAL kWeight[7] = {1, 4, 2, 4, 2, 4, 1};
  for (int i = 0; i <= 6; i++) {
    const REAL t = REAL(i) / 6.0f, u = 1.0f - t;
    // t runs from the end of the cubic to its start; the extremes and the symmetric weights come
    // out the same.
    const VEC q = Add(Mul(Add(Mul(d0, t), Mul(d1, u)), t), Mul(Add(Mul(d1, t), Mul(d2, u)), u));
    const REAL sq = Square(q);
    hi = std::max(hi, sq);
    lo = std::min(lo, sq);
    simpson += kWeight[i] * RealFns::SqRt(sq);
  }
  const REAL M = RealFns::SqRt(hi), m = RealFns::SqRt(lo);
  return {(M + m) * 1.5f, (M - m) * 1.5f, simpson * (3.0f / 18.0f)};
}

inline VEC MidV(VEC a, VEC b) { return Mul(Add(a, b), 0.5f); }

template <class Action>
void DivideUntilSmooth(Cubic c, Action &action, REAL a, INT budget) {
  // Splits until a piece's speed varies by no more than 1/1024 of a, so that parameter and length
  // are nearly proportional within it. Pieces come in path order, which the dashing needs. The
  // budget bounds them to 2^(budget - 1), or 16384 for 15.
  Speed s = AverageSpeed(c);
  while (budget >= 2 && Real::FScale(s.spread, 10) > a) {
    ImagerSys::PollWork(1);
    budget--;
    const VEC q0 = MidV(c.p0, c.p1), q1 = MidV(c.p1, c.p2), q2 = MidV(c.p2, c.p3);
    const VEC r0 = MidV(q0, q1), r1 = MidV(q1, q2), m = MidV(r0, r1);
    DivideUntilSmooth(Cubic{c.p0, q0, r0, m}, action, a, budget);
    c = Cubic{m, r1, q2, c.p3};
    s = AverageSpeed(c);
  }
  // Pieces of no length are dropped, so an action can divide by the length it is given.
  if (s.average != 0.0f) action(c, s.mean);
}

Cubic SubDivide(const Cubic &c, REAL t, bool after) {
  auto I = [t](VEC a, VEC b) { return Add(Mul(a, 1.0f - t), Mul(b, t)); };
  const VEC q0 = I(c.p0, c.p1), q1 = I(c.p1, c.p2), q2 = I(c.p2, c.p3);
  const VEC r0 = I(q0, q1), r1 = I(q1, q2), s = I(r0, r1);
  return after ? Cubic{s, r1, q2, c.p3} : Cubic{c.p0, q0, r0, s};
}

// The tail is cut first, so t0 has to be rescaled to what remains: 0.25 to 0.5 becomes the half of
// the piece from 0.5 on.
Cubic SubPiece(Cubic c, REAL t0, REAL t1) {
  if (t1 != 1.0f) {
    c = SubDivide(c, t1, false);
    if (t1 != 0.0f) t0 = t0 / t1;
  }
  if (t0 != 0.0f) c = SubDivide(c, t0, true);
  return c;
}

// Enumerates a path as moves, lines and cubics (conics and arcs converted).
template <class Move, class Line, class Curve>
void Walk(ImagerPath::PathProc path, Move move, Line line, Curve curve) {
  VEC cur{0, 0};
  // Each callback runs with cur still at the segment's start and cur moves on afterwards. Conics
  // end in cv and arcs in cn, so they keep cur up to date as well.
  auto mv = [&](VEC p) {
    move(p);
    cur = p;
  };
  auto ln = [&](VEC p) {
    line(cur, p);
    cur = p;
  };
  auto cv = [&](VEC a, VEC b, VEC c) {
    curve(Cubic{cur, a, b, c});
    cur = c;
  };
  ImagerPath::CurveToProc cvRef = cv;
  auto cn = [&](VEC a, VEC b, REAL r) { ImagerPath::ConicToCurves(cur, a, b, r, cvRef); };
  ImagerPath::ConicToProc cnRef = cn;
  auto ar = [&](VEC a, VEC b) { ImagerPath::ArcToConics(cur, a, b, cnRef); };
  path(mv, ln, cvRef, cnRef, ar);
}

[[noreturn]] void PatternError(const char *why) {
  ImagerError::RaiseError(ImagerError::ErrorCode::illegalArguments, why);
}

// Checks the pattern and reduces the offset to one period, also for negative values: with elements
// 3 and 4, both 23 and -5 become 2.
REAL AdjustOffset(REAL offset, INT n, PatternProc pattern) {
  REAL sum = 0;
  for (INT i = 0; i < n; i++) {
    const REAL e = pattern(i);
    if (e < 0.0f) PatternError("Negative element in dash pattern");
    sum += e;
  }
  // The negated comparison also rejects a sum that is NaN, which passes the test for negative
  // elements.
  if (!(sum > 0.0f) || !std::isfinite(sum)) PatternError("Dash pattern sum must be positive");
  if (offset == 0.0f) return 0;
  // With an odd count the on/off roles swap every cycle: the pattern repeats
  // after two cycles.
  if (n % 2 == 1) sum += sum;
  const REAL q = offset / sum;
  // For so large a quotient a 32-bit float has few bits left for the fraction, which is all that
  // counts here; NaN lands here too.
  if (!(std::fabs(q) < 1048576.0f)) return 0;
  return offset - REAL(Real::Floor(q)) * sum;
}

constexpr INT kMaxDashPieces = 1 << 20;

// Position in the pattern, measured in path length. It carries on from segment to segment and is
// not reset by a move.
struct Dasher {
  INT n;
  PatternProc pattern;
  REAL stretch;
  INT index = 0;
  REAL remaining = 0;
  REAL position = 0;
  bool on = true;
  INT pieces = 0;

  template <class Start, class Stop>
  void Advance(REAL target, Start start, Stop stop) {
    bool progress = true;
    while (target > position) {
      const REAL end = position + remaining;
      if (position < end) {
        // An element that ends exactly at target is used up but not yet switched; the next call
        // does that. A dash ending with its segment is thus still on, and the caller draws it to
        // the segment's end.
        if (end <= target) {
          position = end;
          remaining = 0;
        } else {
          remaining = end - target;
          position = target;
        }
        progress = true;
        continue;
      }
      if (on) stop();
      index++;
      if (index == n) {
        index = 0;
        // A whole cycle that did not move position, its elements too small to change the sum,
        // would loop forever; the rest of the way is skipped.
        if (!progress) position = target;
        progress = false;
      }
      remaining = pattern(index) * stretch;
      on = !on;
      if (on) {
        if (++pieces > kMaxDashPieces) PatternError("Dash pattern too fine for path");
        ImagerSys::PollWork(1);
        start();
      }
    }
  }
};

}  // namespace

// With closed, the segment back to the start is added for each subpath, at the next move or at the
// end.
REAL MeasurePath(ImagerPath::PathProc path, BOOL closed) {
  REAL total = 0;
  bool open = false;
  VEC start{0, 0}, last{0, 0};
  auto piece = [&](const Cubic &, REAL s) { total += s; };
  Walk(
      path,
      [&](VEC p) {
        if (open && closed) total += Length(Sub(start, last));
        start = last = p;
        open = true;
      },
      [&](VEC from, VEC p) {
        total += Length(Sub(p, from));
        last = p;
      },
      [&](const Cubic &c) {
        const Speed s = AverageSpeed(c);
        if (s.average > 0.0f) DivideUntilSmooth(c, piece, s.average, 15);
        last = c.p3;
      });
  if (open && closed) total += Length(Sub(start, last));
  return total;
}

// The path is run several times, for measuring, dashing, finding its last point and delivering the
// held dash, so it must give the same segments each time.
void Dashes(ImagerPath::PathProc path, INT n, PatternProc pattern, REAL offset, REAL length,
            ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo, ImagerPath::ConicToProc,
            ImagerPath::CurveToProc curveTo, BOOL closed) {
  REAL stretch = 1.0f;
  if (length > 0.0f) {
    const REAL m = MeasurePath(path, false);
    // Scales the pattern so that the given length matches the real one: a path of 300 with length
    // 100 turns an element of 5 into 15.
    if (m != 0.0f) stretch = std::clamp(m / length, 1e-8f, 1e8f);
  }
  if (n <= 0) PatternError("Dash pattern sum must be positive");
  Dasher d{n, pattern, stretch};
  d.remaining = pattern(0) * stretch;
  const REAL o = AdjustOffset(offset, n, pattern);
  // A pattern that cuts the path into more dashes than the limit fails before
  // the first dash: each dash is stroked on its own, and with square ends a
  // dash too short to have a direction is reported, one report a dash.  (The
  // margin keeps every pattern that stays within the count below.)
  double sum = 0;
  for (INT i = 0; i < n; i++) sum += pattern(i);
  // Half the elements are dashes: a path of 1000 with pattern 5, 5 gives 1000 / 10 * 1 = 100.
  const double dashes = MeasurePath(path, closed) / (sum * stretch) * (n / 2.0);
  if (dashes > kMaxDashPieces * 1.01 + n) PatternError("Dash pattern too fine for path");
  // Runs the pattern up to the offset without drawing. position is then no longer 0, hence base.
  d.Advance(o * stretch, [] {}, [] {});
  const REAL base = d.position;  // pattern position of the path's start

  // A closed path's first dash, when the pattern is on at its start, is
  // held back and delivered once at the end, after (and joined to) the last.
  bool holding = closed && d.on;
  REAL firstEnd = -1;  // path position where the held dash ends
  bool owedMove = false;
  VEC start{0, 0};
  // Returns true when the dash that ends now is the held one; the caller must then draw nothing,
  // only its length is recorded.
  auto stopHolding = [&] {
    if (holding) {
      firstEnd = d.position - base;
      holding = false;
      return true;
    }
    return false;
  };
  auto move = [&](VEC p) {
    start = p;
    if (d.on && !holding) moveTo(p);
  };
  auto line = [&](VEC from, VEC p) {
    const REAL L = Length(Sub(p, from));
    const REAL s0 = d.position;
    // L is not 0 here: Advance calls back only when target lies beyond position.
    auto at = [&] { return Add(from, Mul(Sub(p, from), (d.position - s0) / L)); };
    d.Advance(
        s0 + L, [&] { moveTo(at()); },
        [&] {
          if (!stopHolding()) lineTo(at());
        });
    // Drawing on to the corner keeps the dash in one piece, so the stroker makes a joint there.
    if (d.on && !holding) lineTo(p);
  };
  auto curve = [&](const Cubic &c) {
    const Speed sp = AverageSpeed(c);
    if (!(sp.average > 0.0f)) return;
    auto piece = [&](const Cubic &k, REAL s) {
      const REAL s0 = d.position;
      REAL t0 = 0;
      auto stop = [&] {
        // Reads a share of the length as a curve parameter, which holds because DivideUntilSmooth
        // hands over pieces of nearly even speed.
        const REAL t1 = (d.position - s0) / s;
        if (stopHolding()) return;
        const Cubic sub = SubPiece(k, t0, t1);
        // The move waits until the dash's part of the cubic is cut, so that it lands exactly on
        // that part's first point.
        if (owedMove) moveTo(sub.p0);
        curveTo(sub.p1, sub.p2, sub.p3);
        owedMove = false;
      };
      d.Advance(
          s0 + s,
          [&] {
            t0 = (d.position - s0) / s;
            owedMove = true;
          },
          stop);
      // A dash that outlasts the piece is drawn to its end; the next piece goes on from t0 = 0
      // without a move.
      if (d.on && !holding) {
        stop();
        owedMove = false;
      }
    };
    DivideUntilSmooth(c, piece, sp.average, 15);
  };
  Walk(path, move, line, curve);
  if (!closed) return;
  // The closing segment.
  VEC last = start;
  Walk(path, [&](VEC) {}, [&](VEC, VEC p) { last = p; }, [&](const Cubic &c) { last = c.p3; });
  if (!(last.x == start.x && last.y == start.y)) line(last, start);
  if (firstEnd < 0.0f && !holding) return;  // the pattern was off at the start
  // Deliver the held dash: on from the start up to firstEnd (the whole path
  // when it never ended), continuing the last dash when that is on here.
  const bool joined = d.on && !holding;
  // When the last dash runs into the start there is no move, and the stroker joins the two instead
  // of ending both.
  if (!joined) moveTo(start);
  const REAL limit = holding ? 3.4028235e38f : firstEnd;
  REAL pos = 0;
  bool done = false;
  Walk(
      path, [&](VEC) {},
      [&](VEC from, VEC p) {
        if (done) return;
        const REAL L = Length(Sub(p, from));
        // The path is followed again from its start and cut where the held dash ended.
        if (pos + L >= limit) {
          lineTo(L > 0.0f ? Add(from, Mul(Sub(p, from), (limit - pos) / L)) : p);
          done = true;
          return;
        }
        lineTo(p);
        pos += L;
      },
      [&](const Cubic &c) {
        if (done) return;
        const Speed sp = AverageSpeed(c);
        if (!(sp.average > 0.0f)) return;
        auto piece = [&](const Cubic &k, REAL s) {
          if (done) return;
          if (pos + s >= limit) {
            const Cubic sub = SubPiece(k, 0, (limit - pos) / s);
            curveTo(sub.p1, sub.p2, sub.p3);
            done = true;
            return;
          }
          curveTo(k.p1, k.p2, k.p3);
          pos += s;
        };
        DivideUntilSmooth(c, piece, sp.average, 15);
      });
  if (!done && holding) {
    // The closing segment of a path that is on throughout.
    lineTo(start);
  } else if (!done && !(last.x == start.x && last.y == start.y)) {
    const REAL L = Length(Sub(start, last));
    // The held dash ended on the closing segment. The minimum keeps rounding in pos from carrying
    // the line past the start.
    lineTo(L > 0.0f ? Add(last, Mul(Sub(start, last), std::min(1.0f, (limit - pos) / L))) : start);
  }
}

}  // namespace ImagerStroke
