// The package of the shell's command modules.

#include "CommanderPackage.h"

#include "VaskLoadState.h"
#include "CommanderBasicCommands.h"
#include "GlobalRunDefaults.h"
#include "CommanderInstallCommands.h"
#include "RunCommands.h"
#include "ZMDeclare.h"

namespace {

const char *const kImports[] = {"Atom", "Commander", "CommanderRegistry", "IO", "List",
                                "ProcessProps", "Rope", "SimpleFeedback", "SymTab"};
const char *const kExports[] = {"CommanderOps", "CommanderBackdoor", "GlobalRunDefaults"};

// The members not built yet (the run and installation commands) join
// this list in their places.
struct Child {
  const char *name;
  void (*install)();
  void (*run)();
};
const Child kChildren[] = {
    {"CommanderOpsImpl", &ZM_install_CommanderOpsImpl, &ZM_run_CommanderOpsImpl},
    {"SystemSwitchCommands", &ZM_install_SystemSwitchCommands, &ZM_run_SystemSwitchCommands},
    {"GlobalRunDefaultsImpl", &ZM_install_GlobalRunDefaultsImpl, &ZM_run_GlobalRunDefaultsImpl},
    {"CommanderBasicCommandsImpl", &ZM_install_CommanderBasicCommandsImpl,
     &ZM_run_CommanderBasicCommandsImpl},
    {"CommanderFileCommandsImpl", &ZM_install_CommanderFileCommandsImpl,
     &ZM_run_CommanderFileCommandsImpl},
    {"CommanderLogCommands", &ZM_install_CommanderLogCommands, &ZM_run_CommanderLogCommands},
    {"RunCommandsImpl", &ZM_install_RunCommandsImpl, &ZM_run_RunCommandsImpl},
    {"CommanderInstallCommandsImpl", &ZM_install_CommanderInstallCommandsImpl,
     &ZM_run_CommanderInstallCommandsImpl},
};
const char *const kControls[] = {"CommanderOpsImpl", "SystemSwitchCommands", "GlobalRunDefaultsImpl",
                                 "CommanderBasicCommandsImpl", "CommanderFileCommandsImpl",
                                 "CommanderLogCommands", "RunCommandsImpl",
                                 "CommanderInstallCommandsImpl"};

ZM_ConfigRep *scope;

}  // namespace

void ZM_install_CommanderOpsImpl() {
  ZM::DeclareProgram("CommanderOpsImpl", {"CommanderOps", "CommanderBackdoor"});
}
void ZM_run_CommanderOpsImpl() {}

extern "C" void ZM_install_CommanderPackage() {
  scope = ZM_PushScope("CommanderPackage");
  for (const char *n : kImports) ZM_ImportInterface(n, 0, 0);
  for (const char *n : kExports) ZM_ExportInterface(n, 0, 0);
  ZM_HideNames();
  for (const Child &c : kChildren) c.install();
  for (const char *n : kControls) ZM_AddControl(n);
  ZM_PopScope();
}

extern "C" void ZM_run_CommanderPackage() {
  ZM_StartMorvaModule(scope);
  // The members have no programs for the scope to start: their run entries
  // start them, in control order.
  for (const Child &c : kChildren) c.run();
}
