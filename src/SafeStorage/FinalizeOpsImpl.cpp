// The main finalization queue, its process, and the call queues.
#include "FinalizeOps.h"
#include "ZMDeclare.h"

#include <atomic>

namespace FinalizeOps {

struct CallQueueCell {
  static constexpr const char *kTypeString = "FinalizeOps.CallQueueCell";
  Finalize::Handle handle;
  CallQueueCell *next;
};

}  // namespace FinalizeOps

namespace {

using FinalizeOps::CallQueue;
using FinalizeOps::CallQueueCell;

ZM::MonitorLock opsLock;           // the cells, the lists and the busy flags
Finalize::FQ mainQueue;        // made at module start
CallQueueCell *freeCells;      // emptied cells, reused by Forward

// Appends h to q; true when q was idle, so that a process must be started.
bool Forward(CallQueue q, Finalize::Handle h) {
  ZM::MonitorGuard m(opsLock);
  CallQueueCell *c = freeCells;
  if (c)
    freeCells = c->next;
  else
    c = ZM::New<CallQueueCell>();
  c->handle = h;
  c->next = nullptr;
  if (q->tail)
    q->tail->next = c;
  else
    q->head = c;
  q->tail = c;
  if (q->busy) return false;
  q->busy = true;
  return true;
}

// The next handle of q, or NIL after clearing its busy flag.
Finalize::Handle Next(CallQueue q) {
  ZM::MonitorGuard m(opsLock);
  CallQueueCell *c = q->head;
  if (c == nullptr) {
    q->busy = false;
    return nullptr;
  }
  q->head = c->next;
  if (q->head == nullptr) q->tail = nullptr;
  Finalize::Handle h = c->handle;
  c->handle = nullptr;
  c->next = freeCells;
  freeCells = c;
  return h;
}

void CallQueueProcess(CallQueue q) {
  Process::SetPriority(q->priority);
  for (;;) {
    Finalize::Handle h = Next(q);
    if (h == nullptr) return;
    REF object = Finalize::HandleToObject(h);
    // An Aborted finalizer is abandoned; the queue goes on.
    ZM::Catches(RuntimeError::Aborted, [&] { q->finalizer(h, object); });
    h = nullptr;
    object = nullptr;
    Finalize::ClearStaleStackWords();
  }
}

// What the main queue's process could not finish for want of memory: a
// handle taken from the main queue but not yet forwarded, or a call queue
// made busy that has no process yet.
struct Pending {
  Finalize::Handle handle = nullptr;
  CallQueue start = nullptr;
};

// Takes the next handle of the main queue (or the pending one) and forwards
// it to its call queue, starting the queue's process when it was idle.  The
// storage error leaves p as it was when raised.
__attribute__((noinline)) void ForwardNext(Pending &p) {
  if (p.start == nullptr) {
    if (p.handle == nullptr) p.handle = Finalize::FQNextNoAbort(mainQueue);
    if (p.handle == nullptr) return;
    REF datum = Finalize::GetClientData(p.handle);
    if (datum == nullptr || !ZM::IsType<FinalizeOps::CallQueueRep>(datum)) {
      p.handle = nullptr;
      return;
    }
    auto *q = static_cast<CallQueue>(datum);
    const bool idle = Forward(q, p.handle);
    p.handle = nullptr;
    if (!idle) return;
    p.start = q;
  }
  Process::Detach(ZM::Fork([q = p.start] { CallQueueProcess(q); }));
  p.start = nullptr;
}

void MainQueueProcess() {
  Process::SetPriority(3);
  Pending p;
  for (;;) {
    // No memory for a cell or a process (a job filled the heap and is still
    // being ended): the same step again a moment later, nothing lost.
    if (ZM::Catches(SafeStorage::AllocationFailure, [&] { ForwardNext(p); })) Process::PauseMsec(50);
    Finalize::ClearStaleStackWords();
  }
}

Finalize::FQ MainQueue() {
  ZM_run_FinalizeOpsImpl();
  return mainQueue;
}

}  // namespace

namespace FinalizeOps {

bool IsFinalizeOpsHandle(Finalize::Handle handle) {
  REF d = Finalize::GetClientData(handle);
  return d != nullptr && ZM::IsType<CallQueueRep>(d);
}

bool IsCallQueue(REF ref) { return ref == nullptr || ZM::IsType<CallQueueRep>(ref); }
CallQueue NarrowCallQueue(REF ref) { return ZM::Narrow<CallQueueRep>(ref); }

Finalize::Handle EnableFinalization(REF object, CallQueue callQueue) {
  if (callQueue == nullptr) ZM_RaiseError(&RuntimeError::NilFault, nullptr);
  return Finalize::EnableFinalization(object, MainQueue(), callQueue);
}

Finalize::State ReenableFinalization(Finalize::Handle handle) {
  if (!IsFinalizeOpsHandle(handle)) ZM_RaiseUnnamedError();
  return Finalize::ReenableFinalization(handle, MainQueue());
}

CallQueue CreateCallQueue(FinalizerProc finalizer, INT priority) {
  if (finalizer == nullptr) ZM_RaiseError(&RuntimeError::NilFault, nullptr);
  CallQueue q = ZM::New<CallQueueRep>();
  q->finalizer = finalizer;
  q->priority = priority;
  return q;
}

}  // namespace FinalizeOps

void ZM_install_FinalizeOpsImpl() { ZM::DeclareProgram("FinalizeOpsImpl", {"FinalizeOps"}); }

namespace {
// The main queue and the process that serves it, made by the run step or by
// the first entry point that needs them.
void StartModule() {
  mainQueue = Finalize::NewFQ();
  ZM_run_FinalizeImpl();
  Process::Detach(ZM::Fork([] { MainQueueProcess(); }));
}
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

void ZM_run_FinalizeOpsImpl() { moduleStart.Ensure(); }
