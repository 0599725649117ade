// Scheduler, threads, monitors, conditions, signals, exclusive mode and
// thread data, run in a live thread world (see KRT_ThTestMain.cpp).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <gc/gc.h>
#include <gtest/gtest.h>

#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThCtl.h"
#include "KRT_ThData.h"
#include "TestOnce.h"

#include <algorithm>

// Suites carry the VP count of their world (KrtThVp1, KrtThVp2, ...).
#define VPSUITE(n) VPSUITE_(n, KRT_TEST_VPS)
#define VPSUITE_(n, v) VPSUITE__(n, v)
#define VPSUITE__(n, v) n##Vp##v

extern void *(*krtTestChild)(void *);  // KRT_ThTestMain.cpp

namespace {

int64_t HostMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Sleeps on the tick clock (a condition nobody notifies).
void SleepMs(int ms) {
  KRT_Th_CV cv;
  KRT_Th_CV_Init(&cv);
  EXPECT_EQ(KRT_Th_CV_Wait(&cv, nullptr, &KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(ms)), KRT_RES_TIMEDOUT);
}

void SetPri(int p) { ASSERT_EQ(KRT_Th_SetPri(&p, nullptr), 0); }

int Join(KRT_Th_T t, void **result = nullptr) {
  int code = -99;
  EXPECT_EQ(KRT_Th_T_Join(t, &code, result, &KRT_sigset_t_readonlyFull, -1), 0);
  return code;
}

// Waits until thread t blocks on a lock (2) or condition (3).
void WaitUntilBlocked(KRT_Th_T t) {
  for (int i = 0; i < 2000; ++i) {
    KRT_ThCtl_Info info;
    KRT_ThCtl_GetInfo(t, &info);
    if (info.state == 2 || info.state == 3) return;
    SleepMs(1);
  }
  ADD_FAILURE() << "thread never blocked";
}

// The number of VPs that run ordinary threads (all but VP 0).
int ExtraVPs() { return KRT_ThVP_GetNumVPs() - 1; }

// A spinner: a priority-4 thread that burns processor time at safe points
// until a host-clock deadline, counting how often it was kept off its VP for
// more than 5 ms and noting whether it ever ran on VP 0.
struct Spinner {
  int64_t until = 0;
  std::atomic<uint64_t> progress{0};
  int offTimes = 0;
  int64_t maxOffMs = 0;
  bool ranOnVP0 = false;
  int64_t endedAt = 0;
  // A group that must share: each member counts itself in `shared` once it
  // has been off its VP kOffTimes times, and all go on past `until` (up to
  // `hardUntil`) until every member has, so that a loaded host that delays
  // the ticks does not end the run before sharing could be seen.
  std::atomic<int> *shared = nullptr;
  int groupSize = 0;
  int64_t hardUntil = 0;
  std::atomic<bool> stop{false};  // ends the spinner before its deadline
};
constexpr int kOffTimes = 5;

void *Spin(void *d) {
  Spinner *sp = static_cast<Spinner *>(d);
  int64_t last = HostMs();
  for (;;) {
    KRT_Th_SafePoint();
    int64_t now = HostMs();
    if (now - last > 5) {
      ++sp->offTimes;
      if (now - last > sp->maxOffMs) sp->maxOffMs = now - last;
      if (sp->shared != nullptr && sp->offTimes == kOffTimes) sp->shared->fetch_add(1);
    }
    last = now;
    if (KRT_Th_T_GetVPIndex(KRT_Th_CurrThread()) == 0) sp->ranOnVP0 = true;
    sp->progress.fetch_add(1, std::memory_order_relaxed);
    if (sp->stop.load(std::memory_order_relaxed)) break;
    if (now >= sp->until) {
      if (sp->shared == nullptr || sp->shared->load() >= sp->groupSize || now >= sp->hardUntil) break;
    }
  }
  sp->endedAt = HostMs();
  return nullptr;
}
}  // namespace

// ---- fork, exit, join ----

void *ExitWith(void *d) { KRT_Th_Exit(7, d); }
void *ReturnAtOnce(void *) { return (void *)0x1234; }

TEST(VPSUITE(KrtTh), JoinReturnsExitCodeAndResult) {
  static int token;
  KRT_Th_T t = KRT_Th_Fork(ExitWith, &token);
  ASSERT_NE(t, nullptr);
  void *result = nullptr;
  EXPECT_EQ(Join(t, &result), 7);
  EXPECT_EQ(result, &token);
  // Joining an ended thread answers at once, again.
  int code = 0;
  EXPECT_EQ(KRT_Th_T_Join(t, &code, nullptr, &KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(0)), 0);
  EXPECT_EQ(code, 7);
  // A procedure that returns ends its thread with code 0 and result 0.
  KRT_Th_T r = KRT_Th_Fork(ReturnAtOnce, nullptr);
  result = &token;
  EXPECT_EQ(Join(r, &result), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(KRT_Th_T_GetSlot(r), nullptr);
}

void *BlockForever(void *) {
  KRT_Th_Pause(&KRT_sigset_t_readonlyEmpty, -1);
  return nullptr;
}

TEST(VPSUITE(KrtTh), JoinTimesOutAndIsInterrupted) {
  KRT_Th_T t = KRT_Th_Fork(BlockForever, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KRT_Th_T_Join(t, nullptr, nullptr, &KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(60)),
            KRT_RES_TIMEDOUT);
  // A signal the join's mask lets through interrupts it (and runs the handler).
  static std::atomic<int> handled;
  handled = 0;
  KRT_Sig_Action act{[](int, void *, void *) { handled.fetch_add(1); }, nullptr, 0, 0};
  KRT_Sig_Action old;
  ASSERT_EQ(KRT_Th_SetSigAction(KRT_Sig_USR1, &act, &old), 0);
  KRT_sigset_t mask = KRT_sigset_t_readonlyFull;
  KRT_sigset_t_Del(&mask, KRT_Sig_USR1);
  KRT_sigset_t me = 1u << KRT_Sig_USR1;
  KRT_Sig_Action none;
  (void)none;
  // Send to ourselves while masked: stays pending, then the join sees it.
  KRT_sigset_t full = KRT_sigset_t_readonlyFull, prev;
  KRT_Th_SetSigMask(&full, &prev);
  ASSERT_EQ(KRT_Th_T_SendSigs(nullptr, &me), 0);
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(KRT_Th_T_Join(t, nullptr, nullptr, &mask, -1), KRT_RES_INTR);
  KRT_Th_SetSigMask(&prev, nullptr);
  EXPECT_EQ(handled.load(), 1);
  KRT_Th_SetSigAction(KRT_Sig_USR1, &old, nullptr);
  // The default action of the terminate signal ends the thread with code 11.
  KRT_sigset_t term = 1u << KRT_Sig_TERM;
  ASSERT_EQ(KRT_Th_T_SendSigs(t, &term), 0);
  EXPECT_EQ(Join(t), 11);
  EXPECT_EQ(KRT_Th_T_SendSigs(t, &term), -ESRCH);
}

struct SlotNote {
  KRT_ThSlot *slot = nullptr;
  size_t stale = 0;  // marker bytes found below the thread's frame
};
constexpr unsigned char kStaleMark = 0xA7;

// Notes its slot and leaves 64 KiB of marker bytes on its stack.
[[gnu::noinline]] void *NoteSlotAndDirtyStack(void *d) {
  static_cast<SlotNote *>(d)->slot = KRT_ThCurr_GetSlotData();
  volatile unsigned char buf[65536];
  for (size_t i = 0; i < sizeof buf; ++i) buf[i] = kStaleMark;
  return nullptr;
}
// Notes its slot and counts marker bytes between its stack limit and 16 KiB
// below its frame.
[[gnu::noinline]] void *NoteSlotAndCountStale(void *d) {
  SlotNote *n = static_cast<SlotNote *>(d);
  n->slot = KRT_ThCurr_GetSlotData();
  const volatile unsigned char *sp = static_cast<unsigned char *>(__builtin_frame_address(0));
  size_t below = KRT_Th_GuessRemainingStackBytes(nullptr);
  for (const volatile unsigned char *p = sp - below; p < sp - 16384; ++p) n->stale += *p == kStaleMark;
  return nullptr;
}

TEST(VPSUITE(KrtTh), EndedThreadSlotAndStackAreReusedClear) {
  constexpr int kBig = 900000;  // larger than any other stack of this test binary
  SlotNote first, second;
  KRT_Th_T a = KRT_Th_ForkS(NoteSlotAndDirtyStack, &first, kBig, nullptr);
  ASSERT_NE(a, nullptr);
  Join(a);
  // With a second VP the ended thread may still be handing its VP on when the
  // join returns; its slot reaches the cache right after.
  KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(50));
  KRT_Th_T b = KRT_Th_ForkS(NoteSlotAndCountStale, &second, kBig, nullptr);
  ASSERT_NE(b, nullptr);
  Join(b);
  ASSERT_NE(first.slot, nullptr);
  EXPECT_EQ(first.slot, second.slot);
  EXPECT_EQ(second.stale, 0u);
}

