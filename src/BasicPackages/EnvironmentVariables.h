// Read access to the process environment as ropes.
#pragma once

#include "Rope.h"

namespace EnvironmentVariables {
// The value of the variable, or NIL when it is unset or empty.
ROPE Get(ROPE name);
}  // namespace EnvironmentVariables

void ZM_install_EnvironmentVariablesImpl();
void ZM_run_EnvironmentVariablesImpl();
