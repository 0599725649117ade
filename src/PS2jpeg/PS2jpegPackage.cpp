// The package of the JPEG decoder adapter: installs its one module, which
// exports PS2DCTFilterPrivate.

#include "PS2jpegPackage.h"

#include "PS2DCTFilterPrivate.h"
#include "VaskLoadState.h"

namespace {
ZM_ConfigRep *scope;
}

extern "C" void ZM_install_PS2jpegPackage() {
  scope = ZM_PushScope("PS2jpegPackage");
  ZM_ExportInterface("PS2DCTFilterPrivate", 0, 0);
  ZM_HideNames();
  ZM_install_PS2DCTFilterPrivateImpl();
  ZM_AddControl("PS2DCTFilterPrivateImpl");
  ZM_PopScope();
}

extern "C" void ZM_run_PS2jpegPackage() {
  ZM_StartMorvaModule(scope);
  ZM_run_PS2DCTFilterPrivateImpl();
}
