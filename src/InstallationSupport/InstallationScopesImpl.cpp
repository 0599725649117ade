// Configuration scopes, interface lookup, the installation transaction, the
// check that finds installation problems, and the start of configurations.

#include <cstring>

#include "InstallationState.h"
#include "ZMEnvironmentTables.h"

using namespace InstallationState;

namespace {

// Keeps a tree of configuration scopes and resolves interface names from the current scope
// outward. Declarations made at the outermost level collect in a pending scope, which a commit
// merges into the root and an abort drops. Two busy flags serve as long-held locks: the install
// lock spans Begin to commit or abort, and the inspect lock covers the merge. The check reads the
// pending state and hands problems to a printer, so it has to run before a commit clears that
// state. Starting a configuration walks its control list and marks a scope as started before its
// controls run.
State state;
// The tables a table package offered (ZMEnvironmentTables.h), or none.
std::atomic<const ZM_EnvironmentTables *> tables{nullptr};

bool TablesAvailable();
REF NewTable();

// Only a scope with a parent can get a table here, so the root and the pending scope begin as
// lists. The root gets its table in EndBootMode. The pending scope stays a list, and commit and
// check depend on that because they walk its environment cells directly.
ZM_ConfigRep *NewScope(ZM_ConfigRep *parent, const char *name, bool hidden, bool started) {
  auto *c = ZM::New<ZM_ConfigRep>();
  c->parent = parent;
  c->name = name ? CopyName(name) : nullptr;
  c->hidden = hidden;
  c->started = started;
  if (parent != nullptr && TablesAvailable()) c->table = NewTable();
  return c;
}

// Type 0 is a wildcard on either side. A search for type 57 finds a record of type 57 or type 0, a
// search for type 0 finds any type, and 57 does not match 58.
bool KeyMatch(const ZM_InterfaceRecord *r, const char *name, ZM_TypeIndex type) {
  return std::strcmp(r->name, name) == 0 && (type == 0 || r->type == 0 || r->type == type);
}

// Table environments: records stored under themselves, hashed by the sum of
// their names' bytes (the type is not hashed), matched by KeyMatch.
CARD InterfaceHash(REF k) {
  // "ab" gives 97 + 98 = 195, and so does "ba"; TableKeyMatch tells them apart. Hashing the type
  // as well would break the wildcard, since a type 0 key and a typed record have to hash alike.
  // The uint8_t cast keeps bytes above 127 from being added as negative numbers.
  CARD h = 0;
  for (const char *p = static_cast<ZM_InterfaceRecord *>(k)->name; *p; p++) h += (uint8_t)*p;
  return h;
}
BOOL TableKeyMatch(REF a, REF b) {
  auto *x = static_cast<ZM_InterfaceRecord *>(a), *y = static_cast<ZM_InterfaceRecord *>(b);
  return KeyMatch(y, x->name, x->type);
}
// Callers test TablesAvailable first, because the table package is dereferenced here without a
// check.
REF NewTable() {
  return tables.load()->create(ZM::ProcOf<&TableKeyMatch>(), ZM::ProcOf<&InterfaceHash>());
}
// Tables are used once boot mode has ended and a table package is bound.
bool TablesAvailable() {
  // One load serves both the null test and the call, so both see the same package.
  const ZM_EnvironmentTables *t = tables.load();
  return state.normalMode && t != nullptr && t->available();
}

// Looks in this one scope only and gives null when nothing matches. The choice between table and
// list is made per scope, so scopes of both forms can exist side by side.
ZM_InterfaceRecord *Find(const ZM_ConfigRep *scope, const char *name, ZM_TypeIndex type) {
  if (scope->table != nullptr) {
    // Each lookup has its own key record.
    auto *key = ZM::New<ZM_InterfaceRecord>();
    // The key borrows the caller's string; it serves the search and is not stored in the
    // environment.
    key->name = name;
    key->type = type;
    return static_cast<ZM_InterfaceRecord *>(tables.load()->fetch(scope->table, key));
  }
  // The list is newest first, so the newest of several matching records is found.
  for (ZM_EnvCell *c = scope->environment; c != nullptr; c = c->next)
    if (KeyMatch(c->record, name, type)) return c->record;
  return nullptr;
}

// Does no duplicate check; callers look the name up first where that matters. In a list the new
// cell goes to the front and shadows older matches.
void Insert(ZM_ConfigRep *scope, ZM_InterfaceRecord *r) {
  if (scope->table != nullptr) {
    tables.load()->store(scope->table, r, r);
    return;
  }
  auto *c = ZM::New<ZM_EnvCell>();
  c->record = r;
  c->next = scope->environment;
  scope->environment = c;
}

// The slots lie directly behind the record header, one word each. With n = 3 the record gets three
// slot words and a separate slot table of three entries. With n = 0 no slot table is made, so code
// must go by slotCount before it touches slotTable.
ZM_InterfaceRecord *NewRecord(const char *name, ZM_TypeIndex type, INT n) {
  size_t bytes = sizeof(ZM_InterfaceRecord) + sizeof(std::atomic<WORD>) * (size_t)n;
  auto *r = static_cast<ZM_InterfaceRecord *>(ZM_NewObject(bytes, ZM::TypeOf<ZM_InterfaceRecord>()));
  r->name = CopyName(name);
  r->type = type;
  r->slotCount = n;
  if (n > 0) {
    size_t tb = sizeof(ZM_SlotTable) + sizeof(ZM_SlotEntry) * (size_t)n;
    r->slotTable = static_cast<ZM_SlotTable *>(ZM_NewObject(tb, ZM::TypeOf<ZM_SlotTable>()));
    r->slotTable->count = n;
  }
  return r;
}

bool IsPlaceholder(const ZM_InterfaceRecord *r) { return r->slotCount == 0; }

// Walks outward from the current scope. A scope whose names are not hidden gets a placeholder if
// it lacks the name, and the search goes on to its parent. A hidden scope ends the search unless
// it holds a placeholder, which marks a name shared with the outside. So a name looked up before
// ZM_HideNames resolves further out, while a new typed name looked up after it gets a record in
// the scope itself. The root is created hidden, which ends the loop.
ZM_InterfaceRecord *Lookup(const char *name, ZM_TypeIndex type, INT n) {
  // A negative count would become a huge size once NewRecord casts it to size_t.
  if (n < 0) ZM_RaiseArithmeticFault();
  EnsureScopes();
  ZM_ConfigRep *s = state.current;
  for (;;) {
    ZM_InterfaceRecord *found;
    if (s == state.root) {
      // At the root, the records of the open installation are seen before the committed ones.
      found = Find(state.pending, name, type);
      if (found == nullptr) found = Find(s, name, type);
    } else {
      found = Find(s, name, type);
    }
    if (!s->hidden) {
      if (found == nullptr) Insert(s, NewRecord(name, type, 0));
      s = s->parent;
      continue;
    }
    if (found != nullptr) {
      // At the root there is no parent left to ask, so a placeholder found there is returned as it
      // is.
      if (IsPlaceholder(found) && s->parent != nullptr) {
        s = s->parent;
        continue;
      }
      return found;
    }
    // Without a type the search is only a probe in a hidden scope: it yields null and creates
    // nothing there.
    if (type == 0) return nullptr;
    ZM_InterfaceRecord *r = NewRecord(name, type, n);
    // A new outermost record goes into the pending scope, so an abort can drop it.
    Insert(s == state.root ? state.pending : s, r);
    return r;
  }
}

// Children declared at the root wait in the pending scope until the commit. Entries are pushed in
// front, newest first.
void AddChild(CARD kind, void *object) {
  ZM_ConfigRep *s = state.current == state.root ? state.pending : state.current;
  auto *e = ZM::New<ZM_ChildEntry>();
  e->kind = kind;
  e->object = object;
  e->next = s->children;
  s->children = e;
}

const char *ChildName(const ZM_ChildEntry *e) {
  return e->kind == ZM_OBJ_CONFIG ? static_cast<ZM_ConfigRep *>(e->object)->name
                                  : static_cast<ZM_ProgramRep *>(e->object)->name;
}

// The monitor guards only the flag and is released on return, so a holder can keep the lock over
// many calls and still enter the monitor. The flag is tested again after each wait, because a
// broadcast wakes all waiters and only one can take it. The lock does not nest: taking it twice
// without giving it back waits for oneself. Where both locks are held, install is taken before
// inspect.
void TakeLock(bool &busy, ZM::Condition &free) {
  ZM::MonitorGuard g(state.monitor);
  while (busy) free.Wait(state.monitor);
  busy = true;
}
void GiveLock(bool &busy, ZM::Condition &free) {
  ZM::MonitorGuard g(state.monitor);
  busy = false;
  free.Broadcast();
}

// Commits when at the outermost scope a program was declared last.
void CommitIfProgramAtRoot() {
  if (state.current == state.root && state.currentProgram != nullptr) {
    ZM_CommitInstallation();
    state.currentProgram = nullptr;
  }
}

// The problem lives on this stack frame, so a printer that keeps it must copy it, as
// RecordingDescriptor does.
void Report(VaskLoadState::ProblemPrinter printer, ZM_InterfaceRecord *r, CARD slot, CARD kind,
            WORD a, WORD b = 0, WORD c = 0) {
  ZM_Problem p{r, slot, kind, a, b, c, nullptr};
  printer(&p);
}

void StartScope(ZM_ConfigRep *scope, bool lookOutward);

// Controls run in the order ZM_AddControl appended them. A nested configuration is started without
// looking outward, because its enclosing scope is already being started.
void StartControls(ZM_ConfigRep *scope) {
  for (ZM_ChildEntry *e = scope->controlsFirst; e != nullptr; e = e->next) {
    if (e->kind == ZM_OBJ_CONFIG) {
      StartScope(static_cast<ZM_ConfigRep *>(e->object), false);
    } else {
      auto *p = static_cast<ZM_ProgramRep *>(e->object);
      if (!p->started.load(std::memory_order_acquire)) ZM_StartProgram(p);
    }
  }
}

// With lookOutward the ancestors are started first, outermost before inner. If A lies in B and B
// lists A as a control, starting A this way first starts B, which starts A; the remaining call for
// A then returns at the flag.
void StartScope(ZM_ConfigRep *scope, bool lookOutward) {
  if (scope == nullptr) return;
  if (lookOutward) {
    StartScope(scope->parent, true);
  }
  {
    // The monitor is left before the controls run, since a module body such as ScopesBody enters
    // it itself. Setting the flag first stops recursion, but a second caller may return while the
    // controls are still running.
    ZM::MonitorGuard g(state.monitor);
    if (scope->started) return;
    scope->started = true;
  }
  StartControls(scope);
}

// Null parts count as empty: "Pkg", "Impl" and "." would take 3 + 4 + 1 + 1 = 9 bytes. The final
// NUL is not written, so the allocator has to deliver zeroed memory; CopyName relies on the same.
const char *Concat3(const char *a, const char *b, const char *c) {
  size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0, lc = c ? std::strlen(c) : 0;
  char *s = static_cast<char *>(ZM_NewUntracedObject(la + lb + lc + 1, 0));
  if (la) std::memcpy(s, a, la);
  if (lb) std::memcpy(s + la, b, lb);
  if (lc) std::memcpy(s + la + lb, c, lc);
  return s;
}

// The descriptor must stay the first member, because Code casts the descriptor pointer it receives
// back to the whole struct.
struct RecordingDescriptor {
  ZM_ProcDescriptor d;
  ZM_Problem **list;
  static void Code(const ZM_Problem *p, ZM_ProcDescriptor *self) {
    auto *rd = reinterpret_cast<RecordingDescriptor *>(self);
    auto *copy = ZM::New<ZM_Problem>(*p);
    // Pushing in front makes the recorded list newest first.
    copy->next = *rd->list;
    *rd->list = copy;
  }
};

// Reverses a newest-first list by filling the array from its end. For three programs the newest
// goes to v[2] and the oldest to v[0]. The array has one entry more than the count, so an empty
// list still gets one.
const char **ListNames(ProgramCell *newestFirst, size_t *n) {
  size_t k = 0;
  for (ProgramCell *c = newestFirst; c != nullptr; c = c->next) k++;
  auto **v = static_cast<const char **>(ZM_NewObject(sizeof(char *) * (k + 1), 0));
  size_t i = k;
  for (ProgramCell *c = newestFirst; c != nullptr; c = c->next)
    v[--i] = InstallationScopes::QualifiedName({ZM_OBJ_PROGRAM, c->program});
  *n = k;
  return v;
}

}  // namespace

