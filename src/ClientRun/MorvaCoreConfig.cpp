// The core configuration MorvaCore: the module runtime's own packages and the
// boot-time basics, installed and started by its first install call.

#include <iterator>

#include "ClientRun.h"
#include "VaskLoadState.h"

namespace {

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

// The children in install order; their modules are the table's
// (ClientRunOrder.def).  Faces has no module in the program yet.
const char *const kChildren[] = {
    "InstallationSupportPackage", "BootPackages", "MorvaPreBasicsPackage", "AtomPackage",
    "Communication", "Faces", "FloatingPointPackage", "RasterOpPackage", "RegisterRefLiteralImpl",
    "RopePackage", "RuntimeSupport", "FinalizeImpl", "SafeStorageImpl", "UnsafeStorageImpl",
    "UXStringsPackage", "InstallationComfortsPackage"};


bool coreToDo = true;

}  // namespace

extern "C" void ZM_install_MorvaCore() {
  if (!coreToDo) return;
  ZM_ConfigRep *scope = ClientRun::InstallConfiguration(
      "MorvaCore", kImports, std::size(kImports), kExports, std::size(kExports), kChildren,
      std::size(kChildren));
  // The core starts inside its own install: its installation module commits
  // what the core declared and switches the runtime to normal mode.
  ClientRun::StartConfiguration(scope, "MorvaCore");
  coreToDo = false;
}
