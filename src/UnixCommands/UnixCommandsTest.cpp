// Pseudo terminals and spawned programs inside a thread world with the exec
// server: slot labels and their reuse, the carriage-return filter, children
// with files and with streams, the command text as run, the pid file's
// hang-up signal, and what fifty runs leave behind.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "AtomPackage.h"
#include "BasicPackages.h"
#include "BasicTimePackage.h"
#include "CardTab.h"
#include "CommanderPackage.h"
#include "Feedback.h"
#include "Finalize.h"
#include "FinalizeOps.h"
#include "IOPackage.h"
#include "KRTXSpawn.h"
#include "KRT_Exec.h"
#include "PFSPackage.h"
#include "Process.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "PseudoTerminal.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "SymTab.h"
#include "SysCallsPackage.h"
#include "SystemVersion.h"
#include "TestTempDir.h"
#include "UXStrings.h"
#include "UnixCommands.h"
#include "VMPackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(UnixCommandsImpl));

namespace {

using KRTXSpawn::SpawnResult;

ROPE R(const char *s) { return Rope::FromCString(s); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

void StartServer() { ASSERT_EQ(0, KRT_Exec_Setup()); }

// The Conduit handed to the hook, for looking at the command as run.
struct Seen {
  KRTXSpawn::Conduit c = nullptr;
};

SpawnResult RunFiles(const char *command, BOOL exec, Seen *seen) {
  auto hook = [&](REF c) { seen->c = static_cast<KRTXSpawn::Conduit>(c); };
  return KRTXSpawn::Spawn(R(command), R("/tmp"), R("/dev/null"), R("/dev/null"), R("/dev/null"), exec, false,
                          false, true, hook);
}

struct Output {
  SpawnResult r;
  std::string out;
};
// command with in as its standard input and one stream for output and errors.
Output RunStreams(const char *command, const char *in, ROPE pidFile = nullptr) {
  IO::STREAM out = IO::ROS();
  Output o;
  o.r = KRTXSpawnExtras::SpawnZ(R(command), R("/tmp"), IO::RIS(R(in)), out, out, false, false, false, true,
                                pidFile);
  o.out = S(IO::RopeFromROS(out));
  return o;
}

int CountDescriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// The status line of process pid, empty when it is gone.  Other processes
// (other tests' children) come and go while /proc is walked: a read of a
// process that ended meanwhile fails with ESRCH, which a stream would throw.
std::string ProcStat(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return "";
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  return std::string(buf, n);
}

// Processes whose parent is ppid (zombies included).
int CountChildren(int ppid) {
  int n = 0;
  DIR *d = opendir("/proc");
  if (d == nullptr) return -1;
  while (dirent *e = readdir(d)) {
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string s = ProcStat(pid);
    size_t p = s.rfind(')');
    int parent = -1;
    if (p != std::string::npos && sscanf(s.c_str() + p + 1, " %*c %d", &parent) == 1 && parent == ppid) n++;
  }
  closedir(d);
  return n;
}

bool Alive(pid_t pid) {
  std::string s = ProcStat(pid);
  size_t p = s.rfind(')');
  return p != std::string::npos && p + 2 < s.size() && s[p + 2] != 'Z' && s[p + 2] != 'X';
}

TEST(PseudoTerminal, SlotLabelsInOrderAndReused) {
  EXPECT_EQ("/dev/ptyp0", S(PseudoTerminal::CandidateName(0, true)));
  EXPECT_EQ("/dev/ptyq1", S(PseudoTerminal::CandidateName(17, true)));
  EXPECT_EQ("/dev/ttyq1", S(PseudoTerminal::CandidateName(17, false)));
  EXPECT_EQ("/dev/ptysf", S(PseudoTerminal::CandidateName(63, true)));
  PseudoTerminal::Terminal a = PseudoTerminal::Allocate();
  PseudoTerminal::Terminal b = PseudoTerminal::Allocate();
  EXPECT_EQ("/dev/ptyp0", S(a->ptyName));
  EXPECT_EQ("/dev/ptyp1", S(b->ptyName));
  EXPECT_GE(a->fd, 0);
  EXPECT_NE(a->fd, b->fd);
  EXPECT_NE(S(a->ttyName), S(b->ttyName));
  struct stat st;
  ASSERT_EQ(0, stat(S(a->ttyName).c_str(), &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  PseudoTerminal::Close(a);
  EXPECT_EQ(-1, a->fd);
  PseudoTerminal::Close(a);  // a second Close does nothing
  PseudoTerminal::Terminal c = PseudoTerminal::Allocate();
  EXPECT_EQ("/dev/ptyp0", S(c->ptyName));
  PseudoTerminal::Close(b);
  PseudoTerminal::Close(c);
}

TEST(PseudoTerminal, AtMostSixtyFourHeld) {
  PseudoTerminal::Terminal held[64];
  for (auto &t : held) t = PseudoTerminal::Allocate();
  EXPECT_EQ("/dev/ptysf", S(held[63]->ptyName));
  EXPECT_TRUE(ZM::Catches(PseudoTerminal::Error, [&] { PseudoTerminal::Allocate(); }));
  // The failed search kept the labels held: closing one frees it alone.
  PseudoTerminal::Close(held[17]);
  PseudoTerminal::Terminal again = PseudoTerminal::Allocate();
  EXPECT_EQ("/dev/ptyq1", S(again->ptyName));
  PseudoTerminal::Close(again);
  for (auto &t : held) PseudoTerminal::Close(t);
  PseudoTerminal::Terminal t = PseudoTerminal::Allocate();
  EXPECT_EQ("/dev/ptyp0", S(t->ptyName));
  PseudoTerminal::Close(t);
}

TEST(KRTXSpawn, FilterCRs) {
  struct Case {
    std::vector<std::string> chunks;
    std::string want;
  } cases[] = {
      {{"a\r\nb\rc\n\rd"}, "a\nb\nc\nd"},
      {{"\r\r"}, "\n\n"},
      {{"\n\n"}, "\n\n"},
      {{"x\r", "\ny"}, "x\ny"},  // a pair split across reads
      {{"x\n", "\ry\r", "\r"}, "x\ny\n\n"},
      {{"plain"}, "plain"},
  };
  for (const Case &c : cases) {
    INT state = 0;
    std::string got;
    for (std::string chunk : c.chunks) {
      INT n = KRTXSpawn::FilterCRs(chunk.data(), INT(chunk.size()), &state);
      got += chunk.substr(0, size_t(n));
    }
    EXPECT_EQ(c.want, got) << c.chunks[0];
  }
}

TEST(KRTXSpawn, FilesOnlyNoTerminalAndTheStatus) {
  StartServer();
  Seen seen;
  SpawnResult r = RunFiles("exit 3\n\n", false, &seen);
  EXPECT_EQ(768, r.res);
  EXPECT_EQ(0, r.errno_);
  ASSERT_NE(nullptr, seen.c);
  EXPECT_EQ(nullptr, seen.c->pty);
  EXPECT_EQ("exit 3", S(seen.c->command));
  ASSERT_NE(nullptr, r.details);
  EXPECT_EQ(768, static_cast<KRTXSpawn::RefIntRep *>(r.details->first)->value);
  r = RunFiles("true\n\n", true, &seen);
  EXPECT_EQ(0, r.res);
  EXPECT_EQ("exec true", S(seen.c->command));
}

TEST(KRTXSpawn, TerminalArgumentsAppended) {
  StartServer();
  IO::STREAM out = IO::ROS();
  KRTXSpawn::Conduit c = nullptr;
  auto hook = [&](REF x) { c = static_cast<KRTXSpawn::Conduit>(x); };
  SpawnResult r =
      KRTXSpawn::Spawn(R("echo"), R("/tmp"), R("/dev/null"), out, out, false, true, false, true, hook);
  ASSERT_NE(nullptr, c);
  ASSERT_NE(nullptr, c->pty);
  EXPECT_EQ(0, r.res);
  std::string want = "echo -t " + S(c->pty->ttyName) + " -p " + S(c->pty->ptyName);
  EXPECT_EQ(want, S(c->command));
  EXPECT_EQ("-t " + S(c->pty->ttyName) + " -p " + S(c->pty->ptyName) + "\n", S(IO::RopeFromROS(out)));
  EXPECT_EQ(-1, c->pty->fd);  // closed at the end
  EXPECT_EQ(-1, KRTXSpawn::SourceFDFromConduit(R("not a conduit")));
}

TEST(KRTXSpawn, StreamsThroughTheTerminal) {
  StartServer();
  Output o = RunStreams("stty -echo -opost; tr a-z A-Z", "abc\n");
  EXPECT_EQ(0, o.r.res);
  EXPECT_EQ("ABC\n", o.out);
  // Error output into the same stream, with carriage returns filtered.
  o = RunStreams("echo out; echo err >&2", "");
  EXPECT_EQ(0, o.r.res);
  EXPECT_EQ("out\nerr\n", o.out);
  // A failing program keeps its status.
  o = RunStreams("cat; exit 5", "x\n");
  EXPECT_EQ(5 << 8, o.r.res);
  EXPECT_EQ("x\n", o.out);
}

TEST(KRTXSpawn, BadArgumentsRaise) {
  StartServer();
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] {
    KRTXSpawn::Spawn(R("true"), R("/tmp"), nullptr, R("/dev/null"), R("/dev/null"), false, false, false, true);
  }));
}

// Terminate from another process breaks the conduit at once; the caller of
// Spawn still waits for the child.
TEST(KRTXSpawn, TerminateBreaksARunningConduit) {
  StartServer();
  IO::STREAM out = IO::ROS();
  KRTXSpawn::Conduit c = nullptr;
  // The child marks that it runs before it sleeps and that it ended after;
  // the conduit is broken only once it runs (on a loaded machine the exec
  // server may not even have opened the terminal a fixed time after the hook,
  // and the spawn then fails at once).
  TestTemp::Dir dir("KRTXSpawnTerminate");
  ASSERT_TRUE(dir.ok());
  static std::string started, ended;
  started = dir / "started";
  ended = dir / "ended";
  static std::atomic<bool> terminated{false};
  terminated = false;
  auto hook = [&](REF x) {
    c = static_cast<KRTXSpawn::Conduit>(x);
    REF conduit = x;
    Process::Detach(ZM::Fork([conduit] {
      for (int i = 0; i < 6000 && access(started.c_str(), F_OK) != 0; i++) Process::PauseMsec(10);
      KRTXSpawn::Terminate(conduit);
      terminated = true;
    }));
  };
  SpawnResult r = KRTXSpawn::Spawn(R(("touch " + started + "; sleep 2; touch " + ended).c_str()), R("/tmp"),
                                   IO::RIS(R("")), out, out, false, false, false, true, hook);
  ASSERT_NE(nullptr, c);
  ASSERT_TRUE(terminated.load());
  // The caller still waited for the child's exit after the break.
  EXPECT_EQ(0, access(ended.c_str(), F_OK));
  EXPECT_EQ(-1, c->pty->fd);
  EXPECT_EQ(-1, KRTXSpawn::SourceFDFromConduit(c));
  EXPECT_FALSE(c->stdin_->active);
  EXPECT_EQ(Atom::MakeAtom(R("aborted")), c->stdin_->what);
  EXPECT_NE(0, r.res);
}

// The pid file's hang-up goes to the child that named itself, never to a
// process outside the exec server.
TEST(KRTXSpawnZ, HangUpOnlyBelowTheExecServer) {
  StartServer();
  TestTemp::File pidTemp("KRTXSpawnZTest");
  ASSERT_TRUE(pidTemp.ok());
  pidTemp.Close();
  const char *pidFile = pidTemp.c_str();
  pid_t sleeper = -1;
  char sleepPath[] = "/bin/sleep", arg0[] = "sleep", arg1[] = "30";
  char *argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(0, posix_spawn(&sleeper, sleepPath, nullptr, nullptr, argv, environ));
  {
    std::ofstream f(pidFile);
    f << sleeper << "\n";
  }
  EXPECT_FALSE(KRTXSpawnExtras::DescendsFromExecServer(INT(sleeper)));
  EXPECT_FALSE(KRTXSpawnExtras::DescendsFromExecServer(1));
  EXPECT_FALSE(KRTXSpawnExtras::DescendsFromExecServer(0));
  // The child runs past several 500 ms rounds of the exhausted input.
  Output o = RunStreams("sleep 1.6; echo done", "", R(pidFile));
  EXPECT_EQ(0, o.r.res);
  EXPECT_EQ("done\n", o.out);
  EXPECT_TRUE(Alive(sleeper));
  kill(sleeper, SIGKILL);
  // Now the child names itself and waits (at most 10 s) for its signal.
  std::string cmd = std::string("trap 'echo hup; exit 0' HUP; echo $$ >") + pidFile +
                    "; for i in $(seq 100); do sleep 0.1; done; exit 7";
  o = RunStreams(cmd.c_str(), "", R(pidFile));
  EXPECT_EQ(0, o.r.res);
  EXPECT_EQ("hup\n", o.out);
  unlink(pidFile);
}

// Fifty runs of cat leave no child, no terminal and no descriptor behind.
TEST(KRTXSpawn, FiftyRunsLeaveNothingBehind) {
  StartServer();
  Output warm = RunStreams("cat", "x\n");
  ASSERT_EQ("x\n", warm.out);
  int before = CountDescriptors();
  for (int i = 0; i < 50; i++) {
    Output o = RunStreams("cat", "short input\n");
    ASSERT_EQ(0, o.r.res) << i;
    ASSERT_EQ("short input\n", o.out) << i;
  }
  EXPECT_EQ(before, CountDescriptors());
  // The server's request processes are gone once reaped (bounded wait).
  int server = -1;
  DIR *d = opendir("/proc");
  while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
    int pid = atoi(e->d_name);
    if (pid > 0 && KRTXSpawnExtras::DescendsFromExecServer(pid) == false) {
      std::string s = ProcStat(pid);
      size_t p = s.rfind(')');
      int parent = -1;
      if (p != std::string::npos && sscanf(s.c_str() + p + 1, " %*c %d", &parent) == 1 && parent == getpid())
        server = pid;
    }
  }
  if (d != nullptr) closedir(d);
  ASSERT_GT(server, 0);
  int left = -1;
  for (int i = 0; i < 100 && (left = CountChildren(server)) != 0; i++) Process::PauseMsec(20);
  EXPECT_EQ(0, left);
  PseudoTerminal::Terminal t = PseudoTerminal::Allocate();
  EXPECT_EQ("/dev/ptyp0", S(t->ptyName));
  PseudoTerminal::Close(t);
}

}  // namespace
