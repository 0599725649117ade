// Dirty bits over page protection.  Each logical page of the tracked range has
// one byte: bit 0 is the dirty mark (writable, maybe written since the last
// clear), the bits above count open protection lifts in steps of 2.  A page
// with an open lift is never protected.
#include "KRT_VD.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "KRT_Base.h"

volatile int KRT_VD_setupDone = 0;

namespace {

uintptr_t lPageSize, lPageShift, lPageAddrMask, lPageOffsetMask;
uintptr_t pPageSize, pPageShift, pPageAddrMask, pPageOffsetMask;
uintptr_t startAddr, startLim, startBytes, startLPages;
uint8_t *volatile dirtyBytes = nullptr;

struct Range { uintptr_t addr; size_t len; };
Range initDisabledRange[130];
int initDisabledRangeCnt = 0;

// The system critical section, re-entrant for the fault handler: a fault
// taken while this thread already holds it must not enter again.
thread_local int csDepth = 0;
void EnterCS() {
  if (csDepth++ == 0 && KRT_VD_setupDone && KRT_ThGlue_enterSysCS) KRT_ThGlue_enterSysCS();
}
void ExitCS() {
  if (--csDepth == 0 && KRT_VD_setupDone && KRT_ThGlue_exitSysCS) KRT_ThGlue_exitSysCS();
}
struct CS {
  CS() { EnterCS(); }
  ~CS() noexcept(false) { ExitCS(); }  // leaving may run a handler that unwinds
};

int Log2(uintptr_t v) {
  int s = 0;
  while ((uintptr_t(1) << s) < v) s++;
  return (uintptr_t(1) << s) == v ? s : -1;
}

// Clips [a, a+n) to the tracked range; false when nothing remains.  Gives the
// logical pages [first, limit).
bool FixAddrRange(uintptr_t a, size_t n, uintptr_t *first, uintptr_t *limit) {
  uintptr_t s = a > startAddr ? a : startAddr;
  uintptr_t e = a + n;
  if (e < a) e = UINTPTR_MAX;
  if (e > startLim) e = startLim;
  if (e <= s) return false;
  *first = (s - startAddr) >> lPageShift;
  *limit = ((e - 1 - startAddr) >> lPageShift) + 1;
  return true;
}

void MarkDirty(uintptr_t first, uintptr_t limit) {
  for (uintptr_t k = first; k < limit; k++) dirtyBytes[k] |= 1;
}

KRT_Res HostProtect(uintptr_t from, uintptr_t to, int prot) {
  if (mprotect(reinterpret_cast<void *>(startAddr + from), to - from, prot) != 0) return -errno;
  return 0;
}

// Write-protects logical pages [j, i); pages sharing a physical page with
// pages outside the run stay writable and are marked dirty.
KRT_Res Protect(uintptr_t j, uintptr_t i) {
  uintptr_t start = j << lPageShift, end = i << lPageShift;
  uintptr_t s = (start + pPageOffsetMask) & pPageAddrMask;
  if (s != start) {
    uintptr_t lim = s >> lPageShift;
    MarkDirty(j, lim < i ? lim : i);
  }
  uintptr_t e = end & pPageAddrMask;
  if (e != end) {
    uintptr_t from = e >> lPageShift;
    MarkDirty(from > j ? from : j, i);
  }
  if (s < e) return HostProtect(s, e, PROT_READ | PROT_EXEC);
  return 0;
}

KRT_Res Unprotect(uintptr_t j, uintptr_t i) {
  uintptr_t start = (j << lPageShift) & pPageAddrMask;
  uintptr_t end = ((i << lPageShift) + pPageOffsetMask) & pPageAddrMask;
  if (end > startBytes) end = startBytes;
  MarkDirty(start >> lPageShift, j);
  MarkDirty(i, end >> lPageShift);
  return HostProtect(start, end, PROT_READ | PROT_WRITE | PROT_EXEC);
}

// Dirty bytes of pages below, inside and above the tracked range.
enum class Op { Get, Set, Clear };
KRT_Res Read(const void *addrIn, size_t len, uint8_t *bytes, Op op) {
  if (len == 0) return 0;
  if (dirtyBytes == nullptr) return -EINVAL;
  uintptr_t a = reinterpret_cast<uintptr_t>(addrIn) & lPageAddrMask;
  uintptr_t e = reinterpret_cast<uintptr_t>(addrIn) + len;
  uint8_t *out = bytes;
  CS cs;
  if (bytes != nullptr) {
    size_t nOut = ((e - 1 - a) >> lPageShift) + 1;
    KRT_VD_EnsureBufferDirty(bytes, bytes + nOut, bytes);
  }
  for (; a < e && a < startAddr; a += lPageSize)
    if (out) *out++ = 1;
  uintptr_t runStart = UINTPTR_MAX;
  KRT_Res res = 0;
  for (; a < e && a < startLim; a += lPageSize) {
    uintptr_t k = (a - startAddr) >> lPageShift;
    if (out) *out++ = dirtyBytes[k];
    if (op == Op::Set) dirtyBytes[k] |= 1;
    if (op != Op::Clear) continue;
    if (dirtyBytes[k] < 2) {
      dirtyBytes[k] = 0;
      if (runStart == UINTPTR_MAX) runStart = k;
    } else if (runStart != UINTPTR_MAX) {
      res = Protect(runStart, k);
      runStart = UINTPTR_MAX;
      if (res < 0) return res;
    }
  }
  if (runStart != UINTPTR_MAX) {
    res = Protect(runStart, (a - startAddr) >> lPageShift);
    if (res < 0) return res;
  }
  for (; a < e; a += lPageSize)
    if (out) *out++ = 1;
  return 0;
}

struct sigaction prevSegv, prevBus;

// Host handler for protection faults: a dirty-bit fault is handled and the
// instruction restarts; anything else goes to the handler that was there
// before, or gets the default action.
void FaultHandler(int sig, siginfo_t *info, void *ctx) {
  int certain = -1;
  if (sig == SIGSEGV && info->si_code == SEGV_ACCERR) certain = 1;
  if (sig == SIGBUS && info->si_code == BUS_OBJERR) certain = 0;
  int (*proc)(void *, int) = KRT_SigGlue_protFaultProc;
  if (certain >= 0 && proc != nullptr && proc(info->si_addr, certain)) return;
  const struct sigaction &prev = sig == SIGSEGV ? prevSegv : prevBus;
  if (prev.sa_flags & SA_SIGINFO) {
    prev.sa_sigaction(sig, info, ctx);
  } else if (prev.sa_handler == SIG_IGN) {
    return;
  } else if (prev.sa_handler == SIG_DFL) {
    signal(sig, SIG_DFL);  // the fault repeats on return and takes the default
  } else {
    prev.sa_handler(sig);
  }
}

void InstallFaultHandler() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = FaultHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &prevSegv);
  sigaction(SIGBUS, &sa, &prevBus);
}

}  // namespace