void *NoteProcessors(void *d) {
  cpu_set_t *set = static_cast<cpu_set_t *>(d);
  if (sched_getaffinity(0, sizeof *set, set) != 0) CPU_ZERO(set);
  return nullptr;
}

TEST(VPSUITE(KrtTh), NewThreadRunsOnEveryProcessorOfTheProcess) {
  // A new host thread starts on its creator's processor only; once running
  // it must have them all back, as the process's first thread has them.
  cpu_set_t process, thread;
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof process, &process), 0);
  constexpr int kFresh = 700001;  // a stack size no other thread of the test has: a new host thread
  KRT_Th_T t = KRT_Th_ForkS(NoteProcessors, &thread, kFresh, nullptr);
  ASSERT_NE(t, nullptr);
  Join(t);
  EXPECT_EQ(CPU_COUNT(&thread), CPU_COUNT(&process));
  EXPECT_TRUE(CPU_EQUAL(&thread, &process));
}

struct StackProbe {
  size_t remaining = 0;
};
void *ProbeStack(void *d) {
  static_cast<StackProbe *>(d)->remaining = KRT_Th_GuessRemainingStackBytes(nullptr);
  return nullptr;
}

TEST(VPSUITE(KrtTh), StackSizes) {
  StackProbe small;
  KRT_Th_T t = KRT_Th_ForkS(ProbeStack, &small, 1000, nullptr);  // raised to 32768
  ASSERT_NE(t, nullptr);
  Join(t);
  // At least the smallest stack (a cached larger one may serve).
  EXPECT_GT(small.remaining, 24000u);
  EXPECT_EQ(KRT_Th_ForkS(ProbeStack, &small, KRT_Th_MAX_STACK + 1, nullptr), nullptr);
  static char region[65536] __attribute__((aligned(4096)));
  EXPECT_EQ(KRT_Th_ForkS(ProbeStack, &small, 1000, region), nullptr);
#if defined(__SANITIZE_THREAD__)
  // The race detector's thread-local data, which the host library puts at
  // the top of a stack it is given, does not fit in 64 KB.
  GTEST_SKIP() << "no forker-supplied stacks under the race detector";
#endif
  // A stack the forker supplies: its lowest pages become the guard.
  StackProbe given;
  void *mem = mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  t = KRT_Th_ForkS(ProbeStack, &given, 65536, mem);
  ASSERT_NE(t, nullptr);
  Join(t);
  EXPECT_GT(given.remaining, 16384u);
  EXPECT_LT(given.remaining, 65536u - 16416u);
}

TEST(VPSUITE(KrtTh), SetPriRejectsBadPriority) {
  int bad = 8, old = -1;
  EXPECT_EQ(KRT_Th_SetPri(&bad, &old), -EINVAL);
  EXPECT_EQ(KRT_Th_SetPri(nullptr, &old), 0);
  EXPECT_EQ(old, 4);
}

TEST(VPSUITE(KrtTh), VPSwitchValues) {
  EXPECT_EQ(KRT_ThPvt_CheckVPSwitch(0), 1);
  EXPECT_EQ(KRT_ThPvt_CheckVPSwitch(5), 5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KRT_ThPvt_CheckVPSwitch(31), 30);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: too many VPs requested (max 30)\n");
}

// ---- the scheduler ----

TEST(VPSUITE(KrtSched), SpinnersOfOnePriorityAlternateAtEachTick) {
  // One spinner more than there are VPs, so that they must share.
  const int n = ExtraVPs() + 1;
  Spinner sp[4];
  KRT_Th_T t[4];
  std::atomic<int> shared{0};
  int64_t until = HostMs() + 600;
  for (int i = 0; i < n; ++i) {
    sp[i].until = until;
    sp[i].shared = &shared;
    sp[i].groupSize = n;
    sp[i].hardUntil = until + 10000;
    t[i] = KRT_Th_ForkS(Spin, &sp[i], 65536, nullptr);
    ASSERT_NE(t[i], nullptr);
  }
  for (int i = 0; i < n; ++i) Join(t[i]);
  for (int i = 0; i < n; ++i) {
    EXPECT_GT(sp[i].progress.load(), 0u) << i;
    // 600 ms are about 30 ticks; sharing at each tick keeps every spinner
    // off its VP many times, and never for long (a spinner left off until
    // the others end would be off for the whole run).
    EXPECT_GE(sp[i].offTimes, kOffTimes) << i;
    EXPECT_LE(sp[i].maxOffMs, 1500) << i;
    EXPECT_FALSE(sp[i].ranOnVP0) << i;
  }
}

