// Procedure descriptors, slots and programs: the slot-level steps of an
// installation, the start traps and the unbound traps.

#include <cstring>
#include <utility>

#include "InstallationState.h"

using namespace InstallationState;

namespace {

// Acquire pairs with the release in Put: a thread that sees a new word also sees what the writer
// stored before it. The order of Puts to kind and code below relies on this, because callers read
// descriptors without the monitor.
WORD Load(const std::atomic<WORD> &w) { return w.load(std::memory_order_acquire); }
void Put(std::atomic<WORD> &w, WORD v) { w.store(v, std::memory_order_release); }

// Does no range check. Callers either run CheckSlot first or use slot numbers that were checked
// when they were recorded.
ZM_SlotEntry &Entry(ZM_InterfaceRecord *r, CARD slot) { return r->slotTable->entries[slot]; }

// The count is tested for being positive before the cast. Otherwise a count of -1 would become a
// huge CARD and let every slot number through.
void CheckSlot(const ZM_InterfaceRecord *r, CARD slot) {
  if (r == nullptr || r->slotCount <= 0 || slot >= (CARD)r->slotCount) ZM_RaiseBoundsFault();
}

// --- the word stubs ---------------------------------------------------------

template <size_t>
using W = WORD;
using Code0 = WORD (*)(ZM_ProcDescriptor *);

// Declared only: stubs exist just for an index_sequence, whose length is the number of argument
// words. Two indices give Code the form WORD(WORD, WORD, ZM_ProcDescriptor *).
template <class Seq>
struct WordStubs;
template <size_t... I>
struct WordStubs<std::index_sequence<I...>> {
  using Code = WORD (*)(W<I>..., ZM_ProcDescriptor *);
  static WORD Call(ZM_ProcDescriptor *d, W<I>... a) {
    // The code word is read at the moment of the call, so after a trap has been restored the same
    // descriptor leads to the real procedure. The descriptor goes along as the last argument.
    return reinterpret_cast<Code>(Load(d->code))(a..., d);
  }
  static WORD Start(W<I>... a, ZM_ProcDescriptor *d) {
    // Returns once the program's start has been seen to, and the call is then repeated with the
    // arguments still held in this stub's parameters.
    ZM::detail::StartFromTrap(d);
    return Call(d, a...);
  }
  static WORD Unbound(W<I>... a, ZM_ProcDescriptor *d) {
    // The answer is either another descriptor, the exporter's, or d itself after a handler has
    // bound it. If the exporter has not started yet, Call runs into its start trap next.
    return Call(ZM::detail::ResolveUnbound(d), a...);
  }
};

// Entry N takes N argument words. Start stubs fill the first ZM_STUB_COUNT entries and unbound
// stubs the same number after them, so t[2] and t[2 + ZM_STUB_COUNT] both take two words.
template <size_t... N>
void FillStubs(WORD *t, std::index_sequence<N...>) {
  ((t[N] = reinterpret_cast<WORD>(&WordStubs<std::make_index_sequence<N>>::Start)), ...);
  ((t[N + ZM_STUB_COUNT] =
        reinterpret_cast<WORD>(&WordStubs<std::make_index_sequence<N>>::Unbound)),
   ...);
}

// --- pending records -----------------------------------------------------------

ZM_ProgramRep *CurrentProgram() {
  ZM_ProgramRep *p = S().currentProgram;
  // Exports and imports come after the module's frame declaration.
  if (p == nullptr) ZM_RaiseUnnamedError();
  return p;
}

// Rewrites d as a start trap of program with the given stub.
void MakeStartTrap(ZM_ProcDescriptor *d, ZM_ProgramRep *program, WORD stub) {
  // The kind word has two uses: values up to ZM_PROC_UNBOUND_TRAP are plain kinds, and anything
  // larger is the address of a ZM_StartTrapRecord.
  WORD kind = Load(d->kind);
  if (kind > ZM_PROC_UNBOUND_TRAP) {
    // Exported more than once: it is a start trap already.
    return;
  }
  // Saves the original code and kind, which RestoreTrap needs to undo the trap.
  auto *rec = ZM::New<ZM_StartTrapRecord>();
  rec->code = Load(d->code);
  rec->kind = kind;
  rec->program = program;
  // Kind first: a caller that sees the stub finds its record.
  Put(d->kind, reinterpret_cast<WORD>(rec));
  Put(d->code, stub);
}

// Restores d when it is a start trap of program; answers whether it was.
bool RestoreTrap(ZM_ProcDescriptor *d, ZM_ProgramRep *program) {
  WORD kind = Load(d->kind);
  if (kind <= ZM_PROC_UNBOUND_TRAP) return false;
  auto *rec = reinterpret_cast<ZM_StartTrapRecord *>(kind);
  // A nil program matches any trap. Otherwise a trap set for another program stays in place, since
  // that program has yet to start.
  if (program != nullptr && rec->program != program) return false;
  // Code first: a caller that still sees the record calls the real code.
  Put(d->code, rec->code);
  Put(d->kind, rec->kind);
  return true;
}

// Sets the started flag and restores the program's start traps; answers
// whether this was the first time.  Under the installation monitor.
bool FixStartTraps(ZM_ProgramRep *p) {
  // Testing and setting the flag under one lock means that only one of several racing callers is
  // told it was first, and so only one runs the body.
  ZM::MonitorGuard g(S().monitor);
  bool first = !p->started.load(std::memory_order_acquire);
  p->started.store(true, std::memory_order_release);
  for (ZM_ExportCell *c = p->exports; c != nullptr; c = c->next) {
    ZM_InterfaceRecord *r = c->record;
    ZM_SlotEntry &e = Entry(r, c->slot);
    // The export list also keeps cells of exports that were aborted or replaced, so the slot's
    // present state decides. RestoreTrap checks the program as well, because the slot may now hold
    // another exporter's trap.
    if (e.state != ZM_SLOT_START_TRAPPED) continue;
    auto *d = reinterpret_cast<ZM_ProcDescriptor *>(Load(r->slots[c->slot]));
    if (RestoreTrap(d, p)) e.state = ZM_SLOT_BOUND;
  }
  // Cells go to the front, newest first. Later calls that only fix further traps do not log the
  // program again.
  if (first) {
    auto *cell = ZM::New<ProgramCell>();
    cell->program = p;
    cell->next = S().startOrder;
    S().startOrder = cell;
  }
  return first;
}

// The common path of run steps and trapped calls: commit the program's own pending declaration if
// need be, start its scope, then restore its traps and run its body if nobody else has.
void StartCommon(ZM_ProgramRep *p) {
  State &s = S();
  bool commit = false;
  {
    ZM::MonitorGuard g(s.monitor);
    // Applies only to the program declared last, at the root, in an installation still open.
    // Clearing currentProgram means that a later export or import needs a new frame declaration
    // first.
    if (s.current == s.root && s.currentProgram == p && DeclaredInPending(p)) {
      commit = true;
      s.currentProgram = nullptr;
    }
  }
  // Done after the guarded block has ended, so the monitor is not held by this function during the
  // commit.
  if (commit) ZM_CommitInstallation();
  ZM_StartMorvaModule(p->scope);
  // Starting the scope may have started p already, hence the test here. The traps are restored
  // before the body runs, so a body that calls its own exports through the interface does not trap
  // again. FixStartTraps comes before the test of main, so programs without a body get their traps
  // restored too.
  if (!p->started.load(std::memory_order_acquire) && FixStartTraps(p) && p->main != nullptr) {
    bool wasNormal = s.normalMode;
    ZM::detail::SigInfo<void()>::Call(p->main);
    // The installation module's body commits what was pending: traps set by
    // that commit for this program are fixed now.
    if (!wasNormal && s.normalMode) FixStartTraps(p);
  }
}

}  // namespace

