// Starts the table of packages of a test binary (ZM_TestPackages.h).
#include "ZM_TestPackages.h"

// The binary's table (weak: a binary without one starts nothing), and the
// installation's commit (weak: a binary below the installation support has
// nothing to commit).
extern const ZM_TestPackage ZM_testPackages[] __attribute__((weak));
extern const size_t ZM_testPackageCount __attribute__((weak));
extern "C" void ZM_CommitInstallation() __attribute__((weak));

void ZM_StartTestPackages() {
  if (&ZM_testPackageCount == nullptr) return;
  for (size_t i = 0; i < ZM_testPackageCount; i++) {
    const ZM_TestPackage &p = ZM_testPackages[i];
    if (p.install != nullptr) p.install();
    if (ZM_CommitInstallation != nullptr) ZM_CommitInstallation();
    if (p.run != nullptr) p.run();
  }
}
