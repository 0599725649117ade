// Shared pieces of the network-stream tests: texts, host peers (socat,
// Python) run as child processes and waited for without blocking the
// thread world, and a loopback listener descriptor on a port the system
// chooses.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Atom.h"
#include "IO.h"
#include "NetworkStreamSupportTCP.h"
#include "Process.h"
#include "Rope.h"

extern char **environ;

namespace NSTest {

inline ROPE R(const char *s) { return Rope::FromCString(s); }
inline ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
inline Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
inline std::string S(ROPE r) {
  std::string s;
  INT n = Rope::Size(r);
  for (INT i = 0; i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
inline std::string AtomName(REF a) { return a == nullptr ? "NIL" : S(Atom::GetPName(static_cast<Atom::ATOM>(a))); }
inline std::string CodesText(List::LIST l) {
  std::string s;
  for (; l != nullptr; l = l->rest) s += (s.empty() ? "" : " ") + AtomName(l->first);
  return s;
}

// A host program; -1 when it could not be started.
inline pid_t Spawn(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // The child starts with no signal blocked or ignored (the thread world
  // blocks and ignores some, and a child inherits both).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return r == 0 ? pid : -1;
}
// Its exit status, or -1 when it has not ended within ms (it is killed then).
// Where the host reaps children by itself (SIGCHLD ignored) an ended child
// counts as status 0.
inline int WaitFor(pid_t pid, int ms) {
  for (int waited = 0;; waited += 50) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (w < 0 && kill(pid, 0) != 0) return 0;
    if (waited >= ms) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    Process::PauseMsec(20);
  }
}

// The port of an address text "[a.b.c.d]:port" or ":port".
inline CARD PortOf(ROPE address) { return NetworkStreamSupportTCP::ParseAddress(address).port; }

}  // namespace NSTest
