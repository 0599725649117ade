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

using Module = VaskLoadState::PackageModule;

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
  scope = VaskLoadState::InstallPackage("PFSPackage", kImports, kExports, kModules);
}

extern "C" void ZM_run_PFSPackage() { VaskLoadState::RunPackage(scope, kModules); }