// --- spec words and traps ------------------------------------------------------

extern "C" const WORD *ZM_TrapStubTable() {
  // A function-local static is initialized once even when several threads arrive together. The
  // array inside the lambda is static as well, so the pointer stays valid.
  static const WORD *table = [] {
    static WORD t[2 * ZM_STUB_COUNT];
    FillStubs(t, std::make_index_sequence<ZM_STUB_COUNT>());
    return t;
  }();
  return table;
}

extern "C" WORD ZM_GetStartTrap(CARD r, CARD a, CARD c) {
  return ZM_TrapStubTable()[ZM_TrapIndex(r, a, c)];
}
extern "C" WORD ZM_GetUnboundTrap(CARD r, CARD a, CARD c) {
  return ZM_TrapStubTable()[ZM_TrapIndex(r, a, c) + ZM_STUB_COUNT];
}

// Traps are handed out from chained blocks and are not freed here, since copied procedure values
// may refer to them for good.
extern "C" ZM_ProcDescriptor *ZM_NewUnboundTrap(WORD stub) {
  State &s = S();
  ZM_ProcDescriptor *d;
  {
    ZM::MonitorGuard g(s.monitor);
    // At 337 the current block is used up: a new one goes to the front of the chain and numbering
    // restarts, so this call takes its d[0].
    if (s.trapsUsed == 337) {
      auto *b = static_cast<TrapBlock *>(ZM_NewObject(sizeof(TrapBlock), 0));
      b->next = s.trapBlocks;
      s.trapBlocks = b;
      s.trapsUsed = 0;
    }
    d = &s.trapBlocks->d[s.trapsUsed++];
  }
  // Needs no lock: the index was taken under the monitor and nobody else knows this descriptor
  // until it is returned. A zero target means that no exporter has been found yet.
  Put(d->target, 0);
  Put(d->kind, ZM_PROC_UNBOUND_TRAP);
  Put(d->code, stub);
  return d;
}

