// The package of the shell's command modules.

#include "CommanderPackage.h"

#include <iterator>

#include "ClientRun.h"
#include "CommanderBasicCommands.h"
#include "GlobalRunDefaults.h"
#include "ZMDeclare.h"

namespace {

const char *const kImports[] = {"Atom", "Commander", "CommanderRegistry", "IO", "List",
                                "ProcessProps", "Rope", "SymTab"};
const char *const kExports[] = {"CommanderOps", "CommanderBackdoor", "GlobalRunDefaults"};

// The members not built yet (the run, file and installation commands) join
// this list in their places.
const ClientRun::Child kChildren[] = {
    {"CommanderOpsImpl", &ZM_install_CommanderOpsImpl, &ZM_run_CommanderOpsImpl},
    {"SystemSwitchCommands", &ZM_install_SystemSwitchCommands, &ZM_run_SystemSwitchCommands},
    {"GlobalRunDefaultsImpl", &ZM_install_GlobalRunDefaultsImpl, &ZM_run_GlobalRunDefaultsImpl},
    {"CommanderBasicCommandsImpl", &ZM_install_CommanderBasicCommandsImpl,
     &ZM_run_CommanderBasicCommandsImpl},
    {"CommanderLogCommands", &ZM_install_CommanderLogCommands, &ZM_run_CommanderLogCommands},
};
const char *const kControls[] = {"CommanderOpsImpl", "SystemSwitchCommands", "GlobalRunDefaultsImpl",
                                 "CommanderBasicCommandsImpl", "CommanderLogCommands"};

ZM_ConfigRep *scope;

}  // namespace

void ZM_install_CommanderOpsImpl() {
  ZM::DeclareProgram("CommanderOpsImpl", {"CommanderOps", "CommanderBackdoor"});
}
void ZM_run_CommanderOpsImpl() {}

extern "C" void ZM_install_CommanderPackage() {
  scope = ClientRun::InstallConfiguration("CommanderPackage", kImports, std::size(kImports),
                                          kExports, std::size(kExports), kChildren,
                                          std::size(kChildren), kControls, std::size(kControls));
}

extern "C" void ZM_run_CommanderPackage() {
  ClientRun::StartConfiguration(scope, kChildren, std::size(kChildren), kControls,
                                std::size(kControls));
}
