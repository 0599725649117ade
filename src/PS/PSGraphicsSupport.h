// Matrix operands of the level 1 graphics, font and device operators
// (interface PSGraphicsSupport), and what the operators both levels have
// alike take from level 1.
//
// A matrix operand is an array of six numbers [a b c d tx ty]; it stands for
// the ImagerTransformation made by Create (a, c, tx, b, d, ty), so that
// x' = a x + c y + tx and y' = b x + d y + ty.  Written back, the six
// elements are real objects in the same order.  A matrix array whose length
// is not 6 is rangecheck when the instance's version is above 38.0, else
// typecheck.
#pragma once

#include "ImagerTransformation.h"
#include "PSGraphics.h"
#include "PSInterpreter.h"
#include "PSTypes.h"

namespace PSGraphicsSupport {

using ImagerTransformation::Transformation;
using PSTypes::PSObject;
using PSTypes::Root;

// ArrayFromMatrix, then pushes the array.
void PushMatrix(Root root, PSObject array, Transformation m);
// Pops an array with write access and length 6.
PSObject PopMatrixArray(Root root);
// Pops a readable array of six numbers as a new transformation (the caller
// destroys it).
Transformation PopMatrix(Root root);
Transformation MatrixFromArray(Root root, PSObject array);
// Stores the six coefficients of m into the array (length 6) as reals,
// through the save-level check of element stores; answers the array.
PSObject ArrayFromMatrix(Root root, PSObject array, Transformation m);

// What the graphics operators both levels have alike (GraphicsOperators.h)
// take from level 1.
struct GraphicsLevel {
  using Root = PSTypes::Root;
  static PSGraphics::Graphics Handle(Root root) { return PSGraphics::GraphicsOf(root); }
  static REAL PopReal(Root root) { return PSInterpreter::PopReal(root); }
  static INT PopInt(Root root) { return PSInterpreter::PopInt(root); }
  static void PushReal(Root root, REAL x) { PSInterpreter::PushReal(root, x); }
  static void Push(Root root, PSObject o) { PSInterpreter::Push(root, o); }
  [[noreturn]] static void RangeCheck() { PSInterpreter::RangeCheck(); }
  static PSObject PopMatrixArray(Root root) { return PSGraphicsSupport::PopMatrixArray(root); }
  static Transformation PopMatrix(Root root) { return PSGraphicsSupport::PopMatrix(root); }
  static void PushMatrix(Root root, PSObject a, Transformation m) { PSGraphicsSupport::PushMatrix(root, a, m); }
};

}  // namespace PSGraphicsSupport
