// Lookups in the installation: an interface, a child program or a child
// configuration by name in a configuration (NIL: the global one), a
// procedure of an interface by its slot name, and the module and procedure
// names of a procedure value.
#pragma once

#include "Rope.h"
#include "VaskLoadState.h"

namespace InstallationComforts {
ZM_InterfaceRecord *InterfaceFromConfig(ROPE name, ZM_ConfigRep *config);
ZM_ProgramRep *ChildProgramFromConfig(ROPE name, ZM_ConfigRep *config);
ZM_ConfigRep *ChildConfigFromConfig(ROPE name, ZM_ConfigRep *config);
const void *ProcFromInterface(ZM_InterfaceRecord *record, ROPE name);
const void *ProcFromNamedInterface(ROPE interfaceName, ROPE procName, ZM_ConfigRep *config);
ROPE ProcName(const void *proc);
ROPE ModuleName(const void *proc);
}  // namespace InstallationComforts

namespace InstallationBasicComforts {
const void *BasicProcFromNamedInterface(ROPE interfaceName, ROPE procName);
ROPE BasicProcName(const void *proc);
ROPE BasicModuleName(const void *proc);
}  // namespace InstallationBasicComforts

namespace Loader {
INT BCDBuildTime();
}

// The same lookups for plain code, names as host strings.
extern "C" {
ZM_InterfaceRecord *ZM_InterfaceFromConfig(const char *name, ZM_ConfigRep *config);
ZM_ProgramRep *ZM_ChildProgramFromConfig(const char *name, ZM_ConfigRep *config);
ZM_ConfigRep *ZM_ChildConfigFromConfig(const char *name, ZM_ConfigRep *config);
const void *ZM_ProcFromInterface(ZM_InterfaceRecord *record, const char *name);
const void *ZM_ProcFromNamedInterface(const char *interfaceName, const char *procName, ZM_ConfigRep *config);
const char *ZM_ProcName(const void *proc);

void ZM_install_InstallationComfortsPackage();
void ZM_run_InstallationComfortsPackage();
void ZM_install_InstallationComfortsImpl();
void ZM_run_InstallationComfortsImpl();
void ZM_install_InstallationComfortsFromCImpl();
void ZM_run_InstallationComfortsFromCImpl();
}
