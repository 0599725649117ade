// Pseudo terminals for spawned programs (interface PseudoTerminal): a
// controller descriptor for this process and the path of the matching
// terminal device for the child.
//
// The host's pseudo-terminal multiplexer hands out the terminals; each one
// this process holds is known by one of 64 slot labels, "/dev/ptyp0" ..
// "/dev/ptysf", taken in that order, so at most 64 are held at once.  The
// in-use table of labels is the claim: two processes allocating at the same
// time never get the same slot.
//
//     PseudoTerminal::Terminal t = PseudoTerminal::Allocate();
//     ... the child opens t->ttyName; this process reads and writes t->fd ...
//     PseudoTerminal::Close(t);
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"

namespace PseudoTerminal {

using Atom::ATOM;
using Rope::ROPE;

struct TerminalRep {
  ROPE ptyName;  // the slot label, "/dev/ptyq3"
  INT fd;        // the controller's global kernel descriptor; -1 when closed
  ROPE ttyName;  // the terminal device the child opens, "/dev/pts/7"
  static constexpr const char *kTypeString = "PseudoTerminal.TerminalRep";
};
using Terminal = TerminalRep *;

struct ErrorArgs {
  ATOM code;
  ROPE explanation;
};
inline ZM::ErrorOf<ErrorArgs> Error{"PseudoTerminal.Error"};

// PseudoTerminal.Error [CantAllocatePseudoTerminal] when no slot can be
// opened in two passes.
Terminal Allocate();
// Closes the controller and frees the slot; a second Close does nothing.
void Close(Terminal t);

// The name of candidate i (0..63): "/dev/ptyq1" (controller) or
// "/dev/ttyq1" for 17.
ROPE CandidateName(INT i, BOOL controller);

}  // namespace PseudoTerminal

extern "C" void ZM_install_PseudoTerminalImpl();
extern "C" void ZM_run_PseudoTerminalImpl();
