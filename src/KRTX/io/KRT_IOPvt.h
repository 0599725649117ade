// Private to the I/O area.
#pragma once

#include "KRT_IO.h"

// Masks every kernel signal for the life of the guard, keeping the caller's
// mask; m is the mask a blocking call waits with (the caller's own when the
// given one is null).
struct KRT_IOPvt_Masked {
  KRT_sigset_t old;
  const KRT_sigset_t *m;
  explicit KRT_IOPvt_Masked(const KRT_sigset_t *sigMask);
  ~KRT_IOPvt_Masked();
  KRT_IOPvt_Masked(const KRT_IOPvt_Masked &) = delete;
  KRT_IOPvt_Masked &operator=(const KRT_IOPvt_Masked &) = delete;
};

// KRT_IOGbl_DEPtr_DelRef telling whether a reference was dropped.
KRT_Res KRT_IOPvt_DelRef(KRT_IOGbl_DEPtr e, int globalRef, const KRT_sigset_t *m, KRT_WakeTime w, bool *dropped);

// The retry rule of host calls: -EINTR, or -EAGAIN for a client that has not
// asked for non-blocking mode, continue (0) unless a signal in m is
// deliverable or the wake time has passed (that result).
KRT_Res KRT_IOPvt_Retry(KRT_IOGbl_DEPtr e, KRT_Res r, const KRT_sigset_t *m, KRT_WakeTime w);
