// What the colour operator module offers the rest of the interpreter
// (interface PS2GraphicsColorPrivate): running transfer, black-generation
// and undercolour-removal procedures on a value, and colour spaces as the
// graphics state keeps them (family, array, colour operator).
#pragma once

#include "PS2Graphics.h"

namespace PS2GraphicsColorPrivate {

using PS2Graphics::ColorValue;
using PS2Graphics::PSProcValue;
using PS2Types::PS2Object;
using PS2Types::PS2Root;

// The procedure's number for value, unclamped; 0.0 without an interpreter.
REAL CalculateBlackGeneration(REAL value, PSProcValue proc);
REAL CalculateUnderColorRemoval(REAL value, PSProcValue proc);
// The procedure's number for value clamped to 0..1; value itself without a
// procedure.
REAL ExecuteTransfer(REAL value, PSProcValue proc);
// The family of a colour-space name; undefined for any other name.
INT ColorSpaceFromName(PS2Object name);
// A name as a new one-element array; an array unchanged; typecheck for
// anything else.
PS2Object BuildColorSpaceData(PS2Root root, PS2Object operand);
struct SpaceResult {
  ColorValue initial;
  ImagerColor::ColorOperator op;  // NIL for a Pattern space without base
};
// The initial colour and the colour operator of a colour-space array.
// Base spaces nested deeper than 8 raise limitcheck.
SpaceResult ColorOpFromSpace(PS2Root root, PS2Object space);

}  // namespace PS2GraphicsColorPrivate
