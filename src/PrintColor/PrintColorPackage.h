// The print colour package: halftone bricks from text, the colour data of
// one-bit print devices and the print contexts over them.
#pragma once

extern "C" void ZM_install_PrintColorPackage();
extern "C" void ZM_run_PrintColorPackage();
