// Installation scopes and transactions: the tree of configuration scopes in
// which modules are declared, the environments in which interface records are
// found by name and type, and the transaction that turns pending exports and
// imports into bindings.
//
//     ZM_BeginInstallation();                 // or implicitly by the first ZM_PushScope
//     ZM_install_FooImpl(); ZM_install_BarImpl();
//     VaskLoadState::CheckInstallation(VaskLoadState::RecordingPrinter(&problems));
//     ZM_CommitInstallation();                // binds (or ZM_AbortInstallation)
//     ZM_run_FooImpl();
#pragma once

#include "ZMInterfaces.h"

struct ZM_ChildEntry;
struct ZM_EnvCell {
  ZM_InterfaceRecord *record;
  ZM_EnvCell *next;
};

struct ZM_ConfigRep {
  ZM_ConfigRep *parent;
  const char *name;
  ZM_ChildEntry *controlsFirst, *controlsLast;  // start order
  ZM_ChildEntry *children;                       // newest first
  bool hidden;
  ZM_EnvCell *environment;  // the interface records made in this scope, newest first
  bool started;
};

enum : CARD { ZM_OBJ_PROGRAM = 0, ZM_OBJ_CONFIG = 1 };
struct ZM_ChildEntry {
  CARD kind;  // ZM_OBJ_CONFIG or ZM_OBJ_PROGRAM
  void *object;
  ZM_ChildEntry *next;
};

// An installation problem, as a problem printer receives it.
enum : CARD {
  ZM_PROBLEM_UNBOUND_IMPORT = 0,
  ZM_PROBLEM_MULTIPLE_EXPORTS = 1,
  ZM_PROBLEM_REEXPORT = 2,
  ZM_PROBLEM_VERSION_MISMATCH = 3,
  ZM_PROBLEM_TYPE_CLASH = 4,
};
struct ZM_Problem {
  ZM_InterfaceRecord *interface;
  CARD slot;
  CARD kind;
  WORD a, b, c;  // by kind: the program (0..2); the type's name, exporter, earlier exporter (4)
  ZM_Problem *next;
};

extern "C" {
void ZM_BeginInstallation();
void ZM_CommitInstallation();
void ZM_AbortInstallation();
ZM_ConfigRep *ZM_PushScope(const char *name);
void ZM_PopScope();
void ZM_HideNames();
const char *ZM_AddControl(const char *name);
ZM_ConfigRep *ZM_FirstControl();
void ZM_StartMorvaModule(ZM_ConfigRep *scope);
void ZM_VerboseCommit();
// Checks the pending installation; without problems commits it and answers
// true; with problems prints them (DefaultProblemPrinter), aborts it and
// answers false, so that the earlier bindings stay as they were.
bool ZM_CheckedCommit();
}

namespace VaskLoadState {

struct ObjectHandle {
  CARD kind;  // ZM_OBJ_PROGRAM or ZM_OBJ_CONFIG
  void *object;
};

// A problem printer is called once per problem found.
using ProblemPrinter = ZM::Proc<void(const ZM_Problem *problem)>;

void BeginInstallation();
void CommitInstallation();
void AbortInstallation();
// Reports every problem of the pending installation to printer; binds nothing.
void CheckInstallation(ProblemPrinter printer);
ZM_ConfigRep *GlobalConfig();
ZM_ConfigRep *Parent(ObjectHandle h);
void EnumerateChildren(ZM_ConfigRep *scope, ZM::Proc<void(ObjectHandle)> action);
void EnumerateInterfaces(ZM_ConfigRep *scope,
                         ZM::Proc<void(ZM_InterfaceRecord *, bool isPlaceholder)> action);
void EnumerateExports(ZM_ProgramRep *program, ZM::Proc<void(ZM_InterfaceRecord *, CARD)> action);
// Names as NUL-terminated collected strings (NIL for the root).
const char *ObjectName(ObjectHandle h);
const char *QualifiedName(ObjectHandle h);
ZM_TypeIndex ProgramType(ZM_ProgramRep *program);
const char *InterfaceName(ZM_InterfaceRecord *record);
ZM_TypeIndex InterfaceType(ZM_InterfaceRecord *record);
ZM_TypeIndex ConcreteTypeFromAbstractType(ZM_TypeIndex opaque);

// The programs in start order and in the start-trap log, oldest first, as
// qualified names; count in *n (a collected array).
const char **ListStartOrder(size_t *n);
const char **ListStartTraps(size_t *n);
// Every declared program, newest first.
struct ProgramCell {
  ZM_ProgramRep *program;
  ProgramCell *next;
};
// The cell of the next program named name after `after` (or the first); a
// NIL name answers the whole list.
ProgramCell *ProgramListFromName(const char *name, ProgramCell *after);

// A problem printer that keeps every problem at the head of *list.
ProblemPrinter RecordingPrinter(ZM_Problem **list);

}  // namespace VaskLoadState

namespace InstallationReport {
// Appends the text of a problem list (newest first) to out.
using Sink = void (*)(void *datum, const char *bytes, size_t n);
void PutProblems(Sink out, void *datum, const ZM_Problem *list);
}  // namespace InstallationReport

namespace InstallationSupportPrivate {
// Prints "Problems during installation:" and the list on the standard output;
// a NIL list prints nothing.
void DefaultProblemPrinter(const ZM_Problem *list);
// Where DefaultProblemPrinter writes (the standard output when NIL).
void SetProblemSink(InstallationReport::Sink out, void *datum);
}  // namespace InstallationSupportPrivate
