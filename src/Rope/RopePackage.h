// Install and run steps of the Rope package and its modules.
#pragma once

void ZM_install_RopeImpl();
void ZM_run_RopeImpl();
void ZM_install_RopeOtherImpl();
void ZM_run_RopeOtherImpl();
void ZM_install_ConvertUnsafeImpl();
void ZM_run_ConvertUnsafeImpl();

// Installs and runs RopeImpl, RopeOtherImpl and ConvertUnsafeImpl in order.
extern "C" void ZM_install_RopePackage();
extern "C" void ZM_run_RopePackage();
