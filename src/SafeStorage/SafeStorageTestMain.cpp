// The packages the storage tests start inside the shared runtime test world:
// SafeStorage (with its finalization processes) as the system starts it, and
// whatever more a test binary asks for.
#include "SafeStoragePackage.h"

// Packages beyond SafeStorage that a test binary starts (weak: absent is none).
extern void StorageTestStartMore() __attribute__((weak));

void ZM_TestStartPackages() {
  ZM_install_SafeStoragePackage();
  ZM_run_SafeStoragePackage();
  if (StorageTestStartMore) StorageTestStartMore();
}
