// Install and run steps of the BasicTime package: BasicTimeImpl,
// BootTimeImpl and HostTimePosixImpl, in that order.
#pragma once

#include "BasicTime.h"
#include "BootTime.h"
#include "HostTime.h"

extern "C" void ZM_install_BasicTimePackage();
extern "C" void ZM_run_BasicTimePackage();