struct Waker {
  int pri;
  std::atomic<bool> *go;
  std::atomic<int64_t> wokeAt{0};
  int64_t waitFrom = 0;
  std::atomic<bool> started{false};  // has taken its priority
};
// Takes its priority, waits (in short sleeps) until told to go, then sleeps
// 100 ms on the tick clock and notes when it ran again.
void *WaitThenNote(void *d) {
  Waker *w = static_cast<Waker *>(d);
  KRT_Th_SetPri(&w->pri, nullptr);
  w->started = true;
  while (!w->go->load()) SleepMs(5);
  w->waitFrom = HostMs();
  SleepMs(100);
  w->wokeAt = HostMs();
  return nullptr;
}

TEST(VPSUITE(KrtSched), HigherPriorityPreemptsLowerDoesNot) {
  std::atomic<bool> go{false};
  Waker high{6, &go}, low{2, &go};
  KRT_Th_T h = KRT_Th_ForkS(WaitThenNote, &high, 65536, nullptr);
  KRT_Th_T l = KRT_Th_ForkS(WaitThenNote, &low, 65536, nullptr);
  ASSERT_TRUE(h && l);
  for (int64_t d = HostMs() + 20000; !(high.started && low.started) && HostMs() < d;) SleepMs(5);
  const int n = ExtraVPs();
  Spinner sp[4];
  KRT_Th_T t[4];
  // The spinners hold every VP until told to stop (the deadline only bounds
  // a failed run); the wakers start their sleep once all of them run.
  int64_t until = HostMs() + 60000;
  for (int i = 0; i < n; ++i) {
    sp[i].until = until;
    t[i] = KRT_Th_ForkS(Spin, &sp[i], 65536, nullptr);
  }
  for (int i = 0; i < n; ++i)
    for (int64_t d = HostMs() + 20000; sp[i].progress.load() == 0 && HostMs() < d;) SleepMs(5);
  go = true;
  // A starved priority-6 thread would not run before the spinners stop.
  for (int64_t d = HostMs() + 10000; high.wokeAt.load() == 0 && HostMs() < d;) SleepMs(5);
  EXPECT_NE(high.wokeAt.load(), 0) << "the priority-6 thread did not run while every VP was busy";
  for (int i = 0; i < n; ++i) sp[i].stop = true;
  Join(h);
  Join(l);
  int64_t firstEnd = INT64_MAX;
  for (int i = 0; i < n; ++i) {
    Join(t[i]);
    if (sp[i].endedAt < firstEnd) firstEnd = sp[i].endedAt;
  }
  // The priority-6 thread ran at its wake-up although every VP was busy.
  EXPECT_LT(high.wokeAt - high.waitFrom, 2000);
  // The priority-2 thread waited for a VP to fall free.
  if (n > 0) {
    EXPECT_GE(low.wokeAt, firstEnd);
  }
}

void *SetFlag(void *d) {
  static_cast<std::atomic<int> *>(d)->store(1);
  return nullptr;
}

TEST(VPSUITE(KrtSched), ReadyHigherPriorityThreadRunsNext) {
  std::atomic<int> ran{0};
  SetPri(6);
  KRT_Th_T h = KRT_Th_ForkS(SetFlag, &ran, 65536, nullptr);  // priority 6, like its forker
  ASSERT_NE(h, nullptr);
  SetPri(4);  // lowering gives the VP to the ready priority-6 thread
  if (ExtraVPs() == 1) {
    EXPECT_EQ(ran.load(), 1);
  }
  Join(h);
  EXPECT_EQ(ran.load(), 1);
}

TEST(VPSUITE(KrtSched), YieldLetsAnEqualThreadRun) {
  if (ExtraVPs() != 1) GTEST_SKIP() << "needs a single VP";
  std::atomic<int> ran{0};
  KRT_Th_T t = KRT_Th_ForkS(SetFlag, &ran, 65536, nullptr);
  KRT_Th_Yield();  // (a tick may have let it run already)
  EXPECT_EQ(ran.load(), 1);
  Join(t);
}

namespace {
struct Sleeper {
  KRT_Th_CV cv;
  std::atomic<int> ran{0};
};
void *NoteAfterWake(void *d) {
  Sleeper *s = static_cast<Sleeper *>(d);
  KRT_Th_CV_Wait(&s->cv, nullptr, &KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(10000));
  s->ran.store(1);
  return nullptr;
}
}  // namespace

// A thread woken while the other processors sleep gets one of them at once:
// the waker keeps its own processor (it spins without a safe point).
TEST(VPSUITE(KrtSched), WokenThreadTakesASleepingProcessor) {
  if (ExtraVPs() < 2) GTEST_SKIP() << "needs two VPs";
  for (int round = 0; round < 20; ++round) {
    Sleeper s;
    KRT_Th_CV_Init(&s.cv);
    KRT_Th_T t = KRT_Th_ForkS(NoteAfterWake, &s, 65536, nullptr);
    ASSERT_NE(t, nullptr);
    WaitUntilBlocked(t);
    if (round % 2 == 1) SleepMs(3);  // every other processor asleep, this one's too meanwhile
    KRT_Th_CV_Notify(&s.cv);
    int64_t t0 = HostMs();
    while (s.ran.load() == 0 && HostMs() - t0 < 2000) {
    }
    EXPECT_EQ(s.ran.load(), 1) << "round " << round;
    Join(t);
  }
}

// ---- monitor locks and conditions ----

TEST(VPSUITE(KrtSync), ConditionWaitWithPastWakeTimeTimesOutAndReleasesLock) {
  KRT_Th_ML ml;
  KRT_Th_CV cv;
  KRT_Th_ML_Init(&ml);
  KRT_Th_CV_Init(&cv);
  KRT_Th_ML_Acquire(&ml);
  EXPECT_EQ(KRT_Th_CV_Wait(&cv, &ml, nullptr, KRT_Th_WakeMsec(0)), KRT_RES_TIMEDOUT);
  EXPECT_EQ(KRT_Th_ML_Try(&ml), 0);  // the wait released it
  EXPECT_LT(KRT_Th_ML_Try(&ml), 0);  // held now: a try fails without waiting
  KRT_Th_ML_Release(&ml);
  // A wake time in the future passes too.
  int64_t t0 = HostMs();
  EXPECT_EQ(KRT_Th_CV_Wait(&cv, nullptr, nullptr, KRT_Th_WakeMsec(100)), KRT_RES_TIMEDOUT);
  EXPECT_GE(HostMs() - t0, 60);
  // A lock wait with a wake time times out with the lock not taken.
  KRT_Th_ML_Acquire(&ml);
  EXPECT_EQ(KRT_Th_ML_TestAndLock(&ml, nullptr, KRT_Th_WakeMsec(40)), KRT_RES_TIMEDOUT);
  KRT_Th_ML_Release(&ml);
}

