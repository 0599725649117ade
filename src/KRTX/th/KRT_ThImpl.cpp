// Threads, virtual processors and the scheduler.
//
// A kernel thread is a host thread that runs only while it holds a VP's
// permit.  A switch records the chosen thread as the VP's current thread,
// hands it the permit (a futex word of its slot record) and parks the caller
// on its own permit word.  The scheduler's state changes only inside the
// system critical section; a parked thread takes the critical section again
// when it resumes, so it returns from the switch inside it, as it entered.
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

#include <gc/gc.h>

#include "KRT_Base.h"
#include "KRT_GC.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThCtl.h"
#include "KRT_ThPvt.h"

#define TH_PANIC(...) KRT_PANIC("KRT_ThImpl", __VA_ARGS__)

// Sanitizer builds (GCC names them by macros, clang by features).
#if defined(__SANITIZE_ADDRESS__)
#define TH_ADDRESS_CHECKS 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TH_RACE_CHECKS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TH_ADDRESS_CHECKS 1
#endif
#if __has_feature(thread_sanitizer)
#define TH_RACE_CHECKS 1
#endif
#endif

const int KRT_Th_Pri_readonlyStopped = 0;
const int KRT_Th_Pri_readonlyIdle = 1;
const int KRT_Th_Pri_readonlyUserBackground = 2;
const int KRT_Th_Pri_readonlyUserNormal = 4;
const int KRT_Th_Pri_readonlyUserForeground = 6;

KRT_ThPvt_TQ KRT_ThPvt_runQ[KRT_Th_NPRI];
volatile int KRT_ThPvt_startupDone = 0;
KRT_ThSlot KRT_ThPvt_activeList;

void (*KRT_ThGlue_collectSigs)(KRT_ThSlot *s) = nullptr;
void (*KRT_ThGlue_getSigAction)(int sig, KRT_Sig_Action *action) = nullptr;
std::atomic<int> KRT_ThGlue_doCheckTimeout{0};
void (*KRT_ThGlue_checkTimeout)() = nullptr;
std::atomic<int> KRT_ThGlue_doCheckIO{0};
void (*KRT_ThGlue_checkIO)() = nullptr;
void (*KRT_ThGlue_pauseUntilHostIOReady)() = nullptr;
KRT_sigset_t KRT_ThGlue_sigsBlockable = 0x07fffffeu & ~((1u << 7) | (1u << 16));
KRT_sigset_t KRT_ThGlue_sigsResumable = 0;
KRT_sigset_t KRT_ThGlue_sigsDefaultIgnored = 0;
KRT_sigset_t KRT_ThGlue_sigsNotCatchable = 0;
KRT_Res (*KRT_ThDataGlue_sigDataCreate)(KRT_Th_Handle *h) = nullptr;
void (*KRT_ThDataGlue_sigDataDestroy)(KRT_Th_Handle *h) = nullptr;
KRT_Res (*KRT_ThDataGlue_ioDataCreate)(KRT_Th_Handle *h) = nullptr;
void (*KRT_ThDataGlue_ioDataDestroy)(KRT_Th_Handle *h) = nullptr;
KRT_Res (*KRT_ThDataGlue_emuDataCreate)(KRT_Th_Handle *h) = nullptr;
void (*KRT_ThDataGlue_emuDataDestroy)(KRT_Th_Handle *h) = nullptr;
KRT_Res (*KRT_ThDataGlue_propDataCreate)(KRT_Th_Handle *h) = nullptr;
void (*KRT_ThDataGlue_propDataDestroy)(KRT_Th_Handle *h) = nullptr;
int (*KRT_SigGlue_tickProc)() = nullptr;
int (*KRT_SigGlue_childDoneProc)() = nullptr;
int32_t KRT_SigGlue_childPollMsec = 0;
int (*KRT_SigGlue_ioDoneProc)() = nullptr;
int32_t KRT_SigGlue_ioPollMsec = 0;
// KRT_SigGlue_protFaultProc is defined with the other glue words in base.
int32_t KRT_SigGlue_msecPerTick = 50;
void (*KRT_ThGlue_willRunUntilExit)(KRT_Th_T thread) = nullptr;

// ---- futex helpers ----
long KRT_ThPvt_Futex(std::atomic<uint32_t> *word, int op, uint32_t val, const struct timespec *ts) {
#if defined(TH_RACE_CHECKS)
  // The race detector holds back a signal that reaches a thread outside the
  // blocking calls it knows, and a futex wait is none: the collector's stop
  // signal would never be taken by a parked thread.  A wait is a poll of a
  // millisecond instead; every caller waits again.
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAIT) {
    if (word->load(std::memory_order_acquire) == val) poll(nullptr, 0, 1);
    return 0;
  }
#endif
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, val, ts, nullptr, 0);
}

