// For tests that register decomposers: the registry is the process's, and a
// test binary run whole must not hand one test's decomposers to the next.
#pragma once

#include "DecomposerRegistry.h"

namespace RastelleTest {

// Gives the decomposer registry back as it found it when it goes out of
// scope: what was registered meanwhile goes, what was replaced or removed
// comes back. (On the stack, which the collector scans.)
class KeepDecomposers {
 public:
  KeepDecomposers() : before_(DecomposerRegistry::Enumerate()) {}
  ~KeepDecomposers() {
    for (List::LIST l = DecomposerRegistry::Enumerate(); l != nullptr; l = l->rest) {
      auto *d = static_cast<DecomposerRegistry::Decomposer>(l->first);
      if (!Holds(before_, d)) DecomposerRegistry::UnRegister(d);
    }
    // Oldest first: each goes back to the head, which restores the order.
    List::LIST oldestFirst = nullptr;
    for (List::LIST l = before_; l != nullptr; l = l->rest) oldestFirst = List::Cons(l->first, oldestFirst);
    for (List::LIST l = oldestFirst; l != nullptr; l = l->rest) {
      auto *d = static_cast<DecomposerRegistry::Decomposer>(l->first);
      if (DecomposerRegistry::Lookup(d->name) != d) DecomposerRegistry::Register(d);
    }
  }
  KeepDecomposers(const KeepDecomposers &) = delete;
  KeepDecomposers &operator=(const KeepDecomposers &) = delete;

 private:
  static bool Holds(List::LIST l, REF d) {
    for (; l != nullptr; l = l->rest)
      if (l->first == d) return true;
    return false;
  }
  List::LIST before_;
};

}  // namespace RastelleTest
