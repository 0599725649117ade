// The lock family on host threads outside the thread world (test-and-set
// lock, futex waits): Notify, Broadcast and timeouts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KRT_Th.h"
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

TEST(Monitor, HostThreadsHandItemsOverThroughACondition) {
  static Channel c;
  int sum = 0;
  std::thread taker([&] { sum = SumOf100(&c); });
  for (int i = 1; i <= 100; i++) c.Put(i);
  taker.join();
  EXPECT_EQ(5050, sum);
}

TEST(Monitor, BroadcastWakesEveryHostWaiter) {
  static ZM::MonitorLock lock;
  static ZM::Condition go;
  static bool open = false;
  std::atomic<int> waiting{0}, through{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++)
    ts.emplace_back([&] {
      ZM::MonitorGuard g(lock);
      waiting++;
      while (!open) go.Wait(lock);
      through++;
    });
  while (waiting.load() < 4) sched_yield();
  {
    ZM::MonitorGuard g(lock);
    open = true;
    go.Broadcast();
  }
  for (auto &t : ts) t.join();
  EXPECT_EQ(4, through.load());
}

TEST(Monitor, ATimeoutEndsAHostWaitThatNobodyNotifies) {
  static ZM::MonitorLock lock;
  static ZM::Condition never;
  never.SetTimeoutMsec(30);
  ZM::MonitorGuard g(lock);
  never.Wait(lock);
  EXPECT_NE(0u, lock.ml.lockWord.load());
}

}  // namespace
