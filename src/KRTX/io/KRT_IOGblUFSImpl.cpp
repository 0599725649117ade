// The Unix-file descriptor class and the I/O daemon.
//
// Every host descriptor the kernel owns is non-blocking.  A transfer that
// would block makes the thread wait on a kernel condition; the I/O daemon, a
// kernel thread at priority 7, blocks in the host poll on the descriptors
// somebody waits for plus an event descriptor (written whenever that set
// changes), holding no run permit while it waits, and wakes the waiters of
// every descriptor it finds ready.  Polling is level-triggered, so readiness
// that arrives between a failed host call and the registration of the
// interest is seen on the next round.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_IOPvt.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThPvt.h"
#include "KRT_VD.h"

#define UFS_PANIC(...) KRT_PANIC("KRT_IOGblUFSImpl", __VA_ARGS__)

int32_t KRT_IOGblUFSImpl_hdLim = 4096;
int32_t KRT_IOGblUFSImpl_openFileMax = 4096 - 16;
int32_t KRT_IOGblUFSImpl_openFileCnt = 3;
KRT_Th_ML KRT_IOGblUFS_lock;
KRT_Th_T KRT_IOGblUFS_daemon = nullptr;
int KRT_protectFileLookup = 0;
void (*KRT_IOGblUFSGlue_observeTransfer)(int write, int hfd, size_t asked, ssize_t result) = nullptr;
void (*KRT_IOGblUFSGlue_observeDaemonWait)(int hfd, int16_t events) = nullptr;

namespace {
// One wait record per host descriptor number below hdLim.
struct WaitInfo {
  WaitInfo *next, *prev;  // next non-null: in the poll set
  KRT_Th_CV any, rd, wr;
  int32_t index;  // of the descriptor's poll record
};

KRT_IOGblUFS_DE *KRT_IOGblUFSImpl_gdeStd[3] = {nullptr, nullptr, nullptr};
struct pollfd *KRT_IOGblUFS_pollfds = nullptr;  // packed from 0, KRT_IOGblUFS_pollfdCnt in use
int32_t KRT_IOGblUFS_pollfdCnt = 0;
int32_t pollCap = 0;  // records in KRT_IOGblUFS_pollfds and KRT_IOGblUFS_waitReadyInfo (the host limit)
WaitInfo *KRT_IOGblUFS_waitReadyInfo = nullptr;
WaitInfo *KRT_IOGblUFS_waitReadyInfoSet = nullptr;
int wakeFd = -1;  // the daemon's event descriptor
bool setChanged = false;  // the poll set changed since the daemon last copied it
// Counted (and broadcast) each time the daemon takes the poll set afresh,
// that is after every poll it made has returned.
uint64_t daemonCycles = 0;
KRT_Th_CV daemonCycled{};

inline KRT_IOGblUFS_DE *U(KRT_IOGbl_DEPtr e) { return KRT_IOPvt_UFS(e); }
using Lib = KRT_IOPvt_Lib;
using EntryLock = KRT_IOPvt_EntryLock;

void WakeDaemon() {
  if (wakeFd < 0) return;
  uint64_t one = 1;
  ssize_t n = ::write(wakeFd, &one, sizeof one);
  (void)n;
}

KRT_IOGblUFS_DE *NewEntry() {
  KRT_IOGblUFS_DE *u = static_cast<KRT_IOGblUFS_DE *>(KRT_MM_Alloc(sizeof(KRT_IOGblUFS_DE), 0, 1));
  if (u == nullptr) return nullptr;
  u->head.methods = KRT_IOGblUFS_methods;
  KRT_Th_ML_Init(&u->lock);
  u->hfd = -EBADF;
  return u;
}

void CloseRetrying(int hfd) {
  while (::close(hfd) < 0 && errno == EINTR) {
  }
}

void Observe(int write, int hfd, size_t asked, ssize_t result) {
  if (KRT_IOGblUFSGlue_observeTransfer) KRT_IOGblUFSGlue_observeTransfer(write, hfd, asked, result);
}

// Unix-file lock held.  True when h was in the poll set.
bool KRT_IOGblUFSImpl_NotifyHDReady(int h, int16_t events) {
  if (h < 0 || h >= pollCap) return false;
  WaitInfo *wi = &KRT_IOGblUFS_waitReadyInfo[h];
  if (wi->next == nullptr) return false;
  struct pollfd *pr = &KRT_IOGblUFS_pollfds[wi->index];
  int16_t all = (int16_t)(events | pr->revents);
  pr->revents = 0;
  int16_t keep = pr->events;
  KRT_Th_CV_Broadcast(&wi->any);
  if (all & ~POLLOUT) {
    KRT_Th_CV_Broadcast(&wi->rd);
    keep &= POLLOUT;
  }
  if (all & ~(POLLIN | POLLPRI)) {
    KRT_Th_CV_Broadcast(&wi->wr);
    keep &= (POLLIN | POLLPRI);
  }
  if (keep != 0) {
    pr->events = keep;
    return true;
  }
  int32_t i = wi->index;
  --KRT_IOGblUFS_pollfdCnt;
  if (i != KRT_IOGblUFS_pollfdCnt) {
    KRT_IOGblUFS_pollfds[i] = KRT_IOGblUFS_pollfds[KRT_IOGblUFS_pollfdCnt];
    KRT_IOGblUFS_waitReadyInfo[KRT_IOGblUFS_pollfds[i].fd].index = i;
  }
  if (wi->next == wi) {
    KRT_IOGblUFS_waitReadyInfoSet = nullptr;
  } else {
    wi->prev->next = wi->next;
    wi->next->prev = wi->prev;
    if (KRT_IOGblUFS_waitReadyInfoSet == wi) KRT_IOGblUFS_waitReadyInfoSet = wi->next;
  }
  wi->next = wi->prev = nullptr;
  return true;
}

KRT_Res HostErr() { return -errno; }
}  // namespace

