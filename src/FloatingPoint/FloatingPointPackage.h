// Install and run steps of the floating-point package and its modules.
// Only RealImpl (its powers of ten), DRealImpl (its quadruple-precision
// constants) and RealFnsImpl (its constant and seed tables) have start work;
// each also starts on its first call.
#pragma once

void ZM_install_DRealSupportImpl();
void ZM_run_DRealSupportImpl();
void ZM_install_DRealFnsImpl();
void ZM_run_DRealFnsImpl();
void ZM_install_DSupportImpl();
void ZM_run_DSupportImpl();
void ZM_install_DRealImpl();
void ZM_run_DRealImpl();
void ZM_install_FloatingPointImpl();
void ZM_run_FloatingPointImpl();
void ZM_install_RealFnsImpl();
void ZM_run_RealFnsImpl();
void ZM_install_RealImpl();
void ZM_run_RealImpl();
void ZM_install_RealSupportImpl();
void ZM_run_RealSupportImpl();

// Installs DRealSupportImpl, DRealFnsImpl, DSupportImpl, DRealImpl,
// FloatingPointImpl, RealFnsImpl, RealImpl, RealSupportImpl; runs RealImpl,
// DRealImpl, FloatingPointImpl, RealSupportImpl, RealFnsImpl,
// DRealSupportImpl, DRealFnsImpl.
extern "C" void ZM_install_FloatingPointPackage();
extern "C" void ZM_run_FloatingPointPackage();
