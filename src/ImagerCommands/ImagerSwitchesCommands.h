// The shell command "ImagerSwitches" (module ImagerSwitchesCommands): prints
// the defined Imager switches a to z, or sets them from "-x value" pairs.
#pragma once

extern "C" void ZM_install_ImagerSwitchesCommands();
extern "C" void ZM_run_ImagerSwitchesCommands();