TEST(VPSUITE(KrtSync), StickyAndPlainNotify) {
  KRT_Th_CV cv;
  KRT_Th_CV_Init(&cv);
  KRT_Th_CV_Notify(&cv);  // lost: nobody waits
  EXPECT_EQ(KRT_Th_CV_Wait(&cv, nullptr, nullptr, KRT_Th_WakeMsec(0)), KRT_RES_TIMEDOUT);
  KRT_Th_CV_StickyNotify(&cv);
  KRT_Th_CV_StickyNotify(&cv);  // not counted twice
  EXPECT_EQ(KRT_Th_CV_Wait(&cv, nullptr, nullptr, -1), 0);
  EXPECT_EQ(KRT_Th_CV_Wait(&cv, nullptr, nullptr, KRT_Th_WakeMsec(0)), KRT_RES_TIMEDOUT);
  KRT_Th_CV_StickyNotify(&cv);
  KRT_Th_CV_Reset(&cv);
  EXPECT_EQ(KRT_Th_CV_Wait(&cv, nullptr, nullptr, KRT_Th_WakeMsec(0)), KRT_RES_TIMEDOUT);
}

struct CVWaiter {
  KRT_Th_CV *cv;
  KRT_Res res = 99;
  std::atomic<int> *order;
  int seen = -1;
};
void *WaitOnCV(void *d) {
  CVWaiter *w = static_cast<CVWaiter *>(d);
  w->res = KRT_Th_CV_Wait(w->cv, nullptr, nullptr, KRT_Th_WakeMsec(5000));
  w->seen = w->order->fetch_add(1);
  return nullptr;
}

TEST(VPSUITE(KrtSync), BroadcastWakesEveryWaiterInQueueOrder) {
  KRT_Th_CV cv;
  KRT_Th_CV_Init(&cv);
  std::atomic<int> order{0};
  CVWaiter w[3];
  KRT_Th_T t[3];
  for (int i = 0; i < 3; ++i) {
    w[i].cv = &cv;
    w[i].order = &order;
    t[i] = KRT_Th_ForkS(WaitOnCV, &w[i], 65536, nullptr);
    WaitUntilBlocked(t[i]);
  }
  KRT_ThCtl_Info info;
  ASSERT_EQ(KRT_ThCtl_GetInfo(t[1], &info), 0);
  EXPECT_EQ(info.state, 3);
  EXPECT_EQ(info.waitingOn, (intptr_t)&cv);
  EXPECT_EQ(info.pri, 4);
  KRT_Th_CV_Broadcast(&cv);
  for (int i = 0; i < 3; ++i) Join(t[i]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w[i].res, 0);
    if (ExtraVPs() == 1) {
      EXPECT_EQ(w[i].seen, i);
    }
  }
}

TEST(VPSUITE(KrtSync), EqualWakeTimesTimeOutInWaitingOrder) {
  if (ExtraVPs() != 1) GTEST_SKIP() << "order of running is only fixed on one VP";
  // The order is only defined when all three wait before their wake time
  // passes; on a loaded machine the forks may take longer than that, so the
  // experiment is repeated with more time until they do.  A woken thread
  // whose host thread the host does not run for a tick is preempted at its
  // first safe point, before it counts, and the next one counts first: a
  // wrong order is taken as the kernel's only when it comes three times.
  int wrongOrders = 0;
  for (int32_t margin = 150; margin <= 2400; margin *= 2) {
    KRT_Th_CV cv;
    KRT_Th_CV_Init(&cv);
    std::atomic<int> order{0};
    struct W {
      KRT_Th_CV *cv;
      KRT_WakeTime wake;
      std::atomic<int> *order;
      int seen;
      KRT_Res res;
    } w[3];
    KRT_WakeTime wake = KRT_Th_WakeMsec(margin);
    KRT_Th_T t[3];
    for (int i = 0; i < 3; ++i) {
      w[i] = W{&cv, wake, &order, -1, 99};
      t[i] = KRT_Th_ForkS(
          [](void *d) -> void * {
            W *x = static_cast<W *>(d);
            x->res = KRT_Th_CV_Wait(x->cv, nullptr, nullptr, x->wake);
            x->seen = x->order->fetch_add(1);
            return nullptr;
          },
          &w[i], 65536, nullptr);
      WaitUntilBlocked(t[i]);
    }
    bool inTime = KRT_Msec_Later(wake, KRT_Th_MsecSinceBoot());
    for (int i = 0; i < 3; ++i) Join(t[i]);
    if (!inTime) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i].res, KRT_RES_TIMEDOUT);
    bool inOrder = w[0].seen == 0 && w[1].seen == 1 && w[2].seen == 2;
    if (!inOrder && ++wrongOrders < 3) {
      margin /= 2;  // the same margin again
      continue;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i].seen, i);
    return;
  }
  FAIL() << "three threads could not start waiting within 2.4 s";
}

// ---- kernel signals ----

struct SigWaiter {
  KRT_Th_ML *ml = nullptr;  // wait on this lock, else on cv
  KRT_Th_CV *cv = nullptr;
  int sig = 0;
  std::atomic<int> handled{0};
  int handledBeforeReturn = -1;
  KRT_Res res = 99;
};
void *WaitForSignal(void *d) {
  SigWaiter *w = static_cast<SigWaiter *>(d);
  KRT_Sig_Action act{[](int, void *, void *datum) { static_cast<SigWaiter *>(datum)->handled.fetch_add(1); },
                     w, 0, 0};
  KRT_Th_SetSigAction(w->sig, &act, nullptr);
  if (w->ml) w->res = KRT_Th_ML_TestAndLock(w->ml, &KRT_sigset_t_readonlyEmpty, -1);
  else w->res = KRT_Th_CV_Wait(w->cv, nullptr, &KRT_sigset_t_readonlyEmpty, -1);
  w->handledBeforeReturn = w->handled.load();
  return nullptr;
}

