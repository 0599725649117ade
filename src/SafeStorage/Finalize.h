// Finalization: objects that hold outside resources are handed, once the
// collector finds them unreachable, to a finalization queue, where a process
// takes them and releases the resource.
//
//     Finalize::FQ q = Finalize::NewFQ();
//     Finalize::Handle h = Finalize::EnableFinalization(file, q, nullptr);
//     ...                                   // file dropped, a collection runs
//     Finalize::Handle got = Finalize::FQNext(q);   // waits; Aborted when aborted
//     Close(Finalize::HandleToObject(got));          // the object is alive again
//
// While a handle is enabled it holds its object's address hidden (inverted),
// so the handle does not keep the object alive; once queued it holds the
// plain address.  The collector's finalizers run on demand: the collector
// notifies, and the finalizer process of this module invokes them, so every
// queue change happens on a kernel thread under the finalization monitor.
#pragma once

#include "Morva.h"
#include "Process.h"

namespace Finalize {

// The handle states the state operations answer.
enum State : INT { kEnabled = 0, kFinalized = 1, kDisabled = 2 };

struct FinalizationQueueRep;
using FQ = FinalizationQueueRep *;

struct HandleRep {
  static constexpr const char *kTypeString = "Finalize.HandleRep";
  WORD address;     // ~address while enabled; the address once queued or taken
  INT phase;        // kEnabled, kFinalized (on a queue) or kDisabled (also once taken)
  FQ queue;         // registered with or waiting on; NIL when disabled or taken
  HandleRep *link;  // next handle on the queue
  REF datum;        // client datum
  WORD epoch;       // registration generation: stale collector callbacks are ignored
};
using Handle = HandleRep *;

struct FinalizationQueueRep {
  static constexpr const char *kTypeString = "Finalize.FinalizationQueueRep";
  Handle head;
  Handle tail;
  ZM::Condition nonEmpty;
};

bool IsHandle(REF ref);
Handle NarrowHandle(REF ref);
Handle EnableFinalization(REF object, FQ queue, REF datum);
State DisableFinalization(Handle handle);
State ReenableFinalization(Handle handle, FQ queue);
// kEnabled while enabled; otherwise kDisabled (also while queued).
State GetFinalizationState(Handle handle);
REF HandleToObject(Handle handle);
REF GetClientData(Handle handle);
FQ NewFQ();
// Waits for the next handle; raises RuntimeError.Aborted when aborted.
Handle FQNext(FQ queue);
// Waits for the next handle; NIL when the wait was aborted.
Handle FQNextNoAbort(FQ queue);
bool FQEmpty(FQ queue);

// Runs the collector's pending finalizers in the calling process (the
// finalizer process does this whenever the collector notifies).
void InvokePendingFinalizers();

// Zeroes the stack below the caller.  The finalization processes handle the
// addresses of dead objects; a stale copy left in a frame would keep alive
// whatever the collector allocates at that address next, so they clear
// their stacks between objects.
void ClearStaleStackWords();

}  // namespace Finalize

// The collector-level entries.
Finalize::FQ ZM_NewFQ();
Finalize::Handle ZM_FQNextNoAbort(Finalize::FQ queue);
bool ZM_FQEmpty(Finalize::FQ queue);
Finalize::Handle ZM_NewFinalizationHandle();
REF ZM_EnableFinalization(REF object, Finalize::FQ queue, Finalize::Handle handle);
Finalize::State ZM_DisableFinalization(Finalize::Handle handle);
Finalize::State ZM_ReenableFinalization(Finalize::Handle handle, Finalize::FQ queue);
Finalize::State ZM_GetFinalizationState(Finalize::Handle handle);
REF ZM_HandleToObject(Finalize::Handle handle);

// Install and run steps.  The run step puts the collector's finalizers on
// demand and forks the finalizer process; it must run on a kernel thread.
extern "C" void ZM_install_FinalizeImpl();
extern "C" void ZM_run_FinalizeImpl();