// ---- the retry rule ----
KRT_Res KRT_IOPvt_Retry(KRT_IOGbl_DEPtr e, KRT_Res r, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (r == -EINTR || (r == -EAGAIN && !(e->statusFlags & O_NONBLOCK))) {
    KRT_Res c = KRT_Th_CheckSigsPendingOrTimedOut(m, w);
    return c < 0 ? c : 0;
  }
  return r;
}

// ---- limits and host descriptors ----
KRT_Res KRT_IOGblUFSImpl_ComputeLimits(int64_t soft, int32_t *openFileMax, int32_t *gfdLim) {
  int64_t reserve = std::max<int64_t>(soft / 8, 8);
  int64_t ofm = soft - reserve;
  if (ofm < 24) return -EINVAL;
  int64_t g = KRT_IO_lfdLim + ofm;
  if (g > KRT_IO_gfdLimMax) {
    g = KRT_IO_gfdLimMax;
    ofm = KRT_IO_gfdLimMax - KRT_IO_lfdLim;
  }
  *openFileMax = (int32_t)ofm;
  *gfdLim = (int32_t)g;
  return 0;
}

KRT_Res KRT_IOGblUFS_SetHostFDBlocking(int h, int blocking) {
  Lib lib(2);
  int fl = fcntl(h, F_GETFL);
  if (fl < 0) return HostErr();
  if (blocking) fl &= ~O_NONBLOCK;
  else fl |= O_NONBLOCK;
  fcntl(h, F_SETFL, fl);
  return 0;
}

KRT_Res KRT_IOGblUFS_ReserveHostFD(int32_t n) {
  if (n == 0) UFS_PANIC("reserve of 0 host descriptors");
  KRT_Th_ML_Acquire(&KRT_IOGblUFS_lock);
  KRT_Res r = 0;
  if (n > 0) {
    if (KRT_IOGblUFSImpl_openFileCnt + n > KRT_IOGblUFSImpl_openFileMax) r = -ENFILE;
    else KRT_IOGblUFSImpl_openFileCnt += n;
  } else {
    KRT_IOGblUFSImpl_openFileCnt += n;
    if (KRT_IOGblUFSImpl_openFileCnt < 3) UFS_PANIC("host descriptor count %d", KRT_IOGblUFSImpl_openFileCnt);
  }
  KRT_Th_ML_Release(&KRT_IOGblUFS_lock);
  return r;
}

KRT_Res KRT_IOGblUFS_InstallHostFD(int h, KRT_IOGbl_DEPtr e) {
  KRT_Res r = KRT_IOGblUFS_SetHostFDBlocking(h, 0);
  if (r < 0) {
    CloseRetrying(h);
    return r;
  }
  U(e)->hfd = h;
  return 0;
}

KRT_Res KRT_IOGblUFS_InstallHostFDs(int h1, int h2, KRT_IOGbl_DEPtr e1, KRT_IOGbl_DEPtr e2) {
  KRT_Res r = KRT_IOGblUFS_SetHostFDBlocking(h1, 0);
  if (r >= 0) r = KRT_IOGblUFS_SetHostFDBlocking(h2, 0);
  if (r < 0) {
    CloseRetrying(h1);
    CloseRetrying(h2);
    return r;
  }
  U(e1)->hfd = h1;
  U(e2)->hfd = h2;
  return 0;
}

KRT_Res KRT_IOGblUFS_CreateForOpen(const KRT_sigset_t *, KRT_WakeTime, KRT_IOGbl_DEPtr *out, const char *path,
                                   int flags, mode_t mode) {
  if (path == nullptr) return -EFAULT;
  KRT_IOGblUFS_DE *u = NewEntry();
  if (u == nullptr) return -ENOMEM;
  KRT_Res r = KRT_IOGblUFS_ReserveHostFD(1);
  if (r < 0) return r;
  for (;;) {
    KRT_IOWDir_At at;
    r = KRT_IOWDir_AcquireAt(path, &at);
    if (r < 0) break;
    int h, err;
    {
      Lib lib(2);
      h = openat(at.dirfd, at.path, flags, mode);
      err = errno;
    }
    KRT_IOWDir_ReleaseAt(&at);
    if (h >= 0) {
      r = KRT_IOGblUFS_InstallHostFD(h, &u->head);
      if (r < 0) break;
      *out = &u->head;
      return 0;
    }
    if (err == EINTR) continue;
    r = -err;
    break;
  }
  KRT_IOGblUFS_ReserveHostFD(-1);
  return r;
}