// --- declarations ----------------------------------------------------------------

extern "C" void ZM_ImportProc(ZM_InterfaceRecord *r, CARD slot, CARD rb, CARD ab, CARD ac) {
  // A stub of 0 leaves the choice to the commit, which picks one from the table by the sizes in
  // the spec word.
  ZM_ImportProcTyped(r, ZM_MakeSpecWord(rb, ab, slot, ac), 0);
}

extern "C" ZM_InterfaceRecord *ZM_ImportProcS(ZM_InterfaceRecord *r, ZM_SpecWord spec) {
  ZM_ImportProcTyped(r, spec, 0);
  return r;
}

extern "C" void ZM_ImportProcTyped(ZM_InterfaceRecord *r, ZM_SpecWord spec, WORD stub) {
  CARD slot = ZM_SpecSlot(spec);
  CheckSlot(r, slot);
  ZM_ProgramRep *p = CurrentProgram();
  ZM_SlotEntry &e = Entry(r, slot);
  // A slot that already has an exporter needs no import record. An unbound slot does go on, so
  // that its further importers are recorded too.
  if (e.state == ZM_SLOT_START_TRAPPED || e.state == ZM_SLOT_BOUND) return;
  switch (e.pendingKind) {
    case ZM_PENDING_EXPORT:
      break;  // the export binds it
    case ZM_PENDING_VAR:
      ZM_RaiseUnnamedError();
    case ZM_PENDING_NONE:
    case ZM_PENDING_IMPORT: {
      // Keeps the sizes for choosing a trap at the commit and the program for reporting importers.
      // Several imports of one slot form a list, newest first.
      auto *ir = ZM::New<ZM_ImportRecord>();
      ir->resultBytes = ZM_SpecResultBytes(spec);
      ir->argBytes = ZM_SpecArgBytes(spec);
      ir->argCount = ZM_SpecArgCount(spec);
      ir->program = p;
      ir->unboundStub = stub;
      ir->next = e.pendingKind == ZM_PENDING_IMPORT ? static_cast<ZM_ImportRecord *>(e.pending)
                                                    : nullptr;
      e.pending = ir;
      e.pendingKind = ZM_PENDING_IMPORT;
      break;
    }
  }
  Touch(r);
}

