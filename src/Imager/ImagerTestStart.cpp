// The packages the Imager tests start: the tables and streams the Imager
// uses, then the Imager package itself through the installation.
#include "IOPackage.h"
#include "ImagerPackage.h"
#include "PXIO.h"
#include "RefTab.h"
#include "SymTab.h"
#include "VaskLoadState.h"

void SysCallsTestStartMore() {
  ZM_install_RefTabImpl();
  ZM_run_RefTabImpl();
  ZM_install_SymTabImpl();
  ZM_run_SymTabImpl();
  ZM_install_IOPackage();
  ZM_run_IOPackage();
  ZM_install_PXIOImpl();
  ZM_run_PXIOImpl();
  ZM_BeginInstallation();
  ZM_install_ImagerPackage();
  if (!ZM_CheckedCommit()) __builtin_trap();
  ZM_run_ImagerPackage();
}
