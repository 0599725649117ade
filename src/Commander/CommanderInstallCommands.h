// The installation commands (module CommanderInstallCommandsImpl).
#pragma once

void ZM_install_CommanderInstallCommandsImpl();
void ZM_run_CommanderInstallCommandsImpl();
