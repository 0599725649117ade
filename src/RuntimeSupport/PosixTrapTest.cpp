// Host traps: a fault in our own code is an ERROR that a catch phrase takes;
// a fault inside the C library is a panic; traps before the handler is
// registered park the thread with message 1.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "KRT_Base.h"
#include "PosixTrap.h"
#include "PreDebug.h"

namespace {

int *volatile nilPointer = nullptr;
const char *volatile nilString = nullptr;
volatile int zero = 0;

int destructed;
struct CountOnDestroy {
  ~CountOnDestroy() { destructed++; }
};

__attribute__((noinline)) int ReadThroughNil() {
  CountOnDestroy c;
  return *nilPointer;
}

class PosixTrapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ZM_run_Debugger();
    ZM_run_PosixTrapToVaskErrorImpl();
  }
};

TEST_F(PosixTrapTest, NilDereferenceInOwnCodeUnwindsToTheCatchPhrase) {
  for (int round = 0; round < 3; round++) {  // the signal must not stay blocked
    destructed = 0;
    void *address = (void *)1;
    bool after = false;
    intptr_t code = ZM::Catch(
        [&] {
          ReadThroughNil();
          after = true;
        },
        [&](const ZM::Raised &r) {
          if (auto *a = r.ArgsOf(VMError::AddressFault)) {
            address = a->address;
            return ZM::UnwindWith(4);
          }
          return ZM::Reject();
        }).Code();
    EXPECT_EQ(4, code);
    EXPECT_FALSE(after);
    EXPECT_EQ(nullptr, address);
    EXPECT_EQ(1, destructed);
  }
}

TEST_F(PosixTrapTest, IntegerDivideTrapIsTheSystemSignal) {
  int32_t sig = 0;
  ZM::Outcome<int> o = ZM::Catch([&] { return 10 / zero; }, [&](const ZM::Raised &r) {
    if (auto *a = r.ArgsOf(PosixSignal::SystemSignal)) {
      sig = a->signal;
      return ZM::UnwindWith(2);
    }
    return ZM::Reject();
  });
  ASSERT_TRUE(o.Unwound()) << o.Value();
  EXPECT_EQ(2, o.Code());
  EXPECT_EQ(ZM_KSIG_FPE, sig);
}

TEST_F(PosixTrapTest, OwnCodeIsTheProgramNotTheLibraries) {
  EXPECT_TRUE(ZM_IsOwnCode(reinterpret_cast<const void *>(&ReadThroughNil)));
  EXPECT_FALSE(ZM_IsOwnCode(reinterpret_cast<const void *>(&strlen)));
}

// Runs body in a child process whose standard output is a pipe, and waits
// (at most 10 s) until the output contains needle; the child is then killed.
std::string ChildOutputUntil(void (*body)(), const char *needle) {
  int p[2];
  EXPECT_EQ(0, pipe(p));
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    body();
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[256];
  for (int waited = 0; out.find(needle) == std::string::npos && waited < 100; waited++) {
    struct pollfd pf{p[0], POLLIN, 0};
    if (poll(&pf, 1, 100) > 0) {
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, n);
    }
  }
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  close(p[0]);
  return out;
}

TEST_F(PosixTrapTest, FaultInsideTheCLibraryIsAPanic) {
  std::string out = ChildOutputUntil(
      [] {
        volatile size_t n = 0;
        ZM::Catches(VMError::AddressFault, [&] { n = strlen(nilString); });
        KRT_Base_Msg("caught\n");
      },
      "PANIC");
  EXPECT_NE(std::string::npos, out.find("PANIC (PosixTrapToVaskErrorImpl line ")) << out;
  EXPECT_EQ(std::string::npos, out.find("caught")) << out;
}

TEST_F(PosixTrapTest, UncaughtFaultIsReportedAndParks) {
  std::string out = ChildOutputUntil([] { ReadThroughNil(); }, "VM.AddressFault\n");
  EXPECT_NE(std::string::npos, out.find("\n*** Uncaught error: VM.AddressFault\n")) << out;
}

}  // namespace
