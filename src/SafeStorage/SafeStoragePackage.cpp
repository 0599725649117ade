#include "SafeStoragePackage.h"

#include "Finalize.h"
#include "FinalizeOps.h"
#include "ReferenceCounter.h"
#include "SafeStorageBackdoor.h"
#include "WeakLinks.h"

void ZM_install_SafeStorageUpperPackage() {
  ZM_install_WeakLinksImpl();
  ZM_install_ReferenceCounterImpl();
  ZM_install_SafeStorageStatsImpl();
}

void ZM_run_SafeStorageUpperPackage() {
  ZM_run_WeakLinksImpl();
  ZM_run_ReferenceCounterImpl();
  ZM_run_SafeStorageStatsImpl();
}

void ZM_install_SafeStoragePackage() {
  ZM_install_FinalizeImpl();
  ZM_install_FinalizeOpsImpl();
  ZM_install_SafeStorageUpperPackage();
}

void ZM_run_SafeStoragePackage() {
  ZM_run_FinalizeImpl();
  ZM_run_FinalizeOpsImpl();
  ZM_run_SafeStorageUpperPackage();
}
