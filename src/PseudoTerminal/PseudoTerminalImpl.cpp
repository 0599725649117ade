#include "PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>

#include "HostLib.h"
#include "KRT_IO.h"
#include "PosixSysCalls.h"
#include "SymTab.h"
#include "SysCallsUtils.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PseudoTerminal {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

SymTab::Ref inUse;
// The labels of the terminals open now.  The host's multiplexer never
// refuses a held terminal the way an exclusive open of a device would, so
// erasing the in-use table after a failed pass keeps these in it: at most
// 64 terminals are held, each label by one.
SymTab::Ref held;
// Keeps a search's erasing and re-entering of the held labels whole.
ZM::MonitorLock searchLock;
ATOM trueAtom, cantAllocateAtom;

void Start() {
  inUse = SymTab::Create(17, true);
  held = SymTab::Create(17, true);
  trueAtom = Atom::MakeAtom(R("TRUE"));
  cantAllocateAtom = Atom::MakeAtom(R("CantAllocatePseudoTerminal"));
}
ZM::LazyStart start{&Start};

// A new terminal from the host's multiplexer: its controller as a global
// kernel descriptor, or a negated host error.
INT OpenMultiplexer(ROPE *ttyName) {
  KRT_Res l = KRT_IO_Open("/dev/ptmx", O_RDWR | O_NOCTTY, 0, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER);
  if (l < 0) return l;
  KRT_Res g = KRT_IO_GlobalFDFromFD(l);
  KRT_IO_Close(l, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER);
  if (g < 0) return g;
  int h = KRT_IOGblUFS_HostFDForFD(g);
  char name[64];
  int r = -EBADF;
  if (h >= 0) {
    HostLib lib;
    r = grantpt(h) == 0 && unlockpt(h) == 0 && ptsname_r(h, name, sizeof name) == 0 ? 0 : -errno;
  }
  if (r < 0) {
    KRT_IO_Close(g, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER);
    return r;
  }
  *ttyName = R(name);
  return g;
}

// Erases the in-use table but for the labels held.
void ForgetFailures() {
  SymTab::Erase(inUse);
  SymTab::Pairs(held, [](ROPE key, REF) {
    SymTab::Store(inUse, key, trueAtom);
    return BOOL(false);
  });
}

}  // namespace

ROPE CandidateName(INT i, BOOL controller) {
  static const char kLetters[] = "pqrs", kDigits[] = "0123456789abcdef";
  char name[] = "/dev/pty??";
  name[5] = controller ? 'p' : 't';
  name[8] = kLetters[(i / 16) % 4];
  name[9] = kDigits[i % 16];
  return R(name);
}

Terminal Allocate() {
  start.Ensure();
  Terminal t = ZM::New<TerminalRep>();
  t->fd = -1;
  ZM::MonitorGuard g(searchLock);
  for (int pass = 0; pass < 2; pass++) {
    for (INT i = 0; i < 64; i++) {
      ROPE name = CandidateName(i, true);
      // The insertion is the claim; a label already there is held by this
      // process or failed since the table was last erased.
      if (!SymTab::Insert(inUse, name, trueAtom)) continue;
      ROPE tty = nullptr;
      INT fd = OpenMultiplexer(&tty);
      if (fd >= 0) {
        t->ptyName = name;
        t->fd = fd;
        t->ttyName = tty;
        SymTab::Store(held, name, trueAtom);
        return t;
      }
    }
    ForgetFailures();
  }
  g.Release();
  ZM::Raise(Error, ErrorArgs{cantAllocateAtom, R("unable to allocate pseudo-terminal (/dev/pty* all in use)")});
}

void Close(Terminal t) {
  start.Ensure();
  if (t == nullptr || t->fd == -1) return;
  INT fd = t->fd;
  t->fd = -1;
  KRT_IO_Close(fd, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER);
  SymTab::Delete(held, t->ptyName);
  SymTab::Delete(inUse, t->ptyName);
}

}  // namespace PseudoTerminal

void ZM_install_PseudoTerminalImpl() { ZM::DeclareProgram("PseudoTerminalImpl", {"PseudoTerminal"}); }
void ZM_run_PseudoTerminalImpl() { PseudoTerminal::start.Ensure(); }
