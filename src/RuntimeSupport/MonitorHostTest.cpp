// The lock family on host threads outside the thread world (test-and-set
// lock, futex waits): Notify, Broadcast and timeouts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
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

// A second entry from the holder stops with the monitor's panic (which parks
// the thread for a debugger) instead of hanging silently.
TEST(Monitor, EnteringAHeldMonitorAgainPanics) {
  int out[2];
  ASSERT_EQ(0, pipe(out));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 1);
    static ZM::MonitorLock lock;
    ZM::MonitorGuard outer(lock);
    ZM::MonitorGuard inner(lock);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (;;) {  // the message ends with a newline; the child then parks
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    if (text.find('\n') != std::string::npos) break;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(out[0]);
  EXPECT_NE(std::string::npos, text.find("monitor entered again by its holder")) << text;
}

}  // namespace
