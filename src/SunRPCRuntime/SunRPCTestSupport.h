// Helpers of the Sun RPC tests: error codes as strings, texts from bytes,
// host programs run beside this process's servers.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Process.h"

#include "RefText.h"
#include "SunRPC.h"

namespace SunRPCTest {

inline std::string Name(Atom::ATOM a) {
  Rope::ROPE r = Atom::GetPName(a);
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// The SunRPC.Error (or SunRPCAuth.Error) code that f raised, "" when none.
template <class F>
std::string CodeOf(F f) {
  std::string code;
  ZM::Catch(f, [&](const ZM::Raised &r) {
    if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
      code = Name(a->code);
      return ZM::UnwindWith(1);
    }
    if (const SunRPCAuth::ErrorArgs *a = r.ArgsOf(SunRPCAuth::Error)) {
      code = Name(a->code);
      return ZM::UnwindWith(1);
    }
    if (r.Is(RuntimeError::UnnamedError)) {
      code = "UnnamedError";
      return ZM::UnwindWith(1);
    }
    return ZM::Reject();
  });
  return code;
}
inline Rope::REFTEXT Bytes(const std::string &s) {
  Rope::REFTEXT t = RefText::New(INT(s.size()));
  for (size_t i = 0; i < s.size(); i++) t->text[i] = s[i];
  t->length = uint16_t(s.size());
  return t;
}
inline std::string Str(const Rope::TEXT *t) { return t == nullptr ? "" : std::string(t->text, t->length); }
inline std::string Hex(const std::string &s) {
  static const char *d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Runs "sh -c command" with its standard output and error into a file and
// waits for it by polling through the runtime, so that this process's own
// servers go on answering the program while it runs (a host call blocking
// in popen would stop every process of the runtime).  status is the exit
// status, -1 when the program could not be started or did not end within
// ms (it is killed then).
struct HostRun {
  int status;
  std::string out;
};
inline HostRun RunHost(const std::string &command, int ms = 30000) {
  char name[] = "/tmp/sunrpc-test-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {-1, ""};
  close(fd);
  std::string full = command + " > " + name + " 2>&1";
  char sh[] = "/bin/sh", dashC[] = "-c";
  char *argv[] = {sh, dashC, full.data(), nullptr};
  // The child starts with no signal blocked or ignored (the runtime's
  // threads block and ignore some, and a child inherits both).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int started = posix_spawn(&pid, sh, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  HostRun r{-1, ""};
  if (started == 0) {
    for (int waited = 0;; waited += 20) {
      int st = 0;
      pid_t w = waitpid(pid, &st, WNOHANG);
      if (w == pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        break;
      }
      if (w < 0) {  // reaped by the host already
        r.status = 0;
        break;
      }
      if (waited >= ms) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        break;
      }
      Process::PauseMsec(20);
    }
  }
  if (FILE *f = std::fopen(name, "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    std::fclose(f);
  }
  unlink(name);
  return r;
}

}  // namespace SunRPCTest