// --- shared state -----------------------------------------------------------------

State &InstallationState::S() { return state; }

namespace {
void DeclareProgramGlue(const char *program, const char *const *exports, size_t n) {
  ZM_ProgramRep *p = nullptr;
  if (program != nullptr) {
    // The program's frame is a word of its own: its identity.
    p = ZM_DeclareGlobalFrame(program, ZM_NewObject(sizeof(WORD), 0), 0, nullptr);
  }
  // With no program name p is null, and the exports go to the program declared last.
  ZM_DeclareExports(p, exports, n);
}
}  // namespace

// A non-null root marks the work as done, so each entry point can call this freely. The collector
// is started before the first scope is allocated.
void InstallationState::EnsureScopes() {
  if (state.root != nullptr) return;
  ZM_InstallGlue_declareProgram = &DeclareProgramGlue;
  ZM_StartCollector();
  // Hidden, so that Lookup stops here; started, so that an outward start passes over it.
  state.root = NewScope(nullptr, nullptr, true, true);
  state.pending = NewScope(nullptr, nullptr, true, true);
  state.current = state.root;
}

// The flag in the record spares a search of the list. Commit and abort clear it, so the record can
// be listed again in the next installation.
void InstallationState::Touch(ZM_InterfaceRecord *r) {
  if (r->touched) return;
  r->touched = true;
  auto *c = ZM::New<RecordCell>();
  c->record = r;
  c->next = state.touched;
  state.touched = c;
}

