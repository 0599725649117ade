// Processes on kernel threads: fork and join, aborts at waits, pauses and
// joins, the vest, and the uncaught report that parks only its own process.
#include <gtest/gtest.h>

#include <gc.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "KRT_GC.h"
#include "KRT_Sig.h"
#include "KRT_ThPvt.h"
#include "PosixTrap.h"
#include "PreDebug.h"
#include "Process.h"

namespace {

// Waits (in 10 ms pauses, at most 5 s) until cond() holds.
template <class C>
bool WaitUntil(C cond) {
  for (int i = 0; i < 500; i++) {
    if (cond()) return true;
    Process::PauseMsec(10);
  }
  return cond();
}

bool Locked(MONITORLOCK *lock) { return lock->ml.lockWord.load() != 0; }

TEST(Process, TimeUnitsAndPriorities) {
  EXPECT_EQ(1u, Process::MsecToTicks(1));
  EXPECT_EQ(1u, Process::MsecToTicks(50));
  EXPECT_EQ(2u, Process::MsecToTicks(51));
  EXPECT_EQ(40u, Process::SecondsToTicks(2));
  CONDITION c{};
  Process::InitializeCondition(&c, 0);
  EXPECT_EQ(0u, c.timeoutMs);
  Process::SetTimeout(&c, 0);
  EXPECT_EQ(50u, c.timeoutMs);
  c.timeoutMs = 120;
  EXPECT_EQ(2u, ZM_GetTimeout(&c));
  int before = Process::GetPriority();
  Process::SetPriority(5);
  EXPECT_EQ(4, Process::GetPriority());
  Process::SetPriority(8);
  EXPECT_EQ(4, Process::GetPriority());
  Process::SetPriority(before);
}

TEST(Process, ForkJoinAndValidate) {
  int32_t x = 20;
  PROCESS p = ZM::Fork([x] { return x + 1; });
  EXPECT_EQ((void *)21, ZM_Join(p));
  EXPECT_EQ((void *)21, ZM_Join(p));  // an ended thread answers at once
  PROCESS bad[] = {{nullptr, 1}, {p.thread, 0}};
  for (PROCESS b : bad) {
    PROCESS seen{};
    intptr_t code = ZM::Catch([&] { Process::ValidateProcess(b); },
                               [&](const ZM::Raised &r) {
                                 if (auto *a = r.ArgsOf(RuntimeError::InvalidProcess)) {
                                   seen = *a;
                                   return ZM::UnwindWith(1);
                                 }
                                 return ZM::Reject();
                               }).Code();
    EXPECT_EQ(1, code);
    EXPECT_EQ(b.thread, seen.thread);
    EXPECT_EQ(b.valid, seen.valid);
  }
  Process::Pause(0);  // returns at once
}

struct WaitState {
  MONITORLOCK lock{};
  CONDITION cond{};
  std::atomic<int> phase{0};
  bool lockHeldWhenAborted = false;
  bool pendingAfter = true;
};

TEST(Process, AbortEndsAnAbortableWaitWithTheLockHeld) {
  auto *st = new WaitState;
  Process::EnableAborts(&st->cond);
  PROCESS p = ZM::Fork([st] {
    intptr_t code = ZM::Catch(
        [&] {
          ZM::MonitorGuard m(st->lock);
          st->phase = 1;
          for (;;) ZM_Wait(&st->lock, &st->cond);
        },
        [&](const ZM::Raised &r) {
          if (r.signal != ZM_Aborted) return ZM::Reject();
          st->lockHeldWhenAborted = Locked(&st->lock);
          st->pendingAfter = Process::AbortPending();
          return ZM::UnwindWith(5);
        }).Code();
    return code;
  });
  ASSERT_TRUE(WaitUntil([&] { return st->phase == 1; }));
  Process::PauseMsec(20);
  Process::Abort(p);
  EXPECT_EQ((void *)5, ZM_Join(p));
  EXPECT_TRUE(st->lockHeldWhenAborted);
  EXPECT_FALSE(st->pendingAfter);
  EXPECT_FALSE(Locked(&st->lock));  // released by the unwinding
}

TEST(Process, AbortWaitsForAnAbortablePointWhenAbortsAreDisabled) {
  auto *st = new WaitState;
  Process::InitializeCondition(&st->cond, Process::MsecToTicks(100));
  PROCESS p = ZM::Fork([st] {
    bool aborted = ZM::Catches(RuntimeError::Aborted, [&] {
      ZM::MonitorGuard m(st->lock);
      st->phase = 1;
      while (st->phase == 1) ZM_Wait(&st->lock, &st->cond);  // times out, is not aborted
      st->pendingAfter = Process::AbortPending();
      Process::CheckForAbort();
    });
    return aborted ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return st->phase == 1; }));
  Process::Abort(p);
  Process::PauseMsec(150);
  st->phase = 2;
  EXPECT_EQ((void *)1, ZM_Join(p));
  EXPECT_TRUE(st->pendingAfter);
}

