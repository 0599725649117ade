// Helpers of the storage tests: objects made in a process of their own, so
// that once it has ended no stack of a live thread refers to them, and
// collections that wait for the finalization processes.
#pragma once

#include <gc.h>

#include "Finalize.h"
#include "Process.h"

namespace StorageTest {

// Overwrites the stack below the caller, where dead frames may still hold
// pointers that the conservative collector would see.
__attribute__((noinline)) inline void ClearStack() {
  volatile char scratch[65536];
  for (auto &c : scratch) c = 0;
}

// Allocations whose results take the place of make()'s in the registers and
// the collector's per-thread state.
__attribute__((noinline)) inline void ScrubRegisters() {
  struct Scrub {
    REF word;
  };
  for (int i = 0; i < 64; i++) ZM::New<Scrub>();
}

template <class F>
__attribute__((noinline)) void CallBelow(F &f) {
  f();
}

// Runs make() in a forked process, in frames below the ones that clear what
// it left behind, and waits for it.
template <class F>
void InOwnProcess(F make) {
  ZM_Join(ZM::Fork([&make] {
    CallBelow(make);
    ScrubRegisters();
    ClearStack();
  }));
}

// Waits (in pauses of one tick, at most 5 s) until cond() holds, collecting
// now and then so that finalizable objects are found.
template <class C>
bool CollectUntil(C cond) {
  for (int i = 0; i < 100; i++) {
    if (cond()) return true;
    if (i % 4 == 0) GC_gcollect();  // the finalizer process does the rest
    Process::PauseMsec(50);
  }
  return cond();
}

// Waits (in pauses of one tick, at most 5 s) until cond() holds.
template <class C>
bool WaitUntil(C cond) {
  for (int i = 0; i < 100; i++) {
    if (cond()) return true;
    Process::PauseMsec(50);
  }
  return cond();
}

}  // namespace StorageTest