const char *InstallationState::CopyName(const char *name) {
  size_t n = std::strlen(name);
  char *s = static_cast<char *>(ZM_NewUntracedObject(n + 1, 0));
  std::memcpy(s, name, n);
  return s;
}

void InstallationState::EndBootMode() {
  {
    ZM::MonitorGuard g(state.monitor);
    // From now on an abort of a process waiting for either lock unwinds it
    // out of the wait (Aborted, the monitor released by its guard).
    state.installFree.EnableAborts();
    state.inspectFree.EnableAborts();
    // Must be set before the test below, since TablesAvailable requires it.
    state.normalMode = true;
  }
  if (!TablesAvailable()) return;  // no table package: environments stay lists
  REF t = NewTable();
  // Needs the preceding installation to be finished, or this waits for its install lock.
  TakeLock(state.installBusy, state.installFree);
  TakeLock(state.inspectBusy, state.inspectFree);
  ZM_ConfigRep *root = state.root;
  // Only the root's records move. Scopes made during boot mode keep their lists, which Find and
  // Insert still serve.
  for (ZM_EnvCell *c = root->environment; c != nullptr; c = c->next)
    tables.load()->store(t, c->record, c->record);
  // The table is attached only after it is filled, because Find stops looking at the list as soon
  // as a table is there.
  root->table = t;
  root->environment = nullptr;
  GiveLock(state.inspectBusy, state.inspectFree);
  GiveLock(state.installBusy, state.installFree);
}

