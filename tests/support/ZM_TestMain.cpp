// The main of module-world test binaries that run on the host's main thread
// (no thread world): the collector as the system sets it up, then the
// binary's table of packages.
#include <gtest/gtest.h>

#include "SafeStorage.h"
#include "TestTempDir.h"
#include "ZM_TestPackages.h"

namespace {
// Removes the temporaries kept for the whole program once the tests have run.
class TempCleanup : public testing::Environment {
 public:
  void TearDown() override { TestTemp::RemoveProcessTemps(); }
};
}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new TempCleanup);
  ZM_StartCollector();
  ZM_StartTestPackages();
  return RUN_ALL_TESTS();
}
