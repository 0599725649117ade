#include "VMPackage.h"

#include "CountedVM.h"
#include "SystemVM.h"
#include "VM.h"

void ZM_install_VMPackage() {
  ZM_install_VMImpl();
  ZM_install_CountedVMImpl();
  ZM_install_SystemVMImpl();
}

void ZM_run_VMPackage() {
  ZM_run_VMImpl();
  ZM_run_CountedVMImpl();
  ZM_run_SystemVMImpl();
}
