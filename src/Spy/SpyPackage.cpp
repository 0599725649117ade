// The spy's package: the call-tree profiler (module SpyImpl, interface Spy)
// and its commands (module SpyCommandsImpl), installed in the package's own
// scope, which exports Spy.

#include "Spy.h"
#include "SpyCommands.h"
#include "VaskLoadState.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

void StartCommands() { SpyCommands::Start(); }
ZM::LazyStart start{&StartCommands};

ZM_ConfigRep *scope;

}  // namespace

extern "C" void ZM_install_SpyPackage() {
  scope = ZM_PushScope("SpyPackage");
  ZM_ExportInterface("Spy", 0, 0);
  ZM_HideNames();
  ZM::DeclareProgram("SpyImpl", {"Spy"});
  ZM::DeclareProgram("SpyCommandsImpl", {"SpyCommands"});
  ZM_AddControl("SpyImpl");
  ZM_AddControl("SpyCommandsImpl");
  ZM_PopScope();
}
extern "C" void ZM_run_SpyPackage() {
  ZM_StartMorvaModule(scope);
  start.Ensure();
}
