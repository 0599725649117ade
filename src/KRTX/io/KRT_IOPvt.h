// Private to the I/O area.
#pragma once

#include "KRT_IO.h"
#include "KRT_ThCrSec.h"

// The Unix-file entry behind a descriptor entry of that class (or one built on it).
inline KRT_IOGblUFS_DE *KRT_IOPvt_UFS(KRT_IOGbl_DEPtr e) { return reinterpret_cast<KRT_IOGblUFS_DE *>(e); }

// The library critical section of a kind around one host call; none when the
// caller is inside the system critical section.
struct KRT_IOPvt_Lib {
  int kind;
  explicit KRT_IOPvt_Lib(int k = 1) : kind(KRT_ThCrSec_InSysCrSec() ? -1 : k) {
    if (kind >= 0) KRT_ThCrSec_EnterLibFor(nullptr, kind);
  }
  // Leaving gives back the caller's signal mask: handlers of signals that
  // arrived meanwhile run, and may unwind.
  ~KRT_IOPvt_Lib() noexcept(false) {
    if (kind >= 0) KRT_ThCrSec_ExitLibFor(nullptr, kind);
  }
  KRT_IOPvt_Lib(const KRT_IOPvt_Lib &) = delete;
  KRT_IOPvt_Lib &operator=(const KRT_IOPvt_Lib &) = delete;
};

// Holds a Unix-file entry's lock for a scope.
struct KRT_IOPvt_EntryLock {
  KRT_Th_ML *l;
  explicit KRT_IOPvt_EntryLock(KRT_IOGbl_DEPtr e) : l(&KRT_IOPvt_UFS(e)->lock) { KRT_Th_ML_Acquire(l); }
  ~KRT_IOPvt_EntryLock() { KRT_Th_ML_Release(l); }
  KRT_IOPvt_EntryLock(const KRT_IOPvt_EntryLock &) = delete;
  KRT_IOPvt_EntryLock &operator=(const KRT_IOPvt_EntryLock &) = delete;
};

// Masks every kernel signal for the life of the guard, keeping the caller's
// mask; m is the mask a blocking call waits with (the caller's own when the
// given one is null).
struct KRT_IOPvt_Masked {
  KRT_sigset_t old;
  const KRT_sigset_t *m;
  explicit KRT_IOPvt_Masked(const KRT_sigset_t *sigMask);
  // Restoring the mask runs the handlers of signals that arrived meanwhile,
  // and a handler may unwind (an ERROR, the thread's exit).
  ~KRT_IOPvt_Masked() noexcept(false);
  KRT_IOPvt_Masked(const KRT_IOPvt_Masked &) = delete;
  KRT_IOPvt_Masked &operator=(const KRT_IOPvt_Masked &) = delete;
};

// KRT_IOGbl_DEPtr_DelRef telling whether a reference was dropped.
KRT_Res KRT_IOPvt_DelRef(KRT_IOGbl_DEPtr e, int globalRef, const KRT_sigset_t *m, KRT_WakeTime w, bool *dropped);

// The retry rule of host calls: -EINTR, or -EAGAIN for a client that has not
// asked for non-blocking mode, continue (0) unless a signal in m is
// deliverable or the wake time has passed (that result).
KRT_Res KRT_IOPvt_Retry(KRT_IOGbl_DEPtr e, KRT_Res r, const KRT_sigset_t *m, KRT_WakeTime w);
