// Stress: many threads around one monitor while another thread collects in a
// loop; a condition ping-pong that hangs on any lost wake-up.
#include <atomic>
#include <cstdlib>

#include <gc/gc.h>
#include <gtest/gtest.h>

#include "KRT_Th.h"

namespace {

constexpr int kThreads = 64;
constexpr int kRounds = 100000;

struct Shared {
  KRT_Th_ML ml;
  uint64_t counter = 0;  // guarded by ml
  std::atomic<int> workersLeft{kThreads};
  std::atomic<int> collections{0};
};

void *Worker(void *d) {
  Shared *sh = static_cast<Shared *>(d);
  for (int i = 0; i < kRounds; ++i) {
    KRT_Th_ML_Acquire(&sh->ml);
    ++sh->counter;
    KRT_Th_ML_Release(&sh->ml);
  }
  sh->workersLeft.fetch_sub(1);
  return nullptr;
}

// KRT_STRESS_NO_GC=1 leaves the collections out, for race detectors that
// cannot follow the collector's stop-the-world signals.
bool CollectionsWanted() { return getenv("KRT_STRESS_NO_GC") == nullptr; }

void *Collector(void *d) {
  Shared *sh = static_cast<Shared *>(d);
  while (CollectionsWanted() && sh->workersLeft.load() > 0) {
    void *junk = GC_MALLOC(4096);
    (void)junk;
    GC_gcollect();
    sh->collections.fetch_add(1);
    KRT_Th_Yield();
  }
  return nullptr;
}

int Join(KRT_Th_T t) {
  int code = -99;
  EXPECT_EQ(KRT_Th_T_Join(t, &code, nullptr, &KRT_sigset_t_readonlyFull, -1), 0);
  return code;
}

}  // namespace

TEST(KrtStress, MonitorCountIsExactWhileCollecting) {
  Shared *sh = new (GC_MALLOC(sizeof(Shared))) Shared();
  KRT_Th_ML_Init(&sh->ml);
  KRT_Th_T workers[kThreads];
  KRT_Th_T collector = KRT_Th_ForkS(Collector, sh, 65536, nullptr);
  ASSERT_NE(collector, nullptr);
  for (int i = 0; i < kThreads; ++i) {
    workers[i] = KRT_Th_ForkS(Worker, sh, 32768, nullptr);
    ASSERT_NE(workers[i], nullptr);
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(Join(workers[i]), 0);
  EXPECT_EQ(Join(collector), 0);
  KRT_Th_ML_Acquire(&sh->ml);
  EXPECT_EQ(sh->counter, (uint64_t)kThreads * kRounds);
  KRT_Th_ML_Release(&sh->ml);
  if (CollectionsWanted()) {
    EXPECT_GT(sh->collections.load(), 0);
  }
}

namespace {
struct PingPong {
  KRT_Th_ML ml;
  KRT_Th_CV cv;
  int turn = 0;  // guarded by ml
  int rounds = 0;
  std::atomic<int> timeouts{0};
};
struct Player {
  PingPong *pp;
  int me;
};
void *Play(void *d) {
  Player *p = static_cast<Player *>(d);
  PingPong *pp = p->pp;
  for (int i = 0; i < pp->rounds; ++i) {
    KRT_Th_ML_Acquire(&pp->ml);
    while (pp->turn != p->me) {
      if (KRT_Th_CV_Wait(&pp->cv, &pp->ml, nullptr, KRT_Th_WakeMsec(5000)) == KRT_RES_TIMEDOUT)
        pp->timeouts.fetch_add(1);
      KRT_Th_ML_Acquire(&pp->ml);
    }
    pp->turn = 1 - p->me;
    KRT_Th_CV_Notify(&pp->cv);
    KRT_Th_ML_Release(&pp->ml);
  }
  return nullptr;
}
}  // namespace

TEST(KrtStress, ConditionPingPongLosesNoWakeUp) {
  PingPong pp;
  KRT_Th_ML_Init(&pp.ml);
  KRT_Th_CV_Init(&pp.cv);
  pp.rounds = 20000;
  Player a{&pp, 0}, b{&pp, 1};
  KRT_Th_T ta = KRT_Th_ForkS(Play, &a, 65536, nullptr);
  KRT_Th_T tb = KRT_Th_ForkS(Play, &b, 65536, nullptr);
  Join(ta);
  Join(tb);
  EXPECT_EQ(pp.timeouts.load(), 0);
  EXPECT_EQ(pp.turn, 0);
}

namespace {
[[gnu::noinline]] uint32_t *MakeFilled() {
  uint32_t *o = static_cast<uint32_t *>(GC_MALLOC(1024 * sizeof(uint32_t)));
  for (uint32_t i = 0; i < 1024; ++i) o[i] = 0xC0DE0000u + i;
  return o;
}
// Wipes stale copies of pointers below the caller's frame; the check then
// depends on the one reference the caller keeps.  (With that reference
// hidden, the object is collected and the check fails.)
[[gnu::noinline]] void Scrub() {
  volatile char buf[4096];
  for (int i = 0; i < 4096; ++i) buf[i] = 0;
  asm volatile("" : : "r"(buf) : "memory");
}
struct Keeper {
  KRT_Th_CV go;
  std::atomic<int> parked{0};
  bool intact = false;
};
void *KeepOnStack(void *d) {
  Keeper *k = static_cast<Keeper *>(d);
  // The only reference lives in this frame, on the kernel thread's own stack.
  uint32_t *volatile obj = MakeFilled();
  Scrub();
  k->parked.store(1);
  KRT_Th_CV_Wait(&k->go, nullptr, nullptr, KRT_Th_WakeMsec(10000));
  bool ok = true;
  for (uint32_t i = 0; i < 1024; ++i) ok = ok && obj[i] == 0xC0DE0000u + i;
  k->intact = ok;
  return nullptr;
}
}  // namespace

TEST(KrtStress, ParkedThreadStackKeepsObjectsAlive) {
  if (!CollectionsWanted()) GTEST_SKIP();
  Keeper *k = new (GC_MALLOC(sizeof(Keeper))) Keeper();
  KRT_Th_CV_Init(&k->go);
  KRT_Th_T t = KRT_Th_ForkS(KeepOnStack, k, 65536, nullptr);
  while (k->parked.load() == 0) KRT_Th_Yield();
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 2000; ++i) {
      uint32_t *junk = static_cast<uint32_t *>(GC_MALLOC(1024 * sizeof(uint32_t)));
      for (int j = 0; j < 1024; j += 64) junk[j] = 0xdeadbeefu;
    }
    GC_gcollect();
  }
  KRT_Th_CV_Notify(&k->go);
  Join(t);
  EXPECT_TRUE(k->intact);
}