KRT_Res KRT_IOGblUFS_CreateForPipe(const KRT_sigset_t *, KRT_WakeTime, KRT_IOGbl_DEPtr *rd, KRT_IOGbl_DEPtr *wr) {
  KRT_IOGblUFS_DE *a = NewEntry(), *b = NewEntry();
  if (a == nullptr || b == nullptr) return -ENOMEM;
  KRT_Res r = KRT_IOGblUFS_ReserveHostFD(2);
  if (r < 0) return r;
  int fds[2];
  for (;;) {
    int k;
    {
      Lib lib(2);
      k = pipe(fds);
      r = k < 0 ? HostErr() : 0;
    }
    if (r != -EINTR) break;
  }
  if (r >= 0) r = KRT_IOGblUFS_InstallHostFDs(fds[0], fds[1], &a->head, &b->head);
  if (r < 0) {
    KRT_IOGblUFS_ReserveHostFD(-2);
    return r;
  }
  *rd = &a->head;
  *wr = &b->head;
  return 0;
}

KRT_IOGbl_DEPtr KRT_IOGblUFS_GetStd(int h) {
  if (h < 0 || h > 2) UFS_PANIC("no standard descriptor %d", h);
  if (KRT_IOGblUFSImpl_gdeStd[h] == nullptr) {
    KRT_IOGblUFS_DE *u = NewEntry();
    if (u == nullptr) return nullptr;
    KRT_IOGblUFS_SetHostFDBlocking(h, 0);
    u->hfd = h;
    KRT_IOGblUFSImpl_gdeStd[h] = u;
  }
  return &KRT_IOGblUFSImpl_gdeStd[h]->head;
}

void KRT_IOGblUFS_RestoreStdBlocking() {
  for (int h = 0; h < 3; ++h) {
    int fl = fcntl(h, F_GETFL);
    if (fl >= 0 && (fl & O_NONBLOCK)) fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
  }
}

int KRT_IOGblUFS_HostFDForFD(int32_t n) {
  KRT_IOGbl_DEPtr e = KRT_IOGbl_DEPtr_FromFD(n);
  if (e == nullptr) return -1;
  int h = U(e)->hfd;
  return h >= 0 ? h : -1;
}

// ---- waiting for readiness ----
KRT_Th_CV *KRT_IOGblUFS_AddWaitReadyInfo(int h, int16_t events) {
  if (events <= 0 || events > 7) UFS_PANIC("bad interest %d", events);
  if (h < 0 || h >= pollCap) return nullptr;
  WaitInfo *wi = &KRT_IOGblUFS_waitReadyInfo[h];
  if (wi->next != nullptr) {
    if ((KRT_IOGblUFS_pollfds[wi->index].events & events) != events) setChanged = true;
    KRT_IOGblUFS_pollfds[wi->index].events |= events;
  } else {
    setChanged = true;
    KRT_IOGblUFS_pollfds[KRT_IOGblUFS_pollfdCnt] = {h, events, 0};
    wi->index = KRT_IOGblUFS_pollfdCnt++;
    if (KRT_IOGblUFS_waitReadyInfoSet == nullptr) {
      KRT_IOGblUFS_waitReadyInfoSet = wi;
      wi->next = wi->prev = wi;
    } else {
      wi->next = KRT_IOGblUFS_waitReadyInfoSet->next;
      wi->prev = KRT_IOGblUFS_waitReadyInfoSet;
      KRT_IOGblUFS_waitReadyInfoSet->next->prev = wi;
      KRT_IOGblUFS_waitReadyInfoSet->next = wi;
    }
  }
  if (!(events & POLLOUT)) return &wi->rd;
  if (events == POLLOUT) return &wi->wr;
  return &wi->any;
}