TEST(Process, AbortOfAJoinerAndOfAPauserRaiseAborted) {
  std::atomic<bool> release{false};
  PROCESS sleeper = ZM::Fork([&release] {
    while (!release) Process::PauseMsec(10);
  });
  PROCESS joiner = ZM::Fork([sleeper] { return ZM::Catches(RuntimeError::Aborted, [&] { ZM_Join(sleeper); }) ? 1 : 0; });
  PROCESS pauser = ZM::Fork([] { return ZM::Catches(RuntimeError::Aborted, [] { Process::Pause(1000); }) ? 1 : 0; });
  Process::PauseMsec(50);
  Process::Abort(joiner);
  Process::Abort(pauser);
  EXPECT_EQ((void *)1, ZM_Join(joiner));
  EXPECT_EQ((void *)1, ZM_Join(pauser));
  release = true;
  ZM_Join(sleeper);
}

TEST(Process, VestEndsAnAbortedBodyQuietly) {
  auto *st = new WaitState;
  Process::EnableAborts(&st->cond);
  PROCESS p = ZM::Fork([st] {
    ZM::MonitorGuard m(st->lock);
    st->phase = 1;
    for (;;) ZM_Wait(&st->lock, &st->cond);
    return 7;
  });
  ASSERT_TRUE(WaitUntil([&] { return st->phase == 1; }));
  Process::Abort(p);
  EXPECT_EQ(nullptr, ZM_Join(p));
  EXPECT_FALSE(Locked(&st->lock));
}

// Collects what descriptor 1 receives while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    saved_ = dup(1);
    char path[] = "/tmp/zm_process_XXXXXX";
    fd_ = mkstemp(path);
    unlink(path);
    dup2(fd_, 1);
  }
  ~StdoutCapture() { Restore(); }
  std::string Text() const {
    std::string s;
    char buf[512];
    for (off_t off = 0;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, off);
      if (n <= 0) break;
      s.append(buf, n);
      off += n;
    }
    return s;
  }
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }

 private:
  int saved_, fd_;
};

TEST(Process, UncaughtBoundsFaultParksOnlyItsProcess) {
  StdoutCapture cap;
  PROCESS bad = ZM::Fork([] { ZM_RaiseBoundsFault(); });
  ASSERT_TRUE(WaitUntil([&] { return ZM_interimDebuggerProcess == bad.thread; }));
  // The others go on.
  PROCESS good = ZM::Fork([] { return 42; });
  EXPECT_EQ((void *)42, ZM_Join(good));
  Process::PauseMsec(100);
  EXPECT_EQ(bad.thread, ZM_interimDebuggerProcess);
  std::string out = cap.Text();
  cap.Restore();
  EXPECT_EQ("\n*** Uncaught error: BoundsFault\n", out);
  ZM_interimDebuggerAnswer = 9;  // the attached debugger ends the thread
  EXPECT_EQ(nullptr, ZM_Join(bad));
}

TEST(Process, AddressFaultInAProcessIsCaughtThere) {
  static int *volatile nil = nullptr;
  PROCESS p = ZM::Fork([] {
    volatile int v = 0;
    return ZM::Catches(VMError::AddressFault, [&] { v = *nil; }) ? 3 : 0;
  });
  EXPECT_EQ((void *)3, ZM_Join(p));
}

// Recurses until the stack overflows, on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = (char)depth;
  return Recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// Without a terminal on standard input nobody can come to debug: the