TEST(VPSUITE(KrtSig), SignalInterruptsConditionAndLockWaitsAndRunsHandler) {
  KRT_Th_CV cv;
  KRT_Th_ML ml;
  KRT_Th_CV_Init(&cv);
  KRT_Th_ML_Init(&ml);
  KRT_Th_ML_Acquire(&ml);
  SigWaiter onCV, onML;
  onCV.cv = &cv;
  onCV.sig = KRT_Sig_USR2;
  onML.ml = &ml;
  onML.sig = KRT_Sig_TERM;
  KRT_Th_T a = KRT_Th_ForkS(WaitForSignal, &onCV, 65536, nullptr);
  KRT_Th_T b = KRT_Th_ForkS(WaitForSignal, &onML, 65536, nullptr);
  WaitUntilBlocked(a);
  WaitUntilBlocked(b);
  KRT_sigset_t s1 = 1u << KRT_Sig_USR2, s2 = 1u << KRT_Sig_TERM;
  EXPECT_EQ(KRT_Th_T_SendSigs(a, &s1), 0);
  EXPECT_EQ(KRT_Th_T_SendSigs(b, &s2), 0);
  EXPECT_EQ(Join(a), 0);
  EXPECT_EQ(Join(b), 0);
  KRT_Th_ML_Release(&ml);
  EXPECT_EQ(onCV.res, KRT_RES_INTR);
  EXPECT_EQ(onML.res, KRT_RES_INTR);
  EXPECT_EQ(onCV.handledBeforeReturn, 1);
  EXPECT_EQ(onML.handledBeforeReturn, 1);
  // A wait whose mask leaves a pending signal deliverable returns at once.
  static std::atomic<int> count;
  count = 0;
  KRT_Sig_Action act{[](int, void *, void *) { count.fetch_add(1); }, nullptr, 0, 0}, old;
  KRT_Th_SetSigAction(KRT_Sig_INT, &act, &old);
  KRT_sigset_t full = KRT_sigset_t_readonlyFull, prev, intr = 1u << KRT_Sig_INT;
  KRT_Th_SetSigMask(&full, &prev);
  KRT_Th_T_SendSigs(nullptr, &intr);
  KRT_sigset_t pend = 0;
  KRT_Th_T_SigsPending(nullptr, &pend);
  EXPECT_EQ(pend, intr);
  EXPECT_EQ(KRT_Th_CV_Wait(&cv, nullptr, &KRT_sigset_t_readonlyEmpty, -1), KRT_RES_INTR);
  EXPECT_EQ(count.load(), 0);  // still masked outside the wait
  KRT_Th_SetSigMask(&prev, nullptr);  // unmasking runs the handler
  EXPECT_EQ(count.load(), 1);
  KRT_Th_SetSigAction(KRT_Sig_INT, &old, nullptr);
}

TEST(VPSUITE(KrtSig), SharedActionsAndIgnoring) {
  KRT_Sig_Action act{[](int, void *, void *) {}, (void *)0x55, 0, 0}, got, old4, old9;
  KRT_Th_SetSigAction(4, nullptr, &old4);
  KRT_Th_SetSigAction(9, nullptr, &old9);
  EXPECT_EQ(KRT_Th_SetSigAction(4, &act, nullptr), 0);
  EXPECT_EQ(KRT_Th_SetSigAction(9, &act, nullptr), 0);
  KRT_SigImpl_GetSigAction(4, &got);
  EXPECT_EQ(got.datum, (void *)0x55);
  KRT_SigImpl_GetSigAction(9, &got);
  EXPECT_EQ(got.datum, (void *)0x55);
  EXPECT_EQ(KRT_Th_SetSigAction(27, &act, nullptr), -EINVAL);
  EXPECT_EQ(KRT_Th_SetSigActions(nullptr, &act), -EFAULT);
  // An ignored signal never becomes pending.
  KRT_Sig_Action ign{KRT_Sig_Handler_ignore, nullptr, 0, 0};
  KRT_Th_SetSigAction(4, &ign, nullptr);
  KRT_sigset_t s = 1u << 4, pend = 0;
  KRT_Th_T_SendSigs(nullptr, &s);
  KRT_Th_T_SigsPending(nullptr, &pend);
  EXPECT_EQ(pend, 0u);
  KRT_Th_SetSigAction(4, &old4, nullptr);
  KRT_Th_SetSigAction(9, &old9, nullptr);
  EXPECT_EQ(KRT_Th_Trap(KRT_Sig_INT), -EINVAL);  // an interrupt, not a trap
}

void *WriteNull(void *) {
  *static_cast<volatile int *>(nullptr) = 1;
  return nullptr;
}

int Recurse(int n) {
  volatile char buf[512];
  buf[0] = (char)n;
  return n == 0 ? buf[0] : Recurse(n - 1) + buf[0];
}

struct OverflowNote {
  int kind = -1;
};
void *Overflow(void *d) {
  KRT_Sig_Action act{[](int, void *, void *datum) {
                       static_cast<OverflowNote *>(datum)->kind = KRT_Th_GetThreadMemFault();
                     },
                     d, 0, 0};
  KRT_Th_SetSigAction(KRT_Sig_SEGV, &act, nullptr);
  Recurse(1 << 20);
  return nullptr;
}

TEST(VPSUITE(KrtSig), FaultsEndOnlyTheFaultingThread) {
  KRT_Th_T t = KRT_Th_ForkS(WriteNull, nullptr, 65536, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Join(t), 10);
  // A stack overflow hits the guard pages: the handler sees kind 5, and the
  // thread ends with the fault's signal as exit code.
  OverflowNote note;
  t = KRT_Th_ForkS(Overflow, &note, 65536, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Join(t), 10);
  EXPECT_EQ(note.kind, 5);
  // The reused stack has its guard back.
  note.kind = -1;  // before the fork: with two VPs the thread may run at once
  t = KRT_Th_ForkS(Overflow, &note, 65536, nullptr);
  EXPECT_EQ(Join(t), 10);
  EXPECT_EQ(note.kind, 5);
}

// Leaves the critical section with the stack pointer room bytes above the
// stack's limit (lo).
__attribute__((noinline)) void ExitSysWithRoom(uintptr_t lo, size_t room) {
  uintptr_t sp = (uintptr_t)__builtin_frame_address(0);
  volatile char *p = static_cast<volatile char *>(alloca(sp - lo - room));
  p[0] = 0;
  KRT_ThCrSec_ExitSys();
}

// Leaves the critical section ever closer to the stack's limit, until one of
// the exit's own calls overflows the stack: some while the depth still
// counts the section, some after it dropped to 0 with the lock still held.
void *OverflowLeavingCrSec(void *) {
  uintptr_t lo, hi;
  KRT_ThCurr_StackOf(__builtin_frame_address(0), &lo, &hi);
  for (size_t room = 2048; room >= 8; room -= 8) {
    KRT_ThCrSec_EnterSys();
    ExitSysWithRoom(lo, room);
  }
  return nullptr;
}

// The child's body (KRT_TH_TEST_CHILD set, see KRT_ThTestMain.cpp): a
// deadlock ends it with a status of its own after 20 s.
void *OverflowLeavingCrSecChild(void *) {
  std::thread([] {
    sleep(20);
    _exit(99);
  }).detach();
  // A fault just outside the section (a reschedule taking the lock again
  // after it) ends the thread alone: then again.
  for (int i = 0; i < 10; i++) Join(KRT_Th_ForkS(OverflowLeavingCrSec, nullptr, 65536, nullptr));
  printf("no overflow\n");
  fflush(stdout);
  _exit(0);
}
[[maybe_unused]] const bool childRegistered = (krtTestChild = OverflowLeavingCrSecChild, true);

