// A test main that runs every test inside a kernel thread world: threads on
// KRT_TEST_VPS extra VPs, a 20 ms tick, the descriptor tables and the I/O
// daemon, the way the kernel's start-up brings them up.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "KRT_Base.h"
#include "KRT_GC.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "TestTempDir.h"

#ifndef KRT_TEST_VPS
#define KRT_TEST_VPS 1
#endif

// What a test binary starts inside the world before its tests (weak: none).
extern void KRT_TestWorld_Start() __attribute__((weak));

namespace {
int result = 1;

// Removes the temporaries kept for the whole program once the tests have run
// (the process ends by _exit, so no atexit handler would).
class TempCleanup : public testing::Environment {
 public:
  void TearDown() override { TestTemp::RemoveProcessTemps(); }
};

void SetBlocking(int h) {
  int fl = fcntl(h, F_GETFL);
  if (fl >= 0) fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
}

void *RunTests(void *) {
  KRT_Base_appSetupDone = 1;
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  // gtest reports through the host library on descriptors 1 and 2, which
  // must not drop output when a pipe is full.
  SetBlocking(1);
  SetBlocking(2);
  if (KRT_TestWorld_Start) KRT_TestWorld_Start();
  result = RUN_ALL_TESTS();
  return nullptr;
}
}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new TempCleanup);
  // A thread's exit unwinds its stack; a test body must not swallow it.
  GTEST_FLAG_SET(catch_exceptions, false);
  KRT_IOGblUFS_Setup();
  KRT_Base_CaptureWorkingDirectory();
  if (KRT_Th_Setup(KRT_TEST_VPS, 262144) < 0) return 2;
  if (KRT_Sig_Setup(20) < 0) return 2;
  if (KRT_IO_Setup() < 0) return 2;
  if (KRT_Th_Start(RunTests, nullptr, KRT_Th_START_RETURN) < 0) return 2;
  fflush(stdout);
  fflush(stderr);
  KRT_IOGblUFS_RestoreStdBlocking();
  // The leak check the host library would run at exit (sanitizer builds).
  if (KRT_GC_CheckLeaks() && result == 0) result = 23;
  _exit(result);
}
