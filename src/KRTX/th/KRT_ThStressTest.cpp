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
  if (CollectionsWanted()) EXPECT_GT(sh->collections.load(), 0);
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
