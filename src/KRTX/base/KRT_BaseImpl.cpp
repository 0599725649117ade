// Kernel output, panics, breakpoints and the search rules.
#include "KRT_Base.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "KRT_MM.h"
#include "KRT_Stdio.h"

volatile int32_t KRT_SigGlue_msecSinceBoot = 0;
const KRT_sigset_t KRT_sigset_t_readonlyFull = 0x07fffffeu;
const KRT_sigset_t KRT_sigset_t_readonlyEmpty = 0;

volatile int KRT_Base_appSetupDone = 0;
volatile uint32_t KRT_Base_nBreakpoints = 0;

void (*KRT_ThGlue_enterSysCS)() = nullptr;
void (*KRT_ThGlue_exitSysCS)() = nullptr;
void *(*KRT_IOGblGlue_lockStdHD)(int fd) = nullptr;
void (*KRT_IOGblGlue_unlockStdHD)(int fd, void *token) = nullptr;
void (*KRT_ThGlue_setErrno)(int e) = nullptr;
int (*KRT_SigGlue_protFaultProc)(void *addr, int write) = nullptr;

KRT_WakeTime KRT_Th_WakeMsec(int32_t relativeMs) {
  if (relativeMs == -1) return -1;
  // Added as unsigned, so passing INT32_MAX wraps instead of overflowing a signed value: at
  // 0x7ffffff0 a wait of 0x20 gives 0x80000010, a negative but valid wake time.
  int32_t t = (int32_t)((uint32_t)KRT_Th_MsecSinceBoot() + (uint32_t)relativeMs);
  return t == -1 ? 0 : t;
}

void *KRT_Inherit(void *dst, const void *src, size_t nBytes) {
  uintptr_t *d = static_cast<uintptr_t *>(dst);
  const uintptr_t *s = static_cast<const uintptr_t *>(src);
  // Whole words only: with 8-byte words, 10 bytes cover one word and the last 2 are left alone. A
  // word already set in dst wins, so overrides must be in place before the call.
  for (size_t i = nBytes / sizeof(uintptr_t); i-- > 0;)
    if (d[i] == 0) d[i] = s[i];
  return dst;
}

void KRT_Base_SetErrno(int e) {
  // Until the hook is filled, the value goes to the host errno.
  if (KRT_ThGlue_setErrno) KRT_ThGlue_setErrno(e);
  else errno = e;
}

// ---- the standard-descriptor guard ----

namespace {
// For each descriptor, how often it is held and the token of the host lock its outermost holder
// took. Once set-up is done the system critical section covers both.
int stdNest[3];
void *stdToken[3];
}  // namespace

// Acquires nest: only the step from 0 to 1 takes the host lock, while the critical section is
// entered at each call. Numbers outside 0 to 2 are ignored here and in the release alike, so pairs
// stay balanced.
void KRT_Base_AcquireStdFD(int fd) {
  if (fd < 0 || fd > 2) return;
  if (KRT_Base_appSetupDone && KRT_ThGlue_enterSysCS) KRT_ThGlue_enterSysCS();
  if (stdNest[fd]++ == 0 && KRT_IOGblGlue_lockStdHD) stdToken[fd] = KRT_IOGblGlue_lockStdHD(fd);
}

void KRT_Base_ReleaseStdFD(int fd) {
  if (fd < 0 || fd > 2) return;
  // Undone in reverse: the host lock goes when the outermost holder leaves, the critical section
  // last, since it protects the count and the token.
  if (--stdNest[fd] == 0 && KRT_IOGblGlue_unlockStdHD) {
    void *token = stdToken[fd];
    stdToken[fd] = nullptr;
    KRT_IOGblGlue_unlockStdHD(fd, token);
  }
  if (KRT_Base_appSetupDone && KRT_ThGlue_exitSysCS) KRT_ThGlue_exitSysCS();
}

namespace {
// Writes with every host signal blocked on this processor; errors are ignored.
void WriteBlocked(int fd, const char *p, size_t n) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // A short write carries on where it stopped: 3 of 7 bytes written moves p on by 3 and leaves n
  // at 4.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += w;
    n -= (size_t)w;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}
}  // namespace

void (*KRT_BaseGlue_beforeStdout)() = nullptr;
void (*KRT_BaseGlue_afterPanic)() = nullptr;

void KRT_Base_WriteStdout(const char *bytes, size_t n) {
  if (KRT_BaseGlue_beforeStdout) KRT_BaseGlue_beforeStdout();
  KRT_Base_AcquireStdFD(1);
  WriteBlocked(1, bytes, n);
  KRT_Base_ReleaseStdFD(1);
}

