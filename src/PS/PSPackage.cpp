// The package of the level 1 PostScript interpreter: one table gives the
// install and start order of its modules (their initialisation and
// post-initialisation procedures, and so every instance's operators, follow
// it; a later registration of an operator name wins).

#include "PSPackage.h"

#include "VaskLoadState.h"

#define PS_MODULES(M)              \
  M(PSDefaultDataFiles)            \
  M(PSPlusImpl)                    \
  M(DSCScannerImpl)                \
  M(PSScannerImpl)                 \
  M(PSSlickImpl)                   \
  M(PSLanguageAImpl)               \
  M(PSLanguageBImpl)               \
  M(PSLanguageCImpl)               \
  M(PSLanguagePrimitivesAImpl)     \
  M(PSExecImpl)                    \
  M(PSFontPrimitivesImpl)          \
  M(PSGraphicsImpl)                \
  M(PSGraphicsPrivateImpl)         \
  M(PSGraphicsPrimitivesImpl)      \
  M(PSGraphicsColorPrimitivesImpl) \
  M(PSVMImpl)                      \
  M(PSGraphicsNullImpl)            \
  M(PSGraphicsStateImpl)           \
  M(PSGraphicsRasterImpl)          \
  M(PSGraphicsTypefaceImpl)        \
  M(PSGraphicsRasterColorImageImpl) \
  M(ImagingContextConvertImpl)     \
  M(PSType1FontImpl)               \
  M(PSDebugCommands)

#define DECLARE(N) extern "C" void ZM_install_##N(); extern "C" void ZM_run_##N();
PS_MODULES(DECLARE)
#undef DECLARE

namespace {

using Module = VaskLoadState::PackageModule;
#define ROW(N) {#N, &ZM_install_##N, &ZM_run_##N},
const Module kModules[] = {PS_MODULES(ROW)};
#undef ROW

const char *const kImports[] = {
    "Atom", "Basics", "BasicTime", "Commander", "DeltaResource", "FloatingPointCommon", "Imager", "ImagerFont",
    "ImagerSwitches", "ImagerSys", "ImagerSysExtras", "ImagerTypeface", "ImagerType1Typeface", "IO", "PFS",
    "Process", "ProcessProps", "ProcessStackCheck", "Random", "Real", "RealFns", "RefText", "Rope", "SafeStorage",
    "SubStream", "SymTab", "SystemSwitch", "Type1Font", "VM", "CompiledView",
};
const char *const kExports[] = {
    "PS", "PSDebug", "PSFilter", "PSFont", "PSGraphics", "PSGraphicsColorPrivate", "PSGraphicsOperators", "PSGraphicsPrivate",
    "PSGraphicsRaster", "PSGraphicsRasterColorImage", "PSGraphicsState", "PSGraphicsTypeface", "ImagingContextConvert",
    "PSGraphicsSupport", "PSInternalErrors", "PSInterpreter", "PSOperators", "PSPlus", "PSPrivate", "PSSlick",
    "PSType1Font", "PSTypes", "PSVM",
};

ZM_ConfigRep *scope;

}  // namespace

extern "C" void ZM_install_PSPackage() {
  scope = VaskLoadState::InstallPackage("PSPackage", kImports, kExports, kModules);
}

extern "C" void ZM_run_PSPackage() { VaskLoadState::RunPackage(scope, kModules); }
