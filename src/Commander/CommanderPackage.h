// Install and run steps of the shell's package, of its system services
// (started right after the file system).
#pragma once

#include "CommanderOps.h"
#include "CommanderSys.h"

extern "C" void ZM_install_CommanderPackage();
extern "C" void ZM_run_CommanderPackage();
// Runs the lines of text in a fresh top-level commander on the null streams;
// TRUE when some line failed.
extern "C" BOOL ZM_DoCommanderCommands(const char *text);
