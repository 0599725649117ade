// POSIX calls through kernel I/O, host calls on the thread's processor, sleep,
// alarm and the calls this system does not provide.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "KRT_Base.h"
#include "KRT_EmuPosix.h"
#include "KRT_Sig.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThData.h"
#include "KRT_VD.h"

namespace {
// Serves the POSIX calls in several ways: file and descriptor calls go to kernel I/O and through
// H, host calls run inside an OnProcessor scope, and calls that are not provided end with ENOSYS.
// Sleep pauses the calling thread. Alarms live in one list shared by all threads, which KRT_alarm
// edits and a single forked worker counts down once a second, sending ALRM to the threads that
// fall due. That list is touched only under alarmLock, and client threads mask their signals
// before taking it.
constexpr KRT_WakeTime kForever = KRT_WAKE_FOREVER;
inline int H(KRT_Res r) { return KRT_Emu_ResToHost(r); }

// Host calls without static state: the thread stays on its processor, so the
// host's errno still belongs to it afterwards.
struct OnProcessor {
  OnProcessor() { KRT_ThCrSec_EnterLibFor(nullptr, 2); }
  ~OnProcessor() { KRT_ThCrSec_ExitLibFor(nullptr, 2); }
};
// e has to be read from errno while the caller's OnProcessor still lives; once that scope ends,
// the host's errno may belong to another thread.
template <typename T>
T HostCall(T r, int e, T failure) {
  if (r == failure) KRT_ThErrno_Set(e);
  return r;
}
}  // namespace

// ---- kernel I/O ----

