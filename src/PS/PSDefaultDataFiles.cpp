// Registers the level 1 start-up files (Init.ps, InitLWDicts.ps) in the
// compiled-in file view when the module starts.

#include "StartupFiles.h"
#include "ZMMonitor.h"

// Generated from src/PS/PostScript (rastelle_startup_files).
namespace PSStartupFiles { extern const StartupFiles::Table kTable; }

namespace {
void Start() { StartupFiles::Register(PSStartupFiles::kTable); }
}  // namespace

ZM_LAZY_PROGRAM(PSDefaultDataFiles, &Start)
