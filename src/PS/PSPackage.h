// The level 1 PostScript interpreter's package: installs its modules and
// starts them in order.
#pragma once

extern "C" void ZM_install_PSPackage();
extern "C" void ZM_run_PSPackage();