int KRT_open(const char *path, int flags, mode_t mode) { return H(KRT_IO_Open(path, flags, mode, nullptr, kForever)); }
int KRT_creat(const char *path, mode_t mode) { return KRT_open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int KRT_close(int fd) { return H(KRT_IO_Close(fd, nullptr, kForever)); }
int KRT_dup(int fd) { return H(KRT_IO_Dup(fd, nullptr, kForever)); }
int KRT_dup2(int fd, int target) { return H(KRT_IO_Dup2(fd, target, nullptr, kForever)); }
int KRT_pipe(int fds[2]) {
  int32_t p[2];
  KRT_Res r = KRT_IO_Pipe(p, nullptr, kForever);
  // fds keeps its contents when the kernel call fails.
  if (r >= 0) {
    fds[0] = p[0];
    fds[1] = p[1];
  }
  return H(r) < 0 ? -1 : 0;
}
ssize_t KRT_read(int fd, void *buf, size_t n) { return H(KRT_IO_Read(fd, buf, n, nullptr, kForever)); }
ssize_t KRT_write(int fd, const void *buf, size_t n) {
  KRT_Res r = KRT_IO_Write(fd, buf, n, nullptr, kForever);
  // The trap comes before H sets errno, so whatever a PIPE handler does to errno, the caller still
  // finds EPIPE.
  if (r == -EPIPE) KRT_Th_Trap(KRT_Sig_PIPE);
  return H(r);
}
int64_t KRT_lseek(int fd, int64_t offset, int whence) {
  int64_t pos = 0;
  KRT_Res r = KRT_IO_LSeek(fd, offset, whence, &pos, nullptr, kForever);
  // The position travels through the 64-bit pos because H yields an int; an offset of 3221225472
  // would not fit there.
  return r < 0 ? H(r) : pos;
}
int KRT_fcntl(int fd, int cmd, intptr_t arg) {
  // These two commands take no argument, so a stray one from the caller is dropped.
  if (cmd == F_GETFD || cmd == F_GETFL) arg = 0;
  intptr_t value = 0;
  KRT_Res r = KRT_IO_FCntl(fd, cmd, arg, &value, nullptr, kForever);
  return r < 0 ? H(r) : (int)value;
}
int KRT_stat(const char *path, struct KRT_stat *st) { return H(KRT_IO_Stat(path, st, nullptr, kForever)); }
int KRT_lstat(const char *path, struct KRT_stat *st) { return H(KRT_IO_LStat(path, st, nullptr, kForever)); }
int KRT_fstat(int fd, struct KRT_stat *st) { return H(KRT_IO_FStat(fd, st, nullptr, kForever)); }
int KRT_mkdir(const char *path, mode_t mode) { return H(KRT_IO_MkDir(path, mode, nullptr, kForever)); }
int KRT_mkfifo(const char *path, mode_t mode) { return H(KRT_IO_MkFIFO(path, mode, nullptr, kForever)); }
int KRT_rmdir(const char *path) { return H(KRT_IO_RmDir(path, nullptr, kForever)); }
int KRT_unlink(const char *path) { return H(KRT_IO_Unlink(path, nullptr, kForever)); }
int KRT_link(const char *path, const char *newPath) { return H(KRT_IO_Link(path, newPath, nullptr, kForever)); }
int KRT_readlink(const char *path, char *buf, int32_t size) {
  return H(KRT_IO_ReadLink(path, buf, size, nullptr, kForever));
}
int KRT_chdir(const char *path) { return H(KRT_IO_ChDir(path, nullptr, kForever)); }
int KRT_chmod(const char *path, mode_t mode) { return H(KRT_IO_ChMod(path, mode, nullptr, kForever)); }
int KRT_chown(const char *path, uid_t owner, gid_t group) {
  return H(KRT_IO_ChOwn(path, owner, group, nullptr, kForever));
}
int KRT_access(const char *path, int mode) { return H(KRT_IO_Access(path, mode, nullptr, kForever)); }
int KRT_utime(const char *path, const struct utimbuf *times) {
  return H(KRT_IO_UTime(path, times, nullptr, kForever));
}
mode_t KRT_umask(mode_t mask) { return (mode_t)KRT_IO_UMask((int32_t)mask); }

// -ERANGE means "no limit": -1 without touching errno.
long KRT_pathconf(const char *path, int name) {
  KRT_Res r = KRT_IO_PathConf(path, name, nullptr, kForever);
  return r == -ERANGE ? -1 : H(r);
}
long KRT_fpathconf(int fd, int name) {
  KRT_Res r = KRT_IO_FPathConf(fd, name, nullptr, kForever);
  return r == -ERANGE ? -1 : H(r);
}

namespace {
struct CwdCopy {
  char *buf;
  size_t size;
};
KRT_Res CopyCwd(const char *name, void *datum) {
  auto *c = static_cast<CwdCopy *>(datum);
  size_t n = strlen(name);
  // n leaves out the null, so equality is already too long: size 2 takes "/" but not "/a".
  if (n >= c->size) return -ERANGE;
  memcpy(c->buf, name, n + 1);
  return 0;
}
}  // namespace

char *KRT_getcwd(char *buf, size_t size) {
  if (buf == nullptr || size == 0) {
    KRT_ThErrno_Set(EINVAL);
    return nullptr;
  }
  CwdCopy c{buf, size};
  KRT_Res r = KRT_IO_ApplyToCWD(CopyCwd, &c);
  if (r < 0) {
    KRT_ThErrno_Set(KRT_ERes_ToErr(r));
    return nullptr;
  }
  return buf;
}

// ---- host calls on the thread's processor ----

pid_t KRT_getpid() { OnProcessor p; return getpid(); }
pid_t KRT_getppid() { OnProcessor p; return getppid(); }
uid_t KRT_getuid() { OnProcessor p; return getuid(); }
uid_t KRT_geteuid() { OnProcessor p; return geteuid(); }
gid_t KRT_getgid() { OnProcessor p; return getgid(); }
gid_t KRT_getegid() { OnProcessor p; return getegid(); }
pid_t KRT_getpgrp() { OnProcessor p; return getpgrp(); }
int KRT_setuid(uid_t uid) {
  OnProcessor p;
  int r = setuid(uid);
  return HostCall(r, errno, -1);
}
int KRT_setgid(gid_t gid) {
  OnProcessor p;
  int r = setgid(gid);
  return HostCall(r, errno, -1);
}
int KRT_setpgid(pid_t pid, pid_t pgid) {
  OnProcessor p;
  int r = setpgid(pid, pgid);
  return HostCall(r, errno, -1);
}
int KRT_getgroups(int size, gid_t *list) {
  // The host's kernel writes into list, and a system call fails with EFAULT on a protected page,
  // so the protection is lifted first. With size 0 only the count is asked for and nothing is
  // written.
  if (list && size > 0) KRT_VD_WriteProtectDisable(list, (size_t)size * sizeof(gid_t));
  OnProcessor p;
  int r = getgroups(size, list);
  return HostCall(r, errno, -1);
}
int KRT_kill(pid_t pid, int sig) {
  int hostSig = 0;
  if (sig < 0 || sig > 26) {
    KRT_ThErrno_Set(EINVAL);
    return -1;
  }
  // Kernel signal numbers differ from the host's and are translated through the map; a signal
  // without a host counterpart is refused with EINVAL. 0 stays 0, the host's check that the
  // process can be signalled.
  if (sig != 0) {
    const KRT_SigPvt_MapRow *row = KRT_SigPvt_RowOfKernelSig(sig);
    if (row == nullptr || row->hostSig <= 0) {
      KRT_ThErrno_Set(EINVAL);
      return -1;
    }
    hostSig = row->hostSig;
  }
  OnProcessor p;
  int r = kill(pid, hostSig);
  return HostCall(r, errno, -1);
}
int KRT_uname(struct utsname *name) {
  // The host fills a local record; the caller's memory is written only after the processor scope
  // has closed, with errno carried out in e.
  struct utsname local;
  int r, e;
  {
    OnProcessor p;
    r = uname(&local);
    e = errno;
  }
  if (r < 0) return HostCall(r, e, -1);
  *name = local;
  return r;
}
// An unchanged errno means no error.  The processor counts are those the
// runtime assumes (KRT_Base_Processors).
long KRT_sysconf(int name) {
  if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) return KRT_Base_Processors();
  OnProcessor p;
  // Loading the thread's errno first makes the store afterwards harmless: if sysconf returns -1
  // for "no limit", the old value comes back unchanged.
  errno = KRT_ThErrno_Get();
  long r = sysconf(name);
  KRT_ThErrno_Set(errno);
  return r;
}

