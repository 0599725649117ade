// The file-system package: its modules installed and started in order, the
// interfaces it passes on, and the ones it keeps to itself.
#include "PFSPackage.h"

#include "PFS.h"
#include "PFSClass.h"
#include "PFSViewPrivate.h"
#include "PosixFSPrivate.h"
#include "VUXFiles.h"
#include "VaskLoadState.h"
#include "ZMDeclare.h"

namespace {

// The name modules and the prefix map start with no work of their own.
void InstallPFSNamesImpl() { ZM::DeclareProgram("PFSNamesImpl", {"PFSNames", "PFSNameSyntax"}); }
void InstallPFSCanonicalNamesImpl() { ZM::DeclareProgram("PFSCanonicalNamesImpl", {"PFSCanonicalNames"}); }
void InstallPFSMFSNamesImpl() { ZM::DeclareProgram("PFSMFSNamesImpl", {"PFSMFSNames"}); }
void InstallPFSPrefixMapImpl() { ZM::DeclareProgram("PFSPrefixMapImpl", {"PFSPrefixMap"}); }
void Nothing() {}

struct Module {
  const char *name;
  void (*install)();
  void (*run)();
};

#define MODULE(N) {#N, &ZM_install_##N, &ZM_run_##N}

// In start order.
const Module kModules[] = {
    {"PFSNamesImpl", &InstallPFSNamesImpl, &Nothing},
    {"PFSCanonicalNamesImpl", &InstallPFSCanonicalNamesImpl, &Nothing},
    {"PFSMFSNamesImpl", &InstallPFSMFSNamesImpl, &Nothing},
    MODULE(PFSClassImpl),
    MODULE(PFSImpl),
    {"PFSPrefixMapImpl", &InstallPFSPrefixMapImpl, &Nothing},
    MODULE(PFSUXImpl),
    MODULE(PosixFSPrivateImpl),
    MODULE(PFSStreamImpl),
    MODULE(VUXDirImpl),
    MODULE(VUXFileImpl),
    MODULE(PFSRopeFileImpl),
};

#undef MODULE

const char *const kImports[] = {
    "Arpa", "Atom", "BasicTime", "BrumeFileIO", "Convert", "EnvironmentVariables", "FinalizeOps",
    "HostTime", "IO", "IOUtils", "KRTXSysCalls", "List", "PosixDirEnum", "PosixErrno",
    "PosixSysCalls", "PreDebug", "Process", "ProcessProps", "RefText", "Rope", "Random", "RopeFile",
    "SymTab", "UXStrings"};
const char *const kExports[] = {
    "PFSNames", "PFSCanonicalNames", "PFSMFSNames", "PFSClass", "PFS", "PFSExtras", "PFSBackdoor",
    "PFSFDBackdoor", "PFSPrefixMap", "PFSPrivate", "PosixFSPrivate"};

ZM_ConfigRep *scope;

}  // namespace

extern "C" void ZM_install_PFSPackage() {
  scope = ZM_PushScope("PFSPackage");
  for (const char *i : kImports) ZM_ImportInterface(i, 0, 0);
  for (const char *e : kExports) ZM_ExportInterface(e, 0, 0);
  ZM_HideNames();
  for (const Module &m : kModules) m.install();
  for (const Module &m : kModules) ZM_AddControl(m.name);
  ZM_PopScope();
}

extern "C" void ZM_run_PFSPackage() {
  ZM_StartMorvaModule(scope);
  for (const Module &m : kModules) m.run();
}
