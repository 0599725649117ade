// Counted VM: page runs sized in words (4 bytes), handed out as collected
// interval objects that are finalized automatically, so that a lost interval
// gives its pages back; with counters of what was allocated and freed.
//
//     CountedVM::Handle h = CountedVM::SimpleAllocate(bytes / 4);
//     auto *p = static_cast<uint8_t *>(h->pointer);
//     CountedVM::Free(h);        // or drop h: finalization frees it
#pragma once

#include "Atom.h"
#include "List.h"
#include "VM.h"

namespace CountedVM {

struct IntervalRep {
  static constexpr const char *kTypeString = "CountedVM.IntervalRep";
  VM::PageNumber page;
  VM::PageCount count;
  POINTER pointer;   // the first byte; 0 once freed
  int64_t words;     // the size asked for; 0 once freed
};
using Handle = IntervalRep *;

// words < 1 gives NIL.  The placement arguments are those of VM::Allocate.
Handle Allocate(int64_t words, INT partition = 0, VM::Interval subRange = {0, 0}, VM::PageNumber start = 0,
                INT alignment = 0, bool in64K = false);
Handle SimpleAllocate(int64_t words);
// NIL or an interval freed already: nothing.
void Free(Handle interval);

}  // namespace CountedVM

namespace CountedVMSidedoor {
// $allocatedPages, $allocatedObjects, $freedPages, $freedObjects and
// $nullFrees, each followed by its counter (a REF INT).
List::LIST GetStats();
}  // namespace CountedVMSidedoor

void ZM_install_CountedVMImpl();
// Makes the counters and the finalization call queue (on a kernel thread).
void ZM_run_CountedVMImpl();
