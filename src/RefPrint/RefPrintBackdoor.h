// The REF printer's print control and its low-level steps (interface
// RefPrintBackdoor).
#pragma once

#include "CardTab.h"
#include "RefPrint.h"
#include "RefTab.h"

namespace RefPrintBackdoor {

// The record that governs one print; it lives on the process property list
// under the atom RefPrintControl while the print runs.
struct ControlRep {
  RefTab::Ref visited;  // REFs already expanded in this print
  INT depthLimit;       // levels of nesting still allowed; default 2
  INT widthLimit;       // elements a printer shows of one referent; default 120
  BOOL brief;           // no address and type name around a referent
  RefPrint::PrintProc desperate;
  void (*noteRef)(REF ref);
  static constexpr const char *kTypeString = "RefPrintBackdoor.ControlRep";
};
using Control = ControlRep *;

Control GetControl();
INT GetWidthLimit();
// A word as a REF when it is the referent of a heap object (unless
// noTestHeap) or a compiled text literal, else in hexadecimal.
void PrintWord(IO::STREAM stream, uintptr_t word, BOOL noHeapTest);
BOOL DesperatePrintReferent(IO::STREAM stream, REF ref);
BOOL CompiledLiteral(uintptr_t word);
void RegisterNoteRefProc(void (*proc)(REF ref));

}  // namespace RefPrintBackdoor
