// Install and run steps of the SafeStorage package: finalization, weak links,
// reference counters and the storage statistics.  The run step forks the
// finalization processes, so it runs on a kernel thread.
#pragma once

void ZM_install_SafeStoragePackage();
void ZM_run_SafeStoragePackage();