namespace {

inline long Futex(std::atomic<uint32_t> *word, int op, uint32_t val, const struct timespec *ts) {
  return KRT_ThPvt_Futex(word, op, val, ts);
}

void Park(KRT_ThSlot *s) {
  while (s->permit.exchange(0, std::memory_order_acquire) == 0)
    Futex(&s->permit, FUTEX_WAIT_PRIVATE, 0, nullptr);
}

void Grant(KRT_ThSlot *s) {
  s->permit.store(1, std::memory_order_release);
  Futex(&s->permit, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

constexpr int kMaxVPs = 32;
KRT_ThVP vpRecords[kMaxVPs];
std::atomic<int> numVPs{0};
int lastVictim = 1;
int vpSwitchValue = 0;
int stackSwitchValue = 0;
int defaultStackBytes = KRT_Th_DEFAULT_STACK;
size_t pageBytes = 4096;
constexpr size_t kOverflowHandlerBytes = 32768;
size_t guardBytes = 20480;
constexpr size_t kAltBytes = 32768;
// The host processors the process may run on, read at set-up: a new host
// thread starts on its creator's processor and then takes all of them back.
cpu_set_t spreadMask;
bool spreadMaskKnown = false;

// The start-up flow's dummy thread.
KRT_ThSlot *dummySlot = nullptr;
KRT_Th_Proc startProc = nullptr;
void *startDatum = nullptr;
int startFlags = 0;
std::atomic<uint32_t> worldDone{0};
KRT_Th_ML startLock;

// Ended threads waiting for reuse (sorted by stack size), and records whose
// stack the forker owns.
constexpr int kSlotDataCacheTarget = 4;
KRT_ThSlot *slotCache = nullptr;
int slotCacheCount = 0;
KRT_ThSlot *zombies = nullptr;

inline KRT_ThSlot *Self() { return KRT_ThCurr_GetSlotData(); }

}  // namespace

int KRT_ThPvtImpl_slotDataCacheTarget = kSlotDataCacheTarget;

// ---- current-thread table ----
// Three levels on this host's 47-bit addresses: 8192 entries of 16 GiB, 4096
// of 4 MiB, 1024 of 4 KiB pages.
namespace {
constexpr int kL1Bits = 13, kL2Bits = 12, kL3Bits = 10;
struct L3Table {
  std::atomic<KRT_ThSlot *> e[1 << kL3Bits];
};
struct L2Table {
  std::atomic<L3Table *> e[1 << kL2Bits];
};
std::atomic<L2Table *> xl1[1 << kL1Bits];

inline void Indexes(uintptr_t a, unsigned *i1, unsigned *i2, unsigned *i3) {
  *i1 = (unsigned)(a >> (12 + kL3Bits + kL2Bits)) & ((1u << kL1Bits) - 1);
  *i2 = (unsigned)(a >> (12 + kL3Bits)) & ((1u << kL2Bits) - 1);
  *i3 = (unsigned)(a >> 12) & ((1u << kL3Bits) - 1);
}

// False when a table the page needs cannot be had (a new thread's stack
// then gets no thread: the forker's storage error, not a panic).
bool MapPage(uintptr_t page, KRT_ThSlot *owner) {
  unsigned i1, i2, i3;
  Indexes(page, &i1, &i2, &i3);
  L2Table *l2 = xl1[i1].load(std::memory_order_acquire);
  if (l2 == nullptr) {
    if (owner == nullptr) TH_PANIC("Update to nonexistent thread 0x%lx", (unsigned long)page);
    l2 = static_cast<L2Table *>(calloc(1, sizeof(L2Table)));
    if (l2 == nullptr) return false;
    xl1[i1].store(l2, std::memory_order_release);
  }
  L3Table *l3 = l2->e[i2].load(std::memory_order_acquire);
  if (l3 == nullptr) {
    if (owner == nullptr) TH_PANIC("Update to nonexistent thread 0x%lx", (unsigned long)page);
    l3 = static_cast<L3Table *>(calloc(1, sizeof(L3Table)));
    if (l3 == nullptr) return false;
    l2->e[i2].store(l3, std::memory_order_release);
  }
  l3->e[i3].store(owner, std::memory_order_release);
  return true;
}
}  // namespace

KRT_ThSlot *KRT_ThCurr_GetSlotDataFromSP(const void *address) {
  unsigned i1, i2, i3;
  Indexes((uintptr_t)address, &i1, &i2, &i3);
  L2Table *l2 = xl1[i1].load(std::memory_order_acquire);
  if (l2 == nullptr) return nullptr;
  L3Table *l3 = l2->e[i2].load(std::memory_order_acquire);
  if (l3 == nullptr) return nullptr;
  return l3->e[i3].load(std::memory_order_acquire);
}

KRT_ThSlot *KRT_ThCurr_GetSlotData() {
  return KRT_ThCurr_GetSlotDataFromSP(__builtin_frame_address(0));
}

KRT_Th_T KRT_ThCurr_StackOf(const void *address, uintptr_t *lo, uintptr_t *hi) {
  *lo = *hi = 0;
  KRT_ThSlot *s = KRT_ThCurr_GetSlotDataFromSP(address);
  if (s == nullptr) return nullptr;
  *lo = (uintptr_t)s->stackLimit;
  *hi = (uintptr_t)(s->stackBase + s->stackSize);
  // Above the host loop's frame lie the host library's frames.
  uintptr_t base = (uintptr_t)s->baseFrame;
  if (base > *lo && base + 16 <= *hi) *hi = base + 16;
  return s->handle;
}

bool KRT_ThCurr_MapRange(const void *base, size_t size, KRT_ThSlot *owner) {
  if (size == 0) return true;
  uintptr_t first = (uintptr_t)base & ~(uintptr_t)4095;
  uintptr_t last = ((uintptr_t)base + size - 1) & ~(uintptr_t)4095;
  for (uintptr_t p = first; p <= last; p += 4096) {
    if (MapPage(p, owner)) continue;
    // The pages entered so far are cleared again (their tables exist).
    for (uintptr_t q = first; q < p; q += 4096) MapPage(q, nullptr);
    return false;
  }
  return true;
}

bool KRT_ThCurr_Update(KRT_ThSlot *slot, KRT_ThSlot *owner) {
  uintptr_t first = KRT_RoundUp((uintptr_t)slot->stackBase, 4095);
  uintptr_t end = (uintptr_t)slot->stackBase + slot->stackSize;
  if (end <= first) return true;
  return KRT_ThCurr_MapRange((void *)first, end - first, owner);
}

bool KRT_ThCurr_AltUpdate(void *base, size_t size, KRT_ThSlot *owner) {
  return KRT_ThCurr_MapRange(base, size, owner);
}

// ---- thread queues ----
void KRT_ThPvt_TQ_AddTail(KRT_ThPvt_TQ *q, KRT_ThSlot *s) {
  KRT_ThSlot *t = q->tail.load(std::memory_order_relaxed);
  if (t == nullptr) {
    s->qNext = s;
  } else {
    s->qNext = t->qNext;
    t->qNext = s;
  }
  s->onQ = q;
  q->tail.store(s, std::memory_order_seq_cst);
}

void KRT_ThPvt_TQ_AddHead(KRT_ThPvt_TQ *q, KRT_ThSlot *s) {
  KRT_ThSlot *t = q->tail.load(std::memory_order_relaxed);
  if (t == nullptr) {
    s->qNext = s;
    q->tail.store(s, std::memory_order_seq_cst);
  } else {
    s->qNext = t->qNext;
    t->qNext = s;
  }
  s->onQ = q;
}

KRT_ThSlot *KRT_ThPvt_TQ_RemHead(KRT_ThPvt_TQ *q) {
  KRT_ThSlot *t = q->tail.load(std::memory_order_relaxed);
  if (t == nullptr) return nullptr;
  KRT_ThSlot *h = t->qNext;
  if (h == t) q->tail.store(nullptr, std::memory_order_seq_cst);
  else t->qNext = h->qNext;
  h->qNext = nullptr;
  h->onQ = nullptr;
  return h;
}

namespace {
// Removes s from q; with rotate the queue's tail becomes s's predecessor, so
// that the queue continues after s.
void TQRemove(KRT_ThPvt_TQ *q, KRT_ThSlot *s, bool rotate) {
  KRT_ThSlot *t = q->tail.load(std::memory_order_relaxed);
  if (t == nullptr) TH_PANIC("remove from empty queue");
  KRT_ThSlot *p = t;
  while (p->qNext != s) {
    p = p->qNext;
    if (p == t) TH_PANIC("queue member not found");
  }
  if (p == s) {
    q->tail.store(nullptr, std::memory_order_seq_cst);
  } else {
    p->qNext = s->qNext;
    if (rotate || t == s) q->tail.store(p, std::memory_order_seq_cst);
  }
  s->qNext = nullptr;
  s->onQ = nullptr;
}
}  // namespace

void KRT_ThPvt_TQ_Remove(KRT_ThPvt_TQ *q, KRT_ThSlot *s) { TQRemove(q, s, false); }

int KRT_ThPvt_TQ_IsEmpty(KRT_ThPvt_TQ *q) {
  return q->tail.load(std::memory_order_seq_cst) == nullptr ? 1 : 0;
}

// ---- VPs and victims ----
int KRT_ThVP_GetNumVPs() { return numVPs.load(std::memory_order_acquire); }
KRT_ThVP *KRT_ThVP_Get(int index) {
  if (index < 0 || index >= KRT_ThVP_GetNumVPs()) return nullptr;
  return &vpRecords[index];
}
int KRT_ThVP_Index(KRT_ThVP *vp) { return vp ? vp->index : -1; }
uint32_t KRT_ThVP_SwitchCount(KRT_ThVP *vp) { return vp->switches.load(std::memory_order_acquire); }

void KRT_ThPvt_Trace(int, KRT_ThSlot *) {}

KRT_ThVP *KRT_ThVP_GetVictim() {
  int n = KRT_ThVP_GetNumVPs();
  if (n <= 1) return nullptr;
  int last = lastVictim;
  if (last < 1 || last >= n) last = 1;
  int lowest = KRT_Th_NPRI;
  KRT_ThVP *best = nullptr;
  int32_t now = KRT_Th_MsecSinceBoot();
  auto visit = [&](int i) {
    KRT_ThVP *vp = &vpRecords[i];
    KRT_ThSlot *cur = vp->current.load(std::memory_order_acquire);
    if (cur == nullptr) return;
    int pri = cur->pri;
    if (pri >= lowest) return;
    if (__atomic_load_n(&cur->libDepth, __ATOMIC_ACQUIRE) > 0 &&
        KRT_Msec_Later(__atomic_load_n(&cur->libDeadline, __ATOMIC_RELAXED), now))
      return;
    best = vp;
    lowest = pri;
  };
  for (int i = last - 1; i >= 1; --i) visit(i);
  for (int i = n - 1; i >= last; --i) visit(i);
  if (best) lastVictim = best->index;
  return best;
}

namespace {
void Kick(KRT_ThVP *vp) {
  KRT_ThSlot *cur = vp->current.load(std::memory_order_acquire);
  if (cur) cur->flags.fetch_or(KRT_ThPvt_fMustResched | KRT_ThPvt_fMustCheck);
  vp->kick.fetch_add(1, std::memory_order_seq_cst);
  Futex(&vp->kick, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  if (cur && cur->isIdle && cur->idleAsleep.exchange(0, std::memory_order_seq_cst) != 0) Grant(cur);
}

void BriefPause() {
  struct timespec ts = {0, 50000};
  nanosleep(&ts, nullptr);
}
}  // namespace

void KRT_ThVP_RequestReschedFromHost(KRT_ThVP *vp) {
  if (vp) Kick(vp);
}

void KRT_ThVP_RequestResched(KRT_ThVP *vp, int wait) {
  KRT_ThSlot *self = Self();
  KRT_ThVP *own = self ? self->vp : nullptr;
  if (vp != nullptr && vp == own) {
    if (wait) TH_PANIC("wait for resched of own VP");
    self->flags.fetch_or(KRT_ThPvt_fMustResched | KRT_ThPvt_fMustCheck);
    return;
  }
  int n = KRT_ThVP_GetNumVPs();
  uint32_t before[kMaxVPs];
  for (int i = 0; i < n; ++i) {
    KRT_ThVP *v = &vpRecords[i];
    if (v == own || (vp != nullptr && v != vp)) continue;
    before[i] = v->switches.load(std::memory_order_acquire);
    Kick(v);
  }
  if (!wait) return;
  if (self == nullptr || self->sysDepth != 1) TH_PANIC("resched wait at depth %d", self ? self->sysDepth : -1);
  for (;;) {
    bool all = true;
    for (int i = 0; i < n; ++i) {
      KRT_ThVP *v = &vpRecords[i];
      if (v == own || (vp != nullptr && v != vp)) continue;
      if (v->switches.load(std::memory_order_acquire) == before[i]) {
        all = false;
        Kick(v);
      }
    }
    if (all) return;
    KRT_ThCrSec__ExitSysBrieflyInner(self);
    BriefPause();
    KRT_ThCrSec__ReenterSysBriefly(self);
  }
}

void KRT_ThVP_RecordSwitch(KRT_ThSlot *slot) {
  KRT_ThVP *vp = slot->vp;
  vp->current.store(slot, std::memory_order_release);
  vp->switches.fetch_add(1, std::memory_order_acq_rel);
}

// ---- making threads ready ----
namespace {
inline bool Allowed(KRT_ThSlot *s);

// A VP whose idle thread sleeps as its current thread goes to slot at once:
// the idle thread is queued again, still parked, and slot's host thread is
// the only one woken.  (A kick would wake the idle thread, which would then
// switch to slot: two host threads woken in turn.)
bool TakeSleepingVP(KRT_ThVP *vp, KRT_ThSlot *idle, KRT_ThSlot *slot) {
  if (!idle->isIdle || !Allowed(slot) || idle->idleAsleep.exchange(0, std::memory_order_seq_cst) == 0) return false;
  TQRemove(slot->onQ, slot, true);
  KRT_ThPvt_TQ_AddTail(&KRT_ThPvt_runQ[idle->pri], idle);
  slot->vp = vp;
  KRT_ThVP_RecordSwitch(slot);
  Grant(slot);
  return true;
}
}  // namespace

void KRT_ThPvt_AddTlRunQ(KRT_ThSlot *slot) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  slot->readyNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  KRT_ThPvt_TQ_AddTail(&KRT_ThPvt_runQ[slot->pri], slot);
  KRT_ThVP *victim = KRT_ThVP_GetVictim();
  if (victim) {
    KRT_ThSlot *cur = victim->current.load(std::memory_order_acquire);
    if (cur && cur->pri < slot->pri && !TakeSleepingVP(victim, cur, slot)) KRT_ThVP_RequestResched(victim, 0);
  }
}

void KRT_ThPvt_SetRun(KRT_ThSlot *slot, int wakeResult) {
  if (slot->onQ) KRT_ThPvt_TQ_Remove(slot->onQ, slot);
  KRT_ThTimoPvt_RemTimeout(slot);
  slot->cvLock = nullptr;
  slot->waitObj = nullptr;
  slot->state = KRT_ThPvt_stReady;
  slot->wakeResult = wakeResult;
  KRT_ThPvt_AddTlRunQ(slot);
}

KRT_ThSlot *KRT_ThPvt_NextMostDeserving(KRT_ThSlot *self) {
  for (int p = KRT_Th_NPRI - 1; p >= 2; --p) {
    KRT_ThSlot *t = KRT_ThPvt_runQ[p].tail.load(std::memory_order_relaxed);
    if (t == nullptr) continue;
    KRT_ThSlot *s = t->qNext;
    do {
      if (s != self) return s;
      s = s->qNext;
    } while (s != t->qNext);
  }
  return nullptr;
}

// ---- the switch ----
namespace {
inline bool Allowed(KRT_ThSlot *s) {
  return !KRT_ThGlue_runExclusive || KRT_ThGlue_checkRunExclusive == nullptr ||
         KRT_ThGlue_checkRunExclusive(s);
}

// The first queued thread of priority hi..lo that exclusive mode allows.
KRT_ThSlot *FirstAllowed(int hi, int lo, bool nonIdleOnly) {
  for (int p = hi; p >= lo; --p) {
    KRT_ThSlot *t = KRT_ThPvt_runQ[p].tail.load(std::memory_order_relaxed);
    if (t == nullptr) continue;
    KRT_ThSlot *s = t->qNext;
    do {
      if (Allowed(s) && !(nonIdleOnly && s->isIdle)) return s;
      s = s->qNext;
    } while (s != t->qNext);
  }
  return nullptr;
}

KRT_ThSlot *Choose(KRT_ThVP *vp, KRT_ThSlot *named) {
  int hi = KRT_Th_NPRI - 1;
  if (vp->index == 0 && KRT_ThPvt_startupDone) {
    if (KRT_ThPvt_runQ[1].tail.load(std::memory_order_relaxed) == nullptr)
      TH_PANIC("VP 0 has no idle thread to run");
    hi = 1;
  } else if (named && named->state == KRT_ThPvt_stReady && named->onQ == &KRT_ThPvt_runQ[named->pri] &&
             Allowed(named)) {
    return named;
  }
  KRT_ThSlot *s = FirstAllowed(hi, 0, false);
  if (s == nullptr) TH_PANIC("no thread to run");
  return s;
}

void RunDeferredChecks(KRT_ThSlot *self) {
  if (self->flags.load(std::memory_order_relaxed) & KRT_ThPvt_fCollectSigs) {
    self->flags.fetch_and(~KRT_ThPvt_fCollectSigs);
    if (KRT_ThGlue_collectSigs) KRT_ThGlue_collectSigs(self);
  }
  if (KRT_ThGlue_doCheckTimeout.load(std::memory_order_relaxed) && KRT_ThGlue_checkTimeout)
    KRT_ThGlue_checkTimeout();
  if (KRT_ThGlue_doCheckIO.load(std::memory_order_relaxed) && KRT_ThGlue_checkIO) KRT_ThGlue_checkIO();
}

// forGood: the caller has ended (or is the start-up flow) and is not queued
// again; it returns without parking, having given up its VP.
int SwitchImpl(KRT_ThSlot *self, KRT_ThSlot *named, bool forGood) {
  uint32_t f = self->flags.fetch_and(~KRT_ThPvt_fMustResched);
  if (f & KRT_ThPvt_fCheckSigs) self->flags.fetch_or(KRT_ThPvt_fMustCheck);
  KRT_ThPvt_Trace(1, self);
  RunDeferredChecks(self);
  if (!forGood && self->onQ == nullptr) {
    if (self->state != KRT_ThPvt_stReady) TH_PANIC("switch: caller on no queue, state %d", self->state);
    KRT_ThPvt_TQ_AddTail(&KRT_ThPvt_runQ[self->pri], self);
  }
  KRT_ThVP *vp = self->vp;
  KRT_ThSlot *next = Choose(vp, forGood ? nullptr : named);
  if (forGood && named && named->state == KRT_ThPvt_stReady && named->onQ == &KRT_ThPvt_runQ[named->pri])
    next = named;
  if (next->state != KRT_ThPvt_stReady || next->wakeResult < -5000)
    TH_PANIC("switch to bad thread state %d result %d", next->state, next->wakeResult);
  TQRemove(next->onQ, next, true);
  next->vp = vp;
  KRT_ThVP_RecordSwitch(next);
  KRT_ThPvt_Trace(2, next);
  if (next == self) return self->wakeResult;
  self->savedSP = __builtin_frame_address(0);
  // An idle thread of a VP other than 0 with nothing to check is not woken:
  // it would find no work and sleep again.  It stays parked as the VP's
  // current thread until a kick wakes it or a ready thread takes the VP.
  bool asleep =
      next->isIdle && vp->index != 0 && !(next->flags.load(std::memory_order_acquire) & KRT_ThPvt_fMustCheck);
  if (asleep) next->idleAsleep.store(1, std::memory_order_seq_cst);
  KRT_ThCrSecPvt_Unlock();
  // The grant's host call is made outside the critical section, which the
  // other VPs' threads would wait out: only this switch grants next.
  if (!asleep) Grant(next);
  if (forGood) return 0;
  Park(self);
  KRT_ThCrSecPvt_Lock();
  KRT_ThPvt_Trace(3, self);
  if (KRT_ThCurr_GetSlotData() != self) TH_PANIC("current-thread table botch");
  if (self->ioSwitchCallback && self->ioSwitchCallback(self) == 0) TH_PANIC("I/O switch callback failed");
  return self->wakeResult;
}
}  // namespace

int KRT_ThPvt_Switch(KRT_ThSlot *self, KRT_ThSlot *named) {
  if (self->sysDepth < 1) TH_PANIC("switch outside the critical section");
  return SwitchImpl(self, named, false);
}

void KRT_ThGlue_SetIOSwitchCallback(KRT_ThSlot *s, int (*cb)(KRT_ThSlot *)) { s->ioSwitchCallback = cb; }

// ---- host signal masks ----
void KRT_ThPvt_HostAsyncSigs(sigset_t *set) {
  sigemptyset(set);
  for (int sig = 1; sig < 32; ++sig) {
    switch (sig) {
      case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL: case SIGTRAP: case SIGABRT:
      case SIGKILL: case SIGSTOP: case SIGTSTP:
        continue;
      // The profiling timer's signal goes to a handler of its own (the
      // PC-sampling profiler) on whichever thread was running.
      case SIGPROF:
        continue;
      default:
        if (KRT_GC_IsReservedHostSignal(sig)) continue;
        sigaddset(set, sig);
    }
  }
}

void KRT_ThPvt_BlockHostAsyncSigs() {
  sigset_t set;
  KRT_ThPvt_HostAsyncSigs(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// ---- slot records and their host threads ----
namespace {
void *HostMain(void *arg);

void ActiveLink(KRT_ThSlot *s) {
  s->activeNext = &KRT_ThPvt_activeList;
  s->activePrev = KRT_ThPvt_activeList.activePrev;
  KRT_ThPvt_activeList.activePrev->activeNext = s;
  KRT_ThPvt_activeList.activePrev = s;
}
void ActiveUnlink(KRT_ThSlot *s) {
  if (s->activeNext == nullptr) return;
  s->activePrev->activeNext = s->activeNext;
  s->activeNext->activePrev = s->activePrev;
  s->activeNext = s->activePrev = nullptr;
}

KRT_ThSlot *AllocSlotRecord() {
  void *mem = GC_MALLOC_UNCOLLECTABLE(sizeof(KRT_ThSlot));
  if (mem == nullptr) return nullptr;
  memset(mem, 0, sizeof(KRT_ThSlot));
  return new (mem) KRT_ThSlot();
}

// Gives a slot's stack and alternate stack back (the forker's own stack
// region gets its guard pages back), their current-thread table entries
// cleared first when they were entered.
void ReleaseStack(KRT_ThSlot *s, bool mapped) {
  if (mapped) {
    KRT_ThCrSec_EnterSys();
    KRT_ThCurr_Update(s, nullptr);
    KRT_ThCurr_AltUpdate(s->altBase, s->altSize, nullptr);
    KRT_ThCrSec_ExitSys();
  }
  if (s->stackNotOwned) {
    mprotect(s->stackBase, (size_t)(s->stackLimit - s->stackBase), PROT_READ | PROT_WRITE);
    munmap(s->altBase, s->altSize);
  } else {
    munmap(s->mapBase, s->mapSize);
  }
}

// A new slot record with a stack (own or the forker's) and a parked host
// thread.  Null when memory or a host thread cannot be had.
KRT_ThSlot *NewSlot(size_t stackBytes, void *stack) {
  KRT_ThSlot *s = AllocSlotRecord();
  if (s == nullptr) return nullptr;
  size_t altBytes = KRT_RoundUp(kAltBytes, pageBytes - 1);
  if (stack == nullptr) {
    size_t usable = KRT_RoundUp(stackBytes, pageBytes - 1);
#if defined(TH_RACE_CHECKS)
    // The race detector keeps its large thread-local data on the stack.
    if (usable < 2 * 1024 * 1024) usable = 2 * 1024 * 1024;
#endif
#if defined(TH_ADDRESS_CHECKS) || defined(KRT_TH_SANITIZED)
    // The address checker puts red zones around the locals of every frame
    // and its own handlers run on the thread's stack, and the other checkers
    // keep their operands in larger frames: the same calls need about twice
    // the stack.
    usable *= 2;
#endif
    // [inaccessible page][alternate stack][inaccessible page][guard][stack]
    size_t total = pageBytes + altBytes + pageBytes + guardBytes + usable;
    void *m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) {
      GC_FREE(s);
      return nullptr;
    }
    char *base = static_cast<char *>(m);
    if (mprotect(base, pageBytes, PROT_NONE) != 0 ||
        mprotect(base + pageBytes + altBytes, pageBytes + guardBytes, PROT_NONE) != 0) {
      munmap(m, total);
      GC_FREE(s);
      return nullptr;
    }
    s->mapBase = base;
    s->mapSize = total;
    s->altBase = base + pageBytes;
    s->altSize = altBytes;
    s->stackBase = base + pageBytes + altBytes + pageBytes;
    s->stackSize = guardBytes + usable;
    s->stackLimit = s->stackBase + guardBytes;
  } else {
    // The forker's region: its lowest whole pages become the guard.
    uintptr_t lo = KRT_RoundUp((uintptr_t)stack, pageBytes - 1);
    uintptr_t limit = KRT_RoundUp(lo + (uintptr_t)KRT_Th_GUARD_BYTES, pageBytes - 1);
    uintptr_t end = (uintptr_t)stack + stackBytes;
    if (limit + 16384 > end) {
      GC_FREE(s);
      return nullptr;
    }
    void *alt = mmap(nullptr, altBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (alt == MAP_FAILED) {
      GC_FREE(s);
      return nullptr;
    }
    if (mprotect((void *)lo, limit - lo, PROT_NONE) != 0) {
      munmap(alt, altBytes);
      GC_FREE(s);
      return nullptr;
    }
    s->stackNotOwned = 1;
    s->altBase = static_cast<char *>(alt);
    s->altSize = altBytes;
    s->stackBase = static_cast<char *>(stack);
    s->stackSize = stackBytes;
    s->stackLimit = (char *)limit;
  }
  s->initialSP = (char *)KRT_RoundDown((uintptr_t)(s->stackBase + s->stackSize), 31);
  auto discard = [s](bool mapped) {
    ReleaseStack(s, mapped);
    GC_FREE(s);
  };
  KRT_ThCrSec_EnterSys();
  bool mapped = KRT_ThCurr_Update(s, s);
  if (mapped && !KRT_ThCurr_AltUpdate(s->altBase, s->altSize, s)) {
    KRT_ThCurr_Update(s, nullptr);
    mapped = false;
  }
  KRT_ThCrSec_ExitSys();
  if (!mapped) {
    discard(false);
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t usableBytes = (size_t)(s->stackBase + s->stackSize - s->stackLimit) & ~(size_t)15;
  pthread_attr_setstack(&attr, s->stackLimit, usableBytes);
  // The collector's wrapper waits until the new thread has registered
  // itself.  On a busy machine a new thread placed on another processor
  // waits there for its first turn, about a scheduler tick (3 to 4 ms, a
  // dozen times in a start-up); started on this processor it runs as soon
  // as the creator waits, and HostMain spreads it out again.
  const int cpu = spreadMaskKnown ? sched_getcpu() : -1;
  if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &spreadMask)) {
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    (void)pthread_attr_setaffinity_np(&attr, sizeof here, &here);
  }
  int rc = GC_pthread_create(&s->host, &attr, HostMain, s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    discard(true);
    return nullptr;
  }
  s->hostStarted = true;
  return s;
}

// Ends a cached or zombie record's host thread and gives its stack back.
void DestroySlot(KRT_ThSlot *s) {
  if (KRT_ThCurr_GetSlotDataFromSP(s->stackLimit) != s) {
    KRT_Base_Msg("thread stack map botch\n");
    abort();
  }
  s->die.store(1, std::memory_order_release);
  Grant(s);
  GC_pthread_join(s->host, nullptr);
  ReleaseStack(s, true);
  s->~KRT_ThSlot();
  GC_FREE(s);
}

// A hint read outside the critical section; TrimCache decides under it.
bool CacheOverTarget() {
  return __atomic_load_n(&slotCacheCount, __ATOMIC_RELAXED) > kSlotDataCacheTarget ||
         __atomic_load_n(&zombies, __ATOMIC_RELAXED) != nullptr;
}

void TrimCache() {
  for (;;) {
    KRT_ThCrSec_EnterSys();
    KRT_ThSlot *victim = nullptr;
    if (zombies) {
      victim = zombies;
      __atomic_store_n(&zombies, victim->cacheNext, __ATOMIC_RELAXED);
    } else if (slotCacheCount > kSlotDataCacheTarget) {
      victim = slotCache;
      slotCache = victim->cacheNext;
      __atomic_store_n(&slotCacheCount, slotCacheCount - 1, __ATOMIC_RELAXED);
    }
    KRT_ThCrSec_ExitSys();
    if (victim == nullptr) return;
    DestroySlot(victim);
  }
}

// Takes the smallest cached record whose stack holds stackBytes (in the
// critical section).
KRT_ThSlot *TakeCached(size_t stackBytes) {
  KRT_ThSlot **pp = &slotCache;
  while (*pp) {
    KRT_ThSlot *s = *pp;
    if ((size_t)(s->stackBase + s->stackSize - s->stackLimit) >= stackBytes) {
      *pp = s->cacheNext;
      s->cacheNext = nullptr;
      __atomic_store_n(&slotCacheCount, slotCacheCount - 1, __ATOMIC_RELAXED);
      return s;
    }
    pp = &s->cacheNext;
  }
  return nullptr;
}

void ReturnSlot(KRT_ThSlot *s) {
  if (s->stackNotOwned) {
    s->cacheNext = zombies;
    __atomic_store_n(&zombies, s, __ATOMIC_RELAXED);
    return;
  }
  size_t size = s->stackSize;
  KRT_ThSlot **pp = &slotCache;
  while (*pp && (*pp)->stackSize <= size) pp = &(*pp)->cacheNext;
  s->cacheNext = *pp;
  *pp = s;
  __atomic_store_n(&slotCacheCount, slotCacheCount + 1, __ATOMIC_RELAXED);
}

// Closes the guard again after a stack overflow opened it.
void ReprotectGuard(KRT_ThSlot *s) {
  if (!s->guardOpen) return;
  uintptr_t lo = KRT_RoundUp((uintptr_t)s->stackBase, pageBytes - 1);
  mprotect((void *)lo, (size_t)((uintptr_t)s->stackLimit - lo), PROT_NONE);
  s->guardOpen = false;
}

void PrepareSlot(KRT_ThSlot *s, KRT_Th_Handle *h, int pri) {
  s->handle = h;
  h->slot = s;
  s->pri = pri;
  s->state = KRT_ThPvt_stReady;
  s->sysDepth = 1;
  s->flags.store(0, std::memory_order_relaxed);
  s->libDepth = 0;
  s->libDeadline = 0;
  s->wakeResult = 0;
  s->ignoreExclusive = 0;
  s->isIdle = false;
  s->cvLock = nullptr;
  s->waitObj = nullptr;
  s->lookEvents = 0;
  s->ioSwitchCallback = nullptr;
  s->faultKind = 0;
  s->faultAddr = s->faultPC = s->faultNPC = 0;
}

KRT_Th_Handle *AllocHandle() {
  void *mem = GC_MALLOC(sizeof(KRT_Th_Handle));
  if (mem == nullptr) return nullptr;
  memset(mem, 0, sizeof(KRT_Th_Handle));
  return new (mem) KRT_Th_Handle();
}

void DestroyThreadData(KRT_Th_Handle *h, int created) {
  if (created > 3 && KRT_ThDataGlue_propDataDestroy) KRT_ThDataGlue_propDataDestroy(h);
  if (created > 2 && KRT_ThDataGlue_emuDataDestroy) KRT_ThDataGlue_emuDataDestroy(h);
  if (created > 1 && KRT_ThDataGlue_ioDataDestroy) KRT_ThDataGlue_ioDataDestroy(h);
  if (created > 0 && KRT_ThDataGlue_sigDataDestroy) KRT_ThDataGlue_sigDataDestroy(h);
}

KRT_Th_T ForkImpl(KRT_Th_Proc proc, void *datum, int stackBytes, void *stack, bool makeReady,
                  bool idle) {
  if (stack != nullptr) {
    if (stackBytes < KRT_Th_MIN_STACK || stackBytes > KRT_Th_MAX_STACK) return nullptr;
  } else {
    if (stackBytes == 0) stackBytes = defaultStackBytes;
    if (stackBytes < KRT_Th_MIN_STACK) stackBytes = KRT_Th_MIN_STACK;
    if (stackBytes > KRT_Th_MAX_STACK) return nullptr;
  }
  KRT_Th_Handle *h = AllocHandle();
  if (h == nullptr) return nullptr;
  KRT_ThSlot *s = nullptr;
  if (stack == nullptr) {
    KRT_ThCrSec_EnterSys();
    s = TakeCached((size_t)stackBytes);
    KRT_ThCrSec_ExitSys();
    if (s) {
      ReprotectGuard(s);
    }
  }
  if (s == nullptr) s = NewSlot((size_t)stackBytes, stack);
  if (s == nullptr) return nullptr;
  if (CacheOverTarget()) TrimCache();

  KRT_ThSlot *self = Self();
  KRT_Th_Handle *parent = self ? self->handle : nullptr;
  PrepareSlot(s, h, self ? self->pri : KRT_Th_Pri_readonlyIdle);
  h->parent = parent;
  h->sigIgnored = KRT_ThGlue_sigsDefaultIgnored;
  h->proc = proc;
  h->datum = datum;
  s->isIdle = idle;
  s->ignoreExclusive = idle ? 1 : 0;
  // Idle threads must never end: no kernel signal reaches them.
  if (idle) h->sigIgnored = KRT_sigset_t_readonlyFull;

  int created = 0;
  KRT_Res (*creators[4])(KRT_Th_Handle *) = {KRT_ThDataGlue_sigDataCreate, KRT_ThDataGlue_ioDataCreate,
                                             KRT_ThDataGlue_emuDataCreate, KRT_ThDataGlue_propDataCreate};
  for (; created < 4; ++created) {
    if (creators[created] && creators[created](h) < 0) {
      DestroyThreadData(h, created);
      h->slot = nullptr;
      s->handle = nullptr;
      s->state = KRT_ThPvt_stEnded;
      KRT_ThCrSec_EnterSys();
      ReturnSlot(s);
      KRT_ThCrSec_ExitSys();
      return nullptr;
    }
  }
  // The parent is known while the thread's data is made from its own; kept
  // longer, every thread would hold its forker's record, and a chain of
  // threads each forking the next (a server's receivers) all before it.
  h->parent = nullptr;

  KRT_ThCrSec_EnterSys();
  ActiveLink(s);
  if (makeReady) KRT_ThPvt_AddTlRunQ(s);
  KRT_ThCrSec_ExitSys();
  return h;
}

// The end of an ended thread, on its host loop's frame: its per-thread data,
// its joiners, its slot record.  Returns inside the critical section.
void FinishExit(KRT_ThSlot *s) {
  KRT_Th_Handle *h = s->handle;
  KRT_ThCrSec_TSDEnterSys(s);
  h->sigMask = KRT_sigset_t_readonlyFull & KRT_ThGlue_sigsBlockable;
  KRT_ThCrSec_TSDExitSys(s);
  DestroyThreadData(h, 4);

  KRT_Th_ML_Acquire(&h->joinLock);
  KRT_ThCrSec_TSDEnterSys(s);
  h->exited = 1;
  h->exitCode = s->exitCode;
  h->result = s->exitResult;
  // A joiner may look at the handle at once: it no longer has a slot.
  h->slot = nullptr;
  KRT_Th_CV_Broadcast(&h->joinCV);
  KRT_ThCrSec_TSDExitSys(s);
  KRT_Th_ML_Release(&h->joinLock);

  KRT_ThCrSec_TSDEnterSys(s);
  s->sysDepth = 1;
  ActiveUnlink(s);
  s->handle = nullptr;
  s->state = KRT_ThPvt_stEnded;
  ReturnSlot(s);
}

// The host thread of a slot record: runs one kernel thread after another
// (the record is reused from the cache) until it is told to end.
void *HostMain(void *arg) {
  KRT_ThSlot *const s = static_cast<KRT_ThSlot *>(arg);
  if (spreadMaskKnown) (void)sched_setaffinity(0, sizeof spreadMask, &spreadMask);
  stack_t ss;
  ss.ss_sp = s->altBase;
  ss.ss_size = s->altSize;
  ss.ss_flags = 0;
  // The alternate stack the host thread had is given back before it ends: a
  // runtime that set one up (the address checker does, for every thread)
  // frees the one in place at the thread's end, and this one is part of the
  // slot's mapping, which may be unmapped and its pages reused by then.
  stack_t hostAlt;
  if (sigaltstack(&ss, &hostAlt) != 0) hostAlt.ss_flags = SS_DISABLE;
  // Should the collector ever stop the thread on its alternate stack, it
  // still finds the thread's own stack.
  GC_register_altstack(s->stackLimit, (GC_word)(s->stackBase + s->stackSize - s->stackLimit), s->altBase,
                       (GC_word)s->altSize);
  s->baseFrame = __builtin_frame_address(0);
  for (;;) {
    Park(s);
    if (s->die.load(std::memory_order_acquire)) break;
    KRT_ThCrSecPvt_Lock();
    if (s->sysDepth != 1) TH_PANIC("sysCrSecNest botch %d", s->sysDepth);
    s->exiting = false;
    s->exitCode = 0;
    s->exitResult = nullptr;
    // KRT_Th_Exit unwinds the thread's stack down to this frame and comes
    // back here.
    if (setjmp(s->exitJmp) == 0) {
      KRT_ThCrSec_TSDExitSys(s);
      KRT_Th_Handle *h = s->handle;
      h->proc(h->datum);
      KRT_Th_ExitAtBase(0, nullptr);
    }
    FinishExit(s);
    // Give up the VP.  The record may be reused (and its depth set anew) as
    // soon as the switch has let go of the critical section.
    SwitchImpl(s, nullptr, true);
    // The next thread on this stack starts with it clear, so that stale
    // words keep nothing alive.  The host thread clears it now, holding
    // neither a VP nor the critical section (it cleared it under the lock
    // before, at the next thread's start); a new thread given the record
    // meanwhile starts only when this host thread parks.
    char *sp = static_cast<char *>(__builtin_frame_address(0));
    if (sp - 8192 > s->stackLimit) memset(s->stackLimit, 0, (size_t)(sp - 8192 - s->stackLimit));
  }
  sigaltstack(&hostAlt, nullptr);
  return nullptr;
}

// Thread exit unwinds the thread's stack by a forced unwinding: every
// destructor and every catch phrase's clean-up on the way runs, and frames
// that must not throw are passed without ending the process.  It stops at
// the host loop's frame.
constexpr _Unwind_Exception_Class kExitUnwindClass = 0x4b5254584558495aull;  // "KRTXEXIZ"

void ExitUnwindCleanup(_Unwind_Reason_Code, _Unwind_Exception *) {}

_Unwind_Reason_Code ExitUnwindStop(int, _Unwind_Action actions, _Unwind_Exception_Class, _Unwind_Exception *,
                                   struct _Unwind_Context *context, void *param) {
  KRT_ThSlot *s = static_cast<KRT_ThSlot *>(param);
  if ((actions & _UA_END_OF_STACK) || _Unwind_GetCFA(context) > (uintptr_t)s->baseFrame)
    longjmp(s->exitJmp, 1);  // every frame above the host loop's has been left
  return _URC_NO_REASON;
}
}  // namespace

KRT_Th_T KRT_Th_ForkS(KRT_Th_Proc proc, void *datum, int stackBytes, void *stack) {
  // Before the thread world is set up (a host thread of a binary without
  // one) there is no active list and no processor to run the thread.
  if (dummySlot == nullptr) return nullptr;
  return ForkImpl(proc, datum, stackBytes, stack, true, false);
}

KRT_Th_T KRT_Th_Fork(KRT_Th_Proc proc, void *datum) { return KRT_Th_ForkS(proc, datum, 0, nullptr); }

namespace {
// An exit up to the unwinding: the thread's clean-ups, its code and result.
KRT_ThSlot *BeginExit(int exitCode, void *result) {
  KRT_ThSlot *s = Self();
  if (s == nullptr || s->isDummy || !s->hostStarted) TH_PANIC("exit of a thread the kernel did not fork");
  if (s->isIdle) TH_PANIC("idle thread exits");
  KRT_Th_Handle *h = s->handle;
  if (CacheOverTarget()) TrimCache();
  KRT_ThCrSec_TSDEnterSys(s);
  h->sigMask = KRT_sigset_t_readonlyFull & KRT_ThGlue_sigsBlockable;
  KRT_ThCrSec_TSDExitSys(s);
  if (h->uwHead) KRT_ThUWProt_Unwind(KRT_ThUWProt_id_EXIT, KRT_ThUWProt_ExitArg{exitCode, result});
  if (s->exiting) {
    // Ended again by a clean-up of its own exit: the frames still to be
    // left are skipped.
    longjmp(s->exitJmp, 1);
  }
  // An exception on its way cannot be given up halfway.
  if (std::uncaught_exceptions() > 0) TH_PANIC("thread exit (code %d) while an exception unwinds", exitCode);
  s->exitCode = exitCode;
  s->exitResult = result;
  s->exiting = true;
  return s;
}
}  // namespace

void KRT_Th_Exit(int exitCode, void *result) {
  KRT_ThSlot *s = BeginExit(exitCode, result);
  memset(&s->exitUnwind, 0, sizeof s->exitUnwind);
  s->exitUnwind.exception_class = kExitUnwindClass;
  s->exitUnwind.exception_cleanup = ExitUnwindCleanup;
  _Unwind_ForcedUnwind(&s->exitUnwind, ExitUnwindStop, s);
  // Returns only when the unwinding could not start.
  longjmp(s->exitJmp, 1);
}

void KRT_Th_ExitAtBase(int exitCode, void *result) { longjmp(BeginExit(exitCode, result)->exitJmp, 1); }

int KRT_Th_Exiting() {
  KRT_ThSlot *s = Self();
  return s != nullptr && !s->isDummy && s->exiting;
}

KRT_Res KRT_Th_T_Join(KRT_Th_T t, int *exitCode, void **result, const KRT_sigset_t *sigMask,
                      KRT_WakeTime wakeTime) {
  KRT_ThSlot *s = Self();
  KRT_Th_Handle *h = s->handle;
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_sigset_t old = h->sigMask;
  h->sigMask = KRT_sigset_t_readonlyFull & KRT_ThGlue_sigsBlockable;
  KRT_ThCrSec_TSDExitSys(s);
  KRT_Res res;
  for (;;) {
    res = KRT_Th_ML_TestAndLock(&t->joinLock, sigMask, wakeTime);
    if (res < 0) break;
    if (t->exited) {
      if (exitCode) *exitCode = t->exitCode;
      if (result) *result = t->result;
      KRT_Th_ML_Release(&t->joinLock);
      res = 0;
      break;
    }
    res = KRT_Th_CV_Wait(&t->joinCV, &t->joinLock, sigMask, wakeTime);
    if (res < 0) break;
  }
  KRT_ThCrSec_TSDEnterSys(s);
  h->sigMask = old;
  if (KRT_ThPvt_Deliverable(h)) KRT_ThPvt_SetCheckFlags(s);
  KRT_ThCrSec_TSDExitSys(s);
  return res;
}

namespace {
KRT_Th_CV pauseCV;
}
KRT_Res KRT_Th_Pause(const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime) {
  for (;;) {
    KRT_Res r = KRT_Th_CV_Wait(&pauseCV, nullptr, sigMask, wakeTime);
    if (r < 0) return r;
  }
}

KRT_Res KRT_Th_SetPri(const int *newPri, int *oldPri) {
  if (newPri && (*newPri >= KRT_Th_NPRI || *newPri < 0)) return -EINVAL;
  KRT_ThSlot *s = Self();
  KRT_ThCrSec_TSDEnterSys(s);
  int old = s->pri;
  if (newPri) {
    s->pri = *newPri;
    if (*newPri < old) KRT_ThVP_RequestResched(s->vp, 0);
  }
  KRT_ThCrSec_TSDExitSys(s);
  if (oldPri) *oldPri = old;
  return 0;
}

void KRT_Th_T_YieldTo(KRT_Th_T thread) {
  KRT_ThSlot *s = Self();
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_ThSlot *named = thread ? thread->slot : KRT_ThPvt_NextMostDeserving(s);
  KRT_ThPvt_Switch(s, named);
  KRT_ThCrSec_TSDExitSys(s);
}

void KRT_Th_SafePoint() {
  KRT_ThSlot *s = Self();
  if (s && s->sysDepth == 0 && (s->flags.load(std::memory_order_relaxed) & KRT_ThPvt_fMustCheck)) {
    KRT_ThCrSec_TSDEnterSys(s);
    KRT_ThCrSec_TSDExitSys(s);
  }
}

KRT_Th_T KRT_Th_CurrThread() {
  KRT_ThSlot *s = Self();
  return s ? s->handle : nullptr;
}
KRT_Th_T KRT_ThData_Get() { return KRT_Th_CurrThread(); }
KRT_ThSlot *KRT_Th_T_GetSlot(KRT_Th_T thread) { return thread ? thread->slot : nullptr; }
int KRT_Th_T_GetPri(KRT_Th_T thread) {
  KRT_ThSlot *s = thread ? thread->slot : nullptr;
  return s ? s->pri : -1;
}
int KRT_Th_T_IsIdle(KRT_Th_T thread) {
  KRT_ThSlot *s = thread ? thread->slot : nullptr;
  return s && s->isIdle ? 1 : 0;
}
int KRT_Th_T_GetVPIndex(KRT_Th_T thread) {
  KRT_ThSlot *s = thread ? thread->slot : nullptr;
  return s && s->vp ? s->vp->index : -1;
}

int KRT_Th_EnoughStackBytes(size_t n) {
  char *sp = static_cast<char *>(__builtin_frame_address(0));
  KRT_ThSlot *s = Self();
  if (s == nullptr) return 1;
  return sp - s->stackLimit >= (ptrdiff_t)n ? 1 : 0;
}

size_t KRT_Th_GuessRemainingStackBytes(KRT_Th_T thread) {
  KRT_ThSlot *s = Self();
  if (thread != nullptr && (s == nullptr || thread != s->handle)) TH_PANIC("GuessRemainingStackBytes NYI");
  char *sp = static_cast<char *>(__builtin_frame_address(0));
  if (s == nullptr || sp < s->stackLimit) return 0;
  return (size_t)(sp - s->stackLimit);
}

ptrdiff_t KRT_Th_GuessFrameBytes(const void *address) {
  return static_cast<const char *>(address) - static_cast<char *>(__builtin_frame_address(0));
}

// ---- start-up ----
int KRT_ThPvt_CheckVPSwitch(int vpSwitch) {
  if (vpSwitch < 0) TH_PANIC("Bad #VPs specified");
  if (vpSwitch == 0) return 1;
  if (vpSwitch > 30) {
    KRT_Base_Msg("Warning: too many VPs requested (max %d)\n", 30);
    return 30;
  }
  return vpSwitch;
}

namespace {
void EnterSysGlue() { KRT_ThCrSec_EnterSys(); }
void ExitSysGlue() { KRT_ThCrSec_ExitSys(); }
void SetErrnoGlue(int e) {
  KRT_ThSlot *s = Self();
  if (s && s->handle) s->handle->errnoCell = e;
  else errno = e;
}

// Idle threads: run whenever their VP has nothing better to do.
bool HasWork(KRT_ThVP *vp) {
  if (vp->index == 0 && KRT_ThPvt_startupDone) return FirstAllowed(1, 1, true) != nullptr;
  return FirstAllowed(KRT_Th_NPRI - 1, 2, false) != nullptr || FirstAllowed(1, 1, true) != nullptr;
}

// An idle thread with no work sleeps on its permit as its VP's current
// thread.  A kick since the look (k) or a taker of idleAsleep ends the sleep:
// a kick grants the permit; a ready thread that takes the VP queues the idle
// thread again, which then waits, still parked, until a switch chooses it.
// After a second without either it looks again for itself.
void IdleSleep(KRT_ThSlot *self, KRT_ThVP *vp, uint32_t k) {
  self->idleAsleep.store(1, std::memory_order_seq_cst);
  if ((vp->kick.load(std::memory_order_seq_cst) != k ||
       (self->flags.load(std::memory_order_acquire) & KRT_ThPvt_fMustCheck)) &&
      self->idleAsleep.exchange(0, std::memory_order_seq_cst) != 0)
    return;
  for (;;) {
    if (self->permit.exchange(0, std::memory_order_acquire) != 0) return;
    struct timespec ts = {1, 0};
    if (Futex(&self->permit, FUTEX_WAIT_PRIVATE, 0, &ts) < 0 && errno == ETIMEDOUT &&
        self->idleAsleep.exchange(0, std::memory_order_seq_cst) != 0)
      return;
  }
}

[[noreturn]] void IdleLoop(KRT_ThSlot *self) {
  for (;;) {
    KRT_ThCrSec_TSDEnterSys(self);
    KRT_ThVP *vp = self->vp;
    uint32_t k = vp->kick.load(std::memory_order_seq_cst);
    uint32_t f = self->flags.fetch_and(~(KRT_ThPvt_fMustResched | KRT_ThPvt_fMustCheck));
    RunDeferredChecks(self);
    bool work = HasWork(vp);
    if (work) KRT_ThPvt_Switch(self, nullptr);
    // Asked to reschedule with nothing else to run: the VP has been through
    // the scheduler, which is what a waiting requester looks for.
    else if (f & KRT_ThPvt_fMustResched) vp->switches.fetch_add(1, std::memory_order_acq_rel);
    KRT_ThCrSec_TSDExitSys(self);
    if (!work) {
      if (vp->index == 0) {
        if (KRT_ThGlue_pauseUntilHostIOReady) {
          KRT_ThGlue_pauseUntilHostIOReady();
        } else {
          struct timespec ts = {1, 0};
          Futex(&vp->kick, FUTEX_WAIT_PRIVATE, k, &ts);
        }
      } else {
        IdleSleep(self, vp, k);
      }
    }
  }
}

// An idle thread must never block: its VP would have nothing to run.  Its
// creator registers it as running until exit.
void *IdleMain(void *) { IdleLoop(Self()); }

// Makes VP index with a fresh idle thread holding its permit.
void CreateVP(int index) {
  if (KRT_ThVP_GetNumVPs() >= kMaxVPs) TH_PANIC("create VP %d: -ENOMEM", index);
  int pri = KRT_Th_Pri_readonlyIdle;
  int old;
  KRT_Th_SetPri(&pri, &old);
  KRT_Th_T idle = ForkImpl(IdleMain, nullptr, 65536, nullptr, false, true);
  KRT_Th_SetPri(&old, nullptr);
  if (idle == nullptr) TH_PANIC("create VP %d: no idle thread", index);
  if (KRT_ThGlue_willRunUntilExit) KRT_ThGlue_willRunUntilExit(idle);
  KRT_ThCrSec_EnterSys();
  KRT_ThVP *vp = &vpRecords[index];
  vp->index = index;
  vp->switches.store(0);
  vp->kick.store(0);
  KRT_ThSlot *s = idle->slot;
  s->vp = vp;
  vp->current.store(s, std::memory_order_release);
  numVPs.store(index + 1, std::memory_order_release);
  Grant(s);
  KRT_ThCrSec_ExitSys();
}

void *InitialThreadMain(void *) {
  startProc(startDatum);
  if (startFlags & KRT_Th_START_RETURN) {
    worldDone.store(1, std::memory_order_release);
    Futex(&worldDone, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  }
  return nullptr;
}

void *IdleVP0Main(void *) {
  KRT_ThSlot *self = Self();
  self->ignoreExclusive = 1;
  int four = KRT_Th_Pri_readonlyUserNormal;
  KRT_Th_SetPri(&four, nullptr);
  KRT_Th_ML_Acquire(&startLock);
  if (KRT_ThGlue_willRunUntilExit) KRT_ThGlue_willRunUntilExit(KRT_Th_CurrThread());
  int n = KRT_ThPvt_CheckVPSwitch(vpSwitchValue);
  for (int i = 1; i <= n; ++i) CreateVP(i);
  KRT_Th_T initial = KRT_Th_Fork(InitialThreadMain, nullptr);
  if (initial == nullptr) TH_PANIC("cannot fork the initial thread");
  KRT_Th_ML_Release(&startLock);
  KRT_ThPvt_startupDone = 1;
  int one = KRT_Th_Pri_readonlyIdle;
  KRT_Th_SetPri(&one, nullptr);
  IdleLoop(self);
}
}  // namespace

KRT_Res KRT_Th_Setup(int vpSwitch, int stackBytes) {
  if (dummySlot) {
    // A start-up that failed before the world started may set up again
    // from the same flow; anything else would be a second initial VP.
    if (Self() != dummySlot || dummySlot->state != KRT_ThPvt_stReady) TH_PANIC("second initial VP");
    vpSwitchValue = vpSwitch;
    stackSwitchValue = stackBytes;
    return 0;
  }
  vpSwitchValue = vpSwitch;
  stackSwitchValue = stackBytes;
  long pg = sysconf(_SC_PAGESIZE);
  if (pg > 0) pageBytes = (size_t)pg;
  spreadMaskKnown = sched_getaffinity(0, sizeof spreadMask, &spreadMask) == 0;
  // A process told to assume fewer processors than it may run on keeps to
  // the first ones of its mask, every thread it starts from here on (the
  // collector's markers included) with it.
  if (spreadMaskKnown && KRT_Base_Processors() < CPU_COUNT(&spreadMask)) {
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
      if (!CPU_ISSET(cpu, &spreadMask)) continue;
      if (kept < KRT_Base_Processors()) kept++;
      else CPU_CLR(cpu, &spreadMask);
    }
    (void)sched_setaffinity(0, sizeof spreadMask, &spreadMask);
  }
  // A stack the kernel maps gets room below the guard region proper for the
  // handler of its overflow, which runs in the opened guard: the collector
  // clears up to 16 KB below the stack pointer on an allocation.
  guardBytes = KRT_RoundUp(KRT_Th_GUARD_BYTES, pageBytes - 1) + KRT_RoundUp(kOverflowHandlerBytes, pageBytes - 1);
  KRT_ThPvt_BlockHostAsyncSigs();
  KRT_GC_StartCollector();
  KRT_ThPvt_activeList.activeNext = KRT_ThPvt_activeList.activePrev = &KRT_ThPvt_activeList;

  KRT_ThSlot *s = AllocSlotRecord();
  KRT_Th_Handle *h = AllocHandle();
  if (s == nullptr || h == nullptr) return -ENOMEM;
  PrepareSlot(s, h, KRT_Th_Pri_readonlyIdle);
  s->sysDepth = 0;
  s->isDummy = true;
  s->ignoreExclusive = 1;
  h->sigIgnored = KRT_ThGlue_sigsDefaultIgnored;
  // The start-up flow's stack: from well below the current stack pointer to
  // the top of the host stack.
  pthread_attr_t attr;
  char *stackLo = nullptr;
  size_t stackSize = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void *a;
    pthread_attr_getstack(&attr, &a, &stackSize);
    stackLo = static_cast<char *>(a);
    pthread_attr_destroy(&attr);
  }
  char *sp = static_cast<char *>(__builtin_frame_address(0));
  char *top = stackLo ? stackLo + stackSize : sp + 16384;
  char *lo = sp - 1024 * 1024;
  if (stackLo && lo < stackLo) lo = stackLo;
  s->stackBase = lo;
  s->stackSize = (size_t)(top - lo);
  s->stackLimit = lo;
  s->initialSP = sp;
  if (!KRT_ThCurr_MapRange(lo, (size_t)(top - lo), s)) TH_PANIC("out of memory for the thread table");

  KRT_ThVP *vp0 = &vpRecords[0];
  vp0->index = 0;
  s->vp = vp0;
  vp0->current.store(s);
  numVPs.store(1, std::memory_order_release);
  dummySlot = s;
  ActiveLink(s);

  KRT_ThCrSec_Setup();
  KRT_ThSpecificPvt_Setup();
  KRT_ThCtlPvt_Setup();
  KRT_ThGlue_enterSysCS = EnterSysGlue;
  KRT_ThGlue_exitSysCS = ExitSysGlue;
  KRT_ThGlue_setErrno = SetErrnoGlue;
  KRT_ThCrSec_TSDEnterSys(s);
  return 0;
}

KRT_Res KRT_Th_Start(KRT_Th_Proc proc, void *datum, int flags) {
  KRT_ThSlot *s = dummySlot;
  if (s == nullptr || Self() != s || proc == nullptr) return -EINVAL;
  int stackBytes = stackSwitchValue == 0 ? KRT_Th_DEFAULT_STACK : stackSwitchValue;
  if (stackBytes < KRT_Th_MIN_STACK + 32 || stackBytes > KRT_Th_MAX_STACK) TH_PANIC("bad stkbytes (%d)", stackBytes);
  defaultStackBytes = stackBytes;
  // Checked (and warned about) once; the idle thread of VP 0 uses the result.
  vpSwitchValue = KRT_ThPvt_CheckVPSwitch(vpSwitchValue);
  startProc = proc;
  startDatum = datum;
  startFlags = flags;
  KRT_ThTimoPvt_Init();
  KRT_Th_T idle0 = ForkImpl(IdleVP0Main, nullptr, 65536, nullptr, true, true);
  if (idle0 == nullptr) TH_PANIC("cannot fork the idle thread");
  // The start-up flow gives VP 0 to its idle thread and is never scheduled
  // again.
  if (s->sysDepth != 1) TH_PANIC("start outside the critical section");
  ActiveUnlink(s);
  s->state = KRT_ThPvt_stEnded;
  SwitchImpl(s, idle0->slot, true);
  s->sysDepth = 0;
  while (worldDone.load(std::memory_order_acquire) == 0) Futex(&worldDone, FUTEX_WAIT_PRIVATE, 0, nullptr);
  return 0;
}
