// The finalization service most clients use: one main queue served by one
// main process (priority 3), which forwards each finalized object to the call
// queue named in its handle; a process of that call queue, forked on demand
// and ending when the queue runs dry, calls the client's finalizer.
//
//     FinalizeOps::CallQueue cq = FinalizeOps::CreateCallQueue(&CloseFile, 3);
//     FinalizeOps::EnableFinalization(file, cq);
//     // later, once file is unreachable: CloseFile(handle, file) runs in
//     // cq's process; finalizers of one call queue run one after another.
//
// A finalizer that raises RuntimeError.Aborted is abandoned and its process
// goes on with the next object; any other ERROR is not caught.
#pragma once

#include "Finalize.h"

namespace FinalizeOps {

typedef void (*FinalizerProc)(Finalize::Handle handle, REF object);

struct CallQueueCell;

struct CallQueueRep {
  static constexpr const char *kTypeString = "FinalizeOps.CallQueueRep";
  REF unused[4];
  FinalizerProc finalizer;
  INT priority;
  bool busy;
  CallQueueCell *head;
  CallQueueCell *tail;
};
using CallQueue = CallQueueRep *;

bool IsFinalizeOpsHandle(Finalize::Handle handle);
bool IsCallQueue(REF ref);
CallQueue NarrowCallQueue(REF ref);
Finalize::Handle EnableFinalization(REF object, CallQueue callQueue);
// Re-registers on the main queue; RuntimeError.UnnamedError when the handle's
// datum is not a call queue.
Finalize::State ReenableFinalization(Finalize::Handle handle);
CallQueue CreateCallQueue(FinalizerProc finalizer, INT priority);

}  // namespace FinalizeOps

void ZM_install_FinalizeOpsImpl();
// Makes the main queue and forks its process (on a kernel thread).
void ZM_run_FinalizeOpsImpl();
