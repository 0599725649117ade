// Test main for the basic data types: the collector is set up as the system
// sets it up, then the packages under test are started.
#include <gtest/gtest.h>

#include "Morva.h"
#include "RopePackage.h"

// Packages beyond Rope that a test binary starts (weak: absent is none).
extern void RopeTestStartMore() __attribute__((weak));

int main(int argc, char **argv) {
  ZM_StartCollector();
  ZM_install_RopePackage();
  ZM_run_RopePackage();
  if (RopeTestStartMore) RopeTestStartMore();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