namespace {
constexpr int64_t kSpinNs = 200000;
constexpr int64_t kFreshNs = 50000;
int64_t NowNs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
// A peek without the critical section: a thread of this one's priority or
// higher is queued ready.
bool OthersReady(KRT_ThSlot *self) {
  for (int p = KRT_Th_NPRI - 1; p >= self->pri && p >= 2; --p)
    if (KRT_ThPvt_runQ[p].tail.load(std::memory_order_relaxed) != nullptr) return true;
  return false;
}

// The threads queued ready that are looking too (their descriptors polled
// with this one's), and whether one with other work is queued.
constexpr int kMaxLookers = 8;
struct Lookers {
  int n = 1;
  struct pollfd fds[kMaxLookers];
  KRT_ThSlot *owners[kMaxLookers];
};

// A queued looker that has a signal to take or whose wake time has come
// stops looking when it runs.
bool LookEnds(KRT_ThSlot *s, int32_t now) {
  return (s->flags.load(std::memory_order_relaxed) & KRT_ThPvt_fCheckSigs) ||
         (s->lookWake != -1 && !KRT_Msec_Later(s->lookWake, now));
}

// Inside the critical section: the first queued thread, from the highest
// priority down to the caller's, that has work to do (it is not looking) or
// is a looker whose descriptor the last poll found ready; the other lookers
// seen are noted for the next poll.
KRT_ThSlot *NextWorthRunning(KRT_ThSlot *self, Lookers *l, KRT_ThSlot *readyLooker) {
  l->n = 1;
  int32_t now = KRT_Th_MsecSinceBoot();
  // With two VPs or more a thread made ready moments ago is left for a
  // while to the other VPs, one of which is often about to be free (a
  // server process that forked its successor and is sending its reply):
  // handing it this one would cost two host thread switches, and the
  // looker's data often comes first.
  int64_t freshSince = KRT_ThVP_GetNumVPs() > 2 ? NowNs() - kFreshNs : INT64_MAX;
  for (int p = KRT_Th_NPRI - 1; p >= self->pri && p >= 2; --p) {
    KRT_ThSlot *t = KRT_ThPvt_runQ[p].tail.load(std::memory_order_relaxed);
    if (t == nullptr) continue;
    KRT_ThSlot *s = t->qNext;
    do {
      if (s != self) {
        if (s == readyLooker || (s->lookEvents != 0 && LookEnds(s, now))) return s;
        if (s->lookEvents == 0 && s->readyNs < freshSince) return s;
        if (s->lookEvents != 0 && l->n < kMaxLookers) {
          l->fds[l->n] = {s->lookFd, s->lookEvents, 0};
          l->owners[l->n++] = s;
        }
      }
      s = s->qNext;
    } while (s != t->qNext);
  }
  return nullptr;
}

// A wait through the daemon costs several host thread switches (the daemon
// woken to take the new interest, then woken by the poll, then the waiter
// given a processor), which a request and its answer on the loopback take
// many times over.  So a thread first looks for itself: for up to kSpinNs it
// polls the descriptor without blocking.  A queued thread with work to do is
// let run in between; queued threads that are looking too are not run until
// the poll (which takes their descriptors as well) finds theirs ready, so
// that two lookers do not hand the processor back and forth for nothing.
// True when the descriptor became ready; false when the time ran out or a
// signal or the wake time wants the full wait.
bool SpinUntilReady(int h, int16_t events, const KRT_sigset_t *m, KRT_WakeTime w) {
  KRT_ThSlot *self = KRT_ThCurr_GetSlotData();
  if (self == nullptr || self->sysDepth != 0 || self->isIdle || KRT_Th_CurrThread() == KRT_IOGblUFS_daemon)
    return false;
  int64_t end = NowNs() + kSpinNs;
  Lookers l;
  l.fds[0] = {h, events, 0};
  l.owners[0] = self;
  self->lookFd = h;
  self->lookWake = w;
  self->lookEvents = events;
  struct Unmark {
    KRT_ThSlot *s;
    ~Unmark() { s->lookEvents = 0; }
  } unmark{self};
  for (;;) {
    int k;
    {
      Lib lib(2);
      k = ::poll(l.fds, (nfds_t)l.n, 0);
    }
    if (k < 0 && errno != EINTR) return false;
    if (k > 0 && l.fds[0].revents != 0) return true;
    if (KRT_Th_CheckSigsPendingOrTimedOut(m, w) != 0) return false;
    // The time is checked after each look, never right after the processor
    // comes back: a thread handed it on for longer than the look's time is
    // often given it back because its descriptor became ready.
    if (NowNs() >= end) return false;
    KRT_ThSlot *readyLooker = nullptr;
    for (int i = 1; k > 0 && i < l.n && readyLooker == nullptr; ++i)
      if (l.fds[i].revents != 0) readyLooker = l.owners[i];
    // The critical section, which the other processors' threads want too,
    // is taken only when a thread that would run instead of this one is
    // queued.
    if (readyLooker != nullptr || OthersReady(self)) {
      KRT_ThCrSec_TSDEnterSys(self);
      KRT_ThSlot *next = NextWorthRunning(self, &l, readyLooker);
      if (next != nullptr) {
        KRT_ThPvt_Switch(self, next);
        l.n = 1;  // the queue has changed meanwhile
      }
      KRT_ThCrSec_TSDExitSys(self);
    } else {
      l.n = 1;
      KRT_Th_SafePoint();
    }
  }
}
}  // namespace

KRT_Res KRT_IOGblUFS_WaitGDEReady(KRT_IOGbl_DEPtr e, int16_t events, const KRT_sigset_t *m, KRT_WakeTime w) {
  KRT_IOGblUFS_DE *u = U(e);
  int h = u->hfd;
  if (h < 0) return -EBADF;
  KRT_Th_ML_Release(&u->lock);
  // The number is only polled, never read or written: when the descriptor
  // closes meanwhile the caller finds it closed under the entry lock.
  if (SpinUntilReady(h, events, m, w)) {
    KRT_Th_ML_Acquire(&u->lock);
    return 0;
  }
  KRT_Th_ML_Acquire(&KRT_IOGblUFS_lock);
  // Closed meanwhile: the number may already belong to another file.
  KRT_Th_CV *cv = u->hfd == h ? KRT_IOGblUFS_AddWaitReadyInfo(h, events) : nullptr;
  KRT_Res r;
  if (cv == nullptr) {
    KRT_Th_ML_Release(&KRT_IOGblUFS_lock);
    r = -EBADF;
  } else {
    if (KRT_IOGblUFSGlue_observeDaemonWait) KRT_IOGblUFSGlue_observeDaemonWait(h, events);
    if (setChanged) WakeDaemon();
    r = KRT_Th_CV_Wait(cv, &KRT_IOGblUFS_lock, m, w);
  }
  KRT_Th_ML_Acquire(&u->lock);
  return r;
}

