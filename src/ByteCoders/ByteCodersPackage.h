// Install and run steps of the byte coders.
#pragma once

extern "C" void ZM_install_ByteCodersPackage();
extern "C" void ZM_run_ByteCodersPackage();
