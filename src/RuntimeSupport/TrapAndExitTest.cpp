// Host traps and the ends of processes inside the thread world, built for a
// world of one and of two VPs: a fault is raised on the faulting process's
// own stack (its handler may collect and allocate), and a process ended by
// ZM_Exit or by a kernel signal's default action leaves its monitors free.
#include <gtest/gtest.h>

#include <gc.h>

#include <atomic>
#include <new>

#include "KRT_Sig.h"
#include "PosixTrap.h"
#include "Process.h"
#include "RuntimeError.h"
#include "ZMMonitor.h"

#define VPSUITE(n) VPSUITE_(n, KRT_TEST_VPS)
#define VPSUITE_(n, v) VPSUITE__(n, v)
#define VPSUITE__(n, v) n##Vp##v

namespace {

int *volatile nilPointer = nullptr;
volatile int zero = 0;

__attribute__((noinline)) int ReadThroughNil() { return *nilPointer; }
__attribute__((noinline)) int DivideByZero() { return 10 / zero; }

struct Node {
  Node *next;
  intptr_t value;
};

// Builds a list of n collected nodes that only this activation's stack
// holds, collects half way, and checks every node afterwards.
bool AllocateAndCollect(int n) {
  Node *head = nullptr;
  for (int i = 0; i < n; i++) {
    auto *node = static_cast<Node *>(GC_MALLOC(sizeof(Node)));
    if (node == nullptr) return false;
    node->next = head;
    node->value = i;
    head = node;
    if (i == n / 2) GC_gcollect();
  }
  intptr_t want = n - 1;
  for (Node *p = head; p; p = p->next, want--)
    if (p->value != want) return false;
  return want == -1;
}

struct TrapCase {
  const char *name;
  int (*fault)();
  bool addressFault;  // else the SystemSignal of a floating-point trap
  int rounds;
};
const TrapCase kTraps[] = {
    {"nil read", &ReadThroughNil, true, 100},
    {"integer divide by zero", &DivideByZero, false, 10},
};

// Runs c.fault in a process under a catch phrase whose handler collects and
// allocates 10^5 objects before it unwinds; 1 when everything was as it
// should be.
void *FaultInAProcess(const TrapCase &c) {
  PROCESS self = Process::GetCurrent();
  bool after = false, sawError = false, sameProcess = false, heapIntact = false;
  void *address = &after;
  int32_t signal = 0;
  ZM::Outcome<void> o = ZM::Catch(
      [&] {
        c.fault();
        after = true;
      },
      [&](const ZM::Raised &r) {
        if (auto *a = r.ArgsOf(VMError::AddressFault)) {
          sawError = c.addressFault;
          address = a->address;
        } else if (auto *s = r.ArgsOf(PosixSignal::SystemSignal)) {
          sawError = !c.addressFault;
          signal = s->signal;
        } else {
          return ZM::Reject();
        }
        sameProcess = Process::GetCurrent().thread == self.thread;
        heapIntact = AllocateAndCollect(100000);
        return ZM::UnwindWith(5);
      });
  bool ok = o.Unwound() && o.Code() == 5 && !after && sawError && sameProcess && heapIntact &&
            (c.addressFault ? address == nullptr : signal == ZM_KSIG_FPE);
  return ok ? reinterpret_cast<void *>(1) : nullptr;
}

TEST(VPSUITE(TrapInAProcess), HandlerCollectsAndAllocatesOnTheProcessStack) {
  for (const TrapCase &c : kTraps) {
    for (int round = 0; round < c.rounds; round++) {
      // Two at a time, so that with two VPs faults meet collections.
      PROCESS a = ZM::Fork([&c] { return FaultInAProcess(c); });
      PROCESS b = ZM::Fork([&c] { return FaultInAProcess(c); });
      ASSERT_EQ(reinterpret_cast<void *>(1), ZM_Join(a)) << c.name << " round " << round;
      ASSERT_EQ(reinterpret_cast<void *>(1), ZM_Join(b)) << c.name << " round " << round;
    }
  }
}

// ---- ends of processes that hold a monitor ----
struct Holder {
  ZM::MonitorLock lock;
  KRT_Th_CV cv;
  std::atomic<int> phase;
  std::atomic<int> cleanedUp;   // the guard's clean-up ran
  std::atomic<int> unwindCalls;  // a catch phrase passed by the end was asked with Unwind
};

template <class C>
bool WaitUntil(C cond) {
  for (int i = 0; i < 500; i++) {
    if (cond()) return true;
    Process::PauseMsec(10);
  }
  return cond();
}

bool Locked(ZM::MonitorLock &lock) { return lock.ml.lockWord.load() != 0; }

// Holds h's monitor under a catch phrase and a clean-up, and calls end().
template <class End>
void HoldAndEnd(Holder *h, End end) {
  ZM::Cleanup counted([h] { h->cleanedUp++; });
  ZM::MonitorGuard g(h->lock);
  ZM::Catch([&] { end(); },
            [h](const ZM::Raised &r) {
              if (r.IsUnwind()) h->unwindCalls++;
              return ZM::Reject();
            });
}

Holder *NewHolder() {
  auto *h = static_cast<Holder *>(GC_MALLOC_UNCOLLECTABLE(sizeof(Holder)));
  return new (h) Holder();
}

TEST(VPSUITE(ProcessEnd), ZMExitReleasesTheMonitorGuard) {
  Holder *h = NewHolder();
  PROCESS p = ZM::Fork([h] {
    HoldAndEnd(h, [] { ZM_Exit(); });
    return 1;
  });
  EXPECT_EQ(nullptr, ZM_Join(p));
  EXPECT_FALSE(Locked(h->lock));
  EXPECT_EQ(1, h->cleanedUp.load());
  EXPECT_EQ(1, h->unwindCalls.load());
  GC_FREE(h);
}

TEST(VPSUITE(ProcessEnd), DefaultSignalActionReleasesTheMonitorGuard) {
  Holder *h = NewHolder();
  PROCESS p = ZM::Fork([h] {
    // This process takes SIGUSR1 as the kernel's default: its end.
    KRT_Sig_Action def{KRT_Sig_Handler_default, nullptr, 0, 0};
    KRT_Th_SetSigAction(KRT_Sig_USR1, &def, nullptr);
    HoldAndEnd(h, [h] {
      h->phase = 1;
      for (;;) KRT_Th_CV_Wait(&h->cv, nullptr, &KRT_sigset_t_readonlyEmpty, KRT_WAKE_FOREVER);
    });
    return 1;
  });
  ASSERT_TRUE(WaitUntil([&] { return h->phase.load() == 1; }));
  KRT_sigset_t usr1 = 1u << KRT_Sig_USR1;
  ASSERT_EQ(0, KRT_Th_T_SendSigs(static_cast<KRT_Th_T>(p.thread), &usr1));
  int exitCode = 0;
  ASSERT_EQ(0, KRT_Th_T_Join(static_cast<KRT_Th_T>(p.thread), &exitCode, nullptr, nullptr, KRT_WAKE_FOREVER));
  EXPECT_EQ(KRT_Sig_USR1, exitCode);
  EXPECT_FALSE(Locked(h->lock));
  EXPECT_EQ(1, h->cleanedUp.load());
  EXPECT_EQ(1, h->unwindCalls.load());
  GC_FREE(h);
}

// A clean-up that raises while the process's exit unwinds it: an error that
// an outer catch phrase would take cannot leave the destructor (that ended
// the program), so it is dropped and the exit goes on; a clean-up begun
// during the exit still hands its error to the catch phrase around it.
inline ZM::Error CloseFailed{"TrapAndExitTest.CloseFailed"};

TEST(VPSUITE(ProcessEnd), ZMExitDropsAnErrorOfACleanUp) {
  Holder *h = NewHolder();
  PROCESS p = ZM::Fork([h] {
    ZM::Catch(
        [h] {
          ZM::Cleanup close([h] {
            h->cleanedUp++;
            ZM::Outcome<void> inner = ZM::Catch(
                [] {
                  ZM::Cleanup nested([] { ZM::Raise(CloseFailed); });
                },
                [](const ZM::Raised &r) { return r.Is(CloseFailed) ? ZM::UnwindWith(3) : ZM::Reject(); });
            if (inner.Unwound() && inner.Code() == 3) h->phase = 2;
            ZM::Raise(CloseFailed);
          });
          ZM_Exit();
        },
        [](const ZM::Raised &r) { return r.Is(CloseFailed) ? ZM::UnwindWith(1) : ZM::Reject(); });
    return 1;
  });
  EXPECT_EQ(nullptr, ZM_Join(p));
  EXPECT_EQ(1, h->cleanedUp.load());
  EXPECT_EQ(2, h->phase.load());
  GC_FREE(h);
}

// ---- the signal statistics ----
inline ZM::Signal Counted{"TrapAndExitTest.Counted"};

// Processes that raise signals on every VP at once lose no count.
TEST(VPSUITE(SignalStatistics), ProcessesOnEveryVPLoseNoCount) {
  constexpr int kEach = 200000;
  uint32_t before = SignalStatistics::GetStatistics().signals;
  auto raise = [] {
    for (int i = 0; i < kEach; i++) RuntimeError::InformationalSignal(&Counted);
    return 1;
  };
  PROCESS a = ZM::Fork(raise);
  PROCESS b = ZM::Fork(raise);
  ZM_Join(a);
  ZM_Join(b);
  EXPECT_EQ(before + 2u * kEach, SignalStatistics::GetStatistics().signals);
}

}  // namespace
