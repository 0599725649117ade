// The scaler package: one configuration whose modules share the interface
// CGlyphar, hidden from the rest of the system.

#include "CGlypharPackage.h"

#include "CGlyphar.h"
#include "CGlypharICFTypeface.h"
#include "CGlypharType1Typeface.h"
#include "VaskLoadState.h"
#include "ZMDeclare.h"

namespace {

// Interfaces the package takes from outside. They are imported in its scope before its names are
// hidden.
const char *const kImports[] = {"Atom", "CardTab", "CharCodeConvert", "Commander", "IO",
                                "Imager", "ImagerError", "ImagerSample", "ImagerSwitches", "ImagerTransformation",
                                "ImagerType1Typeface", "ImagerTypeface", "Rope", "Type1Font"};

struct Child {
  const char *name;
  void (*install)();
  void (*run)();
};
// Install, control and run all walk this table in order, so the scaler comes before the typeface
// kinds that call it. A new kind needs only a row here.
const Child kChildren[] = {
    {"CGlypharImpl", &ZM_install_CGlypharImpl, &ZM_run_CGlypharImpl},
    {"CGlypharType1TypefaceImpl", &ZM_install_CGlypharType1TypefaceImpl, &ZM_run_CGlypharType1TypefaceImpl},
    {"CGlypharICFTypefaceImpl", &ZM_install_CGlypharICFTypefaceImpl, &ZM_run_CGlypharICFTypefaceImpl},
};

// Set by the install procedure and used by the run procedure, so install has to come first.
ZM_ConfigRep *scope;

}  // namespace

extern "C" void ZM_install_CGlypharPackage() {
  scope = ZM_PushScope("CGlypharPackage");
  for (const char *n : kImports) ZM_ImportInterface(n, 0, 0);
  ZM_HideNames();
  for (const Child &c : kChildren) c.install();
  // A second pass, so that each child is installed before any is named as a control.
  for (const Child &c : kChildren) ZM_AddControl(c.name);
  ZM_PopScope();
}
extern "C" void ZM_run_CGlypharPackage() {
  ZM_StartMorvaModule(scope);
  for (const Child &c : kChildren) c.run();
}
