// The one start-up of test and benchmark binaries of the module world.  One
// source of the binary names the packages it needs, usually one:
//
//     #include "ZM_TestPackages.h"
//     ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(IOPackage));
//
// and the start-up installs, commits and runs, the way the client run does,
// every unit of the client-run order (src/ClientRun/ClientRunOrder.def) up to
// the named one that belongs to the named unit's package or to a package
// below it (its DEPS, transitively), each once and in the order's sequence.
// No binary restates the order.
//
// A set-up step of the test's own is an entry with its own install and/or run
// step, run where it stands: ZM_TestPackage{"TestUser", &SetTestUser, nullptr}
// before the first package sets the scene for every unit; an entry after a
// package adds a step of a module that is not a unit of the order, or installs
// a unit without its run.
//
// The CMake helper picks the main: rastelle_test(... MODULES) runs the tests
// on the host's main thread after the collector and the table (the module
// runtime's own units of the order, and those that fork processes, are left
// out there); rastelle_test(...
// RUNTIME) runs them inside a kernel thread world after the module runtime's
// units and the table.  Each binary gets a generated source (CMake,
// rastelle_test_order) that holds the order's units of the packages it links
// and those packages' DEPS.
#pragma once

#include <cstddef>

struct ZM_TestPackage {
  const char *name;
  void (*install)();  // or nullptr
  void (*run)();      // or nullptr; both nullptr: the unit of the order named name
};

#define ZM_TEST_PACKAGE(N) ZM_TestPackage{#N, nullptr, nullptr}
#define ZM_TEST_PACKAGES(...)                                                  \
  extern const ZM_TestPackage ZM_testPackages[] = {__VA_ARGS__};             \
  extern const size_t ZM_testPackageCount = sizeof ZM_testPackages / sizeof ZM_testPackages[0]

// How a test start-up treats a unit of the order.
enum class ZM_TestUnitKind {
  Start,    // installed when a named package needs it
  World,    // the same, in a thread world only: its run forks processes
  Runtime,  // the module runtime: started first in a thread world, never on the host's thread
  Never,    // the installation itself: tests run without one
};

// A unit of the order whose package the binary links (generated).
struct ZM_TestOrderUnit {
  const char *name;
  const char *package;
  void (*install)();  // or nullptr
  void (*run)();      // or nullptr
  ZM_TestUnitKind kind;
};
// A package the binary links and its DEPS, blank-separated (generated).
struct ZM_TestPackageDeps {
  const char *package;
  const char *deps;
};
extern const ZM_TestOrderUnit ZM_testOrder[];
extern const size_t ZM_testOrderCount;
extern const ZM_TestPackageDeps ZM_testPackageGraph[];
extern const size_t ZM_testPackageGraphCount;

// Starts the module runtime's units of the order (thread worlds only).
void ZM_StartTestRuntime();
// Installs, commits and runs the binary's table (none when it has none).
void ZM_StartTestPackages();
