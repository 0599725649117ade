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

#include <atomic>
#include <cstddef>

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
  REF table;                // after boot mode: a RefTab of the records instead, each under itself
  std::atomic<bool> started;  // set under the scopes' monitor; read outside it by the start traps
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
using ChildAction = ZM::Proc<void(ObjectHandle child)>;
using InterfaceAction = ZM::Proc<void(ZM_InterfaceRecord *record, BOOL isPlaceholder)>;
using ExportAction = ZM::Proc<void(ZM_InterfaceRecord *record, CARD slot)>;
struct ProgramCell {
  ZM_ProgramRep *program;
  ProgramCell *next;
};

// A problem printer that keeps every problem at the head of *list.
ProblemPrinter RecordingPrinter(ZM_Problem **list);

// A module of a package, in the package's install and start order.
struct PackageModule {
  const char *name;
  void (*install)();
  void (*run)();
};
// Installs a package: its scope, the interfaces it imports and exports, and
// its modules in order, each then a control of the scope.  Answers the
// scope, for RunPackage.
template <size_t NI, size_t NE, size_t NM>
ZM_ConfigRep *InstallPackage(const char *name, const char *const (&imports)[NI], const char *const (&exports)[NE],
                             const PackageModule (&modules)[NM]) {
  ZM_ConfigRep *scope = ZM_PushScope(name);
  for (const char *i : imports) ZM_ImportInterface(i, 0, 0);
  for (const char *e : exports) ZM_ExportInterface(e, 0, 0);
  ZM_HideNames();
  for (const PackageModule &m : modules) m.install();
  for (const PackageModule &m : modules) ZM_AddControl(m.name);
  ZM_PopScope();
  return scope;
}
// Starts the package's scope and then its modules, in order.
template <size_t NM>
void RunPackage(ZM_ConfigRep *scope, const PackageModule (&modules)[NM]) {
  ZM_StartMorvaModule(scope);
  for (const PackageModule &m : modules) m.run();
}

}  // namespace VaskLoadState

// The package NAME over its tables of imported and exported interfaces and
// an X-macro of its modules, LIST(M) calling M(Module) for each in install
// order: declares every module's ZM_install_Module and ZM_run_Module, and
// defines the package's ZM_install_NAME and ZM_run_NAME (InstallPackage and
// RunPackage over the modules in that order).
#define VASK_MODULE_DECLARE_(N) extern "C" void ZM_install_##N(); extern "C" void ZM_run_##N();
#define VASK_MODULE_ROW_(N) {#N, &ZM_install_##N, &ZM_run_##N},
#define VASK_PACKAGE(NAME, imports, exports, LIST)                                       \
  LIST(VASK_MODULE_DECLARE_)                                                             \
  namespace {                                                                            \
  const VaskLoadState::PackageModule NAME##Modules[] = {LIST(VASK_MODULE_ROW_)};         \
  ZM_ConfigRep *NAME##Scope;                                                             \
  }                                                                                      \
  extern "C" void ZM_install_##NAME() {                                                  \
    NAME##Scope = VaskLoadState::InstallPackage(#NAME, imports, exports, NAME##Modules); \
  }                                                                                      \
  extern "C" void ZM_run_##NAME() { VaskLoadState::RunPackage(NAME##Scope, NAME##Modules); }

