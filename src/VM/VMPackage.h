// Install and run steps of the VM package: the page allocator, counted VM
// and the system page supplier.  The run step needs the SafeStorage package
// started (counted intervals are finalized) and runs on a kernel thread.
#pragma once

extern "C" void ZM_install_VMPackage();
extern "C" void ZM_run_VMPackage();
