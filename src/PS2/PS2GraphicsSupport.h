// Matrices between PostScript arrays and Imager transformations, and the
// protected gsave, as the graphics operators use them (interface
// PS2GraphicsSupport, exported by PS2GraphicsPrimitivesImpl), and what the
// operators both levels have alike take from level 2.
#pragma once

#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Types.h"
#include "Rope.h"

namespace PS2GraphicsSupport {

using ImagerTransformation::Transformation;
using PS2Types::PS2Object;
using PS2Types::PS2Root;

// ArrayFromMatrix, then pushes the array; returns it.
PS2Object PushMatrix(PS2Root root, PS2Object array, Transformation m);
// Pops an array that receives a result: typecheck, invalidaccess unless
// unlimited, rangecheck unless six elements.
PS2Object PopMatrixArray(PS2Root root);
// Pops a matrix operand (read access) as a new transformation.
Transformation PopMatrix(PS2Root root);
// [a b c d tx ty] as a new transformation: typecheck (not an array, an
// element not a number), invalidaccess (no read access), rangecheck (not
// six elements).
Transformation MatrixFromArray(PS2Root root, PS2Object array);
// MatrixFromArray for an array, NIL for any other object.
Transformation MatrixFromObject(PS2Root root, PS2Object object);
// Writes m into the six elements (rangecheck unless six); a translation
// that is not finite is written, and left in m, as 0.0.
PS2Object ArrayFromMatrix(PS2Root root, PS2Object array, Transformation m);
// The caller has just done a gsave: runs body, then grestores, also when
// body raises a PostScript error, which is raised again (the allocation mode
// put back first).
void ProtectGState(PS2Root root, Rope::ProcRef<void()> body);
// TRUE while execform captures a form: the instance's property
// "FormsCacheLock" holds a REF INT above 0.  The page operators and
// setpagedevice then do nothing.
bool InExecForm(PS2Root root);

// What the graphics operators both levels have alike (GraphicsOperators.h)
// take from level 2.
struct GraphicsLevel {
  using Root = PS2Root;
  static PS2Graphics::GraphicsHandle Handle(Root root) { return root->gh; }
  static REAL PopReal(Root root) { return PS2Interpreter::PopReal(root); }
  static INT PopInt(Root root) { return PS2Interpreter::PopInt(root); }
  static void PushReal(Root root, REAL x) { PS2Interpreter::PushReal(root, x); }
  static void Push(Root root, PS2Object o) { PS2Interpreter::Push(root, o); }
  [[noreturn]] static void RangeCheck() { PS2Interpreter::RangeCheck(); }
  static PS2Object PopMatrixArray(Root root) { return PS2GraphicsSupport::PopMatrixArray(root); }
  static Transformation PopMatrix(Root root) { return PS2GraphicsSupport::PopMatrix(root); }
  static void PushMatrix(Root root, PS2Object a, Transformation m) { PS2GraphicsSupport::PushMatrix(root, a, m); }
};

}  // namespace PS2GraphicsSupport
