// The profilers' companion commands: "Spin" and "dladdr" (module
// LeafySampleCommand), "repeat" (module RepeatCommand) and "Configuration"
// (module ConfigurationImpl, installed by RepeatCommand's install step).
#pragma once

extern "C" void ZM_install_LeafySampleCommand();
extern "C" void ZM_run_LeafySampleCommand();
extern "C" void ZM_install_RepeatCommand();
extern "C" void ZM_run_RepeatCommand();
extern "C" void ZM_install_ConfigurationImpl();
extern "C" void ZM_run_ConfigurationImpl();
