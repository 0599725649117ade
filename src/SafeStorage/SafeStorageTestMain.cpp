// Test main for the storage packages: the tests run inside the kernel's
// thread world, with the process runtime and the finalization processes
// started as the system starts them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "KRT_GC.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "Morva.h"
#include "PreDebug.h"
#include "Process.h"
#include "SafeStoragePackage.h"

// Packages beyond SafeStorage that a test binary starts (weak: absent is none).
extern void StorageTestStartMore() __attribute__((weak));

namespace {

int exitCode = 1;

void *RunTests(void *) {
  KRT_Sig_Run();
  ZM_run_ZM_ThreadsImpl();
  ZM_run_SignalsImpl();
  ZM_run_InitialDebuggerImpl();
  ZM_run_Debugger();
  ZM_run_BulletproofVestImpl();
  ZM_install_SafeStoragePackage();
  ZM_run_SafeStoragePackage();
  if (StorageTestStartMore) StorageTestStartMore();
  exitCode = RUN_ALL_TESTS();
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  ZM_StartCollector();
  if (KRT_Th_Setup(0, 0) < 0 || KRT_Sig_Setup(0) < 0) return 2;
  KRT_Th_Start(&RunTests, nullptr, KRT_Th_START_RETURN);
  fflush(stdout);
  _exit(exitCode);
}