int32_t KRT_IOGblUFS_NotifyGDEReady(KRT_IOGbl_DEPtr e, int16_t events) {
  int h = U(e)->hfd;
  KRT_Th_ML_Acquire(&KRT_IOGblUFS_lock);
  bool polled = KRT_IOGblUFSImpl_NotifyHDReady(h, events);
  KRT_Th_ML_Release(&KRT_IOGblUFS_lock);
  // The daemon may be polling a descriptor that is about to close.
  if (polled) WakeDaemon();
  return h;
}

// ---- the class slots ----
namespace {
template <bool W>
KRT_Res Transfer(KRT_IOGbl_DEPtr e, char *p, size_t count, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (count > 0x7fffffff) count = 0x7fffffff;
  KRT_IOGblUFS_DE *u = U(e);
  size_t remaining = count;
  KRT_Res err = 0;
  KRT_Th_ML_Acquire(&u->lock);
  for (;;) {
    size_t chunk = std::min(KRT_IOGblUFS_chunk, remaining);
    int h = u->hfd;
    if (h < 0) {
      err = -EBADF;
      break;
    }
    ssize_t n;
    int hostErr = 0;
    if (!W) KRT_VD_WriteProtectDisable(p, chunk);
    {
      Lib lib(2);
      n = W ? ::write(h, p, chunk) : ::read(h, p, chunk);
      if (n < 0) hostErr = errno;
    }
    if (!W) KRT_VD_WriteProtectEnable(p, chunk);
    Observe(W, h, chunk, n < 0 ? -hostErr : n);
    if (n >= 0) {
      remaining -= (size_t)n;
      if (remaining == 0 || (size_t)n < chunk) break;
      // A chunk is a safe point: a pending preemption (the tick's, a
      // readier thread's) is taken here, but the transfer does not hand
      // its processor on unasked.
      KRT_Th_SafePoint();
      p += n;
      continue;
    }
    if (hostErr == EINTR || (hostErr == EAGAIN && !(e->statusFlags & O_NONBLOCK))) {
      KRT_Res r = KRT_IOGblUFS_WaitGDEReady(e, W ? POLLOUT : (POLLIN | POLLPRI), m, w);
      if (r < 0) {
        err = r;
        break;
      }
      continue;
    }
    err = -hostErr;
    break;
  }
  KRT_Th_ML_Release(&u->lock);
  // Bytes already moved are reported even when a later chunk failed: they are
  // gone from a pipe or socket, and a caller that retried the whole transfer
  // would send them twice.
  size_t moved = count - remaining;
  if (moved > 0) return (KRT_Res)moved;
  return err;
}

KRT_Res KRT_IOGblUFSImpl_Read(KRT_IOGbl_DEPtr e, void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w) {
  return Transfer<false>(e, static_cast<char *>(buf), count, m, w);
}

KRT_Res KRT_IOGblUFSImpl_Write(KRT_IOGbl_DEPtr e, const void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w) {
  return Transfer<true>(e, static_cast<char *>(const_cast<void *>(buf)), count, m, w);
}

// Runs call (a host call answering -errno on failure) under the entry lock
// with the retry rule; eintrOnly leaves -EAGAIN alone.
template <typename F>
KRT_Res Retrying(KRT_IOGbl_DEPtr e, int kind, bool eintrOnly, const KRT_sigset_t *m, KRT_WakeTime w, F call) {
  EntryLock el(e);
  for (;;) {
    if (U(e)->hfd < 0) return -EBADF;
    KRT_Res r;
    {
      Lib lib(kind);
      r = call(U(e)->hfd);
    }
    if (r >= 0) return r;
    if (eintrOnly && r != -EINTR) return r;
    KRT_Res c = KRT_IOPvt_Retry(e, r, m, w);
    if (c != 0) return c;
  }
}

KRT_Res KRT_IOGblUFSImpl_LSeek(KRT_IOGbl_DEPtr e, int64_t off, int whence, int64_t *newOff, const KRT_sigset_t *m, KRT_WakeTime w) {
  int64_t pos = 0;
  KRT_Res r = Retrying(e, 2, true, m, w, [&](int h) -> KRT_Res {
    off_t o = lseek(h, (off_t)off, whence);
    if (o < 0) return HostErr();
    pos = o;
    return 0;
  });
  if (r >= 0 && newOff) *newOff = pos;
  return r;
}

KRT_Res KRT_IOGblUFSImpl_FStat(KRT_IOGbl_DEPtr e, KRT_stat *st, const KRT_sigset_t *m, KRT_WakeTime w) {
  struct stat hs;
  KRT_Res r = Retrying(e, 2, true, m, w, [&](int h) -> KRT_Res { return fstat(h, &hs) < 0 ? HostErr() : 0; });
  return r >= 0 ? KRT_stat_FromStat(st, &hs) : r;
}

KRT_Res KRT_IOGblUFSImpl_FPathConf(KRT_IOGbl_DEPtr e, int name, const KRT_sigset_t *m, KRT_WakeTime w) {
  return Retrying(e, 2, false, m, w, [&](int h) -> KRT_Res {
    errno = 0;
    long v = fpathconf(h, name);
    if (v < 0) return errno ? -errno : -ERANGE;
    return (KRT_Res)std::min<long>(v, 0x7fffffff);
  });
}

KRT_Res KRT_IOGblUFSImpl_FCntl(KRT_IOGbl_DEPtr e, int cmd, intptr_t arg, intptr_t *value, const KRT_sigset_t *m, KRT_WakeTime w) {
  switch (cmd) {
    case F_GETFD:
      *value = e->closeOnExec;
      return 0;
    case F_SETFD:
      e->closeOnExec = (int32_t)(arg & 1);
      return 0;
    case F_GETFL:
      *value = e->statusFlags;
      return 0;
    case F_SETFL: {
      if (arg & ~(intptr_t)(O_NONBLOCK | O_APPEND)) return -EINVAL;
      KRT_Res r = Retrying(e, 2, false, m, w, [&](int h) -> KRT_Res {
        int fl = fcntl(h, F_GETFL);
        if (fl < 0) return HostErr();
        fl = (fl & ~O_APPEND) | (int)(arg & O_APPEND);
        int k = fcntl(h, F_SETFL, fl);
        return k < 0 ? HostErr() : k;
      });
      if (r >= 0) {
        e->statusFlags = (int32_t)arg;
        *value = r;
      }
      return r;
    }
    default:
      return -ENOSYS;
  }
}

KRT_Res KRT_IOGblUFSImpl_WaitReady(KRT_IOGbl_DEPtr e, int32_t events, const KRT_sigset_t *m, KRT_WakeTime w) {
  int16_t want = 0;
  if (events & KRT_IO_rdyRead) want |= POLLIN;
  if (events & KRT_IO_rdyPri) want |= POLLPRI;
  if (events & KRT_IO_rdyWrite) want |= POLLOUT;
  KRT_IOGblUFS_DE *u = U(e);
  int16_t got = 0;
  KRT_Res r;
  KRT_Th_ML_Acquire(&u->lock);
  for (;;) {
    if (u->hfd < 0) {
      r = -EBADF;
      break;
    }
    struct pollfd p = {u->hfd, want, 0};
    int k;
    {
      Lib lib(2);
      k = ::poll(&p, 1, 0);
      r = k < 0 ? HostErr() : k;
    }
    if (r == 1) {
      got = p.revents;
      break;
    }
    if (r == 0 || r == -EINTR || r == -EAGAIN) {
      // Nothing asked for (or only error and hang-up): wait for input.
      r = KRT_IOGblUFS_WaitGDEReady(e, want ? want : POLLIN, m, w);
      if (r < 0) break;
      continue;
    }
    break;
  }
  KRT_Th_ML_Release(&u->lock);
  if (r < 0) return r;
  KRT_Res bits = 0;
  if (got & POLLIN) bits |= KRT_IO_rdyRead;
  if (got & POLLPRI) bits |= KRT_IO_rdyPri;
  if (got & POLLOUT) bits |= KRT_IO_rdyWrite;
  if (got & POLLERR) bits |= KRT_IO_rdyErr;
  if (got & POLLHUP) bits |= KRT_IO_rdyHup;
  return bits;
}

KRT_Res KRT_IOGblUFSImpl_GenericOp(KRT_IOGbl_DEPtr e, const KRT_sigset_t *, KRT_WakeTime, int32_t code, KRT_IOGbl_Args args) {
  if (code != KRT_IO_opHostCtl) return -ENOSYS;  // STREAMS and the rest do not exist here
  EntryLock el(e);
  unsigned long cmd = (unsigned long)args[0];
  intptr_t arg = args[1];
  bool addr = (uintptr_t)arg >= 0x8000;
  if (addr) KRT_VD_WriteProtectDisable(reinterpret_cast<void *>(arg), 256);
  KRT_Res r;
  for (;;) {
    if (U(e)->hfd < 0) {
      r = -EBADF;
      break;
    }
    Lib lib(1);
    int k = ioctl(U(e)->hfd, cmd, arg);
    r = k < 0 ? HostErr() : k;
    if (r != -EINTR) break;
  }
  if (addr) KRT_VD_WriteProtectEnable(reinterpret_cast<void *>(arg), 256);
  return r;
}

KRT_Res KRT_IOGblUFSImpl_GenericClone(KRT_IOGbl_DEPtr, const KRT_sigset_t *, KRT_WakeTime, KRT_IOGbl_DEPtr *newEntry, int32_t,
                     KRT_IOGbl_Args) {
  return newEntry ? -ENOSYS : -EFAULT;
}

// The sync waits for the disk without the run permit (the kernel's host-wait
// path), so that every other thread runs meanwhile; the entry stays locked.
KRT_Res KRT_IOGblUFSImpl_FSync(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w) {
  EntryLock el(e);
  for (;;) {
    int h = U(e)->hfd;
    if (h < 0) return -EBADF;
    KRT_IOThPvt_BeginHostWait();
    int got = fsync(h);
    KRT_Res r = got < 0 ? HostErr() : 0;
    KRT_IOThPvt_EndHostWait();
    if (r >= 0) return r;
    KRT_Res c = KRT_IOPvt_Retry(e, r, m, w);
    if (c != 0) return c;
  }
}

KRT_Res KRT_IOGblUFSImpl_FChMod(KRT_IOGbl_DEPtr e, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w) {
  return Retrying(e, 3, false, m, w, [&](int h) -> KRT_Res { return fchmod(h, mode) < 0 ? HostErr() : 0; });
}

KRT_Res KRT_IOGblUFSImpl_FChOwn(KRT_IOGbl_DEPtr e, uid_t owner, gid_t group, const KRT_sigset_t *m, KRT_WakeTime w) {
  return Retrying(e, 3, false, m, w,
                  [&](int h) -> KRT_Res { return fchown(h, owner, group) < 0 ? HostErr() : 0; });
}

KRT_Res KRT_IOGblUFSImpl_FTruncate(KRT_IOGbl_DEPtr e, int64_t length, const KRT_sigset_t *m, KRT_WakeTime w) {
  return Retrying(e, 1, false, m, w,
                  [&](int h) -> KRT_Res { return ftruncate(h, (off_t)length) < 0 ? HostErr() : 0; });
}

KRT_Res KRT_IOGblUFSImpl_Close(KRT_IOGbl_DEPtr e, const KRT_sigset_t *, KRT_WakeTime) {
  KRT_IOGblUFS_DE *u = U(e);
  EntryLock el(e);
  int h = u->hfd;
  if (h < 0) return -EBADF;
  // Marked closed and its waiters woken before the host number is given
  // back, so that no waiter can register on a number another open has taken.
  KRT_Th_ML_Acquire(&KRT_IOGblUFS_lock);
  u->hfd = -EBADF;
  bool polled = KRT_IOGblUFSImpl_NotifyHDReady(h, POLLERR | POLLHUP);
  // A poll in progress holds the host's file until it returns, so a socket
  // closed under it would keep its address bound for a while: the daemon is
  // woken and its poll waited out first (its next poll set lacks h).  Only
  // kernel threads wait; the wait is bounded.
  if (polled && wakeFd >= 0 && KRT_ThCurr_GetSlotData() != nullptr) {
    uint64_t seen = daemonCycles;
    WakeDaemon();
    for (int i = 0; i < 20 && daemonCycles == seen; ++i)
      KRT_Th_CV_Wait(&daemonCycled, &KRT_IOGblUFS_lock, nullptr, KRT_Th_WakeMsec(50));
    polled = daemonCycles == seen;
  }
  KRT_Th_ML_Release(&KRT_IOGblUFS_lock);
  KRT_Res r;
  {
    Lib lib(2);
    r = ::close(h) < 0 ? HostErr() : 0;
  }
  // The descriptor is gone whatever close answered (also after EINTR).
  bool standard = u == KRT_IOGblUFSImpl_gdeStd[0] || u == KRT_IOGblUFSImpl_gdeStd[1] ||
                  u == KRT_IOGblUFSImpl_gdeStd[2];
  if (!standard) KRT_IOGblUFS_ReserveHostFD(-1);
  if (polled) WakeDaemon();
  return r;
}

// ---- the daemon ----
void *KRT_IOGblUFSImpl_Daemon(void *) {
  int seven = 7;
  KRT_Th_SetPri(&seven, nullptr);
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, nullptr);
  // Host memory: the daemon polls it without a run permit.
  struct pollfd *local = static_cast<struct pollfd *>(calloc((size_t)pollCap + 1, sizeof(struct pollfd)));
  if (local == nullptr) UFS_PANIC("no memory for the I/O daemon");
  for (;;) {
    KRT_Th_ML_Acquire(&KRT_IOGblUFS_lock);
    ++daemonCycles;
    KRT_Th_CV_Broadcast(&daemonCycled);
    int32_t n = KRT_IOGblUFS_pollfdCnt;
    setChanged = false;
    local[0] = {wakeFd, POLLIN, 0};
    memcpy(local + 1, KRT_IOGblUFS_pollfds, sizeof(struct pollfd) * (size_t)n);
    KRT_Th_ML_Release(&KRT_IOGblUFS_lock);
    KRT_IOThPvt_BeginHostWait();
    int k;
    do {
      k = ::poll(local, (nfds_t)n + 1, -1);
    } while (k < 0 && errno == EINTR);
    if (local[0].revents & POLLIN) {
      uint64_t v;
      ssize_t got = ::read(wakeFd, &v, sizeof v);
      (void)got;
    }
    KRT_IOThPvt_EndHostWait();
    if (k <= 0) continue;
    KRT_Th_ML_Acquire(&KRT_IOGblUFS_lock);
    for (int32_t i = n; i >= 1; --i)
      if (local[i].revents) KRT_IOGblUFSImpl_NotifyHDReady(local[i].fd, local[i].revents);
    KRT_Th_ML_Release(&KRT_IOGblUFS_lock);
  }
  return nullptr;
}

