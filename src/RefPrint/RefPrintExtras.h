// Printing with explicit limits, into ropes and texts, and type names
// (interface RefPrintExtras).
#pragma once

#include "RefPrint.h"
#include "Rope.h"

namespace RefPrintExtras {

// Negative limits take the defaults (depth 2, width 120); NIL desperate the raw dump.
void PrintREFExtended(IO::STREAM stream, REF ref, INT depthLimit, INT widthLimit, BOOL brief,
                      RefPrint::PrintProc desperate);
// The printed form, at most 32767 characters.
ROPE RopeFromRefAny(REF ref, INT depthLimit = -1, INT widthLimit = -1, BOOL brief = true);
Rope::TEXT *AppendRefAny(Rope::TEXT *text, REF ref, INT depthLimit = -1, INT widthLimit = -1, BOOL brief = true);
struct TypeName {
  BOOL found;
  ROPE name;  // the registered name, else "TC" and the code
};
TypeName RegisteredTypeNameFromType(ZM_TypeIndex type);
// Stores the name when not NIL and the printer when not NIL.
void RegisterWithTypeName(RefPrint::PrintProc proc, ZM_TypeIndex type, ROPE name);

}  // namespace RefPrintExtras
