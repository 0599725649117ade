/*
 * Starts the runtime by hand before the tests: the collector, then ropes and atoms, then RefTab in
 * a scope of its own, and last the package under test.
 */
#include <gtest/gtest.h>

#include "AtomPackage.h"
#include "Morva.h"
#include "BasicPackages.h"
#include "RopePackage.h"
#include "RefTab.h"
#include "VaskLoadState.h"
#include "ZMEnviron.h"

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_install_RopePackage();
  ZM_run_RopePackage();
  ZM_install_AtomPackage();
  ZM_run_AtomPackage();
  ZM_run_MorvaPreBasicsOther();
  ZM_BeginInstallation();
  ZM_PushScope("BasicPackagesTest");
  ZM_install_RefTabImpl();
  ZM_PopScope();
  // A failed commit ends the program before any test runs.
  if (!ZM_CheckedCommit()) return 1;
  ZM_install_BasicPackages();
  ZM_run_BasicPackages();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