void KRT_VD_EnsureBufferDirty(const uint8_t *start, const uint8_t *limit, uint8_t *buffer) {
  if (limit <= start) return;
  size_t n = (size_t)(limit - start);
  uintptr_t ps = pPageSize ? pPageSize : (uintptr_t)sysconf(_SC_PAGESIZE);
  for (size_t off = 0; off < n; off += ps) buffer[off] = 0;
  buffer[n - 1] = 0;
}

KRT_Res KRT_VD_Start(size_t lPage, void *start, size_t nBytes) {
  long ps = sysconf(_SC_PAGESIZE);
  if (ps <= 0) KRT_PANIC("KRT_VDImpl", "pPageSize %d", (int)ps);
  int ls = Log2(lPage);
  if (lPage < 4 || ls < 2) return -EINVAL;
  CS cs;
  if (nBytes == 0 || dirtyBytes != nullptr) return -EINVAL;
  int pshift = Log2((uintptr_t)ps);
  if (pshift < 0) KRT_PANIC("KRT_VDImpl", "pPageSize %d", (int)ps);
  pPageSize = (uintptr_t)ps;
  pPageShift = (uintptr_t)pshift;
  pPageOffsetMask = pPageSize - 1;
  pPageAddrMask = ~pPageOffsetMask;
  lPageSize = lPage;
  lPageShift = (uintptr_t)ls;
  lPageOffsetMask = lPageSize - 1;
  lPageAddrMask = ~lPageOffsetMask;

  uintptr_t a = reinterpret_cast<uintptr_t>(start);
  uintptr_t aligned = (a + pPageOffsetMask) & pPageAddrMask;
  if (aligned - a >= nBytes) return -EINVAL;
  uintptr_t bytes = (nBytes - (aligned - a)) & pPageAddrMask;
  if (bytes == 0) return -EINVAL;
  if ((aligned & lPageOffsetMask) != 0 || (bytes & lPageOffsetMask) != 0) return -EINVAL;

  uintptr_t nPages = bytes >> lPageShift;
  uint8_t *db = static_cast<uint8_t *>(calloc(nPages, 1));
  if (db == nullptr) return -ENOMEM;
  memset(db, 3, nPages);
  startAddr = aligned;
  startBytes = bytes;
  startLim = aligned + bytes;
  startLPages = nPages;
  // The dirty bytes themselves must stay writable should they lie in the range.
  if (initDisabledRangeCnt >= 130) KRT_PANIC("KRT_VDImpl", "too many early lifts");
  initDisabledRange[initDisabledRangeCnt++] = {reinterpret_cast<uintptr_t>(db), nPages};
  dirtyBytes = db;
  while (initDisabledRangeCnt > 0) {
    Range r = initDisabledRange[--initDisabledRangeCnt];
    KRT_VD_WriteProtectDisable(reinterpret_cast<void *>(r.addr), r.len);
  }
  KRT_SigGlue_protFaultProc = KRT_VDImpl_ProtFaultHandlerProc;
  InstallFaultHandler();
  return 0;
}

