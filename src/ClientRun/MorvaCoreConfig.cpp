// The core configuration MorvaCore: the module runtime's own packages and the
// boot-time basics, installed and started by its first install call.

#include "AtomPackage.h"
#include "CardTab.h"
#include "ClientRun.h"
#include "Communication.h"
#include "Finalize.h"
#include "InstallationComforts.h"
#include "FloatingPointPackage.h"
#include "PosixTrap.h"
#include "PreDebug.h"
#include "Process.h"
#include "Random.h"
#include "RasterOp.h"
#include "RegisterRefLiteral.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "RuntimeError.h"
#include "SymTab.h"
#include "SystemSite.h"
#include "Termination.h"
#include "UXProcs.h"
#include "UXStrings.h"
#include "VaskLoadState.h"
#include "ZMEnviron.h"

namespace {

// Children whose modules are not part of the program yet.
void Nothing() {}

void InstallInstallationSupport() { ZM_install_InstallationSupportPackage(); }

void InstallBootPackages() {
  ZM_install_RefTabImpl();
  ZM_install_SymTabImpl();
  ZM_install_CardTabImpl();
  ZM_install_RandomImpl();
  ZM_install_TerminationImpl();
  ZM_install_SystemSiteImpl();
}
void RunBootPackages() {
  ZM_run_RefTabImpl();
  ZM_run_SymTabImpl();
  ZM_run_CardTabImpl();
  ZM_run_RandomImpl();
  ZM_run_TerminationImpl();
  ZM_run_SystemSiteImpl();
}

void RunMorvaPreBasics() {
  ZM_run_MorvaPreBasicsOther();
  ZM_run_ProcessorFaceImpl();
  ZM_run_BulletproofVestImpl();
}

// The runtime's threads layer, its signal environment, the interim debugger
// and the host traps as errors.
void RunRuntimeSupport() {
  ZM_run_ZM_ThreadsImpl();
  ZM_run_SignalsImpl();
  ZM_run_InitialDebuggerImpl();
  ZM_run_PosixTrapToVaskErrorImpl();
}

void InstallInstallationComforts() { ZM_install_InstallationComfortsPackage(); }

void InstallUXStrings() {
  ZM_install_UXStringsImpl();
  ZM_install_UXProcsImpl();
}
void RunUXStrings() {
  ZM_run_UXStringsImpl();
  ZM_run_UXProcsImpl();
}

const char *const kImports[] = {"InstallationSupportPrivate"};
const char *const kExports[] = {
    "Atom", "AtomPrivate", "BlockRotate", "BulletproofVest", "CardTab", "CardTabBackdoor",
    "Checksum", "ConvertUnsafe", "DReal", "Finalize", "FloatingPointCommon",
    "FloatingPointPrivate", "IncrementalLoad", "InstallationBasicComforts",
    "InstallationComforts", "InstallationStartInfo", "List", "Loader", "MaskWithColor",
    "VaskBasics", "VaskLoadState", "VaskLoadStateBackdoor", "VaskLoadStateQuery", "Process",
    "ProcessorFace", "Random", "RasterOp", "Real", "RealFns", "RealSupport", "RefTab",
    "RefTabBackdoor", "RefText", "RefTextExtras", "RegisterRefLiteral", "Rope", "RopeHash",
    "RuntimeError", "SafeStorage", "SafeStorageHook", "SignalStatistics", "SymTab", "SystemSite",
    "Termination", "UnsafeStorage", "UnsafeTile", "UXProcs", "UXStrings", "Quern"};

const ClientRun::Child kChildren[] = {
    {"InstallationSupportPackage", &InstallInstallationSupport,
     &ZM_run_InstallationSupportPackage},
    {"BootPackages", &InstallBootPackages, &RunBootPackages},
    {"MorvaPreBasicsPackage", &ZM_install_MorvaPreBasicsOther, &RunMorvaPreBasics},
    {"AtomPackage", &ZM_install_AtomPackage, &ZM_run_AtomPackage},
    {"Communication", &ZM_install_Communication, &ZM_run_Communication},
    {"Faces", &Nothing, &Nothing},
    {"FloatingPointPackage", &ZM_install_FloatingPointPackage, &ZM_run_FloatingPointPackage},
    {"RasterOpPackage", &ZM_install_RasterOpPackage, &ZM_run_RasterOpPackage},
    {"RegisterRefLiteralImpl", &ZM_install_RegisterRefLiteralImpl, &ZM_run_RegisterRefLiteralImpl},
    {"RopePackage", &ZM_install_RopePackage, &ZM_run_RopePackage},
    {"RuntimeSupport", &ZM_install_RuntimeSupport, &RunRuntimeSupport},
    {"FinalizeImpl", &ZM_install_FinalizeImpl, &ZM_run_FinalizeImpl},
    {"SafeStorageImpl", &ZM_install_SafeStorageImpl, &Nothing},
    {"UnsafeStorageImpl", &ZM_install_UnsafeStorageImpl, &Nothing},
    {"UXStringsPackage", &InstallUXStrings, &RunUXStrings},
    {"InstallationComfortsPackage", &InstallInstallationComforts, &ZM_run_InstallationComfortsPackage},
};

const char *const kControls[] = {
    "InstallationSupportPackage", "BootPackages", "MorvaPreBasicsPackage", "RasterOpPackage",
    "RuntimeSupport", "FloatingPointPackage", "FinalizeImpl", "SafeStorageImpl",
    "UnsafeStorageImpl", "RopePackage", "AtomPackage", "Faces", "Communication",
    "RegisterRefLiteralImpl", "UXStringsPackage", "InstallationComfortsPackage"};

bool coreToDo = true;

}  // namespace

extern "C" void ZM_install_MorvaCore() {
  if (!coreToDo) return;
  ZM_ConfigRep *scope = ClientRun::InstallConfiguration(
      "MorvaCore", kImports, std::size(kImports), kExports, std::size(kExports), kChildren,
      std::size(kChildren), kControls, std::size(kControls));
  // The core starts inside its own install: its installation module commits
  // what the core declared and switches the runtime to normal mode.
  ClientRun::StartConfiguration(scope, kChildren, std::size(kChildren), kControls,
                                std::size(kControls));
  coreToDo = false;
}
