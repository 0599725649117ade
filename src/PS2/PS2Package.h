// The level 2 PostScript interpreter's package: installs its modules and
// starts them in order.
#pragma once

extern "C" void ZM_install_PS2Package();
extern "C" void ZM_run_PS2Package();
