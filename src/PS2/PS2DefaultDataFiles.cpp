// Registers the level 2 start-up files (Init.ps2 and the others of
// PostScript/) in the compiled-in file view when the module starts.

#include "StartupFiles.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

// Generated from src/PS2/PostScript (rastelle_startup_files).
namespace PS2StartupFiles { extern const StartupFiles::Table kTable; }

namespace {
void Start() { StartupFiles::Register(PS2StartupFiles::kTable); }
ZM::LazyStart start{&Start};
}  // namespace

extern "C" void ZM_install_PS2DefaultDataFiles() { ZM::DeclareProgram("PS2DefaultDataFiles", {}); }
extern "C" void ZM_run_PS2DefaultDataFiles() { start.Ensure(); }
