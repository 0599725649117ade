// The package InstallationComforts: the loader for modules and the lookups
// in the installation.
#include "IncrementalLoad.h"
#include "InstallationComforts.h"

namespace {
ZM_ConfigRep *packageScope = nullptr;
}

void ZM_install_InstallationComfortsPackage() {
  packageScope = ZM_PushScope("InstallationComforts");
  for (const char *i : {"Basics", "VaskLoadState", "VaskLoadStateQuery", "RegisterRefLiteral", "Rope", "UXStrings"})
    ZM_ImportInterface(i, 0, 0);
  for (const char *e : {"VaskLoadState", "IncrementalLoad", "Loader", "InstallationBasicComforts",
                        "InstallationComforts"})
    ZM_ExportInterface(e, 0, 0);
  ZM_HideNames();
  ZM_install_IncrementalLoadImpl();
  ZM_install_InstallationComfortsFromCImpl();
  ZM_install_InstallationComfortsImpl();
  ZM_AddControl("IncrementalLoadImpl");
  ZM_AddControl("InstallationComfortsFromCImpl");
  ZM_AddControl("InstallationComfortsImpl");
  ZM_PopScope();
}

void ZM_run_InstallationComfortsPackage() {
  ZM_StartMorvaModule(packageScope);
  ZM_run_IncrementalLoadImpl();
  ZM_run_InstallationComfortsFromCImpl();
  ZM_run_InstallationComfortsImpl();
}