// Either way the fault is reported as one inside the section and the
// process ends; the one after the drop to 0 took the lock again and hung.
// The child is another process of this program: a fork of this world would
// lose its threads, and the world reaps every child, so only its output
// tells.
TEST(VPSUITE(KrtSig), StackOverflowInTheCriticalSectionPanics) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  char exe[] = "/proc/self/exe", child[] = "KRT_TH_TEST_CHILD=1";
  char *argv[] = {exe, nullptr}, *envp[] = {child, nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, exe, &fa, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  char buf[512];
  int64_t deadline = HostMs() + 40000;
  for (;;) {
    struct pollfd p = {out[0], POLLIN, 0};
    int left = (int)std::max<int64_t>(0, deadline - HostMs());
    if (poll(&p, 1, left) <= 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "no end: " << text;
      break;
    }
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, (size_t)n);
  }
  close(out[0]);
  EXPECT_NE(text.find("inside the system critical section"), std::string::npos) << text;
}

TEST(VPSUITE(KrtSig), HostInterruptsBecomeExternalInterrupts) {
  KRT_sigset_t got = 0;
  // Drain anything earlier.
  KRT_Sig_GetExternalInterrupts(&got, nullptr, KRT_Th_WakeMsec(0));
  for (int i = 0; i < 3; ++i) kill(getpid(), SIGINT);
  got = 0;
  EXPECT_EQ(KRT_Sig_GetExternalInterrupts(&got, nullptr, KRT_Th_WakeMsec(2000)), 0);
  SleepMs(60);
  KRT_sigset_t more = 0;
  KRT_Sig_GetExternalInterrupts(&more, nullptr, KRT_Th_WakeMsec(0));
  EXPECT_EQ(got | more, 1u << KRT_Sig_INT);
  EXPECT_EQ(KRT_Sig_GetExternalInterrupts(&got, nullptr, KRT_Th_WakeMsec(60)), KRT_RES_TIMEDOUT);
}

TEST(VPSUITE(KrtSig), TickAdvancesClockByItsPeriod) {
  int32_t first = KRT_Th_MsecSinceBoot(), prev = first;
  int changes = 0;
  int64_t end = HostMs() + 200;
  while (HostMs() < end) {
    int32_t now = KRT_Th_MsecSinceBoot();
    if (now != prev) {
      EXPECT_EQ(KRT_Msec_Between(prev, now) % 20, 0);
      ++changes;
      prev = now;
    }
    KRT_Th_SafePoint();
  }
  // About 10 ticks in 200 ms; a busy host may merge a few.
  EXPECT_GE(changes, 2);
  EXPECT_LE(changes, 15);
}

// ---- exclusive mode, enumeration ----

// Waits (on the tick clock, up to 20 s) until the spinner's count passes from.
static bool ProgressesPast(Spinner &sp, uint64_t from) {
  int64_t deadline = HostMs() + 20000;
  while (sp.progress.load() <= from) {
    if (HostMs() > deadline) return false;
    SleepMs(5);
  }
  return true;
}

TEST(VPSUITE(KrtCtl), ExclusiveModeStopsEveryOtherThread) {
  const int n = ExtraVPs() + 1;
  Spinner sp[4];
  KRT_Th_T t[4];
  // The spinners run until told to stop; the deadline only bounds a failed run.
  int64_t until = HostMs() + 60000;
  for (int i = 0; i < n; ++i) {
    sp[i].until = until;
    t[i] = KRT_Th_ForkS(Spin, &sp[i], 65536, nullptr);
  }
  SetPri(6);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(ProgressesPast(sp[i], 0)) << i << " never ran";
  uint64_t during[4];
  ASSERT_EQ(KRT_ThCtl_SetExclusiveMode(2, nullptr, -1), 0);
  EXPECT_EQ(KRT_ThCtl_GetExclusiveMode(), 2);
  for (int i = 0; i < n; ++i) during[i] = sp[i].progress.load();
  SleepMs(200);  // the holder blocks: its VP still runs no one else
  for (int i = 0; i < n; ++i) EXPECT_EQ(sp[i].progress.load(), during[i]) << i;
  ASSERT_EQ(KRT_ThCtl_SetExclusiveMode(0, nullptr, -1), 0);
  EXPECT_EQ(KRT_ThCtl_GetExclusiveMode(), 0);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(ProgressesPast(sp[i], during[i])) << i << " stayed stopped";
  SetPri(4);
  for (int i = 0; i < n; ++i) {
    sp[i].stop = true;
    Join(t[i]);
  }
}

TEST(VPSUITE(KrtCtl), GetThreadsCountsAllOtherThreads) {
  KRT_Th_T t[10];
  for (int i = 0; i < 10; ++i) t[i] = KRT_Th_ForkS(BlockForever, nullptr, 32768, nullptr);
  KRT_Th_T buf[4] = {};
  int n = KRT_ThCtl_GetThreads(buf, 4);
  EXPECT_GE(n, 10);
  for (KRT_Th_T b : buf) EXPECT_NE(b, nullptr);
  KRT_Th_T all[128];
  EXPECT_EQ(KRT_ThCtl_GetThreads(all, 128), n);
  for (int i = 0; i < 10; ++i) EXPECT_NE(std::find(all, all + n, t[i]), all + n) << i;
  EXPECT_EQ(KRT_ThCtl_GetThreads(nullptr, 4), -EFAULT);
  KRT_sigset_t term = 1u << KRT_Sig_TERM;
  for (int i = 0; i < 10; ++i) KRT_Th_T_SendSigs(t[i], &term);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Join(t[i]), 11);
  // A joined thread is no longer listed, even while its record is returned.
  int left = KRT_ThCtl_GetThreads(all, 128);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(std::find(all, all + left, t[i]), all + left) << i;
  KRT_ThCtl_Info info;
  EXPECT_EQ(KRT_ThCtl_GetInfo(t[0], &info), 0);
  EXPECT_EQ(info.state, 4);
  // The idle threads (priority 1) take no signal: terminating them is a no-op.
  n = KRT_ThCtl_GetThreads(all, 128);
  int idles = 0;
  for (int i = 0; i < n; ++i) {
    if (KRT_Th_T_GetPri(all[i]) != 1) continue;
    ++idles;
    EXPECT_EQ(KRT_Th_T_SendSigs(all[i], &term), 0);
  }
  EXPECT_EQ(idles, KRT_ThVP_GetNumVPs());
  SleepMs(40);
  for (int i = 0; i < n; ++i)
    if (KRT_Th_T_GetPri(all[i]) == 1) {
      EXPECT_NE(KRT_Th_T_GetSlot(all[i]), nullptr);
    }
}

// ---- thread data ----

std::atomic<int> destructed{0};
std::atomic<intptr_t> destructedValue{-1};
void CountDestructor(void *v) {
  destructed.fetch_add(1);
  destructedValue.store((intptr_t)v);
}

void *SetKeyValue(void *d) {
  KRT_ThSpecific_Set(*static_cast<int *>(d), (void *)0x77);
  return nullptr;
}

