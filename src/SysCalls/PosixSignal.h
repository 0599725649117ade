// Signal numbers as the module world's own numbers and ATOMs.
//
// 0 is no signal; 1..19 are the kernel signals of those numbers (SIGABRT ..
// SIGTTOU); a number from 1000 up stands for kernel signal number - 1000.
// The system signal of host traps (SystemSignal) is declared with the trap
// handling (PosixTrap.h) in this same namespace.
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "PosixTrap.h"

namespace PosixSignal {

using Signal = CARD;
using HostSIG = int;  // a kernel signal number

enum : Signal {
  kSIGABRT = 1, kSIGALRM, kSIGFPE, kSIGHUP, kSIGILL, kSIGINT, kSIGKILL, kSIGPIPE, kSIGQUIT, kSIGSEGV, kSIGTERM, kSIGUSR1,
  kSIGUSR2, kSIGCHLD, kSIGCONT, kSIGSTOP, kSIGTSTP, kSIGTTIN, kSIGTTOU,
  LastNamed = kSIGTTOU,
  Unnamed = 1000,  // + the kernel signal number
};

// 0 gives 0; a kernel signal of the table its number; any other + 1000.
Signal SignalFromHostSIG(HostSIG sig);
// 0 gives 0; 1..19 through the table; 20..999 raise UnnamedError; from
// 1000 up number - 1000.
HostSIG HostSIGFromSignal(Signal number);
// The names of 1..19; "SIGHOSTnnnn" (number - 1000) for any other number.
Atom::ATOM AtomFromSignal(Signal number);
// A name's number; for any other atom 1000 plus the decimal digits found
// from position 7 on when its name matches "SIGHOST*"; 0 for NIL.
Signal SignalFromAtom(Atom::ATOM atom);

}  // namespace PosixSignal

void ZM_install_PosixSignalImpl();
void ZM_run_PosixSignalImpl();
