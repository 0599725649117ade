// Exclusive mode, thread information and thread enumeration.
#pragma once

#include "KRT_Th.h"

// mode 0 ends exclusive mode; 1 and 2 let only the caller and the threads that
// ignore exclusive mode (the idle threads) run; 3 lets only the caller run.
KRT_Res KRT_ThCtl_SetExclusiveMode(int mode, const KRT_sigset_t *sigMask,
                                   KRT_WakeTime wakeTime);
int KRT_ThCtl_GetExclusiveMode();
void KRT_ThCtl_SetIgnoreRunExclusive(int flag);
int KRT_ThCtl_GetIgnoreRunExclusive();

// Thread information record (fourteen words).
struct KRT_ThCtl_Info {
  intptr_t state;  // 1 ready or running, 2 waiting for a lock, 3 on a condition, 4 ended
  intptr_t waitingOn;
  intptr_t sigMask;
  intptr_t wakeTime;
  intptr_t pri;
  intptr_t ignoreExclusive;
  intptr_t sp;
  intptr_t stackTop;
  intptr_t sp2;
  intptr_t sp3;
  intptr_t zero;
  intptr_t resumeAddress;
  intptr_t slot;
  intptr_t eight;
};
KRT_Res KRT_ThCtl_GetInfo(KRT_Th_T thread, KRT_ThCtl_Info *info);
typedef KRT_Res (*KRT_ThCtl_ApplyProc)(KRT_Th_T thread, void *datum);
KRT_Res KRT_ThCtl_ApplyToAllOtherThreads(KRT_ThCtl_ApplyProc proc, void *datum);
KRT_Res KRT_ThCtl_GetThreads(KRT_Th_T *buf, int max);
