// Install and run steps of the BasicTime package: BasicTimeImpl,
// BootTimeImpl and HostTimePosixImpl, in that order.
#pragma once

#include "BasicTime.h"
#include "BootTime.h"
#include "HostTime.h"

void ZM_install_BasicTimePackage();
void ZM_run_BasicTimePackage();
