// Ending the process: at-exit procedures, threads that exit does not wait
// for, and the bounded wait for every other thread.
#pragma once

#include "KRT_StdDefs.h"

struct KRT_Th_Handle;

// Ends the process with the host exit status.  timeoutMs bounds the wait for
// the other threads (-1: no bound); when it passes, the at-exit procedures are
// skipped.  Never returns.
[[noreturn]] void KRT_Base_Exit(int status, int32_t timeoutMs);
// True once some thread has begun ending the process.
bool KRT_Base_Exiting();
// proc(datum) runs at exit; procedures run newest first, each once.
void KRT_Base_AtExit(void (*proc)(void *datum), void *datum);
// Tells exit not to wait for this thread (null: the caller).
void KRT_Base_WillRunUntilExit(KRT_Th_Handle *thread);