extern "C" void ZM_ExportProcTyped(ZM_InterfaceRecord *r, ZM_ProcDescriptor *d, ZM_SpecWord spec,
                                   const char *name, WORD stub) {
  CARD slot = ZM_SpecSlot(spec);
  CheckSlot(r, slot);
  ZM_ProgramRep *p = CurrentProgram();
  ZM_SlotEntry &e = Entry(r, slot);
  // A pending import is no obstacle: its list is replaced, because the export will bind the slot
  // for the importers. Only a pending variable conflicts.
  if (e.pendingKind == ZM_PENDING_VAR) ZM_RaiseUnnamedError();
  auto *x = ZM::New<ZM_ExportRecord>();
  x->descriptor = d;
  x->resultBytes = ZM_SpecResultBytes(spec);
  x->argBytes = ZM_SpecArgBytes(spec);
  x->argCount = ZM_SpecArgCount(spec);
  x->program = p;
  x->name = name ? CopyName(name) : nullptr;
  x->startStub = stub;
  // Earlier exports of the same slot stay chained behind this one, which is how two exporters in
  // one installation can be reported. An unchecked commit uses the head, the newest.
  x->next = e.pendingKind == ZM_PENDING_EXPORT ? static_cast<ZM_ExportRecord *>(e.pending) : nullptr;
  e.pending = x;
  e.pendingKind = ZM_PENDING_EXPORT;
  Touch(r);
  // Lets FixStartTraps find the program's slots when it starts. The cell is added before the
  // outcome of the installation is known and stays on the list after an abort.
  auto *cell = ZM::New<ZM_ExportCell>();
  cell->record = r;
  cell->slot = slot;
  cell->next = p->exports;
  p->exports = cell;
}

extern "C" void ZM_ExportProcWithName(ZM_InterfaceRecord *r, CARD slot, ZM_ProcDescriptor *d,
                                      CARD rb, CARD ab, CARD ac, const char *name) {
  // Checks the slot as a full number, before it is packed into a word that it shares with the
  // other fields.
  CheckSlot(r, slot);
  ZM_ExportProcTyped(r, d, ZM_MakeSpecWord(rb, ab, slot, ac), name, 0);
}
extern "C" ZM_InterfaceRecord *ZM_ExportProcS(ZM_InterfaceRecord *r, ZM_ProcDescriptor *d,
                                              ZM_SpecWord spec) {
  ZM_ExportProcTyped(r, d, spec, nullptr, 0);
  return r;
}
extern "C" ZM_InterfaceRecord *ZM_ExportProcSWithName(ZM_InterfaceRecord *r, ZM_ProcDescriptor *d,
                                                      ZM_SpecWord spec, const char *name) {
  ZM_ExportProcTyped(r, d, spec, name, 0);
  return r;
}
extern "C" ZM_InterfaceRecord *ZM_ExportProc(ZM_InterfaceRecord *r, CARD slot, ZM_ProcDescriptor *d,
                                             CARD rb, CARD ab) {
  // This entry has no parameter for the argument count and records it as 0.
  ZM_ExportProcWithName(r, slot, d, rb, ab, 0, nullptr);
  return r;
}

extern "C" void ZM_ExportVar(ZM_InterfaceRecord *r, CARD slot, void *address) {
  CheckSlot(r, slot);
  ZM_ProgramRep *p = CurrentProgram();
  ZM_SlotEntry &e = Entry(r, slot);
  // A pending procedure export conflicts, while a pending import list is simply replaced. A second
  // variable for the slot is chained in front of the first.
  if (e.pendingKind == ZM_PENDING_EXPORT) ZM_RaiseUnnamedError();
  auto *v = ZM::New<ZM_VarExportRecord>();
  v->address = address;
  v->program = p;
  v->next = e.pendingKind == ZM_PENDING_VAR ? static_cast<ZM_VarExportRecord *>(e.pending) : nullptr;
  e.pending = v;
  e.pendingKind = ZM_PENDING_VAR;
  Touch(r);
}

// Answers the committed state only: a pending export or import does not show until the commit.
extern "C" CARD ZM_SlotState(const ZM_InterfaceRecord *r, CARD slot) {
  CheckSlot(r, slot);
  return r->slotTable->entries[slot].state;
}

// --- the slot level of commit and abort ------------------------------------------