// ---- sleep ----

unsigned KRT_sleep(unsigned seconds) {
  KRT_WakeTime wake = KRT_Th_WakeMsec((int32_t)(seconds * 1000));
  KRT_Res r = KRT_Th_Pause(nullptr, wake);
  // Timing out is the normal end of a sleep, so it counts as nothing left.
  if (r == KRT_RES_TIMEDOUT || r >= 0) return 0;
  int32_t left = KRT_Msec_Between(KRT_Th_MsecSinceBoot(), wake);
  // Whole seconds, rounded down: 2500 ms left gives 2, and 900 ms gives 0.
  return left > 0 ? (unsigned)left / 1000 : 0;
}

// ---- alarm: a delta list of threads through a sentinel, served by one worker ----

namespace {
// Guards the list, including alarmNext and alarmDelta in the threads' records. A delta is the
// number of seconds after the entry before it: alarms due in 2, 5 and 5 seconds are stored as 2, 3
// and 0.
KRT_Th_ML alarmLock;
KRT_Th_T alarmWorker;
KRT_sigset_t alarmSigSet = 1u << KRT_Sig_ALRM;
// The sentinel: its delta stops every walk; its next is the first thread.
KRT_EmuData_RData sentinel;
// Set only when the fork succeeded, so after a failure the next KRT_alarm tries again.
bool alarmStarted;

// Mapping null to the sentinel lets code write RecOf(prev)->alarmNext without a special case for
// the head of the list.
KRT_EmuData_RData *RecOf(KRT_Th_T t) { return t ? KRT_EmuData_RGetOf(t) : &sentinel; }
// The list stores thread handles; the sentinel is null.
KRT_Th_T First() { return sentinel.alarmNext; }

// Never returns. Each tick takes one second off the first entry, which brings all later ones
// closer too, then unlinks the entries that are due and signals them.
void *AlarmWorker(void *) {
  if (KRT_ThGlue_willRunUntilExit) KRT_ThGlue_willRunUntilExit(KRT_Th_CurrThread());
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, nullptr);
  for (;;) {
    KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(1000));
    // At most 64 threads are taken per tick. Any others that are due stay at the head with a delta
    // of 0 or less and go with a later tick.
    KRT_Th_T expired[64];
    int n = 0;
    KRT_Th_ML_Acquire(&alarmLock);
    if (First() != nullptr) {
      RecOf(First())->alarmDelta--;
      // A loop, because entries due at the same second follow with delta 0 and must leave in the
      // same tick.
      while (First() != nullptr && RecOf(First())->alarmDelta <= 0 && n < 64) {
        KRT_Th_T t = First();
        sentinel.alarmNext = RecOf(t)->alarmNext;
        RecOf(t)->alarmNext = nullptr;
        RecOf(t)->alarmDelta = 0;
        expired[n++] = t;
      }
    }
    KRT_Th_ML_Release(&alarmLock);
    // Sent after the lock is released, so threads setting alarms do not wait for the sending.
    for (int i = 0; i < n; i++) KRT_Th_T_SendSigs(expired[i], &alarmSigSet);
  }
}

// Unlinks t (alarm lock held); -> the seconds it had left, or 0.
unsigned Unlink(KRT_Th_T t) {
  unsigned due = 0;
  KRT_Th_T prev = nullptr;
  for (KRT_Th_T cur = First(); cur != nullptr; prev = cur, cur = RecOf(cur)->alarmNext) {
    // Adding up the deltas, t's own included, gives the seconds until t is due.
    due += (unsigned)RecOf(cur)->alarmDelta;
    if (cur != t) continue;
    KRT_EmuData_RData *r = RecOf(t);
    KRT_Th_T next = r->alarmNext;
    // The successor inherits the removed delta to keep its due time: taking the first entry out of
    // 1, 1 leaves 2.
    if (next != nullptr) RecOf(next)->alarmDelta += r->alarmDelta;
    RecOf(prev)->alarmNext = next;
    r->alarmNext = nullptr;
    r->alarmDelta = 0;
    return due;
  }
  return 0;
}
}  // namespace

