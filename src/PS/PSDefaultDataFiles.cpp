// Registers the level 1 start-up files (Init.ps, InitLWDicts.ps) in the
// compiled-in file view when the module starts.

#include "StartupFiles.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

// Generated from src/PS/PostScript (rastelle_startup_files).
namespace PSStartupFiles { extern const StartupFiles::Table kTable; }

namespace {
void Start() { StartupFiles::Register(PSStartupFiles::kTable); }
ZM::LazyStart start{&Start};
}  // namespace

extern "C" void ZM_install_PSDefaultDataFiles() { ZM::DeclareProgram("PSDefaultDataFiles", {}); }
extern "C" void ZM_run_PSDefaultDataFiles() { start.Ensure(); }
