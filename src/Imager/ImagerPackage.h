// The Imager package: declares the interfaces it offers, installs its modules
// and starts them in the fixed order (switches and error atoms first, the
// start-up self test last).
#pragma once

extern "C" void ZM_install_ImagerPackage();
extern "C" void ZM_run_ImagerPackage();
