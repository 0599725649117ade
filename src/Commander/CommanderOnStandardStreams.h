// The shell on the standard streams, installed and started last of all
// modules; its run forks the shell and waits for it to end.
#pragma once

extern "C" void ZM_install_CommanderOnStandardStreamsImpl();
extern "C" void ZM_run_CommanderOnStandardStreamsImpl();
