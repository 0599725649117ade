// The packages psrun starts: the level 1 interpreter's (and, through the
// order, what it builds on), the CCITT filter module, the native driver
// procedures, the print command's one-bit and contone contexts for the page
// mode, and the ICF font module (a unit of its own).
#include "ZM_TestPackages.h"

extern "C" void ZM_install_G4FilterImpl();
extern "C" void ZM_run_G4FilterImpl();
extern "C" void ZM_install_PSPrinterDependentImpl();
extern "C" void ZM_run_PSPrinterDependentImpl();
extern "C" void ZM_install_PSSlickUnpackImpl();
extern "C" void ZM_run_PSSlickUnpackImpl();

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PSPackage),
                 ZM_TestPackage{"PSPrinterDependentImpl", &ZM_install_PSPrinterDependentImpl,
                                &ZM_run_PSPrinterDependentImpl},
                 ZM_TestPackage{"G4FilterImpl", &ZM_install_G4FilterImpl, &ZM_run_G4FilterImpl},
                 ZM_TestPackage{"PSSlickUnpackImpl", &ZM_install_PSSlickUnpackImpl, &ZM_run_PSSlickUnpackImpl},
                 ZM_TEST_PACKAGE(PrintColorPackage), ZM_TEST_PACKAGE(ImagerContoneImpl),
                 ZM_TEST_PACKAGE(PSICFFontImpl));
