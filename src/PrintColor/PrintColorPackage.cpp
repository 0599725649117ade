// The print colour package: installs and starts its modules in order.
#include "PrintColorPackage.h"

#include "CustomBrick.h"

extern "C" void ZM_install_PrintColorPackage() { ZM_install_CustomBrickImpl(); }

extern "C" void ZM_run_PrintColorPackage() { ZM_run_CustomBrickImpl(); }