// ---- standard-descriptor guard (called inside the system critical section) ----
void *KRT_IOGblUFSImpl_LockStdHD(int h) {
  if (h < 0 || h > 2) return nullptr;
  int fl = fcntl(h, F_GETFL);
  if (fl < 0 || !(fl & O_NONBLOCK)) return nullptr;
  fcntl(h, F_SETFL, fl & ~O_NONBLOCK);
  return reinterpret_cast<void *>(1);
}

void KRT_IOGblUFSImpl_UnlockStdHD(int h, void *token) {
  if (h < 0 || h > 2 || token == nullptr) return;
  int fl = fcntl(h, F_GETFL);
  if (fl >= 0) fcntl(h, F_SETFL, fl | O_NONBLOCK);
}
}  // namespace

KRT_IOGbl_Methods KRT_IOGblUFS_methodsRep = {
    KRT_IOGblUFSImpl_Read,      KRT_IOGblUFSImpl_Write,     KRT_IOGblUFSImpl_LSeek,     KRT_IOGblUFSImpl_FStat,
    KRT_IOGblUFSImpl_FPathConf, KRT_IOGblUFSImpl_FCntl,     KRT_IOGblUFSImpl_WaitReady, KRT_IOGblUFSImpl_GenericOp,
    KRT_IOGblUFSImpl_GenericClone, KRT_IOGblUFSImpl_FSync,  KRT_IOGblUFSImpl_FChMod,    KRT_IOGblUFSImpl_FChOwn,
    KRT_IOGblUFSImpl_FTruncate, KRT_IOGblUFSImpl_Close,
};
const KRT_IOGbl_Methods *const KRT_IOGblUFS_methods = &KRT_IOGblUFS_methodsRep;