void InstallationState::CommitSlot(ZM_InterfaceRecord *r, CARD slot) {
  ZM_SlotEntry &e = Entry(r, slot);
  switch (e.pendingKind) {
    case ZM_PENDING_EXPORT: {
      auto *x = static_cast<ZM_ExportRecord *>(e.pending);
      ZM_ProcDescriptor *unbound = nullptr;
      // The old trap must be fetched before the slot is overwritten below, or its target could no
      // longer be set.
      if (e.state == ZM_SLOT_UNBOUND)
        unbound = reinterpret_cast<ZM_ProcDescriptor *>(Load(r->slots[slot]));
      ZM_ProcDescriptor *d = x->descriptor;
      CARD state = ZM_SLOT_BOUND;
      // An exporter that has started already is bound directly: no start
      // would ever restore a trap set now.
      if (d != nullptr && !x->program->started.load(std::memory_order_acquire) &&
          Load(d->kind) != ZM_PROC_UNBOUND_TRAP) {
        // A stub supplied with a typed export is preferred. Without one, the table is consulted by
        // result size, argument size and count.
        WORD stub = x->startStub
                        ? x->startStub
                        : ZM_GetStartTrap(x->resultBytes, x->argBytes, x->argCount);
        MakeStartTrap(d, x->program, stub);
        state = ZM_SLOT_START_TRAPPED;
      }
      Put(r->slots[slot], reinterpret_cast<WORD>(d));
      e.state = state;
      // Procedure values copied while the slot was unbound still refer to the old trap. The target
      // sends their calls on to the exporter.
      if (unbound != nullptr) Put(unbound->target, reinterpret_cast<WORD>(d));
      e.pendingKind = ZM_PENDING_NONE;
      // With no pending kind set, this field now keeps the export's name. Code that reads pending
      // must therefore look at pendingKind first.
      e.pending = const_cast<char *>(x->name);
      break;
    }
    case ZM_PENDING_VAR: {
      auto *v = static_cast<ZM_VarExportRecord *>(e.pending);
      Put(r->slots[slot], reinterpret_cast<WORD>(v->address));
      e.state = ZM_SLOT_BOUND;
      e.pendingKind = ZM_PENDING_NONE;
      e.pending = nullptr;
      break;
    }
    case ZM_PENDING_IMPORT: {
      auto *ir = static_cast<ZM_ImportRecord *>(e.pending);
      // An existing trap or binding is kept. However many modules import the slot, one trap is
      // made, with the sizes from the newest record.
      if (e.state == ZM_SLOT_EMPTY) {
        WORD stub = ir->unboundStub
                        ? ir->unboundStub
                        : ZM_GetUnboundTrap(ir->resultBytes, ir->argBytes, ir->argCount);
        Put(r->slots[slot], reinterpret_cast<WORD>(ZM_NewUnboundTrap(stub)));
        e.state = ZM_SLOT_UNBOUND;
      }
      e.pendingKind = ZM_PENDING_NONE;
      e.pending = nullptr;
      break;
    }
    default:
      break;
  }
}

void InstallationState::AbortSlot(ZM_InterfaceRecord *r, CARD slot) {
  ZM_SlotEntry &e = Entry(r, slot);
  // Without a pending kind the field may hold the name of an export committed earlier, which an
  // abort must not erase. State and slot contents are untouched in either case.
  if (e.pendingKind != ZM_PENDING_NONE) {
    e.pendingKind = ZM_PENDING_NONE;
    e.pending = nullptr;
  }
}

// --- starting programs --------------------------------------------------------------

extern "C" ZM_ProgramRep *ZM_Start(void *frame) {
  if (frame == nullptr) return nullptr;
  ZM_ProgramRep *p = nullptr;
  {
    ZM::MonitorGuard g(S().monitor);
    for (ProgramCell *c = S().allPrograms; c != nullptr; c = c->next) {
      // Only the address is compared; the frame's contents are not read.
      if (c->program->frame == frame) {
        p = c->program;
        break;
      }
    }
  }
  if (p == nullptr) ZM_RaiseError(&InstallationSupport::UndeclaredFrame, &frame);
  // A second run step is a fault; a run step after the module was started by
  // a call or by its configuration is not.
  if (p->ranByStart.exchange(true)) ZM_RaiseError(&RuntimeError::StartFault, &p);
  StartCommon(p);
  return p;
}

