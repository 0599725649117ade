// The Imager package's configuration: one table gives the install order and
// the start order.  A row whose module is not part of the program yet has no
// entries and is passed over.

#include "ImagerPackage.h"

#include <cstring>

#include "CharCodeConvert.h"
#include "FunctionCache.h"
#include "ImagerBitmapContext.h"
#include "ImagerBox.h"
#include "ImagerBrick.h"
#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerColorCacheTranslate8.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerError.h"
#include "ImagerFont.h"
#include "ImagerFontWorks.h"
#include "Imager.h"
#include "ImagerPrivate.h"
#include "ImagerRaster.h"
#include "ImagerState.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerMaskCapture.h"
#include "ImagerPen.h"
#include "ImagerScanConverter.h"
#include "ImagerStroke.h"
#include "ImagerPath.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerDevice.h"
#include "ImagerDeviceColor.h"
#include "ImagerCDTypeface.h"
#include "ImagerFDTypeface.h"
#include "ImagerGFTypeface.h"
#include "ImagerVariableFontMetrics.h"
#include "ImagerStrikeTypeface.h"
#include "ImagerImageWorks.h"
#include "ImagerSample.h"
#include "ImagerSelfTest.h"
#include "ImagerSwitches.h"
#include "ImagerSys.h"
#include "ImagerTransformation.h"
#include "ImagerTypeface.h"
#include "ImagerType1Typeface.h"
#include "Type1Font.h"
#include "SF.h"
#include "VaskLoadState.h"
#include "Vector2.h"

