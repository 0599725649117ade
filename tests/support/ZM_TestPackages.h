// The one start-up of test binaries of the module world: a table of the
// packages the binary needs, in the package order, each installed, committed
// and run the way the client run does it.  One test file of the binary
// writes the table:
//
//     #include "ZM_TestPackages.h"
//     ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RopePackage), ZM_TEST_PACKAGE(AtomPackage),
//                      ZM_TEST_PACKAGE(MorvaPreBasicsOther));
//
// and the CMake helper picks the main: rastelle_test(... MODULES) runs the
// tests on the host's main thread after the collector and the table;
// rastelle_test(... RUNTIME) runs them inside a kernel thread world after the
// module runtime and the table.  A test's own set-up step is an entry like
// any other: ZM_TestPackage{"Env", &SetTestEnvironment, nullptr}.
#pragma once

#include <cstddef>

struct ZM_TestPackage {
  const char *name;
  void (*install)();  // or nullptr
  void (*run)();      // or nullptr
};

#define ZM_TEST_PACKAGE(N) ZM_TestPackage{#N, &ZM_install_##N, &ZM_run_##N}
#define ZM_TEST_PACKAGES(...)                                                  \
  extern const ZM_TestPackage ZM_testPackages[] = {__VA_ARGS__};             \
  extern const size_t ZM_testPackageCount = sizeof ZM_testPackages / sizeof ZM_testPackages[0]

// Installs, commits and runs the binary's table (none when it has none).
void ZM_StartTestPackages();
