// The print colour package: installs and starts its modules in order.
#include "PrintColorPackage.h"

#include "CustomBrick.h"
#include "ImagerPrintColor.h"
#include "ImagerFourColorContext.h"
#include "ImagerPrintContext.h"

extern "C" void ZM_install_PrintColorPackage() {
  ZM_install_CustomBrickImpl();
  ZM_install_ImagerPrintColorImpl();
  ZM_install_ImagerPrintContextImpl();
  ZM_install_ImagerFourColorContextImpl();
}

extern "C" void ZM_run_PrintColorPackage() {
  ZM_run_CustomBrickImpl();
  ZM_run_ImagerPrintColorImpl();
  ZM_run_ImagerPrintContextImpl();
  ZM_run_ImagerFourColorContextImpl();
}
