// The profiling-signal dispatcher (see ProfilingTimer.h).  The client table
// is a fixed array of atomics: the handler reads it without a lock, and the
// ticks owed to each client accumulate in microseconds of processor time.

#include "ProfilingTimer.h"

#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "ZMMonitor.h"

namespace ProfilingTimer {
namespace {

constexpr int kClients = 4;
struct Slot {
  std::atomic<Client> client{nullptr};
  std::atomic<long> periodUs{0};
  std::atomic<long> accumulatedUs{0};
};
Slot slots[kClients];
std::atomic<long> tickUs{0};  // the timer's interval; 0 while stopped
bool handlerInstalled = false;
ZM::MonitorLock lock;

void OnSignal(int, siginfo_t *, void *context) {
  int saved = errno;
  long tick = tickUs.load(std::memory_order_acquire);
  if (tick > 0) {
    auto *uc = static_cast<const ucontext_t *>(context);
    for (Slot &s : slots) {
      Client c = s.client.load(std::memory_order_acquire);
      if (c == nullptr) continue;
      long period = s.periodUs.load(std::memory_order_relaxed);
      long before = s.accumulatedUs.fetch_add(tick, std::memory_order_relaxed);
      if (period <= tick || before / period != (before + tick) / period) c(uc);
    }
  }
  errno = saved;
}

// Lock held: sets the timer to the finest rate of the clients (or stops it).
int Retime() {
  long finest = 0;
  for (Slot &s : slots)
    if (s.client.load() != nullptr) {
      long p = s.periodUs.load();
      finest = finest == 0 ? p : std::min(finest, p);
    }
  struct itimerval it;
  memset(&it, 0, sizeof it);
  it.it_interval.tv_sec = finest / 1000000;
  it.it_interval.tv_usec = suseconds_t(finest % 1000000);
  it.it_value = it.it_interval;
  tickUs.store(finest, std::memory_order_release);
  if (setitimer(ITIMER_PROF, &it, nullptr) != 0) {
    int e = errno;
    tickUs.store(0, std::memory_order_release);
    return e != 0 ? e : EINVAL;
  }
  return 0;
}

}  // namespace

int AddClient(Client client, long hz) {
  if (client == nullptr || hz <= 0 || hz > 1000000) return EINVAL;
  ZM::MonitorGuard g(lock);
  if (!handlerInstalled) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = &OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGPROF, &sa, nullptr) != 0) return errno != 0 ? errno : EINVAL;
    handlerInstalled = true;
  }
  // The calling thread may have it blocked; the kernel's threads leave it open.
  sigset_t prof;
  sigemptyset(&prof);
  sigaddset(&prof, SIGPROF);
  pthread_sigmask(SIG_UNBLOCK, &prof, nullptr);
  Slot *slot = nullptr;
  for (Slot &s : slots)
    if (s.client.load() == client) slot = &s;
  bool added = slot == nullptr;
  if (added)
    for (Slot &s : slots)
      if (slot == nullptr && s.client.load() == nullptr) slot = &s;
  if (slot == nullptr) return EBUSY;
  slot->periodUs.store(std::max(1L, 1000000L / hz));
  slot->accumulatedUs.store(0);
  slot->client.store(client, std::memory_order_release);
  int e = Retime();
  if (e != 0 && added) {
    slot->client.store(nullptr, std::memory_order_release);
    Retime();
  }
  return e;
}

void RemoveClient(Client client) {
  ZM::MonitorGuard g(lock);
  for (Slot &s : slots)
    if (s.client.load() == client && client != nullptr) s.client.store(nullptr, std::memory_order_release);
  Retime();
}

}  // namespace ProfilingTimer
