#pragma once

#include "BasicTime.h"

namespace BootTime {
// The time the program started, computed on first use.
BasicTime::GMT Get();
}  // namespace BootTime

void ZM_install_BootTimeImpl();
void ZM_run_BootTimeImpl();
