// Strokes: the outline of a convex pen swept along a path, as closed pieces
// of lines and parabolas whose union, filled with the nonzero rule, is the
// stroked area; stroke ends and joints; the outline of one straight vector;
// and the pen operations (FindVertex, ConvolvePenWithPath, MapBitPath).
// All geometry is in device space.
//
// End codes: 0 square, 1 butt, 2 round, -1 square warning on zero length,
// 15 diagnostic.  Joint codes: 0 miter (unlimited below a miter limit of 1,
// bevel at 1, limited above), 1 bevel, 2 round, 15 diagnostic.
#pragma once

#include "ImagerBox.h"
#include "ImagerPath.h"
#include "ImagerPen.h"
#include "ImagerTransformation.h"

namespace ImagerStroke {

// end(p, v, from, to): the piece stands at p + pen[from]; adds lines and
// leaves it at p + pen[to]; v points out of the stroke (may be zero).
using EndProc = Rope::ProcRef<void(VEC p, VEC v, INT from, INT to)>;
// joint(p, vin, vout, a, b): the turn from vin to vout is to the left.
using JointProc = Rope::ProcRef<void(VEC p, VEC vin, VEC vout, INT a, INT b)>;

// Raises Imager.Warning code 120 (a zero-length stroke with square ends).
void SignalSquareEndWithNoDirection();
// The outline of the stroke of path (client coordinates; mapped by pathT,
// else m) with a pen that is a circle seen through m.
void PathFromStroke(ImagerPath::PathProc path, BOOL closed, ImagerPen::Pen pen, INT end, INT joint,
                    ImagerTransformation::Transformation m, ImagerPath::MoveToProc moveTo,
                    ImagerPath::LineToProc lineTo, ImagerPath::ConicToProc conicTo,
                    ImagerBox::Box clip, ImagerTransformation::Transformation pathT,
                    REAL miterLimit);
// The outline of the straight stroke from p0 to p1 (client coordinates).
void PathFromVector(VEC p0, VEC p1, ImagerPen::Pen pen, INT end,
                    ImagerTransformation::Transformation m, ImagerPath::MoveToProc moveTo,
                    ImagerPath::LineToProc lineTo);
// The sweep itself: path delivers device-space segments; bounded promises
// that ends and joints stay within the pen's extent (culling allowed).
void PenStroke(ImagerPath::PathProc path, ImagerPen::Pen pen, BOOL closed,
               ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
               ImagerPath::ConicToProc conicTo, EndProc end, JointProc joint, ImagerBox::Box clip,
               BOOL bounded);

// Walks from start to a vertex farthest in direction d (ties stop the walk).
INT FindVertex(ImagerPen::Pen pen, VEC d, INT start);
void ConvolvePenWithPath(ImagerPath::PathProc path, ImagerPen::Pen pen,
                         ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo);
// Bit i of bits (most significant first) covers the parallelogram start +
// i*step, spanned by step and v; every run of 1 bits becomes one
// counterclockwise piece.
void MapBitPath(INT bits, VEC start, VEC v, VEC step, ImagerPath::MoveToProc moveTo,
                ImagerPath::LineToProc lineTo);

// The arc length of the path; with closed, every trajectory's closing
// segment included.
REAL MeasurePath(ImagerPath::PathProc path, BOOL closed);
using PatternProc = Rope::ProcRef<REAL(INT i)>;
// The on pieces of the dash pattern (n elements, alternately on and off,
// starting offset pattern units in; stretched to fit length when it is
// positive) along path.  With closed (one closed trajectory) the first dash
// is delivered once, last, joined to the last dash when that reaches the
// start.  A negative element, a sum that is not positive, or more than 2^20
// pieces raise Imager.Error code 72.
void Dashes(ImagerPath::PathProc path, INT n, PatternProc pattern, REAL offset, REAL length,
            ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo,
            ImagerPath::ConicToProc conicTo, ImagerPath::CurveToProc curveTo, BOOL closed);

}  // namespace ImagerStroke

void ZM_install_ImagerStrokeImpl();
void ZM_run_ImagerStrokeImpl();