// A program stamped 4 is pending while the counter is 4. The next commit or abort makes it 5, and
// the answer turns false.
bool InstallationState::DeclaredInPending(const ZM_ProgramRep *p) {
  return p->declaredIn == state.installations;
}

// --- entry points of install steps ------------------------------------------------

extern "C" ZM_ProgramRep *ZM_DeclareGlobalFrame(const char *name, void *frame,
                                                ZM_TypeIndex frameType, ZM_ProcDescriptor *main) {
  EnsureScopes();
  // At the root, a program following another lands in an installation of its own: the first is
  // stamped 1, the commit raises the counter, and the second is stamped 2. The commit therefore
  // has to come before the stamp is taken.
  CommitIfProgramAtRoot();
  auto *p = ZM::New<ZM_ProgramRep>();
  p->name = CopyName(name);
  p->frame = frame;
  p->frameType = frameType;
  p->main = static_cast<ZM_ProcDescriptor *>(const_cast<void *>(ZM_CheckProc(main)));
  // At the outermost level this is the root, although the child entry goes to the pending scope.
  // Parent and QualifiedName thus give the same answer before and after the commit.
  p->scope = state.current;
  p->declaredIn = state.installations;
  p->package = state.package;
  AddChild(ZM_OBJ_PROGRAM, p);
  {
    ZM::MonitorGuard g(state.monitor);
    auto *cell = ZM::New<ProgramCell>();
    cell->program = p;
    cell->next = state.allPrograms;
    state.allPrograms = cell;
  }
  // Later exports and type exports that name no program are credited to this one.
  state.currentProgram = p;
  return p;
}

// A null program means the one declared last; with none, an error is raised. Names are appended,
// so repeated calls keep the declaration order.
extern "C" void ZM_DeclareExports(ZM_ProgramRep *program, const char *const *names, size_t n) {
  EnsureScopes();
  ZM_ProgramRep *p = program != nullptr ? program : state.currentProgram;
  if (p == nullptr) ZM_RaiseUnnamedError();
  // Pointing at the link rather than the cell lets an empty list need no special case.
  ZM_DeclaredInterface **tail = &p->declared;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (size_t i = 0; i < n; i++) {
    auto *d = ZM::New<ZM_DeclaredInterface>();
    d->name = CopyName(names[i]);
    *tail = d;
    tail = &d->next;
  }
}

