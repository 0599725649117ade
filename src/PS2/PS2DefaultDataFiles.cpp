// Registers the level 2 start-up files (Init.ps2 and the others of
// PostScript/) in the compiled-in file view when the module starts.

#include "StartupFiles.h"
#include "ZMMonitor.h"

// Generated from src/PS2/PostScript (rastelle_startup_files).
namespace PS2StartupFiles { extern const StartupFiles::Table kTable; }

namespace {
void Start() { StartupFiles::Register(PS2StartupFiles::kTable); }
}  // namespace

ZM_LAZY_PROGRAM(PS2DefaultDataFiles, &Start)