TEST(VPSUITE(KrtData), ThreadSpecificKeys) {
  TEST_ONCE_PER_PROCESS();  // fills the process's key table, which nothing empties
  static char id;
  int key = -1, again = -1;
  ASSERT_EQ(KRT_ThSpecific_CreateKey(&id, &key, CountDestructor), 0);
  EXPECT_EQ(KRT_ThSpecific_CreateKey(&id, &again, CountDestructor), 0);
  EXPECT_EQ(again, key);
  EXPECT_EQ(KRT_ThSpecific_CreateKey(&id, &again, nullptr), -EINVAL);
  KRT_Th_T t = KRT_Th_ForkS(SetKeyValue, &key, 65536, nullptr);
  Join(t);
  EXPECT_EQ(destructed.load(), 1);
  EXPECT_EQ(destructedValue.load(), 0x77);
  // A thread that never set the key hands null to the destructor.
  t = KRT_Th_ForkS(ReturnAtOnce, nullptr, 65536, nullptr);
  Join(t);
  EXPECT_EQ(destructed.load(), 2);
  EXPECT_EQ(destructedValue.load(), 0);
  void *v = (void *)1;
  EXPECT_EQ(KRT_ThSpecific_Get(key, &v), 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(KRT_ThSpecific_Get(key, nullptr), -EFAULT);
  // Fill the table: null identities always take new keys; the ninth fails.
  int k = 0, made = 1;
  while (KRT_ThSpecific_CreateKey(nullptr, &k, nullptr) == 0) ++made;
  EXPECT_EQ(made, KRT_ThSpecific_MAX_KEYS);
  EXPECT_EQ(KRT_ThSpecific_CreateKey(nullptr, &k, nullptr), -ENOMEM);
  EXPECT_EQ(KRT_ThSpecific_Set(KRT_ThSpecific_MAX_KEYS, nullptr), -EINVAL);
  EXPECT_EQ(KRT_ThSpecific_GetAddress(-1), nullptr);
}

void *SetErrnoAndNote(void *d) {
  KRT_ThErrno_Set(33);
  errno = 44;
  SleepMs(40);
  *static_cast<int *>(d) = KRT_ThErrno_Get() * 100 + errno;
  return nullptr;
}

TEST(VPSUITE(KrtData), ErrnoCellsArePerThread) {
  int seen = 0;
  KRT_ThErrno_Set(5);
  KRT_Th_T t = KRT_Th_ForkS(SetErrnoAndNote, &seen, 65536, nullptr);
  SleepMs(10);
  errno = 6;
  Join(t);
  EXPECT_EQ(seen, 3344);
  EXPECT_EQ(KRT_ThErrno_Get(), 5);
}

struct UWLog {
  char order[8] = {};
  int n = 0;
  const void *ids[4] = {};
};
void Note(const void *identity, void *, void *datum) {
  UWLog *log = *static_cast<UWLog **>(datum);
  log->ids[log->n] = identity;
  log->order[log->n++] = *(static_cast<char *>(datum) + sizeof(void *));
}
struct UWFrameData {
  UWLog *log;
  char tag;
};

[[gnu::noinline]] void Nest(KRT_JmpBuf *jb, UWLog *log, int depth) {
  UWFrameData data{log, (char)('0' + depth)};
  KRT_ThUWProt_Frame f{nullptr, Note, &data};
  KRT_ThUWProt__Enter(&f);
  if (depth >= 3) KRT_longjmp(jb, 5);
  if (depth < 3) Nest(jb, log, depth + 1);
  KRT_ThUWProt_Cancel();
}

TEST(VPSUITE(KrtData), LongJumpRunsProtectedFramesNewestFirst) {
  UWLog log;
  KRT_JmpBuf jb;
  if (KRT_setjmp(&jb) == 0) {
    Nest(&jb, &log, 1);
    FAIL() << "no jump";
  }
  EXPECT_STREQ(log.order, "321");
  EXPECT_EQ(log.ids[0], KRT_ThUWProt_id_LONGJMP);
  testing::internal::CaptureStdout();
  KRT_ThUWProt_Cancel();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unwind protect cancel botch\n");
}

TEST(VPSUITE(KrtData), PrintJBShowsTheKernelWordsOfASavedBuffer) {
  KRT_sigset_t mask = 1u << 5;
  KRT_sigset_t old = 0;
  ASSERT_EQ(KRT_Th_SetSigMask(&mask, &old), 0);
  KRT_JmpBuf jb;
  volatile int jumped = 0;
  if (KRT_sigsetjmp(&jb, 1) != 0) jumped = 1;
  KRT_Th_SetSigMask(&old, nullptr);
  ASSERT_EQ(jumped, 0);
  // The stack pointer at the set-up lies just below the caller's frame.
  EXPECT_LT(jb.sp, reinterpret_cast<uintptr_t>(&jb));
  EXPECT_GT(jb.sp + 65536, reinterpret_cast<uintptr_t>(&jb));
  EXPECT_NE(jb.resume, 0u);
  char want[256];
  snprintf(want, sizeof want, "jb 0x%lx:\n   0: 0x%08lx 0x%08lx 0x00000001 0x00000020\n",
           (unsigned long)reinterpret_cast<uintptr_t>(&jb), (unsigned long)jb.sp, (unsigned long)jb.resume);
  testing::internal::CaptureStdout();
  PrintJB(&jb);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
  // ZM_setjmp is the same set-up: no mask kept.
  if (ZM_setjmp(&jb) == 0) {
    testing::internal::CaptureStdout();
    PrintJB(&jb);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" 0x00000000 0x00000000\n"), std::string::npos) << out;
  }
}

void *ExitThroughFrame(void *d) {
  UWFrameData data{static_cast<UWLog *>(d), 'x'};
  KRT_ThUWProt_Frame f{nullptr, Note, &data};
  KRT_ThUWProt__Enter(&f);
  KRT_Th_Exit(3, nullptr);
}

TEST(VPSUITE(KrtData), ExitRunsProtectedFrames) {
  UWLog log;
  KRT_Th_T t = KRT_Th_ForkS(ExitThroughFrame, &log, 65536, nullptr);
  EXPECT_EQ(Join(t), 3);
  EXPECT_STREQ(log.order, "x");
  EXPECT_EQ(log.ids[0], KRT_ThUWProt_id_EXIT);
}

