// The default switches of the run command (interface GlobalRunDefaults),
// "-o" until changed.
#pragma once

#include "Rope.h"

namespace GlobalRunDefaults {
ROPE GetGlobalRunDefaults();
// Answers the old defaults.
ROPE SetGlobalRunDefaults(ROPE defaults);
}  // namespace GlobalRunDefaults

void ZM_install_GlobalRunDefaultsImpl();
void ZM_run_GlobalRunDefaultsImpl();
void ZM_install_SystemSwitchCommands();
void ZM_run_SystemSwitchCommands();
void ZM_install_CommanderLogCommands();
void ZM_run_CommanderLogCommands();
