// The host-event thread: reads every asynchronous host signal through a
// signal descriptor and runs the tick, a monotonic timer.  It is a host
// thread of its own, not a kernel thread: it never holds a VP and only sets
// flags, makes threads ready and asks VPs to reschedule, all inside the
// system critical section.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <gc/gc.h>

#include "KRT_Base.h"
#include "KRT_GC.h"
#include "KRT_Sig.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThPvt.h"

#define SIGH_PANIC(...) KRT_PANIC("KRT_SigHostImpl", __VA_ARGS__)

void KRT_SigPvtImpl_AddExternalInterrupts(KRT_sigset_t set);
void KRT_SigPvtImpl_InstallFaultHandlers();
void KRT_SigPvtImpl_SetupThreadGlue();

namespace {
int timerFd = -1;
int sigFd = -1;
// The collector's stop handler waits with SIGINT, SIGQUIT and SIGTERM let
// through (so that a stopped program can be ended), and a signal sent then
// goes to that thread instead of staying pending for the descriptor.  Their
// handler hands them to the host-event thread through this pipe.
int strayPipe[2] = {-1, -1};

void OnStraySignal(int sig) {
  int saved = errno;
  unsigned char b = (unsigned char)sig;
  ssize_t w = write(strayPipe[1], &b, 1);
  (void)w;
  errno = saved;
}
bool running = false;
pthread_t hostThread;
int64_t bootMs = 0;
int32_t childCountdown = 0;
int32_t ioCountdown = 0;

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int DefaultChildDone() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return 0;
}

void AdvanceClock(int32_t ms) {
  uint32_t now = (uint32_t)__atomic_load_n(&KRT_SigGlue_msecSinceBoot, __ATOMIC_RELAXED);
  __atomic_store_n(&KRT_SigGlue_msecSinceBoot, (int32_t)(now + (uint32_t)ms), __ATOMIC_RELEASE);
}

// Reschedule requests: 1 a victim VP, 2 every VP.
void Reschedule(int how) {
  if (how == 0) return;
  if (how >= 2) {
    int n = KRT_ThVP_GetNumVPs();
    for (int i = 0; i < n; ++i) KRT_ThVP_RequestReschedFromHost(KRT_ThVP_Get(i));
    return;
  }
  KRT_ThVP *v = KRT_ThVP_GetVictim();
  if (v) KRT_ThVP_RequestReschedFromHost(v);
}

void OnTick(uint64_t expirations) {
  int32_t period = __atomic_load_n(&KRT_SigGlue_msecPerTick, __ATOMIC_RELAXED);
  AdvanceClock((int32_t)((uint64_t)period * expirations));
  KRT_SigPvt_counters.ticks += (uint32_t)expirations;
  KRT_ThCrSec_EnterSys();
  bool tick = KRT_SigGlue_tickProc && KRT_SigGlue_tickProc();
  bool poll = false;
  if (KRT_SigGlue_childPollMsec > 0) {
    childCountdown -= period;
    if (childCountdown <= 0) {
      childCountdown = KRT_SigGlue_childPollMsec;
      if (KRT_SigGlue_childDoneProc && KRT_SigGlue_childDoneProc()) poll = true;
    }
  }
  if (KRT_SigGlue_ioPollMsec > 0) {
    ioCountdown -= period;
    if (ioCountdown <= 0) {
      ioCountdown = KRT_SigGlue_ioPollMsec;
      if (KRT_SigGlue_ioDoneProc && KRT_SigGlue_ioDoneProc()) poll = true;
    }
  }
  Reschedule(tick && poll ? 2 : (tick || poll) ? 1 : 0);
  KRT_ThCrSec_ExitSys();
}

void OnHostSignal(const struct signalfd_siginfo &si) {
  int sig = (int)si.ssi_signo;
  if (KRT_ThLogger_log) KRT_ThLogger_log("RecordSignal", nullptr, sig, si.ssi_code, (intptr_t)si.ssi_addr);
  KRT_ThCrSec_EnterSys();
  switch (sig) {
    case SIGPIPE:
      ++KRT_SigPvt_counters.pipe;
      break;
    case SIGCHLD:
      ++KRT_SigPvt_counters.child;
      if (KRT_SigGlue_childDoneProc && KRT_SigGlue_childDoneProc()) Reschedule(1);
      break;
    case SIGURG:
    case SIGIO:
      ++KRT_SigPvt_counters.io;
      if (KRT_SigGlue_ioDoneProc && KRT_SigGlue_ioDoneProc()) Reschedule(1);
      break;
    default: {
      const KRT_SigPvt_MapRow *row = KRT_SigPvt_RowOfHostSig(sig);
      if (row == nullptr) {
        ++KRT_SigPvt_counters.bad;
        break;
      }
      if (sig == SIGALRM) ++KRT_SigPvt_counters.alarm;
      ++KRT_SigPvt_counters.recorded;
      // No thread caused an asynchronous arrival, so every kind becomes an
      // external interrupt.
      KRT_SigPvtImpl_AddExternalInterrupts(1u << row->kernelSig);
      // The thread waiting for interrupts (the watcher, above ordinary
      // priority) gets a processor now, not at a time-slice's end.
      Reschedule(2);
      break;
    }
  }
  KRT_ThCrSec_ExitSys();
}

