// The file-system commands of the shell (module PFSCommandsImpl, row 17 of
// the package order): Copy, Rename, Retrieve, Delete, MkDir, RmDir, the
// prefix-map commands and PFSPATH.
#pragma once

extern "C" void ZM_install_PFSCommandsImpl();
extern "C" void ZM_run_PFSCommandsImpl();
