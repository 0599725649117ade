// The command registry: a case-folding table of registrations and the
// registry record of four procedure lists through which lookups,
// enumerations and properties are found.  The record is replaced as a whole,
// never changed in place, so a reader may walk the lists it fetched without
// the lock.

#include "Commander.h"
#include "Process.h"
#include "SymTab.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace Commander {

namespace {

using CommanderRegistry::EnumerateProcRep;
using CommanderRegistry::Lists;
using CommanderRegistry::LookupProcRep;
using CommanderRegistry::PatternEnumerateProcRep;
using CommanderRegistry::PropertyProcRep;

struct RegistryRep {
  Lists lists;
  static constexpr const char *kTypeString = "CommanderImpl.RegistryRep";
};

// The registry record.  Not re-entrant: a match or lookup procedure that
// calls the registry from inside it is a panic of the monitor.
ZM::MonitorLock lock;
SymTab::Ref table;
RegistryRep *registry;
ATOM failure;

CommandRegistration LookupInRegistry(ROPE key) {
  SymTab::FetchResult f = SymTab::Fetch(table, key);
  if (!f.found || !ZM::IsType<CommandRegistrationRep>(f.val)) return nullptr;
  return static_cast<CommandRegistration>(f.val);
}

EnumerateResult EnumPatternInRegistry(ROPE pattern, MatchProc matchProc) {
  EnumerateResult stop;
  SymTab::Pairs(table, [&](ROPE key, REF val) -> BOOL {
    if (pattern != nullptr && !Rope::Match(pattern, key, false)) return false;
    auto *r = ZM::Narrow<CommandRegistrationRep>(val);
    if (!matchProc(key, r)) return false;
    stop = {key, r};
    return true;
  });
  return stop;
}

EnumerateResult EnumerateInRegistry(MatchProc matchProc) {
  return EnumPatternInRegistry(nullptr, matchProc);
}

ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

void Start() {
  failure = A("Failure");
  table = SymTab::Create(101, false);
  auto *l = ZM::New<LookupProcRep>();
  l->proc = ZM::ProcOf<&LookupInRegistry>();
  auto *e = ZM::New<EnumerateProcRep>();
  e->proc = ZM::ProcOf<&EnumerateInRegistry>();
  auto *p = ZM::New<PatternEnumerateProcRep>();
  p->proc = ZM::ProcOf<&EnumPatternInRegistry>();
  auto *r = ZM::New<RegistryRep>();
  r->lists.lookups = Prop::Put(nullptr, A("StdLookup"), l);
  r->lists.enumerates = Prop::Put(nullptr, A("StdEnumerate"), e);
  r->lists.patternEnumerates = Prop::Put(nullptr, A("StdEnumPattern"), p);
  registry = r;
}

ZM::LazyStart start{&Start};

RegistryRep *Current() {
  start.Ensure();
  return registry;
}

}  // namespace

ATOM Failure() {
  start.Ensure();
  return failure;
}

void Register(ROPE key, CommandProc proc, ROPE doc, REF clientData, BOOL interpreted) {
  Current();
  ZM::MonitorGuard g(lock);
  if (!proc) {
    SymTab::Delete(table, key);
    return;
  }
  auto *r = ZM::New<CommandRegistrationRep>();
  r->proc = proc;
  r->doc = doc;
  r->clientData = clientData;
  r->interpreted = interpreted;
  // The table folds case: the new registration replaces one whose name
  // differs only in case, under the new spelling.
  SymTab::Delete(table, key);
  SymTab::Store(table, key, r);
}

CommandRegistration Lookup(ROPE key) {
  RegistryRep *reg = Current();
  ZM::MonitorGuard g(lock);
  reg = registry;
  CommandRegistration found = nullptr;
  for (Prop::PropList l = reg->lists.lookups; l != nullptr; l = l->next) {
    if (!ZM::IsType<LookupProcRep>(l->val)) continue;
    CommandRegistration r = static_cast<LookupProcRep *>(l->val)->proc(key);
    if (r == nullptr) continue;
    if (found != nullptr) return nullptr;  // ambiguous
    found = r;
  }
  return found;
}

EnumerateResult Enumerate(MatchProc matchProc) {
  Current();
  ZM::MonitorGuard g(lock);
  EnumerateResult last;
  for (Prop::PropList l = registry->lists.enumerates; l != nullptr; l = l->next) {
    if (!ZM::IsType<EnumerateProcRep>(l->val)) continue;
    last = static_cast<EnumerateProcRep *>(l->val)->proc(matchProc);
  }
  return last;
}

}  // namespace Commander

namespace CommanderRegistry {

EnumerateResult EnumeratePattern(ROPE pattern, MatchProc matchProc) {
  Commander::Current();
  ZM::MonitorGuard g(Commander::lock);
  EnumerateResult last;
  for (Prop::PropList l = Commander::registry->lists.patternEnumerates; l != nullptr; l = l->next) {
    if (!ZM::IsType<PatternEnumerateProcRep>(l->val)) continue;
    last = static_cast<PatternEnumerateProcRep *>(l->val)->proc(pattern, matchProc);
  }
  return last;
}

REF GetProp(CommanderHandle cmd, REF key) {
  for (Prop::PropList l = Commander::Current()->lists.propertyProcs; l != nullptr; l = l->next) {
    if (!ZM::IsType<PropertyProcRep>(l->val)) continue;
    REF v = static_cast<PropertyProcRep *>(l->val)->proc(cmd, key);
    if (v != nullptr) return v;
  }
  return nullptr;
}

void ChangeRegistry(Rope::ProcRef<Lists(Lists current)> change) {
  Commander::RegistryRep *r = Commander::Current();
  for (;;) {
    Lists next = change(r->lists);
    auto *n = ZM::New<Commander::RegistryRep>();
    n->lists = next;
    ZM::MonitorGuard g(Commander::lock);
    if (Commander::registry == r) {
      Commander::registry = n;
      return;
    }
    r = Commander::registry;
  }
}

Lists Current() { return Commander::Current()->lists; }

}  // namespace CommanderRegistry

void ZM_install_CommanderImpl() { ZM::DeclareProgram("CommanderImpl", {"Commander", "CommanderRegistry"}); }
void ZM_run_CommanderImpl() { Commander::start.Ensure(); }
