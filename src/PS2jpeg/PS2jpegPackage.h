// The package of the JPEG decoder adapter, the one package that links the
// JPEG library.
#pragma once

extern "C" void ZM_install_PS2jpegPackage();
extern "C" void ZM_run_PS2jpegPackage();
// The DCTDecode filter module, installed after the package.
extern "C" void ZM_install_PS2DCTFilterImpl();
extern "C" void ZM_run_PS2DCTFilterImpl();