TEST(VPSUITE(KrtCrSec), LibrarySectionNestsAndDeferredRescheduleWaits) {
  KRT_ThCrSec_EnterLib(nullptr);
  KRT_ThCrSec_EnterLib(nullptr);
  KRT_ThCrSec_ExitLib(nullptr);
  EXPECT_EQ(KRT_ThCrSec_LibDepth(), 1);
  KRT_ThCrSec_ExitLib(nullptr);
  EXPECT_EQ(KRT_ThCrSec_LibDepth(), 0);
  // A reschedule asked for at depth 2 waits until the depth is 0 again.
  KRT_ThCrSec_EnterSys();
  KRT_ThCrSec_EnterSys();
  KRT_ThVP *own = KRT_ThVP_Get(KRT_Th_T_GetVPIndex(KRT_Th_CurrThread()));
  KRT_ThVP_RequestResched(own, 0);
  EXPECT_EQ(KRT_ThCrSec_MustResched(), 1);
  EXPECT_EQ(KRT_ThCrSec_InSysCrSecs(), 1);
  KRT_ThCrSec_ExitSys();
  EXPECT_EQ(KRT_ThCrSec_MustResched(), 1);
  KRT_ThCrSec_ExitSys();
  EXPECT_EQ(KRT_ThCrSec_MustResched(), 0);
  EXPECT_EQ(KRT_ThCrSec_InSysCrSec(), 0);
}

// ---- more signals: traps, a running target, the library section ----

struct TrapNote {
  std::atomic<int> handled{0};
  int after = 0;
};
void *TrapThenGoOn(void *d) {
  TrapNote *n = static_cast<TrapNote *>(d);
  KRT_Sig_Action act{[](int, void *, void *datum) { static_cast<TrapNote *>(datum)->handled.fetch_add(1); },
                     n, 0, 0};
  KRT_Th_SetSigAction(KRT_Sig_TRAP, &act, nullptr);
  KRT_Th_SetSigAction(KRT_Sig_ABRT, &act, nullptr);
  EXPECT_EQ(KRT_Th_Trap(KRT_Sig_TRAP), 0);  // resumable: the handler ran, the thread goes on
  n->after = n->handled.load();
  // A non-resumable trap is taken even when masked; its thread ends after the handler.
  KRT_sigset_t full = KRT_sigset_t_readonlyFull;
  KRT_Th_SetSigMask(&full, nullptr);
  KRT_Th_Trap(KRT_Sig_ABRT);
  ADD_FAILURE() << "survived a non-resumable trap";
  return nullptr;
}

TEST(VPSUITE(KrtSig), TrapsRunTheirHandlerBeforeReturning) {
  TrapNote note;
  KRT_Th_T t = KRT_Th_ForkS(TrapThenGoOn, &note, 65536, nullptr);
  EXPECT_EQ(Join(t), KRT_Sig_ABRT);
  EXPECT_EQ(note.after, 1);
  EXPECT_EQ(note.handled.load(), 2);
}

TEST(VPSUITE(KrtSig), RunningThreadTakesSignalAtItsNextSafePoint) {
  Spinner sp;
  sp.until = HostMs() + 10000;
  KRT_Th_T t = KRT_Th_ForkS(Spin, &sp, 65536, nullptr);
  while (sp.progress.load() == 0) SleepMs(5);
  int64_t t0 = HostMs();
  KRT_sigset_t term = 1u << KRT_Sig_TERM;
  ASSERT_EQ(KRT_Th_T_SendSigs(t, &term), 0);
  EXPECT_EQ(Join(t), KRT_Sig_TERM);
  EXPECT_LT(HostMs() - t0, 2000);
}

struct LibSpinner {
  Spinner *other;
  uint64_t otherProgressInside = 99;
};
void *SpinInLibrary(void *d) {
  LibSpinner *ls = static_cast<LibSpinner *>(d);
  KRT_ThCrSec_EnterLibFor(nullptr, 2);
  int64_t end = HostMs() + 400;
  while (HostMs() < end) KRT_Th_SafePoint();
  ls->otherProgressInside = ls->other->progress.load();
  KRT_ThCrSec_ExitLibFor(nullptr, 2);
  return nullptr;
}

TEST(VPSUITE(KrtCrSec), ThreadInLibraryIsNotPreemptedWithinItsWindow) {
  if (ExtraVPs() != 1) GTEST_SKIP() << "needs a single VP";
  Spinner other;
  LibSpinner ls{&other};
  other.until = HostMs() + 800;
  KRT_Th_T a = KRT_Th_ForkS(SpinInLibrary, &ls, 65536, nullptr);
  SleepMs(40);  // let it enter the library section first
  KRT_Th_T b = KRT_Th_ForkS(Spin, &other, 65536, nullptr);
  Join(a);
  Join(b);
  EXPECT_EQ(ls.otherProgressInside, 0u);
  EXPECT_GT(other.progress.load(), 0u);
}

TEST(VPSUITE(KrtData), EventLoggerKeepsRecentRecords) {
  for (int i = 0; i < 200; ++i) KRT_ThLogger_Log("test", nullptr, i, 2 * i, 0);
  const char *msg = nullptr;
  intptr_t a = 0, b = 0;
  ASSERT_EQ(KRT_ThLogger_GetRecent(0, &msg, &a, &b, nullptr), 0);
  EXPECT_STREQ(msg, "test");
  EXPECT_EQ(a, 199);
  EXPECT_EQ(b, 398);
  ASSERT_EQ(KRT_ThLogger_GetRecent(10, nullptr, &a, nullptr, nullptr), 0);
  EXPECT_EQ(a, 189);
  EXPECT_EQ(KRT_ThLogger_GetRecent(64, nullptr, &a, nullptr, nullptr), -EINVAL);
}

TEST(VPSUITE(KrtTh), WorldHasTheAskedVPsAndDefaultStack) {
  EXPECT_EQ(KRT_ThVP_GetNumVPs(), KRT_TEST_VPS + 1);
  StackProbe probe;
  KRT_Th_T t = KRT_Th_Fork(ProbeStack, &probe);  // the set-up's stack size (262144)
  Join(t);
  EXPECT_GT(probe.remaining, 200000u);
}

struct SecondAsker {
  std::atomic<int> *holderOn;
  int64_t got = 0;
  KRT_Res res = 99;
};
void *AskForExclusive(void *d) {
  SecondAsker *a = static_cast<SecondAsker *>(d);
  KRT_ThCtl_SetIgnoreRunExclusive(1);  // may run while the holder has the mode
  while (a->holderOn->load() == 0) SleepMs(5);
  a->res = KRT_ThCtl_SetExclusiveMode(2, nullptr, -1);
  a->got = HostMs();
  KRT_ThCtl_SetExclusiveMode(0, nullptr, -1);
  return nullptr;
}

TEST(VPSUITE(KrtCtl), SecondExclusiveModeWaitsForTheFirst) {
  std::atomic<int> on{0};
  SecondAsker a{&on};
  KRT_Th_T t = KRT_Th_ForkS(AskForExclusive, &a, 65536, nullptr);
  ASSERT_EQ(KRT_ThCtl_SetExclusiveMode(2, nullptr, -1), 0);
  on.store(1);
  SleepMs(150);
  int64_t released = HostMs();
  ASSERT_EQ(KRT_ThCtl_SetExclusiveMode(0, nullptr, -1), 0);
  Join(t);
  EXPECT_EQ(a.res, 0);
  EXPECT_GE(a.got, released);
}