extern "C" WORD ZM_StartModule(WORD w, void *frame) {
  // Hands w back unchanged and drops the program that ZM_Start answers.
  ZM_Start(frame);
  return w;
}

extern "C" ZM_ProgramRep *ZM_StartProgram(ZM_ProgramRep *p) {
  // Callers that pile up on a trap while another one starts the program are
  // not logged again.
  if (!p->started.load(std::memory_order_acquire)) {
    ZM::MonitorGuard g(S().monitor);
    auto *cell = ZM::New<ProgramCell>();
    cell->program = p;
    cell->next = S().startTraps;
    S().startTraps = cell;
  }
  // Called even when the program has started already, as StartCommon tests the flag itself.
  StartCommon(p);
  return p;
}

void ZM::detail::StartFromTrap(ZM_ProcDescriptor *d) {
  // The kind is read once and then used from the local copy, since another thread may restore the
  // descriptor in between.
  WORD kind = Load(d->kind);
  if (kind <= ZM_PROC_UNBOUND_TRAP) return;  // restored meanwhile
  ZM_ProgramRep *p = reinterpret_cast<ZM_StartTrapRecord *>(kind)->program;
  ZM_StartProgram(p);
  // A descriptor that no longer sits in its slot (the slot was rebound) is
  // not on the program's fix list: restore it here.
  ZM::MonitorGuard g(S().monitor);
  // Does nothing if the start has already restored d.
  RestoreTrap(d, p);
}

ZM_ProcDescriptor *ZM::detail::ResolveUnbound(ZM_ProcDescriptor *d) {
  // A target set by a later export is taken without raising. Only when there is none does the call
  // reach the signal, and if that returns, d has been rewritten and can be called itself.
  if (WORD t = Load(d->target)) return reinterpret_cast<ZM_ProcDescriptor *>(t);
  ZM_RaiseUnbound(d);
  return d;
}

extern "C" ZM_ProcDescriptor *ZM_RaiseUnbound(ZM_ProcDescriptor *d) {
  auto *with = static_cast<ZM_ProcDescriptor *>(const_cast<void *>(UnboundSignaller(d)));
  if (with == nullptr) {
    ZM_ProcDescriptor *arg = d;
    // Nobody resumed: the call cannot go on.
    ZM_RaiseError(&RuntimeError::UnboundProcedureFault, &arg);
  }
  // Code last: a caller that sees the new code sees the new kind.
  Put(d->kind, Load(with->kind));
  Put(d->code, Load(with->code));
  return d;
}

extern "C" bool ZM_IsBound(const ZM_ProcDescriptor *p) {
  // A start trap counts as bound, since calling it reaches a real procedure. A nil descriptor does
  // not.
  return p != nullptr && Load(p->kind) != ZM_PROC_UNBOUND_TRAP;
}

namespace {
// Tested before the code word is read, so a call of nil raises NilFault and does not fault on
// memory.
ZM_ProcDescriptor *NotNil(ZM_ProcDescriptor *p) {
  if (p == nullptr) ZM_RaiseError(&RuntimeError::NilFault, nullptr);
  return p;
}
}  // namespace

extern "C" WORD ZM_CallProc0(ZM_ProcDescriptor *p) {
  return reinterpret_cast<Code0>(Load(NotNil(p)->code))(p);
}
extern "C" WORD ZM_CallProc1(WORD a, ZM_ProcDescriptor *p) {
  return WordStubs<std::make_index_sequence<1>>::Call(NotNil(p), a);
}
extern "C" WORD ZM_CallProc2(WORD a, WORD b, ZM_ProcDescriptor *p) {
  return WordStubs<std::make_index_sequence<2>>::Call(NotNil(p), a, b);
}
extern "C" WORD ZM_CallProc3(WORD a, WORD b, WORD c, ZM_ProcDescriptor *p) {
  return WordStubs<std::make_index_sequence<3>>::Call(NotNil(p), a, b, c);
}
extern "C" WORD ZM_CallProc4(WORD a, WORD b, WORD c, WORD d, ZM_ProcDescriptor *p) {
  return WordStubs<std::make_index_sequence<4>>::Call(NotNil(p), a, b, c, d);
}
extern "C" WORD ZM_CallProc5(WORD a, WORD b, WORD c, WORD d, WORD e, ZM_ProcDescriptor *p) {
  return WordStubs<std::make_index_sequence<5>>::Call(NotNil(p), a, b, c, d, e);
}