void *HostEventMain(void *) {
  struct pollfd fds[3] = {{timerFd, POLLIN, 0}, {sigFd, POLLIN, 0}, {strayPipe[0], POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 3, -1);
    if (n < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t exp = 0;
      if (read(timerFd, &exp, sizeof exp) == (ssize_t)sizeof exp && exp > 0) OnTick(exp);
    }
    if (fds[1].revents & POLLIN) {
      struct signalfd_siginfo si;
      while (read(sigFd, &si, sizeof si) == (ssize_t)sizeof si) OnHostSignal(si);
    }
    if (fds[2].revents & POLLIN) {
      unsigned char b;
      while (read(strayPipe[0], &b, 1) == 1) {
        struct signalfd_siginfo si;
        memset(&si, 0, sizeof si);
        si.ssi_signo = b;
        OnHostSignal(si);
      }
    }
  }
  return nullptr;
}
}  // namespace

void KRT_SigGlue_StartClock(int32_t ms) {
  struct itimerspec its;
  memset(&its, 0, sizeof its);
  if (ms > 0) {
    int64_t since = MonotonicMs() - bootMs;
    if (KRT_Msec_Later((int32_t)since, KRT_Th_MsecSinceBoot()))
      __atomic_store_n(&KRT_SigGlue_msecSinceBoot, (int32_t)since, __ATOMIC_RELEASE);
    __atomic_store_n(&KRT_SigGlue_msecPerTick, ms, __ATOMIC_RELAXED);
    its.it_interval.tv_sec = ms / 1000;
    its.it_interval.tv_nsec = (long)(ms % 1000) * 1000000L;
    its.it_value = its.it_interval;
  }
  if (timerfd_settime(timerFd, 0, &its, nullptr) != 0) SIGH_PANIC("error starting clock");
}

void KRT_SigGlue_SetHostSigsEnabled(int on) {
  sigset_t set;
  if (on) {
    KRT_ThPvt_HostAsyncSigs(&set);
  } else {
    sigfillset(&set);
    sigdelset(&set, SIGSEGV);
    sigdelset(&set, KRT_GC_SuspendSignal());
    sigdelset(&set, KRT_GC_RestartSignal());
  }
  if (pthread_sigmask(SIG_SETMASK, &set, nullptr) != 0) SIGH_PANIC("enable host sigs %d err", on);
}

void KRT_SigPvtImpl_RestartClock() {}

KRT_Res KRT_Sig_Setup(int tickSwitch) {
  KRT_SigPvtImpl_SetupThreadGlue();
  KRT_ThPvt_BlockHostAsyncSigs();
  KRT_SigPvtImpl_InstallFaultHandlers();
  // A write to a broken pipe reports EPIPE; the signal itself only counted.
  signal(SIGPIPE, SIG_IGN);
  KRT_SigGlue_msecPerTick = tickSwitch > 0 ? tickSwitch : 50;
  if (KRT_SigGlue_childDoneProc == nullptr) KRT_SigGlue_childDoneProc = DefaultChildDone;
  bootMs = MonotonicMs();
  if (timerFd < 0) timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (sigFd < 0) {
    sigset_t set;
    KRT_ThPvt_HostAsyncSigs(&set);
    sigdelset(&set, SIGPIPE);
    sigFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  if (strayPipe[0] < 0 && pipe2(strayPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -errno;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStraySignal;
  sa.sa_flags = SA_RESTART;
  sigfillset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  if (timerFd < 0 || sigFd < 0) return -errno;
  return 0;
}

KRT_Res KRT_Sig_Run() {
  if (running) return 0;
  KRT_SigGlue_StartClock(KRT_SigGlue_msecPerTick);  // expirations wait in the descriptor
  if (GC_pthread_create(&hostThread, nullptr, HostEventMain, nullptr) != 0) return -EAGAIN;
  running = true;
  return 0;
}
