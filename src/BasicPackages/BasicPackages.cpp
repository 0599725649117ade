// The configuration BasicPackages: the small general-purpose modules every
// later package relies on.

#include "BasicPackages.h"

#include <cstring>
#include <iterator>

#include "Commander.h"
#include "EventBuffer.h"
#include "RopeFile.h"
#include "Scaled.h"
#include "VaskLoadState.h"

namespace {

using Module = VaskLoadState::PackageModule;

// Each row gives a module's name, its install step and its run step. Row order is control order,
// so a module must stand below those it needs started; CommanderImpl, which builds its lists with
// Prop, follows PropImpl.
const Module kModules[] = {
    {"PropImpl", &ZM_install_PropImpl, &ZM_run_PropImpl},
    {"SystemSwitchImpl", &ZM_install_SystemSwitchImpl, &ZM_run_SystemSwitchImpl},
    {"CommanderImpl", &ZM_install_CommanderImpl, &ZM_run_CommanderImpl},
    {"PriorityQueueImpl", &ZM_install_PriorityQueueImpl, &ZM_run_PriorityQueueImpl},
    {"RopeFileImpl", &ZM_install_RopeFileImpl, &ZM_run_RopeFileImpl},
    {"RopeFileStreamImpl", &ZM_install_RopeFileStreamImpl, &ZM_run_RopeFileStreamImpl},
    {"RopeListImpl", &ZM_install_RopeListImpl, &ZM_run_RopeListImpl},
    {"RedBlackTreeImpl", &ZM_install_RedBlackTreeImpl, &ZM_run_RedBlackTreeImpl},
    {"ScaledImpl", &ZM_install_ScaledImpl, &ZM_run_ScaledImpl},
    {"EnvironmentVariablesImpl", &ZM_install_EnvironmentVariablesImpl,
     &ZM_run_EnvironmentVariablesImpl},
    {"EventBufferImpl", &ZM_install_EventBufferImpl, &ZM_run_EventBufferImpl},
};

// Interfaces taken from outside the package; none of them is among the exports below.
const char *const kImports[] = {"Atom",    "Basics",       "Convert",  "DReal",         "Finalize",
                                "FinalizeOps", "IO",       "List",     "PosixSysCalls", "Process",
                                "ProcessProps", "Real",    "RefTab",   "Rope",          "SymTab",
                                "UXStrings", "UXEnviron",  "VM"};
// Interfaces rather than modules, so the list does not match kModules row for row: CommanderImpl
// alone supplies both Commander and CommanderRegistry.
const char *const kExports[] = {"Prop",     "SystemSwitch", "Commander",   "CommanderRegistry",
                                "PriorityQueue", "RopeFile", "RopeList",   "RedBlackTree",
                                "Scaled",   "EnvironmentVariables", "EventBuffer"};

// Set by ZM_install_BasicPackages and handed to RunPackage by ZM_run_BasicPackages; it is null
// until then, so install must come first.
ZM_ConfigRep *scope;

}  // namespace

void ZM_install_BasicPackages() { scope = VaskLoadState::InstallPackage("BasicPackages", kImports, kExports, kModules); }

// Modules without a program of their own start through their run entries,
// in control order.
void ZM_run_BasicPackages() { VaskLoadState::RunPackage(scope, kModules); }
