#include <gtest/gtest.h>

#include <unistd.h>

#include "KRT_Base.h"
#include "KRT_BaseExit.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"

// Each case runs in a child process with a thread world of its own, since
// exit ends the process.
namespace {

void Say(void *datum) {
  const char *s = static_cast<const char *>(datum);
  ssize_t w = write(2, s, 1);
  (void)w;
}

void *Sleeper(void *) {
  KRT_Th_Pause(nullptr, -1);  // ends on the terminate signal
  return nullptr;
}

void *Stubborn(void *) {
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, nullptr);
  for (;;) KRT_Th_Pause(&KRT_sigset_t_readonlyFull, -1);
}

void *Registers(void *) {
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, nullptr);
  KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(100));
  KRT_Base_WillRunUntilExit(nullptr);
  for (;;) KRT_Th_Pause(&KRT_sigset_t_readonlyFull, -1);
}

KRT_Th_Proc worker;
int32_t timeoutMs;

void *Initial(void *) {
  KRT_Base_appSetupDone = 1;
  KRT_Sig_Run();
  KRT_Base_AtExit(Say, const_cast<char *>("A"));
  KRT_Base_AtExit(Say, const_cast<char *>("B"));
  for (int i = 0; i < 3; i++) KRT_Th_Fork(worker, nullptr);
  KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(50));
  KRT_Base_Exit(7, timeoutMs);
}

void RunWorld(KRT_Th_Proc w, int32_t timeout) {
  worker = w;
  timeoutMs = timeout;
  KRT_Th_Setup(1, 0);
  KRT_Sig_Setup(20);
  KRT_Th_Start(Initial, nullptr);
  _exit(99);
}

}  // namespace

TEST(KernelExitDeathTest, WaitsForThreadsThenRunsAtExitNewestFirst) {
  EXPECT_EXIT(RunWorld(Sleeper, -1), ::testing::ExitedWithCode(7), "^BA$");
}

TEST(KernelExitDeathTest, PassedDeadlineSkipsAtExitProcedures) {
  EXPECT_EXIT(RunWorld(Stubborn, 300), ::testing::ExitedWithCode(7), "^$");
}

TEST(KernelExitDeathTest, ThreadRegisteringDuringExitIsDroppedAtOnce) {
  EXPECT_EXIT(RunWorld(Registers, -1), ::testing::ExitedWithCode(7), "^BA$");
}
