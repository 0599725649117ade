// Test main for the file-name packages: the collector, ropes, atoms, the
// streams the name-token reader uses and process properties.
#include <gtest/gtest.h>

#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "IOPackage.h"
#include "Morva.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "ZMEnviron.h"

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_install_RopePackage();
  ZM_run_RopePackage();
  ZM_install_AtomPackage();
  ZM_run_AtomPackage();
  ZM_run_MorvaPreBasicsOther();
  ZM_install_BasicTimePackage();
  ZM_run_BasicTimePackage();
  ZM_install_IOPackage();
  ZM_run_IOPackage();
  ZM_install_ProcessPropsImpl();
  ZM_run_ProcessPropsImpl();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
