// The few runtime services the small basic packages lean on, kept behind one
// set of functions: monitors, NEW, the kernel clock, atoms, the message
// output and the end of the world.
#pragma once

#include <cstddef>

#include "Atom.h"
#include "KRT_StdDefs.h"
#include "Morva.h"
#include "Rope.h"
#include "ZMMonitor.h"

namespace BootSupport {

// A monitored record is made by NEW: the object is cleared, then its
// monitor constructed in place.
template <class T>
T *New() {
  return ZM::New<T>();
}

inline INT MsecSinceBoot() { return KRT_SigGlue_msecSinceBoot; }

// Atoms: one unique reference per print name.
using ATOM = Atom::ATOM;
ATOM MakeAtom(const char *chars, size_t n);
inline ATOM MakeAtom(ROPE name) { return Atom::MakeAtom(name); }
inline ROPE AtomName(ATOM atom) { return atom == nullptr ? nullptr : Atom::GetPName(atom); }

// Writes one character to the kernel's message output.
void DebugPutChar(char c);
// Ends the program with the exit code.
[[noreturn]] void ExitWorld(INT code);

}  // namespace BootSupport