// overflow ends the process with status 70 at once (it once parked the
// thread for ever while another process reported it).
TEST(ProcessDeathTest, StackOverflowWithoutATerminalEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The kernel's host thread reaps every child that ends; while the death
  // test's child runs, gtest's own wait for it must find it there.
  struct NoReaping {
    int (*saved)() = KRT_SigGlue_childDoneProc;
    NoReaping() {
      KRT_SigGlue_childDoneProc = [] { return 0; };
    }
    ~NoReaping() { KRT_SigGlue_childDoneProc = saved; }
  } noReaping;
  EXPECT_EXIT(
      {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(2, 1);  // the report is written to the standard output
        PROCESS deep = ZM::Fork([] { return Recurse(0); });
        (void)deep;
        for (;;) Process::PauseMsec(100);
      },
      ::testing::ExitedWithCode(70), "Thread stack overflow occurred in some thread");
}

// With a debugger to come the thread parks and another process reports the
// overflow.
TEST(Process, StackOverflowIsReportedByAnotherProcess) {
  ZM_debuggerAttached = true;
  struct Detach {
    ~Detach() { ZM_debuggerAttached = false; }  // also when an assertion ends the test early
  } detach;
  StdoutCapture cap;
  PROCESS deep = ZM::Fork([] { return Recurse(0); });
  (void)deep;
  const std::string want = "\n*** Uncaught error: Thread stack overflow occurred in some thread.\n";
  bool seen = WaitUntil([&] { return cap.Text().find(want) != std::string::npos; });
  ASSERT_TRUE(WaitUntil([&] { return ZM_interimDebuggerProcess != nullptr; }));
  void *notifier = ZM_interimDebuggerProcess;
  std::string out = cap.Text();
  cap.Restore();
  EXPECT_TRUE(seen) << out;
  EXPECT_NE(deep.thread, notifier);  // the overflowing thread itself stays parked
  ZM_interimDebuggerAnswer = 9;
  EXPECT_TRUE(WaitUntil([&] { return ZM_interimDebuggerProcess == nullptr; }));
}

TEST(Process, ResumedSystemSignalLetsTheProcessGoOn) {
  struct State {
    std::atomic<bool> running{false}, resumed{false};
    PosixSignal::SystemSignalArgs seen{};
  } *st = new State;
  PROCESS p = ZM::Fork([st] {
    ZM::Catch(
        [&] {
          st->running = true;
          while (!st->resumed) {
            KRT_Th_SafePoint();
            ZM_Yield();
          }
        },
        [&](const ZM::Raised &r) {
          if (auto *a = r.ArgsOf(PosixSignal::SystemSignal)) {
            st->seen = *a;
            st->resumed = true;
            return ZM::Resume();
          }
          return ZM::Reject();
        });
    return 8;
  });
  ASSERT_TRUE(WaitUntil([&] { return st->running.load(); }));
  KRT_sigset_t usr1 = 1u << KRT_Sig_USR1;
  ASSERT_GE(KRT_Th_T_SendSigs(static_cast<KRT_Th_T>(p.thread), &usr1), 0);
  EXPECT_EQ((void *)8, ZM_Join(p));
  EXPECT_EQ(12, st->seen.signal);
  EXPECT_EQ(0u, st->seen.code);
}

// A signal that arrives while a process waits to enter a monitor is taken
// once the monitor is entered and its guard holds it, so the unwinding
// releases the monitor.  Taken inside the entry, it left the lock held by
// nobody, and the next process to enter waited for ever.
TEST(Process, ASignalWhileWaitingForAMonitorUnwindsThroughItsGuard) {
  static MONITORLOCK lock;
  struct State {
    std::atomic<bool> entered{false}, unwound{false};
  } *st = new State;
  lock.Enter();
  PROCESS p = ZM::Fork([st] {
    bool caught = ZM::Catch(
                      [&] {
                        ZM::MonitorGuard g(lock);
                        st->entered = true;
                        for (;;) {
                          KRT_Th_SafePoint();
                          ZM_Yield();
                        }
                      },
                      [&](const ZM::Raised &r) {
                        return r.ArgsOf(PosixSignal::SystemSignal) ? ZM::UnwindWith(0) : ZM::Reject();
                      })
                      .Unwound();
    st->unwound = caught;
    return 1;
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.ml.waiters.tail.load() != nullptr; }));
  KRT_sigset_t usr1 = 1u << KRT_Sig_USR1;
  ASSERT_GE(KRT_Th_T_SendSigs(static_cast<KRT_Th_T>(p.thread), &usr1), 0);
  Process::PauseMsec(20);
  lock.Exit();
  EXPECT_EQ((void *)1, ZM_Join(p));
  EXPECT_TRUE(st->unwound.load());
  EXPECT_TRUE(st->entered.load());
  EXPECT_FALSE(Locked(&lock));
}

