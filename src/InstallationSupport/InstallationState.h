// The installation module's own state, shared by its implementation files.
#pragma once

#include "VaskLoadState.h"
#include "ZMMonitor.h"

namespace InstallationState {

struct RecordCell {
  ZM_InterfaceRecord *record;
  RecordCell *next;
};
struct TypeExport {
  const char *name;
  ZM_TypeIndex opaque, concrete;
  ZM_ProgramRep *program;
  TypeExport *next;
};
struct TypeClash {
  const char *name;
  ZM_ProgramRep *program, *earlier;
  TypeClash *next;
};
using ProgramCell = VaskLoadState::ProgramCell;

struct PackageCell {
  const char *name;
  PackageCell *next;
};

struct TrapBlock {
  TrapBlock *next;
  ZM_ProcDescriptor d[337];
};

struct State {
  ZM::MonitorLock monitor;  // the installation module's monitor
  ZM::Condition installFree, inspectFree;
  bool installBusy = false, inspectBusy = false;
  ZM_ConfigRep *root = nullptr, *pending = nullptr;
  ZM_ConfigRep *current = nullptr;
  ZM_ProgramRep *currentProgram = nullptr;
  RecordCell *touched = nullptr;
  TypeExport *pendingTypes = nullptr, *pendingTypesTail = nullptr, *committedTypes = nullptr;
  TypeClash *clashes = nullptr;
  ProgramCell *allPrograms = nullptr;
  ProgramCell *startOrder = nullptr;  // newest first
  ProgramCell *startTraps = nullptr;  // newest first
  bool begun = false;
  bool normalMode = false;       // set by the installation module's body
  ZM_Problem *bootProblems = nullptr;  // what its check found, newest first
  bool startRequested = false;  // a configuration start was asked for once
  uint64_t installations = 1;   // counts commits and aborts
  TrapBlock *trapBlocks = nullptr;
  const char *package = nullptr;  // the package being installed (ZM_SetInstallingPackage)
  PackageCell *packages = nullptr;  // every package named so far, newest first
  CARD trapsUsed = 337;
};

// The one instance (static storage: a root of the collector).
State &S();
// Makes the root and pending scopes when there are none yet.
void EnsureScopes();
// The commit of one slot and the abort of one slot (the slot level of a commit).
void CommitSlot(ZM_InterfaceRecord *r, CARD slot);
void AbortSlot(ZM_InterfaceRecord *r, CARD slot);
// Adds r to the touched list once.
void Touch(ZM_InterfaceRecord *r);
// Collected copy of a NUL-terminated string.
const char *CopyName(const char *name);
// Ends boot mode: later scopes get table environments, and the root's
// records move into one, when RefTab is installed.
void EndBootMode();
// True when the program was declared in the installation that is pending now.
bool DeclaredInPending(const ZM_ProgramRep *p);

}  // namespace InstallationState

// The inspection operations behind VaskLoadState and its companions.
namespace InstallationScopes {
using VaskLoadState::ObjectHandle;
using VaskLoadState::ProgramCell;
void CheckInstallation(VaskLoadState::ProblemPrinter printer);
ZM_ConfigRep *GlobalConfig();
ZM_ConfigRep *Parent(ObjectHandle h);
void EnumerateChildren(ZM_ConfigRep *scope, VaskLoadState::ChildAction action);
void EnumerateInterfaces(ZM_ConfigRep *scope, VaskLoadState::InterfaceAction action);
void UnmonitoredEnumerateInterfaces(ZM_ConfigRep *scope, VaskLoadState::InterfaceAction action);
void EnumerateExports(ZM_ProgramRep *program, VaskLoadState::ExportAction action);
const char *ObjectName(ObjectHandle h);
const char *QualifiedName(ObjectHandle h);
ZM_TypeIndex ProgramType(ZM_ProgramRep *program);
const char *InterfaceName(ZM_InterfaceRecord *record);
ZM_TypeIndex InterfaceType(ZM_InterfaceRecord *record);
ZM_TypeIndex ConcreteTypeFromAbstractType(ZM_TypeIndex opaque);
const char **ListStartOrder(size_t *n);
const char **ListStartTraps(size_t *n);
ProgramCell *ProgramListFromName(const char *name, ProgramCell *after);
}  // namespace InstallationScopes
