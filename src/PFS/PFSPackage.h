// Install and run steps of the file-system package, and of the unit that
// fills the prefix map at start.
#pragma once

extern "C" void ZM_install_PFSPackage();
extern "C" void ZM_run_PFSPackage();
extern "C" void ZM_install_PFSPrefixMapInit();
extern "C" void ZM_run_PFSPrefixMapInit();