void KRT_Base_vprintf(const char *fmt, va_list args) {
  char buf[512];
  // The result is the length the whole text needs, not what was stored: 600 characters give n =
  // 600, of which the 511 in front of the NUL are written.
  int n = KRT_vsnprintf(buf, sizeof buf, fmt, args);
  if (n < 0) return;
  size_t len = n > 511 ? 511 : (size_t)n;
  KRT_Base_WriteStdout(buf, len);
}

void KRT_Base_Msg(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  KRT_Base_vprintf(fmt, ap);
  va_end(ap);
}

int KRT_Base_printf(const char *fmt, ...) {
  char first[256];
  va_list ap;
  va_start(ap, fmt);
  int n = KRT_vsnprintf(first, sizeof first, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  if ((size_t)n < sizeof first) {
    KRT_Base_WriteStdout(first, (size_t)n);
    return n;
  }
  // The size must exceed n to leave room for the NUL: n = 256 gives 512, n = 601 gives 1024.
  size_t size = sizeof first;
  while (size <= (size_t)n) size *= 2;
  char *big = static_cast<char *>(KRT_MM_Alloc(size, 1, 0));
  if (big == nullptr) {
    // No memory: the first buffer is written whole, NUL included.
    KRT_Base_WriteStdout(first, sizeof first);
    return (int)sizeof first;
  }
  // The first pass used up the arguments, so the list is started again.
  va_start(ap, fmt);
  KRT_vsnprintf(big, size, fmt, ap);
  va_end(ap);
  KRT_Base_WriteStdout(big, (size_t)n);
  KRT_MM_Free(big);
  return n;
}

int KRT_Base_vsprintf(char *buf, const char *fmt, va_list args) {
  // The size is only nominal: buf must have room for the whole text and its NUL.
  return KRT_vsnprintf(buf, 999999999, fmt, args);
}
int KRT_Base_sprintf(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = KRT_Base_vsprintf(buf, fmt, ap);
  va_end(ap);
  return n;
}
int KRT_Base_vsnprintf(char *buf, size_t size, const char *fmt, va_list args) {
  return KRT_vsnprintf(buf, size, fmt, args);
}
int KRT_Base_snprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = KRT_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// ---- breakpoints and panics ----

// Kept out of line so a debugger can stop here.
__attribute__((noinline)) static void CountBreakpoint() {
  KRT_Base_nBreakpoints = KRT_Base_nBreakpoints + 1;
  asm volatile("" ::: "memory");
}

// Holds all three descriptors while counting, so that no other guarded writer is in the middle of
// its output when a debugger stops in CountBreakpoint.
void KRT_Base_Breakpoint() {
  KRT_Base_AcquireStdFD(0);
  KRT_Base_AcquireStdFD(1);
  KRT_Base_AcquireStdFD(2);
  CountBreakpoint();
  KRT_Base_ReleaseStdFD(2);
  KRT_Base_ReleaseStdFD(1);
  KRT_Base_ReleaseStdFD(0);
}

// _exit may be called from a signal handler; it runs no exit procedures and flushes no streams.
static void ExitOnSignal(int) { _exit(1); }

// After a panic: with no terminal on standard input nobody can come to
// debug, so the process ends at once with status 70.  Otherwise SIGTERM and
// SIGQUIT end it with status 1, SIGABRT keeps its default (a core image), and
// it waits for a debugger forever.
[[noreturn]] static void Park() {
  if (KRT_BaseGlue_afterPanic) KRT_BaseGlue_afterPanic();
  if (!isatty(0)) _exit(70);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigfillset(&sa.sa_mask);
  sa.sa_handler = ExitOnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  sa.sa_handler = SIG_DFL;
  sigaction(SIGABRT, &sa, nullptr);
  sigset_t wait;
  sigfillset(&wait);
  sigdelset(&wait, SIGTERM);
  sigdelset(&wait, SIGQUIT);
  sigdelset(&wait, SIGABRT);
  // Should sigsuspend return, the loop counts another breakpoint and waits again.
  for (;;) {
    CountBreakpoint();
    sigsuspend(&wait);
  }
}

// The panics never give these back: the process ends or parks holding them, so guarded output from
// other threads cannot mix with the message.
static void AcquireAllStd() {
  KRT_Base_AcquireStdFD(0);
  KRT_Base_AcquireStdFD(1);
  KRT_Base_AcquireStdFD(2);
}

// Writes directly, because the caller already holds the descriptors. A null fmt adds no text, but
// the newline still ends the panic line.
static void FinishPanic(const char *fmt, va_list ap) {
  char buf[512];
  if (fmt != nullptr) {
    int n = KRT_vsnprintf(buf, sizeof buf, fmt, ap);
    if (n > 0) WriteBlocked(1, buf, n > 511 ? 511 : (size_t)n);
  }
  WriteBlocked(1, "\n", 1);
}

void KRT_Base_Panic(const char *fmt, ...) {
  if (KRT_BaseGlue_beforeStdout) KRT_BaseGlue_beforeStdout();
  AcquireAllStd();
  WriteBlocked(1, "PANIC: ", 7);
  va_list ap;
  va_start(ap, fmt);
  FinishPanic(fmt, ap);
  va_end(ap);
  Park();
}

// First half of the two-step panic: prints the heading and answers the procedure that prints the
// rest. The descriptors stay held in between, so the result must be called at once, as KRT_PANIC
// does.
KRT_Base_PanicMsgProc KRT_Base__Panic(const char *file, int line) {
  if (KRT_BaseGlue_beforeStdout) KRT_BaseGlue_beforeStdout();
  AcquireAllStd();
  char buf[512];
  int n = KRT_snprintf(buf, sizeof buf, "PANIC (%s line %d): ", file ? file : "?", line);
  if (n > 0) WriteBlocked(1, buf, n > 511 ? 511 : (size_t)n);
  return KRT_Base_PanicMsg;
}

void KRT_Base_PanicMsg(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FinishPanic(fmt, ap);
  va_end(ap);
  Park();
}

void KRT_Base__NYI(const char *file, int line, int fatal) {
  KRT_Base_Msg("NYI (file %s line %d)\n", file ? file : "?", line);
  if (fatal) KRT_Base_Panic(nullptr);
  // Set after the message, whose host calls may change errno themselves.
  KRT_Base_SetErrno(ENOSYS);
}

// ---- working directory ----

namespace {
char workingDir[1537];
}

void KRT_Base_CaptureWorkingDirectory() {
  // A path too long for the array makes getcwd fail, which panics here rather than keeping a cut
  // path.
  if (getcwd(workingDir, sizeof workingDir) == nullptr) KRT_PANIC("KRT_BaseImpl", nullptr);
}

const char *KRT_Base_GetWorkingDirectoryPath() { return workingDir; }

// ---- search rules ----

KRT_Res KRT_Base_FindFileUsingSearchRules(const char *name, const char *dir, char *buf,
                                          size_t bufLen, KRT_Base_TryProc tryProc,
                                          void *datum) {
  if (buf == nullptr || bufLen == 0 || name == nullptr) return -EINVAL;
  const char *rules;
  // An absolute name is tried against "/" alone ("/a" becomes "///a", the same file), a name with
  // a slash further in takes dir as its rules, and a plain name takes PATH.
  if (name[0] == '/') {
    rules = "/";
  } else if (strchr(name, '/') != nullptr) {
    if (dir == nullptr) return -EINVAL;
    rules = dir;
  } else {
    rules = getenv("PATH");
    if (rules == nullptr) return -EINVAL;
  }
  size_t nameLen = strlen(name);
  size_t dirLen = dir ? strlen(dir) : 0;
  const char *p = rules;
  // Each turn takes one element between colons. A relative or empty one is placed under dir, so
  // ":/usr/bin" with dir "/x" and name "f" gives "/x//f", then "/usr/bin/f".
  for (;;) {
    const char *colon = strchr(p, ':');
    size_t elLen = colon ? (size_t)(colon - p) : strlen(p);
    bool absolute = elLen > 0 && p[0] == '/';
    if (absolute || dir != nullptr) {
      size_t prefixLen = absolute ? elLen : dirLen + 1 + elLen;
      // A prefix too long for the buffer ends the search; one that fits without room for the name
      // is passed over. With bufLen 4 and name "f", "/usr/bin" ends it (8 > 3), while "/x/" is
      // skipped (3 + 1 + 1 is not below 4).
      if (prefixLen > bufLen - 1) return -ERANGE;
      if (prefixLen + 1 + nameLen < bufLen) {
        size_t k = 0;
        if (!absolute) {
          memcpy(buf, dir, dirLen);
          buf[dirLen] = '/';
          k = dirLen + 1;
        }
        memcpy(buf + k, p, elLen);
        k += elLen;
        buf[k++] = '/';
        memcpy(buf + k, name, nameLen);
        buf[k + nameLen] = '\0';
        if (tryProc(buf, datum) == 0) return 0;
      }
    }
    if (colon == nullptr) break;
    p = colon + 1;
  }
  // Nothing was accepted; buf may still hold the last candidate tried.
  return -ENOEXEC;
}

int KRT_Base_Processors() {
  static const int n = [] {
    if (const char *v = getenv("RASTELLE_PROCESSORS")) {
      char *end = nullptr;
      long k = strtol(v, &end, 10);
      // The whole string must be a number in range: "8" counts, while "8x", "0" and "2000" fall
      // through to the host's count, itself held between 1 and 1024.
      if (end != v && *end == '\0' && k >= 1 && k <= 1024) return static_cast<int>(k);
    }
    long k = sysconf(_SC_NPROCESSORS_ONLN);
    return k >= 1 ? static_cast<int>(k < 1024 ? k : 1024) : 1;
  }();
  return n;
}
