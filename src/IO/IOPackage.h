// Install and run steps of the stream core.
#pragma once

void ZM_install_IOPackage();
void ZM_run_IOPackage();
