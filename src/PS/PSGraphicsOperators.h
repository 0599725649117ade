// What the files of the graphics operator module share (interface
// PSGraphicsOperators, internal to the module): operand checks and the
// operators kept in their own files.
#pragma once

#include "PSGraphics.h"
#include "PSTypes.h"

namespace PSGraphicsOperators {

using PSTypes::PSObject;
using PSTypes::Root;

// The instance's graphics handle.
inline PSGraphics::Graphics G(Root root) { return PSGraphics::GraphicsOf(root); }
// The matrix-array check: an array (typecheck), readable (invalidaccess),
// of length 6 (the matrix length error).
void CheckMatrixArray(Root root, PSObject o);
// rangecheck when the version is above 38.0, else typecheck.
[[noreturn]] void ArrayLenError(Root root);
// The length of an array or packed array, the element at an index
// (rangecheck outside); anything else is typecheck.
CARD GenLen(PSObject o);
PSObject GenGet(PSObject o, CARD i);
// A gray level, colour component or transfer result outside 0..1: clamped
// unless the version is 0.0, where it is rangecheck.
REAL RangeRule(Root root, REAL v);

// The image operators.
void ImageOp(Root root);
void ColorImageOp(Root root);
void ImageMaskOp(Root root);

}  // namespace PSGraphicsOperators
