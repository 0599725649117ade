// Paths: sequences of contours, each a move followed by lines, cubic curves,
// conics and circular arcs.  A path travels as a PathProc that draws itself
// by calling the five segment procedures it is given (never NIL); stored, it
// is a Trajectory per contour (an immutable chain of nodes linked backwards
// from its last node) and an Outline (trajectories with a wrap rule).
//
// conicTo(p1, p2, r): from the current point p0 towards p1, ending at p2; the
// conic passes through m + r*(p1 - m), m the midpoint of p0 and p2 (0.5 a
// parabola, below an ellipse, above a hyperbola, 1 the lines p0-p1-p2).
// arcTo(p1, p2): the circle arc from the current point through p1 to p2; when
// the current point equals p2, the full circle with diameter p0-p1.
#pragma once

#include "ImagerTransformation.h"
#include "List.h"
#include "Morva.h"
#include "Rope.h"
#include "Vector2.h"

namespace ImagerPath {

using MoveToProc = Rope::ProcRef<void(VEC p)>;
using LineToProc = Rope::ProcRef<void(VEC p1)>;
using CurveToProc = Rope::ProcRef<void(VEC p1, VEC p2, VEC p3)>;
using ConicToProc = Rope::ProcRef<void(VEC p1, VEC p2, REAL r)>;
using ArcToProc = Rope::ProcRef<void(VEC p1, VEC p2)>;
using CloseProc = Rope::ProcRef<void()>;
using PathProc =
    Rope::ProcRef<void(MoveToProc moveTo, LineToProc lineTo, CurveToProc curveTo,
                       ConicToProc conicTo, ArcToProc arcTo)>;

enum class Kind : INT { move = 0, line = 1, curve = 2, conic = 3, arc = 4 };

struct TrajectoryRep {
  TrajectoryRep *previous;  // NIL for the first (move) node
  INT length;               // nodes in the chain ending here
  VEC lastPoint;
  Kind kind;
  VEC p1, p2;  // curve: p1, p2; conic: p1; arc: p1
  REAL r;      // conic
  static constexpr const char *kTypeString = "ImagerPath.TrajectoryRep";
};
using Trajectory = TrajectoryRep *;

struct OutlineRep {
  BOOL oddWrap;  // TRUE: even-odd rule; FALSE: non-zero winding
  INT size;
  Trajectory seq[];
  static constexpr const char *kTypeString = "ImagerPath.OutlineRep";
};
using Outline = OutlineRep *;

using TrajectoryAction = Rope::ProcRef<void(Trajectory t)>;

// Cubics that approximate the conic; r outside [0, 1] (or not finite) raises
// Imager.Error code 1.
void ConicToCurves(VEC p0, VEC p1, VEC p2, REAL r, CurveToProc curveTo);
// Conics that make up the circle arc.
void ArcToConics(VEC p0, VEC p1, VEC p2, ConicToProc conicTo);
// Runs path through m (NIL: none), converting conics (when conicTo is NIL)
// and arcs (when arcTo is NIL or m is not NIL); close (may be NIL) is called
// at the end of every contour.
void Transform(PathProc path, ImagerTransformation::Transformation m, MoveToProc moveTo,
               LineToProc lineTo, CurveToProc curveTo, ConicToProc conicTo, ArcToProc arcTo,
               CloseProc close);

VEC LastPoint(Trajectory t);
Trajectory MoveTo(VEC p);
Trajectory LineTo(Trajectory t, VEC p1);
Trajectory LineToX(Trajectory t, REAL x);
Trajectory LineToY(Trajectory t, REAL y);
Trajectory CurveTo(Trajectory t, VEC p1, VEC p2, VEC p3);
Trajectory ConicTo(Trajectory t, VEC p1, VEC p2, REAL r);
Trajectory ArcTo(Trajectory t, VEC p1, VEC p2);

void MapTrajectory(Trajectory t, MoveToProc moveTo, LineToProc lineTo, CurveToProc curveTo,
                   ConicToProc conicTo, ArcToProc arcTo);
void MapTrajectoryBackward(Trajectory t, MoveToProc moveTo, LineToProc lineTo,
                           CurveToProc curveTo, ConicToProc conicTo, ArcToProc arcTo);
void MapTrajectoryList(List::LIST list, MoveToProc moveTo, LineToProc lineTo,
                       CurveToProc curveTo, ConicToProc conicTo, ArcToProc arcTo);
void MapOutline(Outline outline, MoveToProc moveTo, LineToProc lineTo, CurveToProc curveTo,
                ConicToProc conicTo, ArcToProc arcTo);
void TrajectoriesFromPath(PathProc path, ImagerTransformation::Transformation m,
                          TrajectoryAction action);
List::LIST TrajectoryListFromPath(PathProc path, ImagerTransformation::Transformation m);
Outline OutlineFromPath(PathProc path, BOOL oddWrap, ImagerTransformation::Transformation m);

}  // namespace ImagerPath

void ZM_install_ImagerPathImpl();
void ZM_run_ImagerPathImpl();
