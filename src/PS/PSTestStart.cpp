// The packages the level 1 tests and psrun start: the interpreter's package
// and, through the order, what it builds on (the compiled-in file view with
// the start-up files, the CCITT-4 pixel arrays among them), then the CCITT
// filter module, which is a unit of its own.
#include "ZM_TestPackages.h"

extern "C" void ZM_install_G4FilterImpl();
extern "C" void ZM_run_G4FilterImpl();
extern "C" void ZM_install_PSPrinterDependentImpl();
extern "C" void ZM_run_PSPrinterDependentImpl();

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PSPackage),
                 ZM_TestPackage{"PSPrinterDependentImpl", &ZM_install_PSPrinterDependentImpl,
                                &ZM_run_PSPrinterDependentImpl},
                 ZM_TestPackage{"G4FilterImpl", &ZM_install_G4FilterImpl, &ZM_run_G4FilterImpl});
