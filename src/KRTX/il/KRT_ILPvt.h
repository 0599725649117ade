// Private helpers of the loader's modules.
#pragma once

#include "KRT_Base.h"
#include "KRT_IL.h"
#include "KRT_Sig.h"

// Every kernel signal masked for the guard's life; restoring the mask may
// run handlers of signals that arrived meanwhile, which may unwind.
struct KRT_ILPvt_MaskAll {
  KRT_sigset_t old;
  KRT_ILPvt_MaskAll() {
    KRT_sigset_t all = KRT_sigset_t_readonlyFull;
    KRT_Th_SetSigMask(&all, &old);
  }
  ~KRT_ILPvt_MaskAll() noexcept(false) { KRT_Th_SetSigMask(&old, nullptr); }
  KRT_ILPvt_MaskAll(const KRT_ILPvt_MaskAll &) = delete;
  KRT_ILPvt_MaskAll &operator=(const KRT_ILPvt_MaskAll &) = delete;
};

struct KRT_ILPvt_Locked {
  KRT_Th_ML *l;
  explicit KRT_ILPvt_Locked(KRT_Th_ML *lock) : l(lock) { KRT_Th_ML_Acquire(l); }
  ~KRT_ILPvt_Locked() { KRT_Th_ML_Release(l); }
  KRT_ILPvt_Locked(const KRT_ILPvt_Locked &) = delete;
  KRT_ILPvt_Locked &operator=(const KRT_ILPvt_Locked &) = delete;
};

#define IL_PANIC(...) KRT_PANIC("KRT_ILImpl", __VA_ARGS__)

// The symbol table's part of an abort and of a failed attempt.
void KRT_ILSymPvt_ClearRefsChecked();
// Unlinks the newest file with its pending entries.
void KRT_ILPvt_UnlinkNewestFile();
// Gives a block back to the allocator that made it: blocks made before the
// collector was installed belong to the host-heap allocator.
void KRT_ILPvt_Free(void *p);
// A copy of text in the data zone (null on failure).
char *KRT_ILPvt_CopyName(const char *text);
