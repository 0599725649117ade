// Test main for the system calls and the streams on them: the tests run in
// a thread world with the descriptor tables and the I/O daemon, the module
// runtime's processes and trap handling, and the packages the calls use.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "KRT_Base.h"
#include "KRT_GC.h"
#include "KRT_IO.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "PosixTrap.h"
#include "PreDebug.h"
#include "Process.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"

// Packages beyond the system calls that a test binary starts (weak: none).
extern void SysCallsTestStartMore() __attribute__((weak));

namespace {
int result = 1;

void SetBlocking(int h) {
  int fl = fcntl(h, F_GETFL);
  if (fl >= 0) fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
}

void *RunTests(void *) {
  if (KRT_Sig_Run() < 0 || KRT_IO_Run() < 0) return nullptr;
  SetBlocking(1);
  SetBlocking(2);
  ZM_run_ZM_ThreadsImpl();
  ZM_run_SignalsImpl();
  ZM_run_InitialDebuggerImpl();
  ZM_run_Debugger();
  ZM_run_BulletproofVestImpl();
  ZM_run_PosixTrapToVaskErrorImpl();
  ZM_install_RopePackage();
  ZM_run_RopePackage();
  ZM_install_AtomPackage();
  ZM_run_AtomPackage();
  ZM_run_MorvaPreBasicsOther();
  ZM_install_BasicTimePackage();
  ZM_run_BasicTimePackage();
  ZM_install_ProcessPropsImpl();
  ZM_run_ProcessPropsImpl();
  ZM_install_SysCallsPackage();
  ZM_run_SysCallsPackage();
  if (SysCallsTestStartMore) SysCallsTestStartMore();
  result = RUN_ALL_TESTS();
  return nullptr;
}
}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  KRT_IOGblUFS_Setup();
  KRT_Base_CaptureWorkingDirectory();
  KRT_GC_StartCollector();
  if (KRT_Th_Setup(1, 262144) < 0) return 2;
  if (KRT_Sig_Setup(20) < 0) return 2;
  if (KRT_IO_Setup() < 0) return 2;
  if (KRT_Th_Start(RunTests, nullptr, KRT_Th_START_RETURN) < 0) return 2;
  fflush(stdout);
  fflush(stderr);
  for (int h = 0; h < 3; ++h) SetBlocking(h);
  _exit(result);
}
