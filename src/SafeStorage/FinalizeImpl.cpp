// Finalization handles and queues over the collector's finalizers.
//
// The collector runs its finalizers on demand: when a collection has found
// finalizable blocks it calls the notifier, which wakes the finalizer process;
// that process invokes the collector's finalizers, and each one (ZM_Finalizer)
// moves its handle onto the handle's queue.  The finalization monitor guards
// every handle and queue; the collector's callback takes it like any other
// kernel thread, so handles are never seen half changed.
#include "Finalize.h"

#include <gc.h>

#include <atomic>

#include "KRT_Base.h"
#include "KRT_Th.h"
#include "ZMDeclare.h"

namespace {

using Finalize::FQ;
using Finalize::Handle;
using Finalize::State;

// One registration with the collector: the collector keeps this cell (and
// with it the handle) alive while the registration stands.  A callback whose
// cell is older than the handle's current epoch is stale and does nothing.
struct Registration {
  static constexpr const char *kTypeString = "Finalize.Registration";
  Handle handle;
  WORD epoch;
};

ZM::MonitorLock finLock;              // all handles and queues
KRT_Th_CV invokerWake;            // notified by the collector, sticky

constexpr WORD kMaxOffset = 4096;  // the address must lie this close to the block's base

void ZM_Finalizer(void *base, void *cd);

// Registers the collector finalizer for the handle's object; finLock held.
void RegisterWithCollector(Handle h, void *object, int line) {
  void *base = GC_base(object);
  if (base == nullptr) KRT_PANIC("FinalizeImpl", "object %p is not a collected object", object);
  auto *cell = ZM::New<Registration>();
  cell->handle = h;
  cell->epoch = h->epoch;
  GC_finalization_proc oldFn = nullptr;
  void *oldCd = nullptr;
  GC_register_finalizer_ignore_self(base, &ZM_Finalizer, cell, &oldFn, &oldCd);
  if (oldFn != nullptr)
    KRT_PANIC("FinalizeImpl", "object %p registered for finalization twice (caller line %d)", object,
              line);
}

// Withdraws the collector finalizer of the object; finLock held.  A block that
// has no finalizer any more was found unreachable just now: its callback is
// stale once the handle's epoch moved on.
void WithdrawFromCollector(void *object) {
  void *base = GC_base(object);
  if (base == nullptr) return;
  GC_finalization_proc oldFn = nullptr;
  void *oldCd = nullptr;
  GC_register_finalizer_ignore_self(base, nullptr, nullptr, &oldFn, &oldCd);
  if (oldFn != nullptr && oldFn != &ZM_Finalizer) {
    GC_register_finalizer_ignore_self(base, oldFn, oldCd, nullptr, nullptr);
    KRT_PANIC("FinalizeImpl", "from ZM_DisableFinalization");
  }
}

void Append(FQ q, Handle h) {
  h->link = nullptr;
  if (q->tail)
    q->tail->link = h;
  else
    q->head = h;
  q->tail = h;
  // Every append notifies: a queue may have more than one waiter.
  ZM_Notify(&q->nonEmpty);
}

// Unlinks h from q; false when it is not there.  finLock held.
bool Unlink(FQ q, Handle h) {
  Handle prev = nullptr;
  for (Handle p = q->head; p; prev = p, p = p->link) {
    if (p != h) continue;
    if (prev)
      prev->link = p->link;
    else
      q->head = p->link;
    if (q->tail == p) q->tail = prev;
    p->link = nullptr;
    return true;
  }
  return false;
}

Handle TakeHead(FQ q) {
  Handle h = q->head;
  q->head = h->link;
  if (q->head == nullptr) q->tail = nullptr;
  h->queue = nullptr;
  h->link = nullptr;
  h->phase = Finalize::kDisabled;  // taken: alive again, registered nowhere
  return h;
}

// The collector's callback for an unreachable finalizable block.
void ZM_Finalizer(void *base, void *cd) {
  auto *cell = static_cast<Registration *>(cd);
  Handle h = cell->handle;
  ZM::MonitorGuard m(finLock);
  if (h->phase != Finalize::kEnabled || h->epoch != cell->epoch) return;
  WORD address = ~h->address;
  WORD b = reinterpret_cast<WORD>(base);
  if (address < b || address - b >= kMaxOffset) KRT_PANIC("FinalizeImpl", "from ZM_Finalizer");
  h->address = address;
  h->phase = Finalize::kFinalized;
  Append(h->queue, h);
}

void Notifier() { KRT_Th_CV_StickyNotify(&invokerWake); }

// The finalizer process: invokes the collector's finalizers whenever the
// collector reports some (and now and then in any case).
void InvokerBody() {
  // The finalizer serves until the process ends; exit does not wait for it.
  if (KRT_ThGlue_willRunUntilExit) KRT_ThGlue_willRunUntilExit(KRT_Th_CurrThread());
  Process::SetPriority(3);
  for (;;) {
    KRT_Th_CV_Wait(&invokerWake, nullptr, &KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(500));
    Finalize::InvokePendingFinalizers();
    Finalize::ClearStaleStackWords();
  }
}

}  // namespace

