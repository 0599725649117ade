// poll over kernel descriptors: one descriptor (or none, or no waiting) is
// waited on directly; several get a worker thread each, and the caller waits
// until one of them reports.
#include <cstring>

#include "KRT_EmuPosix.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_ThData.h"

// Waits for events on a set of descriptors and stores what it finds in their revents. KRT_poll
// chooses the path: Direct waits on the calling thread, while Workers forks a PollWorker for each
// usable descriptor and sleeps until the shared ready count rises. The threads report through one
// Scratch, whose lock guards their updates, and Workers joins them before it reads the results.
// This counter keeps the number of threads forked by the latest Workers call that got as far as
// forking.
int KRT_EmuCPoll_workersForked = 0;

namespace {
// Up to 30 descriptors use arrays on the caller's stack; from 31 on the arrays are allocated.
constexpr int kOnStack = 30;

// Lives in KRT_poll's stack frame, so no worker may outlast the call.
struct Scratch {
  KRT_Th_ML lock;
  KRT_Th_CV cv;
  int ready;
  int32_t *results;
};

struct Worker {
  Scratch *sc;
  int index;
  int32_t gfd;
  int events;
};

// The low three bits have the same values on both sides and pass straight through; error and
// hang-up are translated one by one.
int32_t FromKernel(KRT_Res bits) {
  int32_t r = bits & 7;
  if (bits & KRT_IO_rdyErr) r |= KRT_POLLERR;
  if (bits & KRT_IO_rdyHup) r |= KRT_POLLHUP;
  return r;
}

void *PollWorker(void *d) {
  auto *w = static_cast<Worker *>(d);
  // All signals stay masked outside the wait, and the wait itself gets the empty mask, so the TERM
  // sent by Workers interrupts the wait and not the reporting below.
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, nullptr);
  KRT_Res r = KRT_IO_WaitReady(w->gfd, w->events & 7, &KRT_sigset_t_readonlyEmpty, KRT_WAKE_FOREVER);
  // An interrupted wait reports nothing, which leaves the descriptor's result at 0.
  if (r >= 0 || r == -EBADF) {
    int32_t bits = r == -EBADF ? KRT_POLLNVAL : FromKernel(r);
    KRT_Th_ML_Acquire(&w->sc->lock);
    w->sc->results[w->index] = bits;
    if (bits != 0) w->sc->ready++;
    KRT_Th_CV_Notify(&w->sc->cv);
    KRT_Th_ML_Release(&w->sc->lock);
  }
  return nullptr;
}

int Fail(int e) {
  KRT_ThErrno_Set(e);
  return -1;
}

int Direct(KRT_pollfd *fds, unsigned long n, KRT_WakeTime wake, int32_t *results) {
  KRT_EmuMaskAll masked;
  int ready = 0;
  bool timedOut = false;
  for (unsigned long i = 0; i < n; i++) {
    results[i] = 0;
    if (fds[i].fd < 0) continue;
    KRT_Res r = KRT_IO_WaitReady(fds[i].fd, fds[i].events & 7, &masked.old, wake);
    if (r >= 0) {
      results[i] = FromKernel(r);
    } else if (r == KRT_RES_TIMEDOUT) {
      timedOut = true;
    } else if (r == -EBADF) {
      results[i] = KRT_POLLNVAL;
    } else {
      return Fail(-r);
    }
    if (results[i] != 0) ready++;
  }
  for (unsigned long i = 0; i < n; i++) fds[i].revents = (short)results[i];
  // Reached, for example, when n is 0 or the only descriptor is negative: the call then just
  // sleeps. Running out of time returns 0, and any other ending is an error such as EINTR.
  if (ready == 0 && !timedOut && wake != 0) {
    KRT_Res r = KRT_Th_Pause(&KRT_sigset_t_readonlyFull, wake);
    if (r != KRT_RES_TIMEDOUT) return Fail(r < 0 ? -r : EINTR);
  }
  return ready;
}

