// The few system services the shell needs (interface CommanderSys): time,
// environment, processes, protection against uncaught errors and the host's
// names.
#pragma once

#include "BasicTime.h"
#include "Morva.h"
#include "Process.h"
#include "Rope.h"

namespace CommanderSys {

BasicTime::ExtendedGMT ExtendedNow();
ROPE GetEnv(ROPE name);
PROCESS CurrentProcess();
// ABORTED is raised in that process at its next abortable point.
void AbortProcess(PROCESS process);
// Runs inner; an error that nobody catches inside it is explained and handed
// to handler: FALSE abandons inner and answers FALSE, TRUE lets the error go
// on to the system's uncaught-error handling.  TRUE when inner returns.
BOOL UNCAUGHTProtect(Rope::ProcRef<void()> inner, Rope::ProcRef<BOOL(ROPE explanation)> handler);
struct UNameResult {
  ROPE system, node, release, version, machine;
};
UNameResult UName();

}  // namespace CommanderSys

extern "C" void ZM_install_CommanderSysPImpl();
extern "C" void ZM_run_CommanderSysPImpl();
