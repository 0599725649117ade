// The Form resource category's native procedures (PS2ExecFormFiles.cpp,
// part of the module PS2ExecFormImpl).
#pragma once

#include "PS2Types.h"
#include "Rope.h"

namespace PS2ExecForm {

// The switch cell that holds the forms directory (read at each use).
void SetFormPrefixCell(ROPE *cell);
// Stores the five procedures and the instance type into the Form category's
// dictionary (nothing when the instance has no Form category).
void RedefineFormResource(PS2Types::PS2Root root);

}  // namespace PS2ExecForm
