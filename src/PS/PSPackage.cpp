// The package of the level 1 PostScript interpreter: one table gives the
// install and start order of its modules (their initialisation and
// post-initialisation procedures, and so every instance's operators, follow
// it; a later registration of an operator name wins).

#include "PSPackage.h"

#include "VaskLoadState.h"

namespace {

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

}  // namespace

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

VASK_PACKAGE(PSPackage, kImports, kExports, PS_MODULES)
