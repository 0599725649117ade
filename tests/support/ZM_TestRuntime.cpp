// For test binaries of the module world: inside the thread world, start the
// module runtime the way the core configuration does (threads layer, signal
// environment, interim debugger, bulletproof vest, host traps as errors),
// then the binary's table of packages.
#include "PosixTrap.h"
#include "PreDebug.h"
#include "Process.h"
#include "ZM_TestPackages.h"

void KRT_TestWorld_Start() {
  ZM_run_ZM_ThreadsImpl();
  ZM_run_SignalsImpl();
  ZM_run_InitialDebuggerImpl();
  ZM_run_Debugger();
  ZM_run_BulletproofVestImpl();
  ZM_run_PosixTrapToVaskErrorImpl();
  ZM_StartTestPackages();
}
