// Install and run steps of the storage packages.  The run steps fork the
// finalization processes, so they run on a kernel thread.
//
// In the system's start-up the finalization modules (FinalizeImpl and
// FinalizeOpsImpl) start with the core configuration, and the upper package
// (weak links, reference counters, the storage statistics and the backdoor)
// later, in BasicMorva.  SafeStoragePackage does all of it at once, for
// programs and tests that start the storage services by themselves.
#pragma once

extern "C" void ZM_install_SafeStorageUpperPackage();
extern "C" void ZM_run_SafeStorageUpperPackage();

void ZM_install_SafeStoragePackage();
void ZM_run_SafeStoragePackage();
