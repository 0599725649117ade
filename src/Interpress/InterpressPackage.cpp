// The Interpress package: installs its modules in their order inside a
// configuration that passes its own interfaces through and hides the rest.
#include "InterpressPackage.h"

#include "IPBase.h"
#include "IPFindOperator.h"
#include "IPImage.h"
#include "IPImager.h"
#include "IPInstructions.h"
#include "IPInstructionsOps.h"
#include "IPInterpreter.h"
#include "IPMaster.h"
#include "IPReal.h"
#include "IPSkeleton.h"
#include "IPTypeface.h"
#include "IPZenthCompressed.h"
#include "IPZenthPacked.h"
#include "ZenthCompress.h"
#include "ImagerInterpress.h"
#include "RasterEncodingStandardIO.h"
#include "VaskLoadState.h"

namespace {
// Set by the install function and read by the run function; null until install has run, so install
// must come first.
ZM_ConfigRep *scope;
constexpr const char *kImports[] = {"Atom", "Imager", "ImagerBackdoor", "ImagerError", "ImagerFont", "IO", "Real",
                                    "RealFns", "RefText", "Rope", "RuntimeError", "SymTab"};
// Entries are interfaces, not modules, so the two need not match one for one:
// RasterEncodingStandardIOImpl alone declares both RasterEncodingStandardIO and ImagerRES.
constexpr const char *kExports[] = {"IPReal", "IPMaster", "IPInterpreter", "IPBase", "IPFindOperator",
                                    "IPImage", "IPImager", "IPInstructions", "IPInstructionsOps", "IPSkeleton", "IPTypeface", "IPZenthPacked", "IPZenthCompressed", "ZenthCompress", "ImagerInterpress", "ImagerInterpressBackdoor", "RasterEncodingStandardIO", "ImagerRES",
                                    "InterpressInterpreter"};
}  // namespace

// Opens the scope, names the imports and exports, then takes the modules one at a time, each
// install followed by the control entry of the same name. A module added here also needs its call
// in ZM_run_InterpressPackage, at the same place in the order.
extern "C" void ZM_install_InterpressPackage() {
  scope = ZM_PushScope("InterpressPackage");
  for (const char *name : kImports) ZM_ImportInterface(name, 0, 0);
  for (const char *name : kExports) ZM_ExportInterface(name, 0, 0);
  ZM_HideNames();
  ZM_install_IPRealImpl();
  ZM_AddControl("IPRealImpl");
  ZM_install_IPMasterImpl();
  ZM_AddControl("IPMasterImpl");
  ZM_install_IPMasterGetTokenImpl();
  ZM_AddControl("IPMasterGetTokenImpl");
  ZM_install_IPTypesImpl();
  ZM_AddControl("IPTypesImpl");
  ZM_install_IPVectorImpl();
  ZM_AddControl("IPVectorImpl");
  ZM_install_IPStackImpl();
  ZM_AddControl("IPStackImpl");
  ZM_install_IPExecImpl();
  ZM_AddControl("IPExecImpl");
  ZM_install_IPBaseImpl();
  ZM_AddControl("IPBaseImpl");
  ZM_install_IPImageImpl();
  ZM_AddControl("IPImageImpl");
  ZM_install_IPApplyImpl();
  ZM_AddControl("IPApplyImpl");
  ZM_install_IPImagerImpl();
  ZM_AddControl("IPImagerImpl");
  ZM_install_IPZenthPackedImpl();
  ZM_AddControl("IPZenthPackedImpl");
  ZM_install_IPZenthCompressedImpl();
  ZM_AddControl("IPZenthCompressedImpl");
  ZM_install_ZenthCompressImpl();
  ZM_AddControl("ZenthCompressImpl");
  ZM_install_IPTypefaceImpl();
  ZM_AddControl("IPTypefaceImpl");
  ZM_install_IPFindOperatorImpl();
  ZM_AddControl("IPFindOperatorImpl");
  ZM_install_IPInstructionsImpl();
  ZM_AddControl("IPInstructionsImpl");
  ZM_install_IPInstructionsOpsImpl();
  ZM_AddControl("IPInstructionsOpsImpl");
  ZM_install_IPSkeletonImpl();
  ZM_AddControl("IPSkeletonImpl");
  ZM_install_ImagerInterpressImpl();
  ZM_AddControl("ImagerInterpressImpl");
  // Declares the program with its two interfaces and nothing more; the module's ropes and atoms
  // are made when it is run or first used.
  ZM_install_RasterEncodingStandardIOImpl();
  ZM_AddControl("RasterEncodingStandardIOImpl");
  // Closes the scope pushed at the top; the pointer kept in scope is still used after this, by the
  // run function.
  ZM_PopScope();
}

// Runs the same 21 modules in the order in which install added their controls.
extern "C" void ZM_run_InterpressPackage() {
  ZM_StartMorvaModule(scope);
  ZM_run_IPRealImpl();
  ZM_run_IPMasterImpl();
  ZM_run_IPMasterGetTokenImpl();
  ZM_run_IPTypesImpl();
  ZM_run_IPVectorImpl();
  ZM_run_IPStackImpl();
  ZM_run_IPExecImpl();
  ZM_run_IPBaseImpl();
  ZM_run_IPImageImpl();
  ZM_run_IPApplyImpl();
  ZM_run_IPImagerImpl();
  ZM_run_IPZenthPackedImpl();
  ZM_run_IPZenthCompressedImpl();
  // Has an empty body; the call keeps this list in step with the installs.
  ZM_run_ZenthCompressImpl();
  ZM_run_IPTypefaceImpl();
  ZM_run_IPFindOperatorImpl();
  ZM_run_IPInstructionsImpl();
  ZM_run_IPInstructionsOpsImpl();
  ZM_run_IPSkeletonImpl();
  ZM_run_ImagerInterpressImpl();
  // Forces the module's lazy start, which encodes its prefix and suffix ropes through IPMaster,
  // run near the top of this list. Read, FromContents, Write and Put ensure the same start
  // themselves, so whichever comes first does the work.
  ZM_run_RasterEncodingStandardIOImpl();
}
