// The package order, read from its table (ClientRunOrder.def): rows 3 to 107,
// each unit installed, committed and run in turn, the shell on the standard
// streams (row 108), and the modules of the core configurations' children.
//
// A unit whose subsystem is not part of the program yet has an empty install
// and run pair here (a ZM_ORDER_PENDING line of the table); when the
// subsystem lands, its line becomes a ZM_ORDER_ROW naming its package.

#include "ClientRun.h"

// The entries of every unit of the table.
#define ZM_ORDER_CORE(config, child, N, package, steps, tests) \
  extern "C" void ZM_install_##N(); \
  extern "C" void ZM_run_##N();
#define ZM_ORDER_ROW(N, package, dir, tests) ZM_ORDER_CORE(, , N, , , )
#define ZM_ORDER_PENDING(N, dir)
#define ZM_ORDER_LAST(N, package) ZM_ORDER_CORE(, , N, , , )
#include "ClientRunOrder.def"
#undef ZM_ORDER_CORE
#undef ZM_ORDER_ROW
#undef ZM_ORDER_PENDING
#undef ZM_ORDER_LAST

namespace {

#define ZM_ORDER_CORE(config, child, N, package, steps, tests)
#define ZM_ORDER_ROW(N, package, dir, tests)
#define ZM_ORDER_PENDING(N, dir) void ZM_install_##N() {} void ZM_run_##N() {}
#define ZM_ORDER_LAST(N, package)
#include "ClientRunOrder.def"
#undef ZM_ORDER_CORE
#undef ZM_ORDER_ROW
#undef ZM_ORDER_PENDING
#undef ZM_ORDER_LAST

// The working directories of the level 2 PostScript units and of the main
// program's own units.
constexpr const char *kReleaseBuildDir = "/Quillmark/Release/";
constexpr const char *kDeveloperBuildDir = "/Quillmark/Develop/";

}  // namespace

#define ZM_ORDER_CORE(config, child, N, package, steps, tests)
#define ZM_ORDER_ROW(N, package, dir, tests) ClientRun::Unit{#N, &ZM_install_##N, &ZM_run_##N, dir},
#define ZM_ORDER_PENDING(N, dir) ZM_ORDER_ROW(N, , dir, )
#define ZM_ORDER_LAST(N, package)
const ClientRun::Unit ClientRun::kOrder[] = {
#include "ClientRunOrder.def"
};
#undef ZM_ORDER_CORE
#undef ZM_ORDER_ROW
#undef ZM_ORDER_PENDING
#undef ZM_ORDER_LAST
const size_t ClientRun::kOrderCount = sizeof kOrder / sizeof kOrder[0];

const ClientRun::Unit ClientRun::kStandardStreamsShell = {
#define ZM_ORDER_CORE(config, child, N, package, steps, tests)
#define ZM_ORDER_ROW(N, package, dir, tests)
#define ZM_ORDER_PENDING(N, dir)
#define ZM_ORDER_LAST(N, package) #N, &ZM_install_##N, &ZM_run_##N, nullptr
#include "ClientRunOrder.def"
#undef ZM_ORDER_CORE
#undef ZM_ORDER_ROW
#undef ZM_ORDER_PENDING
#undef ZM_ORDER_LAST
};

namespace {
void NoStep() {}
}  // namespace

// A core module's missing step is an empty one.
#define ZM_STEP_INSTALL_Both(N) &ZM_install_##N
#define ZM_STEP_INSTALL_Install(N) &ZM_install_##N
#define ZM_STEP_INSTALL_Run(N) &NoStep
#define ZM_STEP_RUN_Both(N) &ZM_run_##N
#define ZM_STEP_RUN_Install(N) &NoStep
#define ZM_STEP_RUN_Run(N) &ZM_run_##N
#define ZM_ORDER_CORE(config, child, N, package, steps, tests) \
  ClientRun::CoreModule{#config, #child, #N, ZM_STEP_INSTALL_##steps(N), ZM_STEP_RUN_##steps(N)},
#define ZM_ORDER_ROW(N, package, dir, tests)
#define ZM_ORDER_PENDING(N, dir)
#define ZM_ORDER_LAST(N, package)
const ClientRun::CoreModule ClientRun::kCoreModules[] = {
#include "ClientRunOrder.def"
};
const size_t ClientRun::kCoreModuleCount = sizeof kCoreModules / sizeof kCoreModules[0];
