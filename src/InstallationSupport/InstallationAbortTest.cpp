// After boot mode, waits for the installation lock can be aborted: a process
// that waits for an installation another holds ends with Aborted when it is
// aborted, and the lock stays usable.
#include <gtest/gtest.h>

#include "AtomPackage.h"
#include "Process.h"
#include "VaskLoadState.h"
#include "ZM_TestPackages.h"

namespace {
void InstallSupport() { ZM_install_InstallationSupportPackage(); }
}  // namespace

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(AtomPackage),
                 ZM_TestPackage{"InstallationSupportPackage", &InstallSupport, &ZM_run_InstallationSupportPackage});

namespace {

TEST(InstallationLocks, AnAbortEndsAWaitForTheInstallationLock) {
  ZM_BeginInstallation();
  PROCESS waiter = ZM::Fork([] {
    intptr_t result = 2;
    ZM::Catch(
        [&] {
          ZM_BeginInstallation();  // held by the test: waits
          ZM_CommitInstallation();
          result = 3;
        },
        [&](const ZM::Raised &r) {
          if (!r.Is(RuntimeError::Aborted)) return ZM::Reject();
          result = 1;
          return ZM::UnwindWith(0);
        });
    return result;
  });
  Process::PauseMsec(50);
  Process::Abort(waiter);
  EXPECT_EQ(1, intptr_t(ZM_Join(waiter)));
  ZM_CommitInstallation();
  // The lock is free again, and the aborted waiter did not take it.
  PROCESS next = ZM::Fork([] {
    ZM_BeginInstallation();
    ZM_CommitInstallation();
    return intptr_t(4);
  });
  EXPECT_EQ(4, intptr_t(ZM_Join(next)));
}

}  // namespace
