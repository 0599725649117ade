// The package of the shell's command modules.

#include "CommanderPackage.h"

#include <iterator>

#include "ClientRun.h"
#include "ZMDeclare.h"

namespace {

const char *const kImports[] = {"Atom", "Commander", "CommanderRegistry", "IO", "List",
                                "ProcessProps", "Rope", "SymTab"};
const char *const kExports[] = {"CommanderOps", "CommanderBackdoor", "GlobalRunDefaults"};

const ClientRun::Child kChildren[] = {
    {"CommanderOpsImpl", &ZM_install_CommanderOpsImpl, &ZM_run_CommanderOpsImpl},
};
const char *const kControls[] = {"CommanderOpsImpl"};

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
