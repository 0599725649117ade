// The floating-point package: REAL and DREAL support, 64-bit integers,
// conversions and elementary functions.
#include "FloatingPointPackage.h"
#include "ZMDeclare.h"

// Names the interfaces that the modules export and joins the modules' install and run steps into
// those of the package; the run steps defined here are empty.
void ZM_install_DRealSupportImpl() { ZM::DeclareProgram("DRealSupportImpl", {"DRealSupport"}); }
void ZM_run_DRealSupportImpl() {}
void ZM_install_DRealFnsImpl() { ZM::DeclareProgram("DRealFnsImpl", {"DRealFns"}); }
void ZM_run_DRealFnsImpl() {}
void ZM_install_DSupportImpl() { ZM::DeclareProgram("DSupportImpl", {"DSupport"}); }
void ZM_run_DSupportImpl() {}
void ZM_install_FloatingPointImpl() {
  ZM::DeclareProgram("FloatingPointImpl", {"FloatingPointCommon", "FloatingPointPrivate", "FloatingPointRaise"});
}
void ZM_run_FloatingPointImpl() {}
void ZM_install_RealSupportImpl() { ZM::DeclareProgram("RealSupportImpl", {"RealSupport"}); }
void ZM_run_RealSupportImpl() {}

void ZM_install_FloatingPointPackage() {
  ZM_install_DRealSupportImpl();
  ZM_install_DRealFnsImpl();
  ZM_install_DSupportImpl();
  ZM_install_DRealImpl();
  ZM_install_FloatingPointImpl();
  ZM_install_RealFnsImpl();
  ZM_install_RealImpl();
  ZM_install_RealSupportImpl();
}

// RealImpl runs ahead of RealFnsImpl, whose start work calls Real::FScale. DSupportImpl is
// installed but not run here; its run step has an empty body. A module that gains start work in
// its run step must also be called from this list.
void ZM_run_FloatingPointPackage() {
  ZM_run_RealImpl();
  ZM_run_DRealImpl();
  ZM_run_FloatingPointImpl();
  ZM_run_RealSupportImpl();
  ZM_run_RealFnsImpl();
  ZM_run_DRealSupportImpl();
  ZM_run_DRealFnsImpl();
}
