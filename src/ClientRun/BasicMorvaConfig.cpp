// The configuration BasicMorva: the basic packages, time, the debugger's
// handler, process properties, time zones and the greeting, which starts last.

#include "SafeStoragePackage.h"
#include "VMPackage.h"
#include "BasicPackages.h"
#include "BasicTimePackage.h"
#include "IOPackage.h"
#include "ClientRun.h"
#include "PreDebug.h"
#include "VaskLoadState.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "SysCallsPackage.h"
#include "SystemVersion.h"
#include "TimeZoneSettings.h"

namespace {

// Children whose modules are not part of the program yet.
void Nothing() {}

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
    "VM", "VMError", "VMBackdoor"};

const ClientRun::Child kChildren[] = {
    {"BasicPackages", &ZM_install_BasicPackages, &ZM_run_BasicPackages},
    {"BasicTimePackage", &ZM_install_BasicTimePackage, &ZM_run_BasicTimePackage},
    {"Debugger", &ZM_install_Debugger, &ZM_run_Debugger},
    {"Greet", &ZM_install_Greet, &ZM_run_Greet},
    {"InstallationReportImpl", &ZM_install_InstallationReportImpl, &Nothing},
    {"IOPackage", &ZM_install_IOPackage, &ZM_run_IOPackage},
    {"ProcessPropsImpl", &ZM_install_ProcessPropsImpl, &ZM_run_ProcessPropsImpl},
    {"PXIOImpl", &ZM_install_PXIOImpl, &ZM_run_PXIOImpl},
    {"SafeStorageUpperPackage", &ZM_install_SafeStorageUpperPackage,
     &ZM_run_SafeStorageUpperPackage},
    {"SysCallsPackage", &ZM_install_SysCallsPackage, &ZM_run_SysCallsPackage},
    {"TimeZoneImpl", &ZM_install_TimeZoneImpl, &ZM_run_TimeZoneImpl},
    {"VMPackage", &ZM_install_VMPackage, &ZM_run_VMPackage},
};

// The greeting is printed last.
const char *const kControls[] = {
    "VMPackage", "Debugger", "SafeStorageUpperPackage", "BasicTimePackage", "IOPackage",
    "SysCallsPackage", "ProcessPropsImpl", "BasicPackages", "PXIOImpl", "TimeZoneImpl",
    "InstallationReportImpl", "Greet"};

ZM_ConfigRep *scope;

}  // namespace

extern "C" void ZM_install_BasicMorva() {
  scope = ClientRun::InstallConfiguration("BasicMorva", kImports, std::size(kImports), kExports,
                                          std::size(kExports), kChildren, std::size(kChildren),
                                          kControls, std::size(kControls));
}

extern "C" void ZM_run_BasicMorva() {
  ClientRun::StartConfiguration(scope, kChildren, std::size(kChildren), kControls,
                                std::size(kControls));
}
