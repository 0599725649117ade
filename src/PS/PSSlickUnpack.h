// The native replacements of a printer driver's unpack and read8 image
// procedures (module PSSlickUnpackImpl): two templates registered with
// procedure recognition when the module starts.
#pragma once

extern "C" void ZM_install_PSSlickUnpackImpl();
extern "C" void ZM_run_PSSlickUnpackImpl();
