// Install and run steps of the stream core and the POSIX file streams.
#pragma once

void ZM_install_IOPackage();
void ZM_run_IOPackage();
