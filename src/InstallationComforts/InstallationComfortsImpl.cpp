#include "InstallationComforts.h"

#include <cstring>

#include "IncrementalLoad.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "UXStrings.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace InstallationComforts {
namespace {

ROPE dot = nullptr, unknown = nullptr;
void Start() {
  dot = Rope::FromCString(".");
  unknown = Rope::FromCString("???");
}
ZM::LazyStart start{&Start};

// The enumerations call plain procedures; one search at a time keeps its
// state here.
ZM::MonitorLock searchLock;
struct Search {
  const char *name;
  CARD kind;
  void *found;
} search;

void OnInterface(ZM_InterfaceRecord *record, BOOL isPlaceholder) {
  if (search.found != nullptr || isPlaceholder || record->name == nullptr) return;
  if (strcmp(record->name, search.name) == 0) search.found = record;
}

void OnChild(VaskLoadState::ObjectHandle child) {
  if (search.found != nullptr || child.kind != search.kind) return;
  const char *n = VaskLoadState::ObjectName(child);
  if (n != nullptr && strcmp(n, search.name) == 0) search.found = child.object;
}

ZM_ConfigRep *OrGlobal(ZM_ConfigRep *config) { return config ? config : VaskLoadState::GlobalConfig(); }

void *FindChild(ROPE name, ZM_ConfigRep *config, CARD kind) {
  char *n = UXStrings::Create(name);
  ZM_ConfigRep *c = OrGlobal(config);
  ZM::MonitorGuard g(searchLock);
  search = Search{n, kind, nullptr};
  VaskLoadState::EnumerateChildren(c, ZM::ProcOf<&OnChild>());
  void *found = search.found;
  search = Search{};
  return found;
}

// The name of the procedure whose code is at the procedure value's code
// address: its symbol without one leading "_", cut before the next "_".
ROPE ProcNameOnly(const void *proc) {
  if (proc == nullptr) return nullptr;
  uintptr_t code = static_cast<const ZM_ProcDescriptor *>(proc)->code.load();
  const char *sym = IncrementalLoad::SymName(IncrementalLoad::LookupSymEntryByValue(code));
  if (sym == nullptr) return nullptr;
  if (*sym == '_') sym++;
  size_t n = strcspn(sym, "_");
  char *copy = ZM::NewUntraced<char>(n + 1);
  memcpy(copy, sym, n);
  return Rope::FromCString(copy);
}

}  // namespace

ZM_InterfaceRecord *InterfaceFromConfig(ROPE name, ZM_ConfigRep *config) {
  char *n = UXStrings::Create(name);
  ZM_ConfigRep *c = OrGlobal(config);
  ZM::MonitorGuard g(searchLock);
  search = Search{n, 0, nullptr};
  VaskLoadState::EnumerateInterfaces(c, ZM::ProcOf<&OnInterface>());
  auto *found = static_cast<ZM_InterfaceRecord *>(search.found);
  search = Search{};
  return found;
}

ZM_ProgramRep *ChildProgramFromConfig(ROPE name, ZM_ConfigRep *config) {
  return static_cast<ZM_ProgramRep *>(FindChild(name, config, ZM_OBJ_PROGRAM));
}

ZM_ConfigRep *ChildConfigFromConfig(ROPE name, ZM_ConfigRep *config) {
  return static_cast<ZM_ConfigRep *>(FindChild(name, config, ZM_OBJ_CONFIG));
}

const void *ProcFromInterface(ZM_InterfaceRecord *record, ROPE name) {
  if (record == nullptr || record->slotTable == nullptr) return nullptr;
  char *n = UXStrings::Create(name);
  ZM_SlotTable *t = record->slotTable;
  for (INT i = 0; i < t->count; i++) {
    const ZM_SlotEntry &s = t->entries[i];
    if (s.pendingKind != ZM_PENDING_NONE) ZM::Raise(RuntimeError::NarrowFault);
    const char *slotName = static_cast<const char *>(s.pending);
    if (slotName == nullptr || strcmp(slotName, n) != 0) continue;
    if (i >= record->slotCount) ZM_RaiseBoundsFault();
    return ZM_CheckProc(reinterpret_cast<const void *>(record->slots[i].load()));
  }
  return nullptr;
}

const void *ProcFromNamedInterface(ROPE interfaceName, ROPE procName, ZM_ConfigRep *config) {
  return ProcFromInterface(InterfaceFromConfig(interfaceName, config), procName);
}

ROPE ModuleName(const void *proc) {
  start.Ensure();
  uintptr_t a = reinterpret_cast<uintptr_t>(proc);
  ZM_ProgramRep *best = nullptr;
  for (VaskLoadState::ProgramCell *c = VaskLoadStateQuery::ProgramListFromName(nullptr, nullptr); c != nullptr;
       c = c->next) {
    uintptr_t f = reinterpret_cast<uintptr_t>(c->program->frame);
    if (f == 0 || f > a) continue;
    if (best == nullptr || f > reinterpret_cast<uintptr_t>(best->frame)) best = c->program;
  }
  if (best == nullptr || a - reinterpret_cast<uintptr_t>(best->frame) >= 32768 || best->name == nullptr)
    return unknown;
  return Rope::FromCString(best->name);
}

ROPE ProcName(const void *proc) {
  start.Ensure();
  return Rope::Cat(ModuleName(proc), dot, ProcNameOnly(proc));
}

}  // namespace InstallationComforts

namespace InstallationBasicComforts {
const void *BasicProcFromNamedInterface(ROPE interfaceName, ROPE procName) {
  return InstallationComforts::ProcFromNamedInterface(interfaceName, procName, nullptr);
}
ROPE BasicProcName(const void *proc) { return InstallationComforts::ProcName(proc); }
ROPE BasicModuleName(const void *proc) { return InstallationComforts::ModuleName(proc); }
}  // namespace InstallationBasicComforts

namespace Loader {
INT BCDBuildTime() { return 1049310000; }
}

void ZM_install_InstallationComfortsImpl() {
  ZM::DeclareProgram("InstallationComfortsImpl", {"InstallationComforts", "InstallationBasicComforts", "Loader"});
}
void ZM_run_InstallationComfortsImpl() { InstallationComforts::start.Ensure(); }
