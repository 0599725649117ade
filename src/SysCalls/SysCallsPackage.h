// Install and run steps of the system-call package.
#pragma once

void ZM_install_SysCallsPackage();
void ZM_run_SysCallsPackage();
