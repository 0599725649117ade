// For test binaries of the module world: inside the thread world, start the
// module runtime the way the core configuration does (threads layer, signal
// environment, interim debugger, bulletproof vest, host traps as errors),
// then the packages the binary asks for.
#include "PosixTrap.h"
#include "PreDebug.h"
#include "Process.h"

// The packages a test binary starts beyond the runtime (weak: none).
extern void ZM_TestStartPackages() __attribute__((weak));

void KRT_TestWorld_Start() {
  ZM_run_ZM_ThreadsImpl();
  ZM_run_SignalsImpl();
  ZM_run_InitialDebuggerImpl();
  ZM_run_Debugger();
  ZM_run_BulletproofVestImpl();
  ZM_run_PosixTrapToVaskErrorImpl();
  if (ZM_TestStartPackages) ZM_TestStartPackages();
}
