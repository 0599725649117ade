// For test binaries of the module world: inside the thread world, start the
// module runtime the way the core configurations do (its units of the
// client-run order: the bulletproof vest, threads layer, signal environment,
// interim debugger, host traps as errors, the debugger), then the binary's
// table of packages.
#include "ZM_TestPackages.h"

void KRT_TestWorld_Start() {
  ZM_StartTestRuntime();
  ZM_StartTestPackages();
}