Finalize::FQ ZM_NewFQ() {
  FQ q = ZM::New<Finalize::FinalizationQueueRep>();
  ZM_InitializeCondition(&q->nonEmpty, 0);
  ZM_EnableAborts(&q->nonEmpty);
  return q;
}

Finalize::Handle ZM_FQNextNoAbort(Finalize::FQ queue) {
  if (queue == nullptr) ZM_RaiseError(&RuntimeError::NilFault, nullptr);
  ZM::MonitorGuard m(finLock);
  while (queue->head == nullptr) {
    if (ZM_WaitCV(&queue->nonEmpty, &finLock) < 0) {
      ZM_CancelAbort(nullptr);
      return nullptr;
    }
  }
  return TakeHead(queue);
}

bool ZM_FQEmpty(Finalize::FQ queue) {
  if (queue == nullptr) return true;
  ZM::MonitorGuard m(finLock);
  return queue->head == nullptr;
}

Finalize::Handle ZM_NewFinalizationHandle() {
  Handle h = ZM::New<Finalize::HandleRep>();
  h->phase = Finalize::kDisabled;
  return h;
}

REF ZM_EnableFinalization(REF object, Finalize::FQ queue, Finalize::Handle handle) {
  if (object == nullptr || queue == nullptr || handle == nullptr)
    ZM_RaiseError(&RuntimeError::NilFault, nullptr);
  // The collector's finalizers must run on demand before any is registered.
  ZM_run_FinalizeImpl();
  ZM::MonitorGuard m(finLock);
  handle->address = ~reinterpret_cast<WORD>(object);
  handle->phase = Finalize::kEnabled;
  handle->queue = queue;
  handle->link = nullptr;
  handle->epoch++;
  RegisterWithCollector(handle, object, __LINE__);
  return object;
}

Finalize::State ZM_DisableFinalization(Finalize::Handle handle) {
  if (handle == nullptr) return Finalize::kDisabled;
  // A block the collector found unreachable is queued before the decision.
  Finalize::InvokePendingFinalizers();
  ZM::MonitorGuard m(finLock);
  switch (handle->phase) {
    case Finalize::kEnabled: {
      handle->address = ~handle->address;
      handle->phase = Finalize::kDisabled;
      handle->queue = nullptr;
      handle->epoch++;
      WithdrawFromCollector(reinterpret_cast<void *>(handle->address));
      return Finalize::kEnabled;
    }
    case Finalize::kFinalized:
      if (handle->queue == nullptr || !Unlink(handle->queue, handle))
        KRT_PANIC("FinalizeImpl", "handle %p missing from its queue", (void *)handle);
      handle->phase = Finalize::kDisabled;
      handle->queue = nullptr;
      return Finalize::kFinalized;
    default:
      return Finalize::kDisabled;
  }
}