// Equal names share one stored copy, so a package can be compared by pointer. The previous name is
// returned so that a caller can set it again afterwards; null means no package.
extern "C" const char *ZM_SetInstallingPackage(const char *package) {
  EnsureScopes();
  const char *old = state.package;
  state.package = nullptr;
  if (package != nullptr) {
    ZM::MonitorGuard g(state.monitor);
    for (PackageCell *c = state.packages; c != nullptr && state.package == nullptr; c = c->next)
      if (std::strcmp(c->name, package) == 0) state.package = c->name;
    if (state.package == nullptr) {
      auto *c = ZM::New<PackageCell>();
      c->name = CopyName(package);
      c->next = state.packages;
      state.packages = c;
      state.package = c->name;
    }
  }
  return old;
}

// Import and export use the same lookup, so whichever comes first creates the record and the other
// finds it.
extern "C" ZM_InterfaceRecord *ZM_ImportInterface(const char *name, ZM_TypeIndex type, INT n) {
  return Lookup(name, type, n);
}
extern "C" ZM_InterfaceRecord *ZM_ExportInterface(const char *name, ZM_TypeIndex type, INT n) {
  return Lookup(name, type, n);
}
extern "C" const char *ZM_ImportInterfaceX(const char *name, WORD, ZM_TypeIndex type, INT n) {
  // The record is not passed on; the call matters for the records and placeholders it leaves in
  // the scopes.
  ZM_ImportInterface(name, type, n);
  return name;
}
extern "C" const char *ZM_ImportProgramX(const char *name, WORD, ZM_TypeIndex type, INT n) {
  ZM_ImportInterface(name, type, n);
  return name;
}
extern "C" const char *ZM_ExportInterfaceX(const char *name, WORD, ZM_TypeIndex type, INT n) {
  ZM_ExportInterface(name, type, n);
  return name;
}

// Returns false only when the first export found for the opaque type has the same concrete type.
// If 7 is exported as 20 and then as 21, the second call records a clash, still adds the export
// and returns true.
extern "C" bool ZM_ExportType(const char *name, ZM_TypeIndex opaque, ZM_TypeIndex concrete) {
  EnsureScopes();
  TypeExport *found = nullptr;
  for (TypeExport *t = state.pendingTypes; t != nullptr && !found; t = t->next)
    if (t->opaque == opaque) found = t;
  for (TypeExport *t = state.committedTypes; t != nullptr && !found; t = t->next)
    if (t->opaque == opaque) found = t;
  if (found != nullptr && found->concrete != concrete) {
    auto *c = ZM::New<TypeClash>();
    c->name = CopyName(name);
    c->program = state.currentProgram;
    c->earlier = found->program;
    c->next = state.clashes;
    state.clashes = c;
  }
  if (found != nullptr && found->concrete == concrete) return false;
  auto *t = ZM::New<TypeExport>();
  t->name = CopyName(name);
  t->opaque = opaque;
  t->concrete = concrete;
  t->program = state.currentProgram;
  // Appending keeps declaration order, and the tail lets the commit splice the whole list at once.
  if (state.pendingTypesTail) {
    state.pendingTypesTail->next = t;
  } else {
    state.pendingTypes = t;
  }
  state.pendingTypesTail = t;
  return true;
}

// --- scopes -------------------------------------------------------------------------

extern "C" ZM_ConfigRep *ZM_PushScope(const char *name) {
  // The first scope opens the first installation by itself. Neither commit nor abort clears the
  // flag, so later installations are begun explicitly.
  if (!state.begun) ZM_BeginInstallation();
  EnsureScopes();
  CommitIfProgramAtRoot();
  ZM_ConfigRep *c = NewScope(state.current, name, false, false);
  // Has to come before the current scope changes, or the new scope would become its own child.
  AddChild(ZM_OBJ_CONFIG, c);
  state.current = c;
  state.currentProgram = nullptr;
  return c;
}

// The outermost scope cannot be popped. Clearing the current program also means that a
// configuration closed at the root does not trigger the automatic commit.
extern "C" void ZM_PopScope() {
  EnsureScopes();
  if (state.current == state.root) ZM_RaiseUnnamedError();
  state.current = state.current->parent;
  state.currentProgram = nullptr;
}

// The moment of this call matters: names looked up earlier in this scope are shared with the
// outside, new ones afterwards stay inside.
extern "C" void ZM_HideNames() {
  EnsureScopes();
  state.current->hidden = true;
}