// --- raising with argument words ------------------------------------------------------

extern "C" void ZM_RaiseError0(ZM_Signal e) { ZM_RaiseError(e, nullptr); }
extern "C" void ZM_RaiseError1(ZM_Signal e, WORD a) {
  // Argument words go in one block in order, so a handler finds a at its start. The block lives in
  // this frame and is valid only while the raise is in progress.
  WORD b[1] = {a};
  ZM_RaiseError(e, b);
}
extern "C" void ZM_RaiseError2(ZM_Signal e, WORD a, WORD b) {
  WORD blk[2] = {a, b};
  ZM_RaiseError(e, blk);
}
extern "C" void ZM_RaiseError3(ZM_Signal e, WORD a, WORD b, WORD c) {
  WORD blk[3] = {a, b, c};
  ZM_RaiseError(e, blk);
}
extern "C" void ZM_RaiseSignal0(ZM_Signal s) { ZM_RaiseSignal(s, nullptr, nullptr); }
extern "C" void ZM_RaiseSignal1(ZM_Signal s, WORD a) {
  WORD b[1] = {a};
  ZM_RaiseSignal(s, nullptr, b);
}
extern "C" void ZM_RaiseSignal2(ZM_Signal s, WORD a, WORD b) {
  WORD blk[2] = {a, b};
  ZM_RaiseSignal(s, nullptr, blk);
}
extern "C" void ZM_RaiseSignal3(ZM_Signal s, WORD a, WORD b, WORD c) {
  WORD blk[3] = {a, b, c};
  ZM_RaiseSignal(s, nullptr, blk);
}

// These three answer their argument and have no other effect.
extern "C" WORD ZM_RegisterUnboundSignaller(WORD w) { return w; }
extern "C" WORD ZM_PushRename(WORD w) { return w; }
extern "C" WORD ZM_PopRename(WORD w) { return w; }
// Unloading is refused for every configuration.
extern "C" void ZM_Unload(ZM_ConfigRep *) { ZM_RaiseUnnamedError(); }

// --- the C++ face ---------------------------------------------------------------------

void ZM::detail::RaiseEmptySlot(const char *, CARD) {
  // A call through an interface that was never imported, or through a slot
  // whose import was not committed yet.
  ZM_RaiseError(&RuntimeError::LinkageFault, nullptr);
}

namespace {
// Wraps a plain C++ function as a procedure with a descriptor. d must stay the first member,
// because Run is given the address of d and casts it back to the whole object.
struct BodyDescriptor {
  ZM_ProcDescriptor d;
  void (*body)();
  static void Run(ZM_ProcDescriptor *d) { reinterpret_cast<BodyDescriptor *>(d)->body(); }
};
}  // namespace

ZM::Install::Install(const char *name, ModuleFrame *frame, void (*body)()) {
  // Stays nil for a module without a body. Such a program can still be started, but StartCommon
  // then has nothing to run.
  ZM_ProcDescriptor *main = nullptr;
  if (body != nullptr) {
    auto *b = ZM::New<BodyDescriptor>();
    b->body = body;
    b->d.code.store(reinterpret_cast<WORD>(&BodyDescriptor::Run));
    main = &b->d;
  }
  // Makes this module the current program, so the exports and imports that follow through this
  // object are credited to it.
  program_ = ZM_DeclareGlobalFrame(name, frame, 0, main);
  frame->program = program_;
}

ZM_InterfaceRecord *ZM::detail::ImportRecord(const char *name, const char *typeString,
                                             CARD slotCount, bool exporting) {
  // The type string is what tells versions of an interface apart: a changed string gives another
  // index, and records are matched by name together with that index.
  ZM_TypeIndex t = ZM_GetTypeIndexN(typeString, std::strlen(typeString));
  return exporting ? ZM_ExportInterface(name, t, (INT)slotCount)
                   : ZM_ImportInterface(name, t, (INT)slotCount);
}
