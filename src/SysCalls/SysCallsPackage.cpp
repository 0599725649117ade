/*
 * Declares the package's nine modules in one step and runs their start code in another, each with
 * its own order.
 */
#include "SysCallsPackage.h"

#include "AsynchronousEvents.h"
#include "HostDependentSysCalls.h"
#include "KRTXSysCalls.h"
#include "PosixErrno.h"
#include "PosixSignal.h"
#include "PosixSysCalls.h"

void ZM_install_SysCallsPackage() {
  ZM_install_AsynchronousEventsImpl();
  ZM_install_PosixErrnoImpl();
  ZM_install_HostDependentSysCallsImpl();
  ZM_install_KRTXSysCallsImpl();
  ZM_install_LStatImpl();
  ZM_install_KRTXSysCallsSpecialImpl();
  ZM_install_PosixSignalImpl();
  ZM_install_PosixSysCallsImpl();
  ZM_install_StatFSImpl();
}

void ZM_run_SysCallsPackage() {
  ZM_run_PosixErrnoImpl();
  // Comes after the errno step, because its SetUp calls PosixErrno::ResFromErrno for the
  // interruption result.
  ZM_run_PosixSysCallsImpl();
  ZM_run_KRTXSysCallsImpl();
  ZM_run_LStatImpl();
  ZM_run_KRTXSysCallsSpecialImpl();
  ZM_run_HostDependentSysCallsImpl();
  ZM_run_AsynchronousEventsImpl();
  ZM_run_PosixSignalImpl();
  ZM_run_StatFSImpl();
}
