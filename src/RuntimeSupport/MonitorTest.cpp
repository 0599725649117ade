// The lock family on kernel threads: a condition's waiters are woken by
// Notify, a timeout ends a wait, and a lazy start runs once while other
// callers wait for it.  (MonitorHostTest.cpp: the same on host threads.)
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "KRT_Th.h"
#include "Process.h"
#include "ZMMonitor.h"

namespace {

// A queue of numbers under one monitor, filled and drained by two sides.
struct Channel {
  ZM::MonitorLock lock;
  ZM::Condition nonEmpty;
  std::vector<int> items;
  void Put(int v) {
    ZM::MonitorGuard g(lock);
    items.push_back(v);
    nonEmpty.Notify();
  }
  int Take() {
    ZM::MonitorGuard g(lock);
    while (items.empty()) nonEmpty.Wait(lock);
    int v = items.front();
    items.erase(items.begin());
    return v;
  }
};

int SumOf100(Channel *c) {
  int sum = 0;
  for (int i = 0; i < 100; i++) sum += c->Take();
  return sum;
}

TEST(Monitor, KernelThreadsHandItemsOverThroughACondition) {
  static Channel c;
  PROCESS taker = ZM::Fork([] { return SumOf100(&c); });
  for (int i = 1; i <= 100; i++) c.Put(i);
  EXPECT_EQ(reinterpret_cast<void *>(intptr_t(5050)), ZM_Join(taker));
}

TEST(Monitor, ATimeoutEndsAWaitThatNobodyNotifies) {
  static ZM::MonitorLock lock;
  static ZM::Condition never;
  never.SetTimeoutMsec(30);
  ZM::MonitorGuard g(lock);
  never.Wait(lock);  // returns, with the lock held again
  EXPECT_NE(0u, lock.ml.lockWord.load());
}

std::atomic<int> slowStarts{0}, seenDone{0};
void SlowStart() {
  slowStarts++;
  Process::PauseMsec(100);  // the other callers arrive meanwhile
}

TEST(LazyStart, OtherCallersWaitUntilTheStartIsDone) {
  // A start of the test's own, new on every run.
  slowStarts = seenDone = 0;
  ZM::LazyStart slow{&SlowStart};
  PROCESS ps[3];  // on the stack, which the collector scans, until joined
  for (int i = 0; i < 3; i++)
    ps[i] = ZM::Fork([&slow] {
      slow.Ensure();
      if (slow.Done()) seenDone++;
    });
  for (PROCESS p : ps) ZM_Join(p);
  EXPECT_EQ(1, slowStarts.load());
  EXPECT_EQ(3, seenDone.load());
}

}  // namespace