// The child must already be declared; otherwise null is returned and nothing is added. At the
// root, pending children are searched before committed ones.
extern "C" const char *ZM_AddControl(const char *name) {
  EnsureScopes();
  ZM_ConfigRep *s = state.current;
  ZM_ChildEntry *match = nullptr;
  if (s == state.root) {
    for (ZM_ChildEntry *e = state.pending->children; e && !match; e = e->next)
      if (std::strcmp(ChildName(e), name) == 0) match = e;
  }
  for (ZM_ChildEntry *e = s->children; e && !match; e = e->next)
    if (std::strcmp(ChildName(e), name) == 0) match = e;
  if (match == nullptr) return nullptr;
  // A separate entry is needed because the matching one already uses its link in the children
  // list.
  auto *c = ZM::New<ZM_ChildEntry>();
  c->kind = match->kind;
  c->object = match->object;
  if (s->controlsLast) {
    s->controlsLast->next = c;
  } else {
    s->controlsFirst = c;
  }
  s->controlsLast = c;
  return ChildName(match);
}

// Returns the current scope itself, not an entry of its control list.
extern "C" ZM_ConfigRep *ZM_FirstControl() {
  EnsureScopes();
  return state.current;
}

extern "C" void ZM_StartMorvaModule(ZM_ConfigRep *scope) {
  // A shortcut only; StartScope tests the flag again under the monitor.
  if (scope == nullptr || scope->started) return;
  bool first;
  {
    ZM::MonitorGuard g(state.monitor);
    // The first request starts just the given scope. Later ones also start its ancestors that have
    // not been started.
    first = !state.startRequested;
    state.startRequested = true;
  }
  StartScope(scope, !first);
}

// --- the transaction ------------------------------------------------------------------

extern "C" void ZM_BeginInstallation() {
  // Held until commit or abort, so another installation waits here.
  TakeLock(state.installBusy, state.installFree);
  EnsureScopes();
  state.begun = true;
}

// Expects the install lock to be held and gives it back at the end. Records enter the root before
// their slots are committed, all under the inspect lock.
extern "C" void ZM_CommitInstallation() {
  EnsureScopes();
  TakeLock(state.inspectBusy, state.inspectFree);
  {
    // Oldest first, so that a list keeps its newest-first order.
    ZM_EnvCell *reversed = nullptr;
    for (ZM_EnvCell *c = state.pending->environment, *next; c != nullptr; c = next) {
      next = c->next;
      c->next = reversed;
      reversed = c;
    }
    for (ZM_EnvCell *c = reversed; c != nullptr; c = c->next) Insert(state.root, c->record);
  }
  state.pending->environment = nullptr;
  // Moves the cells themselves, which turns their order round: pending c, b, a becomes a, b, c in
  // front of the root's older children.
  for (ZM_ChildEntry *e = state.pending->children, *next; e != nullptr; e = next) {
    next = e->next;
    e->next = state.root->children;
    state.root->children = e;
  }
  state.pending->children = nullptr;
  for (RecordCell *c = state.touched; c != nullptr; c = c->next) {
    for (INT i = 0; i < c->record->slotCount; i++) CommitSlot(c->record, (CARD)i);
    c->record->touched = false;
  }
  // The new exports go in front of the committed ones, so ConcreteTypeFromAbstractType finds the
  // latest installation's answer first.
  if (state.pendingTypesTail) {
    state.pendingTypesTail->next = state.committedTypes;
    state.committedTypes = state.pendingTypes;
  }
  state.pendingTypes = state.pendingTypesTail = nullptr;
  state.clashes = nullptr;
  state.touched = nullptr;
  // From here on, programs of this installation no longer count as pending.
  state.installations++;
  GiveLock(state.inspectBusy, state.inspectFree);
  GiveLock(state.installBusy, state.installFree);
}

extern "C" void ZM_AbortInstallation() {
  EnsureScopes();
  state.pending->environment = nullptr;
  // Dropping the pending lists is not enough, since a touched record may belong to an earlier
  // installation and live on; its slots are rolled back one by one.
  for (RecordCell *c = state.touched; c != nullptr; c = c->next) {
    for (INT i = 0; i < c->record->slotCount; i++) AbortSlot(c->record, (CARD)i);
    c->record->touched = false;
  }
  state.touched = nullptr;
  state.pending->children = nullptr;
  state.pendingTypes = state.pendingTypesTail = nullptr;
  state.clashes = nullptr;
  state.installations++;
  // The counter has already moved: a program stamped 4 matches when it reads 5. A program from an
  // earlier installation stays current.
  if (state.currentProgram != nullptr && state.currentProgram->declaredIn + 1 == state.installations)
    state.currentProgram = nullptr;
  GiveLock(state.installBusy, state.installFree);
}