int Workers(KRT_pollfd *fds, unsigned long n, KRT_WakeTime wake, Scratch *sc, Worker *jobs) {
  KRT_EmuMaskAll masked;
  int fg = KRT_Th_Pri_readonlyUserForeground, oldPri = 0;
  KRT_Th_SetPri(&fg, &oldPri);
  KRT_Th_T *threads = static_cast<KRT_Th_T *>(KRT_MM_Alloc(n * sizeof(KRT_Th_T), 0, 1));
  int32_t *gfds = static_cast<int32_t *>(KRT_MM_Alloc(n * sizeof(int32_t), 1, 1));
  if (threads == nullptr || gfds == nullptr) {
    KRT_Th_SetPri(&oldPri, nullptr);
    return Fail(ENOMEM);
  }
  int forked = 0;
  for (unsigned long i = 0; i < n; i++) {
    sc->results[i] = 0;
    gfds[i] = -1;
    if (fds[i].fd < 0) continue;
    if (!KRT_IO_FDIsValid(fds[i].fd)) {
      sc->results[i] = KRT_POLLNVAL;
      sc->ready++;
      continue;
    }
    // The worker waits on this global descriptor, not on the caller's number. It must be closed
    // once: here if the fork fails, otherwise after the join.
    KRT_Res g = KRT_IO_GlobalFDFromFD(fds[i].fd);
    if (g < 0) {
      sc->results[i] = KRT_POLLNVAL;
      sc->ready++;
      continue;
    }
    jobs[i] = Worker{sc, (int)i, g, fds[i].events};
    KRT_Th_T t = KRT_Th_ForkS(PollWorker, &jobs[i], 8192, nullptr);
    if (t == nullptr) {
      KRT_IO_Close(g, nullptr, KRT_WAKE_FOREVER);
      break;
    }
    gfds[i] = g;
    threads[i] = t;
    forked++;
  }
  KRT_EmuCPoll_workersForked = forked;
  KRT_Res waitResult = 0;
  KRT_Th_ML_Acquire(&sc->lock);
  // An invalid descriptor has already raised ready, so the call then returns without waiting. The
  // count is tested again after each wake-up, because a worker also notifies when its bits are 0.
  while (sc->ready == 0) {
    KRT_Res r = KRT_Th_CV_Wait(&sc->cv, &sc->lock, &masked.old, wake);
    if (r == KRT_RES_TIMEDOUT) break;
    if (r < 0) {
      waitResult = r;
      break;
    }
  }
  KRT_Th_ML_Release(&sc->lock);
  KRT_sigset_t term = 1u << KRT_Sig_TERM;
  for (unsigned long k = n; k-- > 0;) {
    if (threads[k] == nullptr) continue;
    KRT_Th_T_SendSigs(threads[k], &term);
    // Joining comes before closing because the worker may still be using the descriptor, and its
    // job and Scratch disappear when the caller returns.
    KRT_Th_T_Join(threads[k], nullptr, nullptr, &KRT_sigset_t_readonlyFull, KRT_WAKE_FOREVER);
    KRT_IO_Close(gfds[k], nullptr, KRT_WAKE_FOREVER);
  }
  KRT_Th_SetPri(&oldPri, nullptr);
  // Counted afresh after the joins, so descriptors that became ready between the wake-up and the
  // signal are included.
  int ready = 0;
  for (unsigned long i = 0; i < n; i++) {
    fds[i].revents = (short)sc->results[i];
    if (sc->results[i] != 0) ready++;
  }
  if (waitResult < 0) return Fail(-waitResult);
  return ready;
}
}  // namespace

int KRT_poll(KRT_pollfd *fds, unsigned long n, int timeout) {
  if (n > 0 && fds == nullptr) return Fail(EFAULT);
  int32_t local[kOnStack];
  Scratch sc{};
  sc.results = local;
  if (n > (unsigned long)kOnStack) {
    sc.results = static_cast<int32_t *>(KRT_MM_Alloc(n * sizeof(int32_t), 1, 1));
    if (sc.results == nullptr) return Fail(ENOMEM);
  }
  if (timeout == 0) return Direct(fds, n, 0, sc.results);
  KRT_WakeTime wake = timeout < 0 ? KRT_WAKE_FOREVER : KRT_Th_WakeMsec(timeout);
  if (n <= 1) return Direct(fds, n, wake, sc.results);
  Worker localJobs[kOnStack];
  Worker *jobs = localJobs;
  if (n > (unsigned long)kOnStack) {
    jobs = static_cast<Worker *>(KRT_MM_Alloc(n * sizeof(Worker), 0, 1));
    if (jobs == nullptr) return Fail(ENOMEM);
  }
  return Workers(fds, n, wake, &sc, jobs);
}
