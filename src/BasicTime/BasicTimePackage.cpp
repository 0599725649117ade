/*
 * Fans each package step out to three time modules, in the same order.
 */
#include "BasicTimePackage.h"

void ZM_install_BasicTimePackage() {
  ZM_install_BasicTimeImpl();
  ZM_install_BootTimeImpl();
  ZM_install_HostTimePosixImpl();
}

void ZM_run_BasicTimePackage() {
  ZM_run_BasicTimeImpl();
  ZM_run_BootTimeImpl();
  ZM_run_HostTimePosixImpl();
}