unsigned KRT_alarm(unsigned seconds) {
  KRT_Th_T self = KRT_Th_CurrThread();
  KRT_EmuData_RData *me = KRT_EmuData_RGet();
  // The record must exist before the thread is linked, since the list walks follow RecOf without
  // checking for null.
  if (self == nullptr || me == nullptr) {
    KRT_ThErrno_Set(ENOMEM);
    return 0;
  }
  // Without the mask, a handler running in this thread could call KRT_alarm while the lock is held
  // and wait for itself. It is declared before the lock is taken, so it ends after the release.
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&alarmLock);
  // Tested under the lock, so two first callers cannot both fork a worker.
  if (!alarmStarted) {
    alarmWorker = KRT_Th_Fork(AlarmWorker, nullptr);
    alarmStarted = alarmWorker != nullptr;
  }
  // Removing the old entry first keeps a thread on the list at most once; with seconds 0 this is
  // the whole cancellation.
  unsigned left = Unlink(self);
  if (seconds > 0) {
    int32_t rest = (int32_t)seconds;
    KRT_Th_T prev = nullptr, cur = First();
    // Skips entries due no later than the new one. Adding 4 to the deltas 2, 3 leaves rest 2 after
    // the first, stops at 3 and gives 2, 2, 1.
    while (cur != nullptr && RecOf(cur)->alarmDelta <= rest) {
      rest -= RecOf(cur)->alarmDelta;
      prev = cur;
      cur = RecOf(cur)->alarmNext;
    }
    me->alarmDelta = rest;
    me->alarmNext = cur;
    // The follower now counts from the new entry, so its delta shrinks by rest and its due time
    // stays the same.
    if (cur != nullptr) RecOf(cur)->alarmDelta -= rest;
    RecOf(prev)->alarmNext = self;
  }
  KRT_Th_ML_Release(&alarmLock);
  return left;
}

// Takes the calling thread off the list so that the worker no longer follows its record. A thread
// without an alarm is not found, and nothing changes.
void KRT_EmuPunistd_AlarmCleanup() {
  if (!alarmStarted) return;
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&alarmLock);
  Unlink(KRT_Th_CurrThread());
  KRT_Th_ML_Release(&alarmLock);
}

int KRT_EmuPunistd_AlarmListCount(KRT_Th_T thread, unsigned *dueIn) {
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&alarmLock);
  int n = 0;
  unsigned due = 0;
  // The walk goes on after a match, so a double entry would show as 2; the limit on n ends it
  // should the links form a circle through the thread. *dueIn stays untouched if the thread is not
  // listed.
  for (KRT_Th_T cur = First(); cur != nullptr && n < 1000; cur = RecOf(cur)->alarmNext) {
    due += (unsigned)RecOf(cur)->alarmDelta;
    if (cur == thread) {
      n++;
      if (dueIn) *dueIn = due;
    }
  }
  KRT_Th_ML_Release(&alarmLock);
  return n;
}

// ---- not provided ----

#define KRT_EMU_NYI(result)                  \
  do {                                       \
    KRT_Base__NYI(__FILE__, __LINE__, 0);    \
    KRT_ThErrno_Set(ENOSYS);                 \
    return result;                           \
  } while (0)

// This and the calls below return their failure value at once and ignore their arguments. ENOSYS
// is set after KRT_Base__NYI, so nothing done there can replace it.
char *KRT_ctermid(char *) { KRT_EMU_NYI(nullptr); }
char *KRT_ttyname(int) { KRT_EMU_NYI(nullptr); }
int KRT_execl(const char *, const char *, ...) { KRT_EMU_NYI(-1); }
int KRT_execle(const char *, const char *, ...) { KRT_EMU_NYI(-1); }
int KRT_execlp(const char *, const char *, ...) { KRT_EMU_NYI(-1); }
int KRT_execv(const char *, char *const[]) { KRT_EMU_NYI(-1); }
int KRT_execve(const char *, char *const[], char *const[]) { KRT_EMU_NYI(-1); }
int KRT_execvp(const char *, char *const[]) { KRT_EMU_NYI(-1); }
pid_t KRT_fork() { KRT_EMU_NYI(-1); }
int KRT_isatty(int) { KRT_EMU_NYI(-1); }
pid_t KRT_setsid() { KRT_EMU_NYI(-1); }
pid_t KRT_wait(int *) { KRT_EMU_NYI(-1); }
pid_t KRT_waitpid(pid_t, int *, int) { KRT_EMU_NYI(-1); }
