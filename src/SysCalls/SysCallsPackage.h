// Install and run steps of the system-call package.
#pragma once

extern "C" void ZM_install_SysCallsPackage();
extern "C" void ZM_run_SysCallsPackage();
