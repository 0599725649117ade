// The collector's start: the first step of the collector glue, taken before
// the thread world starts.  The full glue (the memory-manager record and its
// switches) builds on this seam.
#pragma once

#include "KRT_StdDefs.h"

// Moves the collector's stop-the-world signals to two real-time signals (so
// that they never meet the kernel's signals), initialises the collector and
// lets threads register themselves.  Safe to call more than once; only the
// first call acts.
void KRT_GC_StartCollector();

// The two host signals the collector uses to stop and restart threads; valid
// after KRT_GC_StartCollector.  Loops over "every host signal" leave these
// alone.
int KRT_GC_SuspendSignal();
int KRT_GC_RestartSignal();
// 1 when hostSig belongs to the collector or to the host thread library.
int KRT_GC_IsReservedHostSignal(int hostSig);
