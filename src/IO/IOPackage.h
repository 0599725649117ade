// Install and run steps of the stream core.
#pragma once

extern "C" void ZM_install_IOPackage();
extern "C" void ZM_run_IOPackage();
