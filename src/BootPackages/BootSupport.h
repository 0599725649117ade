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

// A module or object monitor: the runtime's monitor lock.  Constant-
// initialised, holds no collected pointers, needs no destruction: it may sit
// in static storage or inside a collected object.
using Monitor = ZM::MonitorLock;

// Holds a monitor for a scope; an unwinding ERROR releases it on the way.
class Guard {
 public:
  explicit Guard(Monitor &m) : m_(&m) { m_->Enter(); }
  ~Guard() { Release(); }
  // Leaves the monitor early (before raising an error after the work).
  void Release() {
    if (m_ != nullptr) m_->Exit();
    m_ = nullptr;
  }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  Monitor *m_;
};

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
