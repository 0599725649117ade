// The installation world on kernel threads: start traps hit from several
// kernel threads at once, the installation lock waited for on a kernel
// condition, and a boot table shared by kernel threads, in a world of two
// virtual processors.

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <gtest/gtest.h>

#include "CardTab.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "TestOnce.h"
#include "VaskLoadState.h"

#define ZM_SLOTS_KSlow(P) P(Get, INT(INT k)) P(Mix, DREAL(REAL a, DREAL b))
ZM_INTERFACE(KSlow, ZM_SLOTS_KSlow)

namespace {

ZM::ModuleFrame slowFrame, userFrame;
std::atomic<int> bodyRuns{0}, calls{0};
INT Get(INT k) {
  calls++;
  return k + 1;
}
DREAL Mix(REAL a, DREAL b) { return a + b; }
void SlowBody() {
  bodyRuns++;
  KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(30));  // others reach the trap meanwhile
}

void *CallGet(void *arg) {
  auto *r = static_cast<INT *>(arg);
  *r = KSlow::Get(41);
  return nullptr;
}

TEST(KernelThreads, StartTrapRunsTheBodyOnce) {
  TEST_ONCE_PER_PROCESS();
  ZM_BeginInstallation();
  ZM_PushScope("KSlowPkg");
  {
    ZM::Install m("KSlowImpl", &slowFrame, &SlowBody);
    m.Export<KSlow::Interface>().Proc<&Get>(KSlow::Get).Proc<&Mix>(KSlow::Mix);
  }
  {
    ZM::Install m("KSlowUser", &userFrame, nullptr);
    m.Import<KSlow::Interface>();
  }
  ZM_PopScope();
  ASSERT_TRUE(ZM_CheckedCommit());
  constexpr int kThreads = 6;
  KRT_Th_T t[kThreads];
  INT results[kThreads] = {};
  for (int i = 0; i < kThreads; i++) t[i] = KRT_Th_Fork(CallGet, &results[i]);
  for (auto th : t) ASSERT_EQ(KRT_Th_T_Join(th, nullptr, nullptr, nullptr, -1), 0);
  EXPECT_EQ(bodyRuns, 1);
  EXPECT_EQ(calls, kThreads);
  for (INT r : results) EXPECT_EQ(r, 42);
  EXPECT_EQ(KSlow::Mix(0.5f, 0.25), 0.75);
}

std::atomic<int> step{0};
int beganSecondAt = 0;
void *SecondInstaller(void *) {
  ZM_BeginInstallation();  // waits until the first installer commits
  beganSecondAt = step.load();
  ZM_CommitInstallation();
  return nullptr;
}

TEST(KernelThreads, SecondInstallerWaitsForTheFirst) {
  ZM_BeginInstallation();
  KRT_Th_T second = KRT_Th_Fork(SecondInstaller, nullptr);
  KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(40));
  step = 1;
  ZM_CommitInstallation();
  ASSERT_EQ(KRT_Th_T_Join(second, nullptr, nullptr, nullptr, -1), 0);
  EXPECT_EQ(beganSecondAt, 1);
}

CardTab::Ref shared;
std::atomic<bool> stop{false};
std::atomic<long> bad{0}, reads{0};
REF *values;
void *Reader(void *) {
  CARD k = 1;
  while (!stop.load()) {
    k = k * 1103515245u + 12345u;
    CARD key = k % 3000;
    CardTab::FetchResult f = CardTab::Fetch(shared, key);
    if (f.found && f.val != values[key % 16]) bad++;
    reads++;
    if (reads % 64 == 0) KRT_Th_Yield();
  }
  return nullptr;
}

TEST(KernelThreads, TablesSharedBetweenKernelThreads) {
  static bool installed = false;  // a second install would be a re-export
  if (!installed) {
    installed = true;
    ZM_BeginInstallation();
    ZM_install_CardTabImpl();
    ASSERT_TRUE(ZM_CheckedCommit());
  }
  stop = false;
  bad = 0;
  reads = 0;
  values = static_cast<REF *>(ZM_NewObject(sizeof(REF) * 16, 0));
  for (int i = 0; i < 16; i++) values[i] = ZM_NewObject(8, 0);
  shared = CardTab::Create(0);
  KRT_Th_T r[3];
  for (auto &th : r) th = KRT_Th_Fork(Reader, nullptr);
  for (int i = 0; i < 200 && reads.load() == 0; i++) KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(1));
  CARD k = 7;
  for (int i = 0; i < 20000; i++) {
    if (i % 256 == 0) KRT_Th_Yield();
    k = k * 69069u + 1u;
    CARD key = k % 3000;
    if (i % 5 == 0) {
      CardTab::Delete(shared, key);
    } else {
      CardTab::Store(shared, key, values[key % 16]);
    }
  }
  stop = true;
  for (auto th : r) ASSERT_EQ(KRT_Th_T_Join(th, nullptr, nullptr, nullptr, -1), 0);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(reads, 0);
}

int result = 1;
void *RunTests(void *) {
  if (KRT_Sig_Run() < 0) return nullptr;
  result = RUN_ALL_TESTS();
  return nullptr;
}

}  // namespace

// Made by hand on purpose: the installation is tested bare on kernel threads,
// with the collector started before the world and two virtual processors, and
// without the module runtime or any package that the shared start-up runs.
int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  ZM_StartCollector();
  if (KRT_Th_Setup(2, 262144) < 0) return 2;
  if (KRT_Sig_Setup(20) < 0) return 2;
  if (KRT_Th_Start(RunTests, nullptr, KRT_Th_START_RETURN) < 0) return 2;
  fflush(stdout);
  fflush(stderr);
  _exit(result);
}
