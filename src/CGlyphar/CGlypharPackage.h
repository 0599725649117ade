// The scaler package: the scaler interface and the typeface kinds over it.
#pragma once

extern "C" void ZM_install_CGlypharPackage();
extern "C" void ZM_run_CGlypharPackage();