void KRT_VD_WriteProtectDisable(const void *addr, size_t len) {
  if (dirtyBytes == nullptr) return;
  CS cs;
  uintptr_t j, i;
  if (!FixAddrRange(reinterpret_cast<uintptr_t>(addr), len, &j, &i)) return;
  while (j < i) {
    if (dirtyBytes[j] & 1) {
      dirtyBytes[j] += 2;
      j++;
    } else if (dirtyBytes[i - 1] & 1) {
      dirtyBytes[i - 1] += 2;
      i--;
    } else {
      break;
    }
  }
  if (j < i && Unprotect(j, i) == 0)
    for (uintptr_t k = j; k < i; k++) dirtyBytes[k] = (uint8_t)((dirtyBytes[k] + 2) | 1);
}

void KRT_VD_WriteProtectEnable(const void *addr, size_t len) {
  if (dirtyBytes == nullptr) return;
  CS cs;
  uintptr_t j, i;
  if (!FixAddrRange(reinterpret_cast<uintptr_t>(addr), len, &j, &i)) return;
  for (uintptr_t k = j; k < i; k++)
    if (dirtyBytes[k] > 1) dirtyBytes[k] -= 2;
}

KRT_Res KRT_VD_InitWriteProtectDisabled(const void *addr, size_t len) {
  if (len == 0) return 0;
  if (dirtyBytes != nullptr) {
    KRT_VD_WriteProtectDisable(addr, len);
    return 0;
  }
  CS cs;
  if (initDisabledRangeCnt >= 130) KRT_PANIC("KRT_VDImpl", "too many early lifts");
  initDisabledRange[initDisabledRangeCnt++] = {reinterpret_cast<uintptr_t>(addr), len};
  return 0;
}

KRT_Res KRT_VD_Get(const void *addr, size_t len, uint8_t *bytes) {
  if (len != 0 && bytes == nullptr) return -EFAULT;
  return Read(addr, len, bytes, Op::Get);
}
KRT_Res KRT_VD_Set(const void *addr, size_t len, uint8_t *bytes) {
  return Read(addr, len, bytes, Op::Set);
}
KRT_Res KRT_VD_Clear(const void *addr, size_t len, uint8_t *bytes) {
  return Read(addr, len, bytes, Op::Clear);
}

int KRT_VDImpl_ProtFaultHandlerProc(void *address, int certain) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (dirtyBytes == nullptr || a < startAddr || a >= startLim) return 0;
  CS cs;
  uintptr_t k = (a - startAddr) >> lPageShift;
  if (!certain && (dirtyBytes[k] & 1)) return 0;
  dirtyBytes[k] |= 1;
  KRT_Res r = Unprotect(k, k + 1);
  if (r < 0) KRT_PANIC("KRT_VDImpl", "res %d", r);
  return 1;
}

KRT_Res KRT_VD_Setup() {
  KRT_VD_setupDone = 1;
  return 0;
}
KRT_Res KRT_VD_Run() { return 0; }
