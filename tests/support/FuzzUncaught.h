// For the libFuzzer targets outside the thread world: an error that nobody
// catches is a finding and ends the run through libFuzzer's crash path
// (abort: a crash with its input and log kept, which -minimize_crash can
// shrink), where the runtime's default handler would wait for a debugger
// until libFuzzer's time-out took it for a slow input.  Start is a run step
// of the targets' package lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "RuntimeError.h"

namespace FuzzUncaught {

inline void Report(void *, ZM_Signal signal, intptr_t) {
  std::fprintf(stderr, "==fuzz== ERROR: the input raised %s, which nobody caught\n",
               signal != nullptr && signal->name != nullptr ? signal->name : "an unnamed error");
  std::fflush(stderr);
  std::abort();
}

inline void Start() { RuntimeError::RegisterUncaughtSignalHandler(&Report); }

}  // namespace FuzzUncaught
