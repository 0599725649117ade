// For the libFuzzer targets that run in the thread world (the library
// fuzz_world, scripts/fuzz.sh): the answers a reader may give end an input
// quietly, anything else is a finding.
#pragma once

#include <string>

#include "RuntimeError.h"

// Writes the input being run to <artifact prefix>finding-<pid>, says what it
// raised and ends the process.
extern "C" [[noreturn]] void FuzzWorldFinding(const char *what);

namespace FuzzWorld {

enum Answer { kFinding, kUnwind, kResume };

// Runs body; answer(r) says what becomes of each error or signal raised in it:
// the input ends quietly (kUnwind), a signal goes on (kResume), or the run
// ends with a finding named after the error.
template <class B, class A>
void Run(B body, A answer) {
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (r.IsUnwind()) return ZM::Reject();
    switch (answer(r)) {
      case kUnwind: return ZM::UnwindWith(1);
      case kResume: return ZM::Resume();
      default: break;
    }
    FuzzWorldFinding(r.signal != nullptr && r.signal->name != nullptr ? r.signal->name : "an unnamed error");
  });
}

}  // namespace FuzzWorld
