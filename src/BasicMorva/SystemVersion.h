// The system's version numbers, its greeting and the machine type.
#pragma once

#include "Atom.h"
#include "Rope.h"

namespace SystemVersion {

struct Version {
  INT major, minor, patch;
  ROPE release;   // the release text: the greeting line and the notice
  ROPE greeting;  // "Welcome to Morva 11.8.5 of August 27, 2003.\n"
};

// The ATOM "sun4".
ATOM GetMachineType();
ATOM GetMachineTypeName(ATOM machineType);
ATOM MachineTypeFromName(ATOM name);
// The version record; its texts are made when the greeting module starts
// (NIL before).
Version *GetVersion();

}  // namespace SystemVersion

// The greeting module: prints the greeting on the standard output.
extern "C" void ZM_install_Greet();
extern "C" void ZM_run_Greet();