// The inspection interface over scopes, programs and interfaces.  Names are
// NUL-terminated collected strings (NIL for the root).  Slots 4 to 6 hold no
// procedures.
#define ZM_SLOTS_VaskLoadState(P)                                                        \
  P(BeginInstallation, void())                                                           \
  P(CommitInstallation, void())                                                          \
  P(AbortInstallation, void())                                                           \
  P(CheckInstallation, void(VaskLoadState::ProblemPrinter printer))                      \
  P(Reserved4, void())                                                                   \
  P(Reserved5, void())                                                                   \
  P(Reserved6, void())                                                                   \
  P(GlobalConfig, ZM_ConfigRep *())                                                      \
  P(Parent, ZM_ConfigRep *(VaskLoadState::ObjectHandle h))                               \
  P(EnumerateChildren, void(ZM_ConfigRep * scope, VaskLoadState::ChildAction action))    \
  P(EnumerateInterfaces, void(ZM_ConfigRep * scope, VaskLoadState::InterfaceAction action)) \
  P(EnumerateExports, void(ZM_ProgramRep * program, VaskLoadState::ExportAction action)) \
  P(ObjectName, const char *(VaskLoadState::ObjectHandle h))                             \
  P(QualifiedName, const char *(VaskLoadState::ObjectHandle h))                          \
  P(ProgramType, ZM_TypeIndex(ZM_ProgramRep * program))                                  \
  P(InterfaceName, const char *(ZM_InterfaceRecord * record))                            \
  P(InterfaceType, ZM_TypeIndex(ZM_InterfaceRecord * record))                            \
  P(TypeStringFromType, const char *(ZM_TypeIndex type, size_t *n))                      \
  P(TypeFromTypeString, ZM_TypeIndex(const char *bytes, size_t n))                       \
  P(ConcreteTypeFromAbstractType, ZM_TypeIndex(ZM_TypeIndex opaque))
ZM_INTERFACE(VaskLoadState, ZM_SLOTS_VaskLoadState)

#define ZM_SLOTS_VaskLoadStateBackdoor(P)                                                        \
  P(UnmonitoredEnumerateInterfaces, void(ZM_ConfigRep * scope, VaskLoadState::InterfaceAction action)) \
  P(UnmonitoredTypeStringFromType, const char *(ZM_TypeIndex type, size_t *n))                   \
  P(UnmonitoredFindTypeFromTypeString, ZM_TypeIndex(const char *bytes, size_t n))
ZM_INTERFACE(VaskLoadStateBackdoor, ZM_SLOTS_VaskLoadStateBackdoor)

// The cell of the next program named name after `after` (or the first); a
// NIL name answers the whole list of programs, newest first.
#define ZM_SLOTS_VaskLoadStateQuery(P) \
  P(ProgramListFromName, VaskLoadState::ProgramCell *(const char *name, VaskLoadState::ProgramCell *after))
ZM_INTERFACE(VaskLoadStateQuery, ZM_SLOTS_VaskLoadStateQuery)

// The qualified names of the programs in start order, or in the order the
// start traps started them, oldest first: a collected array, its length in *n.
#define ZM_SLOTS_InstallationStartInfo(P) \
  P(ListStartOrder, const char **(size_t *n)) \
  P(ListStartTraps, const char **(size_t *n))
ZM_INTERFACE(InstallationStartInfo, ZM_SLOTS_InstallationStartInfo)

// The installation support package and its modules.
extern "C" {
void ZM_install_InstallationSupportPackage();
void ZM_run_InstallationSupportPackage();
void ZM_install_InstallationScopesImpl();
void ZM_run_InstallationScopesImpl();
void ZM_install_InstallationTypesImpl();
// Declarations only: the installation report module.
void ZM_install_InstallationReportImpl();
void ZM_run_InstallationTypesImpl();
}

namespace InstallationReport {
// Appends the text of a problem list (newest first) to out.
using Sink = void (*)(void *datum, const char *bytes, size_t n);
void PutProblems(Sink out, void *datum, const ZM_Problem *list);
// The load-state listing: every package, in the order of its first declared
// program, as "Package <name>" and then one line per program,
// "  <program>: <interface> ... <record>[<slot> ...]" (plain interfaces by
// name, record exports with their slot names).
void PutLoadState(Sink out, void *datum);
}  // namespace InstallationReport

namespace InstallationSupportPrivate {
// Prints "Problems during installation:" and the list on the standard output;
// a NIL list prints nothing.
void DefaultProblemPrinter(const ZM_Problem *list);
// Where DefaultProblemPrinter writes (the standard output when NIL).
void SetProblemSink(InstallationReport::Sink out, void *datum);
}  // namespace InstallationSupportPrivate