namespace {

// Installs and starts the package's modules from one table of names and entry points. The install
// entry opens a configuration scope, declares imports and exports, installs the table's modules in
// table order and then registers them as controls in the separate start order. The run entry
// starts the saved scope and runs the modules in that same start order. Install must therefore
// come before run, because it sets the scope that run uses.
struct Module {
  const char *name;
  void (*install)();
  void (*run)();
};

// One token gives both the text name and the two entry points, so they cannot drift apart:
// MODULE(SFImpl) becomes {"SFImpl", &ZM_install_SFImpl, &ZM_run_SFImpl}. Both functions must be
// declared by an included header.
#define MODULE(N) {#N, &ZM_install_##N, &ZM_run_##N}
#define LATER(N) {#N, nullptr, nullptr}

// In install order.
const Module kModules[] = {
    MODULE(ImagerErrorImpl),
    MODULE(ImagerSwitchesImpl),
    MODULE(ImagerSysImpl),
    MODULE(FunctionCacheImpl),
    MODULE(Vector2Impl),
    MODULE(SFImpl),
    MODULE(ImagerBoxImpl),
    MODULE(ImagerTransformationImpl),
    MODULE(ImagerManhattanImpl),
    MODULE(ImagerScanConverterImpl),
    MODULE(ImagerPenImpl),
    MODULE(ImagerStrokeImpl),
    MODULE(ImagerPathImpl),
    MODULE(ImagerSampleImpl),
    MODULE(ImagerSampleTileImpl),
    MODULE(ImagerPixelImpl),
    MODULE(ImagerPixelArrayImpl),
    MODULE(ImagerPrivateImpl),
    MODULE(ImagerColorPrivateImpl),
    MODULE(ImagerColorTranslateImpl),
    MODULE(ImagerColorImpl),
    MODULE(ImagerDeviceColorImpl),
    MODULE(ImagerImageWorksImpl),
    MODULE(ImagerFontImpl),
    MODULE(ImagerVariableFontMetricsImpl),
    MODULE(ImagerTypefaceImpl),
    MODULE(ImagerRasterImpl),
    MODULE(ImagerFontWorksImpl),
    MODULE(ImagerFDTypefaceImpl),
    MODULE(ImagerStrikeTypefaceImpl),
    MODULE(ImagerCDTypefaceImpl),
    MODULE(ImagerGFTypefaceImpl),
    MODULE(ImagerStateImpl),
    MODULE(ImagerMaskCacheImpl),
    MODULE(ImagerDeviceWorksImpl),
    MODULE(ImagerMaskCaptureImpl),
    MODULE(ImagerImpl),
    MODULE(ImagerBrickImpl),
    MODULE(ImagerBitmapContextImpl),
    MODULE(CharCodeConvertImpl),
    MODULE(Type1FontImpl),
    MODULE(ImagerType1TypefaceImpl),
    MODULE(ImagerBrickUtilsImpl),
    MODULE(ImagerColorCacheTranslate8Impl),
    MODULE(ImagerSelfTestImpl),
};
// A new module needs a row in this table, its name in kStartOrder and a higher number in both
// assertions; a forgotten or dropped row then stops the build.
static_assert(sizeof(kModules) / sizeof(kModules[0]) == 45, "forty-five modules");

#undef MODULE
#undef LATER

// The start order, by name.
const char *const kStartOrder[] = {
    "ImagerSwitchesImpl", "ImagerErrorImpl", "ImagerSysImpl", "FunctionCacheImpl",
    "Vector2Impl", "SFImpl", "ImagerBoxImpl", "ImagerTransformationImpl",
    "ImagerManhattanImpl", "ImagerScanConverterImpl", "ImagerPenImpl", "ImagerStrokeImpl",
    "ImagerPathImpl", "ImagerSampleImpl", "ImagerSampleTileImpl", "ImagerPixelImpl",
    "ImagerPixelArrayImpl", "ImagerPrivateImpl", "ImagerColorPrivateImpl",
    "ImagerColorTranslateImpl", "ImagerColorImpl", "ImagerDeviceColorImpl",
    "ImagerImageWorksImpl", "ImagerFontImpl", "ImagerVariableFontMetricsImpl",
    "ImagerTypefaceImpl", "ImagerStateImpl", "ImagerMaskCacheImpl", "ImagerDeviceWorksImpl",
    "ImagerRasterImpl", "ImagerFontWorksImpl", "ImagerFDTypefaceImpl",
    "ImagerStrikeTypefaceImpl", "ImagerCDTypefaceImpl", "ImagerGFTypefaceImpl",
    "ImagerMaskCaptureImpl", "ImagerImpl", "ImagerBrickImpl", "ImagerBitmapContextImpl",
    "CharCodeConvertImpl", "Type1FontImpl", "ImagerType1TypefaceImpl", "ImagerBrickUtilsImpl",
    "ImagerColorCacheTranslate8Impl", "ImagerSelfTestImpl",
};
// This checks the number of names, not their spelling. Each name must match a table row exactly,
// because the result of Find is used below without a null test.
static_assert(sizeof(kStartOrder) / sizeof(kStartOrder[0]) == 45, "forty-five modules");

// ImagerTestProbe stands both here and among the exports, so removing it from one list does not
// remove it from the other.
const char *const kImports[] = {
    "Atom", "Basics", "CardTab", "Checksum", "Convert", "CountedVM", "ImagerTestProbe", "IO",
    "List", "PFS", "Process", "ProcessProps", "Prop", "RasterOp", "Real", "RealFns", "RefTab",
    "RefText", "Rope", "RopeFile", "RuntimeError", "SafeStorage", "Scaled", "SymTab",
    "SystemSwitch", "VM",
};

// Installing a module does not add a name here: ImagerStrikeTypefaceImpl has a row in the table,
// yet no ImagerStrikeTypeface is listed. An interface the package is to export needs its own
// entry.
const char *const kExports[] = {
    "ImagerTestProbe", "ImagerError", "ImagerSwitches", "ImagerSys", "ImagerSysExtras",
    "FunctionCache", "Vector2", "SF", "ImagerBox", "ImagerTransformation", "ImagerManhattan",
    "ImagerScanConverter", "ImagerScanConverterExtras", "ImagerPen", "ImagerPenExtras",
    "ImagerStroke", "ImagerPath", "ImagerSample", "ImagerSamplePrivate", "ImagerPixel",
    "ImagerPixelArray", "ImagerPixelArrayPrivate", "ImagerPrivate", "Imager", "ImagerColor",
    "ImagerColorPrivate", "ImagerColorTranslateWorks", "ImagerDeviceColor", "ImagerImageWorks",
    "ImagerFont", "ImagerFontWorks", "ImagerTypeface", "ImagerVariableFontMetrics",
    "ImagerRaster", "ImagerState", "ImagerFDTypeface", "ImagerMaskCache", "ImagerDevice",
    "ImagerDeviceProcs", "ImagerDeviceWorks", "ImagerDeviceInterchange",
    "ImagerMaskBitmapAdjust", "ImagerFastBits", "ImagerMaskCapture", "ImagerBackdoor",
    "ImagerBrick", "ImagerBitmapContext", "CharCodeConvert", "Type1Font", "Type1FontExtras",
    "ImagerType1Typeface", "ImagerBrickUtils",
};
static_assert(sizeof(kExports) / sizeof(kExports[0]) == 52, "fifty-two interfaces");

// Written by the install entry and read by the run entry; null until install has run.
ZM_ConfigRep *scope;

// Compares whole names in table order and returns null when none matches. The linear search costs
// little, as it is used only while the package is installed and started.
const Module *Find(const char *name) {
  for (const Module &m : kModules)
    if (std::strcmp(m.name, name) == 0) return &m;
  return nullptr;
}

}  // namespace

extern "C" void ZM_install_ImagerPackage() {
  // The handle is kept because the scope is popped at the end of install but is needed again when
  // the package starts.
  scope = ZM_PushScope("ImagerPackage");
  for (const char *i : kImports) ZM_ImportInterface(i, 0, 0);
  for (const char *e : kExports) ZM_ExportInterface(e, 0, 0);
  ZM_HideNames();
  // The whole table is installed before the first control is added, so a name in the start order
  // refers to a module that is already installed.
  for (const Module &m : kModules)
    if (m.install != nullptr) m.install();
  // Controls follow kStartOrder, not the table. The two differ: ImagerRasterImpl is installed
  // before ImagerStateImpl but starts after it.
  for (const char *n : kStartOrder)
    if (Find(n)->install != nullptr) ZM_AddControl(n);
  // Balances the push above, so whatever is installed next does not land in this package's scope.
  ZM_PopScope();
}

extern "C" void ZM_run_ImagerPackage() {
  // The package's own scope is started before any of its modules runs.
  ZM_StartMorvaModule(scope);
  // Walks the same list as the control loop in install; reordering kStartOrder changes both
  // together.
  for (const char *n : kStartOrder) {
    const Module *m = Find(n);
    if (m->run != nullptr) m->run();
  }
}