Finalize::State ZM_ReenableFinalization(Finalize::Handle handle, Finalize::FQ queue) {
  if (handle == nullptr || queue == nullptr) return Finalize::kDisabled;
  ZM::MonitorGuard m(finLock);
  if (handle->phase == Finalize::kEnabled) {
    handle->queue = queue;
    return Finalize::kEnabled;
  }
  State s = Finalize::kDisabled;
  if (handle->phase == Finalize::kFinalized) {
    if (handle->queue == nullptr || !Unlink(handle->queue, handle))
      KRT_PANIC("FinalizeImpl", "handle %p missing from its queue", (void *)handle);
    s = Finalize::kFinalized;
  }
  void *object = reinterpret_cast<void *>(handle->address);
  handle->address = ~handle->address;
  handle->phase = Finalize::kEnabled;
  handle->queue = queue;
  handle->link = nullptr;
  handle->epoch++;
  RegisterWithCollector(handle, object, __LINE__);
  return s;
}

Finalize::State ZM_GetFinalizationState(Finalize::Handle handle) {
  if (handle == nullptr) return Finalize::kDisabled;
  ZM::MonitorGuard m(finLock);
  return handle->phase == Finalize::kEnabled ? Finalize::kEnabled : Finalize::kDisabled;
}

REF ZM_HandleToObject(Finalize::Handle handle) {
  if (handle == nullptr) return nullptr;
  ZM::MonitorGuard m(finLock);
  WORD a = handle->phase == Finalize::kEnabled ? ~handle->address : handle->address;
  return reinterpret_cast<REF>(a);
}

namespace Finalize {

bool IsHandle(REF ref) { return ref == nullptr || ZM::IsType<HandleRep>(ref); }
Handle NarrowHandle(REF ref) { return ZM::Narrow<HandleRep>(ref); }

Handle EnableFinalization(REF object, FQ queue, REF datum) {
  Handle h = ZM_NewFinalizationHandle();
  h->datum = datum;
  ZM_EnableFinalization(object, queue, h);
  return h;
}
State DisableFinalization(Handle handle) { return ZM_DisableFinalization(handle); }
State ReenableFinalization(Handle handle, FQ queue) { return ZM_ReenableFinalization(handle, queue); }
State GetFinalizationState(Handle handle) { return ZM_GetFinalizationState(handle); }
REF HandleToObject(Handle handle) { return ZM_HandleToObject(handle); }
REF GetClientData(Handle handle) { return handle ? handle->datum : nullptr; }
FQ NewFQ() { return ZM_NewFQ(); }

Handle FQNext(FQ queue) {
  if (queue == nullptr) ZM_RaiseError(&RuntimeError::NilFault, nullptr);
  ZM::MonitorGuard m(finLock);
  while (queue->head == nullptr) ZM_Wait(&finLock, &queue->nonEmpty);  // Aborted unwinds
  return TakeHead(queue);
}

Handle FQNextNoAbort(FQ queue) { return ZM_FQNextNoAbort(queue); }
bool FQEmpty(FQ queue) { return ZM_FQEmpty(queue); }

void InvokePendingFinalizers() {
  while (GC_should_invoke_finalizers()) GC_invoke_finalizers();
}

// Without address checks: the checker's red zones around the scratch array
// would leave the top of the frame, the words just below the caller's, as
// they were.
__attribute__((noinline, no_sanitize_address)) void ClearStaleStackWords() {
  volatile char scratch[8192];
  for (auto &c : scratch) c = 0;
}

}  // namespace Finalize

void ZM_install_FinalizeImpl() { ZM::DeclareProgram("FinalizeImpl", {"Finalize"}); }

namespace {
// The collector's finalization hand-over and the invoker process, once.
// The process is forked first: where none can be forked (no thread world)
// the start fails and the collector keeps running finalizers itself.
void StartInvoker() {
  Process::Detach(ZM::Fork([] { InvokerBody(); }));
  GC_set_finalize_on_demand(1);
  GC_set_finalizer_notifier(&Notifier);
}
ZM::LazyStart invokerStart{&StartInvoker};
}  // namespace

void ZM_run_FinalizeImpl() { invokerStart.Ensure(); }
