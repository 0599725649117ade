// Strokes: the pen operations of the stroker.  FindVertex finds the pen
// vertex farthest in a direction; ConvolvePenWithPath sweeps a pen along a
// polygonal path (one closed piece per trajectory, for nonzero filling);
// MapBitPath outlines the 1 bits of a byte laid out along a row.
#pragma once

#include "ImagerPath.h"
#include "ImagerPen.h"

namespace ImagerStroke {

// Walks from start to a vertex farthest in direction d (ties stop the walk).
INT FindVertex(ImagerPen::Pen pen, VEC d, INT start);
void ConvolvePenWithPath(ImagerPath::PathProc path, ImagerPen::Pen pen,
                         ImagerPath::MoveToProc moveTo, ImagerPath::LineToProc lineTo);
// Bit i of bits (most significant first) covers the parallelogram start +
// i*step, spanned by step and v; every run of 1 bits becomes one
// counterclockwise piece.
void MapBitPath(INT bits, VEC start, VEC v, VEC step, ImagerPath::MoveToProc moveTo,
                ImagerPath::LineToProc lineTo);

}  // namespace ImagerStroke

void ZM_install_ImagerStrokeImpl();
void ZM_run_ImagerStrokeImpl();
