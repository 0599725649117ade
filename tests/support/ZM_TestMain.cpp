// The main of module-world test binaries that run on the host's main thread
// (no thread world): the collector as the system sets it up, then the
// binary's table of packages.
#include <gtest/gtest.h>

#include "SafeStorage.h"
#include "ZM_TestPackages.h"

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  ZM_StartCollector();
  ZM_StartTestPackages();
  return RUN_ALL_TESTS();
}
