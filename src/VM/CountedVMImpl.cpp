// Counted VM over the page allocator, with finalization of lost intervals.
#include "CountedVM.h"

#include <atomic>

#include "FinalizeOps.h"
#include "Process.h"
#include "Rope.h"
#include "ZMDeclare.h"

namespace {

using CountedVM::Handle;

ZM::MonitorLock countedLock;
INT *allocatedPages, *allocatedObjects, *freedPages, *freedObjects, *nullFrees;
List::LIST statsList;
FinalizeOps::CallQueue callQueue;

void FinalizeInterval(Finalize::Handle, REF object) {
  CountedVM::Free(ZM::Narrow<CountedVM::IntervalRep>(object));
}

void StartModule() {
  for (INT **c : {&allocatedPages, &allocatedObjects, &freedPages, &freedObjects, &nullFrees})
    *c = ZM::New<INT>(0);
  callQueue = FinalizeOps::CreateCallQueue(&FinalizeInterval, 3);
}
ZM::LazyStart moduleStart{&StartModule};
void Start() { moduleStart.Ensure(); }

// The handle is made and given finalization before its pages are taken, so
// that a failure there (no thread world to run finalization) loses no pages;
// a handle whose pages were never set is finalized as an empty one.
Handle NewHandle() {
  Handle h = ZM::New<CountedVM::IntervalRep>();
  FinalizeOps::EnableFinalization(h, callQueue);
  return h;
}

Handle Wrap(Handle h, VM::Interval iv, int64_t words) {
  ZM::MonitorGuard m(countedLock);
  h->page = iv.page;
  h->count = iv.count;
  h->pointer = VM::AddressOf(iv.page);
  h->words = words;
  *allocatedObjects += 1;
  *allocatedPages += (INT)iv.count;
  return h;
}

VM::PageCount PagesFor(int64_t words) {
  int64_t perPage = VM::WordsPerPage();
  return (words + perPage - 1) / perPage;
}

}  // namespace

namespace CountedVM {

Handle Allocate(int64_t words, INT partition, VM::Interval subRange, VM::PageNumber start, INT alignment,
                bool in64K) {
  Start();
  if (words < 1) return nullptr;
  Handle h = NewHandle();
  return Wrap(h, VM::Allocate(PagesFor(words), partition, subRange, start, alignment, in64K), words);
}

Handle SimpleAllocate(int64_t words) {
  Start();
  if (words < 1) return nullptr;
  Handle h = NewHandle();
  return Wrap(h, VM::SimpleAllocate(PagesFor(words)), words);
}

void Free(Handle interval) {
  Start();
  if (interval == nullptr) return;
  ZM::MonitorGuard m(countedLock);
  if (interval->pointer == nullptr || interval->words == 0) return;
  VM::Interval iv{interval->page, interval->count};
  interval->page = 0;
  interval->count = 0;
  interval->pointer = nullptr;
  interval->words = 0;
  if (iv.count != 0) {
    VM::Free(iv);
    *freedPages += (INT)iv.count;
  } else {
    *nullFrees += 1;
  }
  *freedObjects += 1;
}

}  // namespace CountedVM

namespace CountedVMSidedoor {
// The list is made on first use, so that the module's start needs no atoms.
List::LIST GetStats() {
  Start();
  ZM::MonitorGuard m(countedLock);
  if (statsList == nullptr) {
    INT *counters[] = {nullFrees, freedObjects, freedPages, allocatedObjects, allocatedPages};
    const char *names[] = {"nullFrees", "freedObjects", "freedPages", "allocatedObjects", "allocatedPages"};
    List::LIST l = nullptr;
    for (int i = 0; i < 5; i++) {
      l = List::Cons(counters[i], l);
      l = List::Cons(Atom::MakeAtom(Rope::FromCString(names[i])), l);
    }
    statsList = l;
  }
  return statsList;
}
}  // namespace CountedVMSidedoor

void ZM_install_CountedVMImpl() {
  ZM::DeclareProgram("CountedVMImpl", {"CountedVM", "CountedVMSidedoor"});
}
void ZM_run_CountedVMImpl() { Start(); }
