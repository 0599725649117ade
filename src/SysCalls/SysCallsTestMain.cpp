// The packages the system-call tests (and the stream, file-rope and font tests
// built on them) start inside the shared runtime test world: the basic
// packages the calls use and the system-call package, then whatever more a
// test binary asks for.
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"

// Packages beyond the system calls that a test binary starts (weak: none).
extern void SysCallsTestStartMore() __attribute__((weak));

void ZM_TestStartPackages() {
  ZM_install_RopePackage();
  ZM_run_RopePackage();
  ZM_install_AtomPackage();
  ZM_run_AtomPackage();
  ZM_run_MorvaPreBasicsOther();
  ZM_install_BasicTimePackage();
  ZM_run_BasicTimePackage();
  ZM_install_ProcessPropsImpl();
  ZM_run_ProcessPropsImpl();
  ZM_install_SysCallsPackage();
  ZM_run_SysCallsPackage();
  if (SysCallsTestStartMore) SysCallsTestStartMore();
}
