// The client-run order as a test binary sees it: included by the source that
// CMake generates for each binary (rastelle_test_order), after it has
// defined ZM_LINKED_<package>(...) for every package (the arguments when the
// binary links the package, nothing otherwise) and ZM_TEST_PACKAGE_GRAPH.
#pragma once

#include "ZM_TestPackages.h"

#define ZM_TEST_DECLARE_Both(N) extern "C" void ZM_install_##N(); extern "C" void ZM_run_##N();
#define ZM_TEST_DECLARE_Install(N) extern "C" void ZM_install_##N();
#define ZM_TEST_DECLARE_Run(N) extern "C" void ZM_run_##N();
#define ZM_TEST_INSTALL_Both(N) &ZM_install_##N
#define ZM_TEST_INSTALL_Install(N) &ZM_install_##N
#define ZM_TEST_INSTALL_Run(N) nullptr
#define ZM_TEST_RUN_Both(N) &ZM_run_##N
#define ZM_TEST_RUN_Install(N) nullptr
#define ZM_TEST_RUN_Run(N) &ZM_run_##N

#define ZM_ORDER_CORE(config, child, N, package, steps, tests) ZM_LINKED_##package(ZM_TEST_DECLARE_##steps(N))
#define ZM_ORDER_ROW(N, package, dir, tests) ZM_LINKED_##package(ZM_TEST_DECLARE_Both(N))
#define ZM_ORDER_PENDING(N, dir)
#define ZM_ORDER_LAST(N, package)
#include "../../src/ClientRun/ClientRunOrder.def"
#undef ZM_ORDER_CORE
#undef ZM_ORDER_ROW

#define ZM_ORDER_CORE(config, child, N, package, steps, tests)                                   \
  ZM_LINKED_##package(ZM_TestOrderUnit{#N, #package, ZM_TEST_INSTALL_##steps(N),                \
                                       ZM_TEST_RUN_##steps(N), ZM_TestUnitKind::tests}, )
#define ZM_ORDER_ROW(N, package, dir, tests) ZM_ORDER_CORE(, , N, package, Both, tests)
// The last entry keeps the array non-empty.
extern const ZM_TestOrderUnit ZM_testOrder[] = {
#include "../../src/ClientRun/ClientRunOrder.def"
    ZM_TestOrderUnit{nullptr, nullptr, nullptr, nullptr, ZM_TestUnitKind::Never}};
extern const size_t ZM_testOrderCount = sizeof ZM_testOrder / sizeof ZM_testOrder[0] - 1;
#undef ZM_ORDER_CORE
#undef ZM_ORDER_ROW
#undef ZM_ORDER_PENDING
#undef ZM_ORDER_LAST

extern const ZM_TestPackageDeps ZM_testPackageGraph[] = {ZM_TEST_PACKAGE_GRAPH{nullptr, nullptr}};
extern const size_t ZM_testPackageGraphCount = sizeof ZM_testPackageGraph / sizeof ZM_testPackageGraph[0] - 1;
