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

// A host program started through "sh -c command" with its standard output
// and error into a file; waits for it poll through the runtime, so that this
// process's own servers go on answering the program while it runs (a host
// call blocking in popen would stop every process of the runtime).
class HostProgram {
 public:
  explicit HostProgram(const std::string &command) {
    char name[] = "/tmp/sunrpc-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    file_ = name;
    std::string full = "exec " + command + " > " + file_ + " 2>&1";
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
    if (posix_spawn(&pid_, sh, nullptr, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~HostProgram() {
    Stop(SIGKILL, 0);
    if (!file_.empty()) unlink(file_.c_str());
  }
  HostProgram(const HostProgram &) = delete;
  HostProgram &operator=(const HostProgram &) = delete;

  BOOL Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  std::string Output() const {
    std::string out;
    if (FILE *f = std::fopen(file_.c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  // TRUE once the output holds text; FALSE after ms or when it ended.
  BOOL AwaitOutput(const std::string &text, int ms) {
    for (int waited = 0; waited <= ms; waited += 20) {
      if (Output().find(text) != std::string::npos) return true;
      if (!Running()) return Output().find(text) != std::string::npos;
      Process::PauseMsec(20);
    }
    return false;
  }
  BOOL Running() {
    if (pid_ <= 0) return false;
    Reap(false);
    return pid_ > 0;
  }
  // Its exit status once it ended within ms, else -1 (then it gets signal
  // and is waited for).
  int Wait(int ms, int signal = SIGKILL) {
    for (int waited = 0; pid_ > 0; waited += 20) {
      if (Reap(false)) break;
      if (waited >= ms) {
        Stop(signal, 2000);
        return -1;
      }
      Process::PauseMsec(20);
    }
    return status_;
  }
  // Sends signal and waits up to ms for the end (then kills it).
  void Stop(int signal = SIGTERM, int ms = 2000) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    for (int waited = 0; pid_ > 0; waited += 20) {
      if (Reap(false)) return;
      if (waited >= ms) break;
      Process::PauseMsec(20);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap(true);
    }
  }

 private:
  BOOL Reap(BOOL block) {
    int st = 0;
    pid_t w = waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (w == 0) return false;
    status_ = w == pid_ ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128) : 0;  // reaped by the host already: 0
    pid_ = -1;
    return true;
  }
  pid_t pid_ = -1;
  int status_ = -1;
  std::string file_;
};

struct HostRun {
  int status;
  std::string out;
};
// Runs command to its end (at most ms: status -1, and it is killed).
inline HostRun RunHost(const std::string &command, int ms = 30000) {
  HostProgram p(command);
  if (!p.Started()) return {-1, ""};
  int status = p.Wait(ms);
  return {status, p.Output()};
}

// The directory of the libtirpc peer programs (tests/rpc/peers), "" when
// they were not built.
inline std::string PeerDir() {
#ifdef RASTELLE_SUNRPC_PEER_DIR
  std::string dir = RASTELLE_SUNRPC_PEER_DIR;
  if (access((dir + "/sunrpc_peer_server").c_str(), X_OK) == 0) return dir;
#endif
  return "";
}

}  // namespace SunRPCTest
