// The configuration BasicMorva: the basic packages, time, the debugger's
// handler, the streams and the byte coders over them, process properties,
// time zones and the greeting, which starts last.

#include <iterator>

#include "ClientRun.h"
#include "VaskLoadState.h"

namespace {

const char *const kImports[] = {
    "Atom", "AtomPrivate", "Basics", "BulletproofVest", "DReal", "Finalize", "FinalizeOps",
    "HostDependentSysCalls", "List", "VaskLoadState", "Process", "PosixSysCalls", "Rope", "Real",
    "RefTab", "RegisterRefLiteral", "RuntimeError", "RefText", "SymTab", "Termination", "UXProcs",
    "UXStrings", "SafeStorage", "Quern"};
const char *const kExports[] = {
    "FinalizeOps", "HostDependentSysCalls", "PosixSysCalls", "SafeStorage", "Prop",
    "SystemSwitch", "Commander", "CommanderRegistry", "PriorityQueue", "RopeFile", "RopeList",
    "RedBlackTree", "Scaled", "EnvironmentVariables", "EventBuffer", "BasicTime", "TimeZone",
    "BasicTimeExtras", "BasicTimeExtras2", "BootTime", "HostTime", "PreDebug", "DebuggerFixup",
    "PreDebugPrivate", "SystemVersion", "InstallationSupportPrivate", "InstallationReport",
    "Convert", "ConvertExtras", "IO", "IOClasses", "IOErrorFormatting", "IOUtils", "EchoStream",
    "EditedStream", "FanoutStream", "BrumeFileIO", "ProcessProps", "PXIO", "StandardStreams",
    "ReferenceCounter", "SafeStorageBackdoor", "WeakLinks", "AsynchronousEvents", "PosixErrno",
    "HostDependentSysCallsExtras", "KRTXSysCalls", "KRTXSysCallsExtras", "KRTXSysCallsExtras2",
    "PosixSignal", "PosixDirEnum", "SysCallsUtils", "StatFS", "CountedVM", "CountedVMSidedoor",
    "VM", "VMError", "VMBackdoor", "ByteCoders"};

// The children in install order; their modules are the table's
// (ClientRunOrder.def).
const char *const kChildren[] = {
    "BasicPackages", "BasicTimePackage", "ByteCodersPackage", "Debugger", "Greet",
    "InstallationReportImpl", "IOPackage", "ProcessPropsImpl", "PXIOImpl", "SafeStorageUpperPackage",
    "SysCallsPackage", "TimeZoneImpl", "VMPackage"};


ZM_ConfigRep *scope;

}  // namespace

extern "C" void ZM_install_BasicMorva() {
  scope = ClientRun::InstallConfiguration("BasicMorva", kImports, std::size(kImports), kExports,
                                          std::size(kExports), kChildren, std::size(kChildren));
}

extern "C" void ZM_run_BasicMorva() {
  ClientRun::StartConfiguration(scope, "BasicMorva");
}