// A signal that ends a wait inside a monitor is taken with the monitor held
// again, so the unwinding guard releases the waiter's hold, not another
// process's.
TEST(Process, ASignalEndingAWaitUnwindsWithTheMonitorHeldAgain) {
  static MONITORLOCK lock;
  static CONDITION cond;
  Process::InitializeCondition(&cond, 0);
  struct State {
    std::atomic<bool> waiting{false}, unwound{false};
  } *st = new State;
  PROCESS p = ZM::Fork([st] {
    st->unwound = ZM::Catch(
                      [&] {
                        ZM::MonitorGuard g(lock);
                        st->waiting = true;
                        for (;;) cond.Wait(lock);
                      },
                      [&](const ZM::Raised &r) {
                        return r.ArgsOf(PosixSignal::SystemSignal) ? ZM::UnwindWith(0) : ZM::Reject();
                      })
                      .Unwound();
    return 1;
  });
  ASSERT_TRUE(WaitUntil([&] { return st->waiting.load() && cond.cv.waiters.tail.load() != nullptr; }));
  {
    ZM::MonitorGuard mine(lock);
    KRT_sigset_t usr1 = 1u << KRT_Sig_USR1;
    ASSERT_GE(KRT_Th_T_SendSigs(static_cast<KRT_Th_T>(p.thread), &usr1), 0);
    Process::PauseMsec(50);
    EXPECT_TRUE(Locked(&lock));
    EXPECT_FALSE(st->unwound.load());
  }
  EXPECT_EQ((void *)1, ZM_Join(p));
  EXPECT_TRUE(st->unwound.load());
  EXPECT_FALSE(Locked(&lock));
}

TEST(Process, UnwindingRestoresTheThreadsSignalMask) {
  PROCESS p = ZM::Fork([] {
    KRT_sigset_t before = 0, inside = 1u << ZM_ABORT_SIGNAL | 1u << KRT_Sig_USR2, after = 0;
    KRT_Th_SetSigMask(nullptr, &before);
    ZM::Catches(RuntimeError::BoundsFault, [&] {
      KRT_Th_SetSigMask(&inside, nullptr);
      ZM_RaiseBoundsFault();
    });
    KRT_Th_SetSigMask(nullptr, &after);
    return (before == after && before == (1u << ZM_ABORT_SIGNAL)) ? 1 : 0;
  });
  EXPECT_EQ((void *)1, ZM_Join(p));
}

// A fork in a collected heap with no room left is the forker's storage
// error (the new process's record used to be made by the new thread, whose
// failure was a panic), and forks work again once there is room.
TEST(Process, ForkInAFullHeapIsTheForkersStorageError) {
  struct Cell {
    Cell *next;
    char pad[56];
  };
  GC_gcollect();
  GC_set_max_heap_size(GC_get_heap_size());
  Cell *kept = nullptr;
  for (;;) {
    auto *c = static_cast<Cell *>(GC_MALLOC(sizeof(Cell)));
    if (c == nullptr) break;
    c->next = kept;
    kept = c;
  }
  const bool raised = ZM::Catches(SafeStorage::AllocationFailure, [] { ZM::Fork([] { return 1; }); });
  kept = nullptr;
  GC_set_max_heap_size(0);
  GC_gcollect();
  EXPECT_TRUE(raised);
  EXPECT_EQ((void *)2, ZM_Join(ZM::Fork([] { return 2; })));
}

TEST(ProcessStackCheck, SmallRequestsPass) {
  EXPECT_TRUE(ProcessStackCheck::StackPushTest(0));
  EXPECT_TRUE(ProcessStackCheck::StackPushTest(1024));
  EXPECT_FALSE(ProcessStackCheck::StackPushTest(int64_t(1) << 40));
}

}  // namespace