// ---- set-up and run ----
KRT_Res KRT_IOGblUFS_Setup() {
  int h;
  do {
    h = open("/dev/null", O_RDWR);
  } while (h == 0 || h == 1);
  if (h > 2) close(h);
  return 0;
}

KRT_Res KRT_IOGblUFSImpl_Setup() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rlim_t want = rl.rlim_max < (rlim_t)KRT_IO_gfdLimMax ? rl.rlim_max : (rlim_t)KRT_IO_gfdLimMax;
    rl.rlim_cur = want;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  int64_t soft = 0;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0)
    soft = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 0x7fffffff ? 0x7fffffff : (int64_t)rl.rlim_cur;
  int32_t ofm, gfdLim;
  if (KRT_IOGblUFSImpl_ComputeLimits(soft, &ofm, &gfdLim) < 0)
    UFS_PANIC("too few host descriptors (%lld)", (long long)soft);
  KRT_IOGblUFSImpl_hdLim = (int32_t)std::min<int64_t>(soft, 1 << 20);
  KRT_IOGblUFSImpl_openFileMax = ofm;
  KRT_IO_gfdLim = gfdLim;
  KRT_Th_ML_Init(&KRT_IOGblUFS_lock);
  // The wait records are indexed by host descriptor, so they are sized by
  // the host's limit, not by the number of kernel descriptors.
  if (KRT_IOGblUFS_pollfds == nullptr) {
    pollCap = KRT_IOGblUFSImpl_hdLim;
    KRT_IOGblUFS_pollfds = static_cast<struct pollfd *>(KRT_MM_Alloc(sizeof(struct pollfd) * (size_t)pollCap, 1, 1));
    KRT_IOGblUFS_waitReadyInfo = static_cast<WaitInfo *>(KRT_MM_Alloc(sizeof(WaitInfo) * (size_t)pollCap, 0, 1));
    if (KRT_IOGblUFS_pollfds == nullptr || KRT_IOGblUFS_waitReadyInfo == nullptr) return -ENOMEM;
    KRT_IOGblUFS_pollfdCnt = 0;
    KRT_IOGblUFS_waitReadyInfoSet = nullptr;
  }
  if (wakeFd < 0) wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) return -errno;
  KRT_IOGblGlue_lockStdHD = KRT_IOGblUFSImpl_LockStdHD;
  KRT_IOGblGlue_unlockStdHD = KRT_IOGblUFSImpl_UnlockStdHD;
  for (int i = 0; i < 3; ++i)
    if (KRT_IOGblUFS_GetStd(i) == nullptr) return -ENOMEM;
  return 0;
}

KRT_Res KRT_IOGblUFSImpl_Run() {
  if (KRT_IOGblUFS_daemon != nullptr) return 0;
  KRT_IOGblUFS_daemon = KRT_Th_Fork(KRT_IOGblUFSImpl_Daemon, nullptr);
  return KRT_IOGblUFS_daemon ? 0 : -EAGAIN;
}