extern "C" void ZM_VerboseCommit() {
  ZM_Problem *list = nullptr;
  // The check comes first because the commit clears what it reads. The commit follows whatever was
  // found, and printing waits until the locks are free.
  InstallationScopes::CheckInstallation(VaskLoadState::RecordingPrinter(&list));
  ZM_CommitInstallation();
  InstallationSupportPrivate::DefaultProblemPrinter(list);
}

// All or nothing: one problem is enough to abort, and the result tells whether the installation
// took effect.
extern "C" bool ZM_CheckedCommit() {
  ZM_Problem *list = nullptr;
  InstallationScopes::CheckInstallation(VaskLoadState::RecordingPrinter(&list));
  if (list == nullptr) {
    ZM_CommitInstallation();
    return true;
  }
  InstallationSupportPrivate::DefaultProblemPrinter(list);
  ZM_AbortInstallation();
  return false;
}

// --- the inspection operations ------------------------------------------------------------

namespace InstallationScopes {

using VaskLoadState::ObjectHandle;
using VaskLoadState::ProblemPrinter;


void CheckInstallation(ProblemPrinter printer) {
  EnsureScopes();
  // Type 0 compares by name alone. If the root holds a name with type 5 and the pending scope has
  // it with type 6, Lookup did not match them and made a second record, which is reported here.
  for (ZM_EnvCell *c = state.pending->environment; c != nullptr; c = c->next)
    if (Find(state.root, c->record->name, 0) != nullptr)
      Report(printer, c->record, 0, ZM_PROBLEM_VERSION_MISMATCH, 0);
  for (RecordCell *c = state.touched; c != nullptr; c = c->next) {
    ZM_InterfaceRecord *r = c->record;
    for (INT i = 0; i < r->slotCount; i++) {
      ZM_SlotEntry &e = r->slotTable->entries[i];
      switch (e.pendingKind) {
        case ZM_PENDING_IMPORT:
          for (auto *ir = static_cast<ZM_ImportRecord *>(e.pending); ir; ir = ir->next)
            Report(printer, r, (CARD)i, ZM_PROBLEM_UNBOUND_IMPORT, (WORD)ir->program);
          break;
        case ZM_PENDING_EXPORT: {
          auto *x = static_cast<ZM_ExportRecord *>(e.pending);
          // Two exports to an empty slot give two MULTIPLE_EXPORTS reports, one per exporter. A
          // single export to a bound slot gives one REEXPORT.
          if (x->next != nullptr || e.state == ZM_SLOT_START_TRAPPED || e.state == ZM_SLOT_BOUND) {
            CARD kind = e.state != ZM_SLOT_EMPTY ? ZM_PROBLEM_REEXPORT : ZM_PROBLEM_MULTIPLE_EXPORTS;
            for (; x; x = x->next) Report(printer, r, (CARD)i, kind, (WORD)x->program);
          }
          break;
        }
        case ZM_PENDING_VAR: {
          auto *v = static_cast<ZM_VarExportRecord *>(e.pending);
          // Stricter than for procedures: any state but empty makes even a single variable export
          // a problem.
          if (v->next != nullptr || e.state != ZM_SLOT_EMPTY) {
            CARD kind = e.state != ZM_SLOT_EMPTY ? ZM_PROBLEM_REEXPORT : ZM_PROBLEM_MULTIPLE_EXPORTS;
            for (; v; v = v->next) Report(printer, r, (CARD)i, kind, (WORD)v->program);
          }
          break;
        }
        default:
          break;
      }
    }
  }
  for (TypeClash *t = state.clashes; t != nullptr; t = t->next)
    Report(printer, nullptr, 0, ZM_PROBLEM_TYPE_CLASH, (WORD)t->name, (WORD)t->program,
           (WORD)t->earlier);
}

ZM_ConfigRep *GlobalConfig() {
  EnsureScopes();
  return state.root;
}

ZM_ConfigRep *Parent(ObjectHandle h) {
  if (h.kind == ZM_OBJ_CONFIG) return static_cast<ZM_ConfigRep *>(h.object)->parent;
  if (h.kind == ZM_OBJ_PROGRAM) return static_cast<ZM_ProgramRep *>(h.object)->scope;
  ZM_RaiseUnnamedError();
}

// Shows committed children only when given the root; those of an open installation are still in
// the pending scope.
void EnumerateChildren(ZM_ConfigRep *scope, VaskLoadState::ChildAction action) {
  for (ZM_ChildEntry *e = scope->children; e != nullptr; e = e->next)
    action(ObjectHandle{e->kind == ZM_OBJ_CONFIG ? ZM_OBJ_CONFIG : ZM_OBJ_PROGRAM, e->object});
}

namespace {
// The datum is the address of the caller's action, which stays valid because the enumeration
// finishes before the caller returns.
void EachInterface(REF v, void *datum) {
  auto *r = static_cast<ZM_InterfaceRecord *>(v);
  (*static_cast<VaskLoadState::InterfaceAction *>(datum))(r, IsPlaceholder(r));
}
}  // namespace

void EnumerateInterfaces(ZM_ConfigRep *scope, VaskLoadState::InterfaceAction action) {
  if (scope->table != nullptr) {
    tables.load()->values(scope->table, &EachInterface, &action);
    return;
  }
  for (ZM_EnvCell *c = scope->environment; c != nullptr; c = c->next)
    action(c->record, IsPlaceholder(c->record));
}

void UnmonitoredEnumerateInterfaces(ZM_ConfigRep *scope, VaskLoadState::InterfaceAction action) {
  if (scope->table != nullptr) {
    tables.load()->unmonitoredValues(scope->table, &EachInterface, &action);
    return;
  }
  // The list walk takes no monitor, so both variants can share it.
  EnumerateInterfaces(scope, action);
}

void EnumerateExports(ZM_ProgramRep *program, VaskLoadState::ExportAction action) {
  for (ZM_ExportCell *c = program->exports; c != nullptr; c = c->next) action(c->record, c->slot);
}

const char *ObjectName(ObjectHandle h) {
  if (h.kind == ZM_OBJ_CONFIG) return static_cast<ZM_ConfigRep *>(h.object)->name;
  if (h.kind == ZM_OBJ_PROGRAM) return static_cast<ZM_ProgramRep *>(h.object)->name;
  ZM_RaiseUnnamedError();
}

// A scope's name ends in a dot and the root adds nothing: program P in B in A gives "A.B.P", scope
// B alone gives "A.B.", and a program at the root gives just "P".
const char *QualifiedName(ObjectHandle h) {
  if (h.kind == ZM_OBJ_PROGRAM) {
    auto *p = static_cast<ZM_ProgramRep *>(h.object);
    return Concat3(QualifiedName({ZM_OBJ_CONFIG, p->scope}), p->name, nullptr);
  }
  auto *c = static_cast<ZM_ConfigRep *>(h.object);
  if (c == nullptr || c->parent == nullptr) return nullptr;
  return Concat3(QualifiedName({ZM_OBJ_CONFIG, c->parent}), c->name, ".");
}

ZM_TypeIndex ProgramType(ZM_ProgramRep *program) { return program->frameType; }
const char *InterfaceName(ZM_InterfaceRecord *record) { return record->name; }
ZM_TypeIndex InterfaceType(ZM_InterfaceRecord *record) { return record->type; }

// Sees committed exports only; 0 means none was found.
ZM_TypeIndex ConcreteTypeFromAbstractType(ZM_TypeIndex opaque) {
  for (TypeExport *t = state.committedTypes; t != nullptr; t = t->next)
    if (t->opaque == opaque) return t->concrete;
  return 0;
}

const char **ListStartOrder(size_t *n) {
  ZM::MonitorGuard g(state.monitor);
  return ListNames(state.startOrder, n);
}
const char **ListStartTraps(size_t *n) {
  ZM::MonitorGuard g(state.monitor);
  return ListNames(state.startTraps, n);
}

// Passing the last result as after continues the search behind it, and null ends it. Without a
// name the whole list is returned and after is ignored.
ProgramCell *ProgramListFromName(const char *name, ProgramCell *after) {
  if (name == nullptr) return state.allPrograms;
  ProgramCell *c = after ? after->next : state.allPrograms;
  for (; c != nullptr; c = c->next)
    if (std::strcmp(c->program->name, name) == 0) return c;
  return nullptr;
}

}  // namespace InstallationScopes

// The list variable has to outlive the printer's use and should start as null, since the first
// copy links to its old value.
VaskLoadState::ProblemPrinter VaskLoadState::RecordingPrinter(ZM_Problem **list) {
  auto *rd = ZM::New<RecordingDescriptor>();
  rd->list = list;
  rd->d.code.store(reinterpret_cast<WORD>(&RecordingDescriptor::Code));
  return ProblemPrinter(&rd->d);
}

// An offer made after EndBootMode gives tables to scopes created from then on; the root keeps its
// list.
void ZM_OfferEnvironmentTables(const ZM_EnvironmentTables *t) { tables.store(t); }
