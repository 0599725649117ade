/*
 * Translates between kernel signal numbers, the module world's signal numbers and ATOMs. Numbers
 * up to LastNamed go through kKernelSig and kNames, and the rest are carried as an offset from
 * Unnamed. The atoms cache is shared by both atom conversions and is filled at start or on first
 * use.
 */
#include "PosixSignal.h"
#include "ZMDeclare.h"

#include <cstdio>

namespace PosixSignal {

namespace {

const char *const kNames[] = {
    "SIGABRT", "SIGALRM", "SIGFPE",  "SIGHUP",  "SIGILL",  "SIGINT",  "SIGKILL",
    "SIGPIPE", "SIGQUIT", "SIGSEGV", "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGCHLD",
    "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU",
};
constexpr int kCount = sizeof(kNames) / sizeof(kNames[0]);
static_assert(kCount == int(LastNamed), "one name per signal 1..19");

// Signal number k stands for kernel signal k.
HostSIG kKernelSig[kCount + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// Indexed by the signal number itself, so slot 0 stays unused; kNames starts at 0 and needs s - 1.
Atom::ATOM atoms[kCount + 1];

Atom::ATOM NamedAtom(Signal s) {
  if (atoms[s] == nullptr) atoms[s] = Atom::MakeAtom(Rope::FromCString(kNames[s - 1]));
  return atoms[s];
}

}  // namespace

Signal SignalFromHostSIG(HostSIG sig) {
  if (sig == 0) return 0;
  for (Signal s = 1; s <= LastNamed; s++)
    if (kKernelSig[s] == sig) return s;
  // Kernel signal 21 is not in the table and becomes 1021.
  return Signal(sig + Unnamed);
}

HostSIG HostSIGFromSignal(Signal number) {
  if (number == 0) return 0;
  if (number <= LastNamed) return kKernelSig[number];
  if (number < Unnamed) ZM_RaiseUnnamedError();
  return HostSIG(number - Unnamed);
}

Atom::ATOM AtomFromSignal(Signal number) {
  if (number >= 1 && number <= LastNamed) return NamedAtom(number);
  char name[32];
  // Padded to four digits, so 1021 gives "SIGHOST0021".
  std::snprintf(name, sizeof name, "SIGHOST%04d", INT(number - Unnamed));
  return Atom::MakeAtom(Rope::FromCString(name));
}

Signal SignalFromAtom(Atom::ATOM atom) {
  if (atom == nullptr) return 0;
  for (Signal s = 1; s <= LastNamed; s++)
    if (NamedAtom(s) == atom) return s;
  ROPE name = Atom::GetPName(atom);
  CARD n = 0;
  if (Rope::Match(Rope::FromCString("SIGHOST*"), name, true)) {
    INT len = Rope::Size(name);
    // Position 7 is the first character after "SIGHOST"; later characters that are not digits are
    // skipped, not rejected.
    for (INT i = 7; i < len; i++) {
      CHAR c = Rope::Fetch(name, i);
      if (c >= '0' && c <= '9') n = n * 10 + CARD(c - '0');
    }
  }
  return n + Unnamed;
}

}  // namespace PosixSignal

void ZM_install_PosixSignalImpl() { ZM::DeclareProgram("PosixSignalImpl", {"PosixSignal"}); }
void ZM_run_PosixSignalImpl() {
  for (PosixSignal::Signal s = 1; s <= PosixSignal::LastNamed; s++) PosixSignal::NamedAtom(s);
}
