// The install step of the runtime support package: the declarations of its
// modules for the load state.  Its run step is the core configuration's (the
// threads layer, the signal environment, the interim debugger, host traps).
#include "PreDebug.h"
#include "Process.h"
#include "ZMDeclare.h"

void ZM_install_RuntimeSupport() {
  ZM::DeclareProgram("ZM_ThreadsImpl", {});
  ZM::DeclareProgram("SignalsImpl", {"RuntimeError", "SignalStatistics"});
  ZM::DeclareProgram("InitialDebuggerImpl", {});
  ZM::DeclareProgram("ProcessImpl", {"Process", "BulletproofVest", "ProcessStackCheck"});
  ZM::DeclareProgram("BulletproofVestImpl", {"BulletproofVest"});
  ZM::DeclareProgram("PosixTrapToVaskErrorImpl", {"PosixTrap", "VMError"});
  ZM::DeclareProgram("BasicsImpl", {"Basics"});
  ZM::DeclareProgram("VaskBasicsImpl", {"VaskBasics"});
  ZM::DeclareProgram("ChecksumImpl", {"Checksum"});
}

void ZM_install_Debugger() {
  ZM::DeclareProgram("Debugger", {"PreDebug", "PreDebugPrivate", "DebuggerFixup"});
}

// A unit of the package order of its own.
void ZM_install_ProcessStackCheckImpl() {
  ZM::DeclareProgram("ProcessStackCheckImpl", {"ProcessStackCheck"});
}
void ZM_run_ProcessStackCheckImpl() {}
