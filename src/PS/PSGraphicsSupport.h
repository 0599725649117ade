// Matrix operands of the level 1 graphics, font and device operators
// (interface PSGraphicsSupport).
//
// A matrix operand is an array of six numbers [a b c d tx ty]; it stands for
// the ImagerTransformation made by Create (a, c, tx, b, d, ty), so that
// x' = a x + c y + tx and y' = b x + d y + ty.  Written back, the six
// elements are real objects in the same order.  A matrix array whose length
// is not 6 is rangecheck when the instance's version is above 38.0, else
// typecheck.
#pragma once

#include "ImagerTransformation.h"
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

}  // namespace PSGraphicsSupport
