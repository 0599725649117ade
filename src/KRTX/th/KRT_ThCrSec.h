// The system critical section (one host mutex for all VPs; a thread inside it
// is not preempted and its deferred work runs when it leaves), and the
// library critical section around calls into the host's non-thread-safe
// library.
#pragma once

#include "KRT_Th.h"

void KRT_ThCrSec_EnterSys();
void KRT_ThCrSec_ExitSys();
void KRT_ThCrSec_TSDEnterSys(KRT_ThSlot *slot);
void KRT_ThCrSec_TSDExitSys(KRT_ThSlot *slot);
// Leaves the critical section without running the deferred work, and enters
// it again; used to let other VPs in while waiting inside it.
void KRT_ThCrSec__ExitSysBrieflyInner(KRT_ThSlot *slot);
void KRT_ThCrSec__ReenterSysBriefly(KRT_ThSlot *slot);
int KRT_ThCrSec_InSysCrSec();
int KRT_ThCrSec_InSysCrSecs();
int KRT_ThCrSec_MustCheckThreadSigs();
int KRT_ThCrSec_MustResched();
int KRT_ThCrSec_TSDInSysCrSec(KRT_ThSlot *slot);
int KRT_ThCrSec_TSDInSysCrSecs(KRT_ThSlot *slot);
int KRT_ThCrSec_TSDMustCheckThreadSigs(KRT_ThSlot *slot);
int KRT_ThCrSec_TSDMustResched(KRT_ThSlot *slot);
KRT_Res KRT_ThCrSec_Setup();

// Kinds 0 and 1 take the library lock; kinds 2 and 3 only mark the thread.
void KRT_ThCrSec_EnterLibFor(void *x, int kind);
void KRT_ThCrSec_ExitLibFor(void *x, int kind);
inline void KRT_ThCrSec_EnterLib(void *x) { KRT_ThCrSec_EnterLibFor(x, 1); }
inline void KRT_ThCrSec_ExitLib(void *x) { KRT_ThCrSec_ExitLibFor(x, 1); }
// The library depth of the calling thread (0 outside).
int KRT_ThCrSec_LibDepth();
