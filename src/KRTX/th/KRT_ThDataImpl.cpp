// Thread-specific data, errno cells, unwind protection, the kernel's jumps
// and the event logger.
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include "KRT_Base.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThData.h"
#include "KRT_ThPvt.h"

// ---- thread-specific data ----
namespace {
// Keeps per-thread state in the thread handle (key values, the kernel's errno, the chain of unwind
// frames) and a process-wide ring of log records. Keys are handed out under a lock but read
// without it, relying on the published count. Unwind frames form a stack, newest first; leaving,
// jumping and exiting pop frames and run their handlers with kernel signals masked. A jump first
// unwinds the frames below its buffer, then restores the kernel mask if asked, and last goes
// through the host's siglongjmp. Log writers claim ring slots by sequence number.
struct Registration {
  const void *identity;
  KRT_ThSpecific_Destructor destructor;
};
Registration registrations[KRT_ThSpecific_MAX_KEYS];
// Only grows, so a key stays valid once given out; entries below the count are complete.
std::atomic<int> nRegistrations{0};
KRT_Th_ML registrationLock;

void PropDataDestroy(KRT_Th_Handle *h) {
  int n = nRegistrations.load(std::memory_order_acquire);
  for (int k = 0; k < n; ++k) {
    // The destructor runs even when the thread's value is null, so it must accept null.
    if (registrations[k].destructor) registrations[k].destructor(h->specific[k]);
    h->specific[k] = nullptr;
  }
}

KRT_Th_Handle *CurrentHandle() {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  return s ? s->handle : nullptr;
}
}  // namespace

void KRT_ThSpecificPvt_Setup() {
  KRT_Th_ML_Init(&registrationLock);
  KRT_ThDataGlue_propDataDestroy = PropDataDestroy;
}

KRT_Res KRT_ThSpecific_CreateKey(const void *identity, int *key, KRT_ThSpecific_Destructor destructor) {
  KRT_Th_ML_Acquire(&registrationLock);
  KRT_Res res = -ENOMEM;
  int n = nRegistrations.load(std::memory_order_relaxed);
  if (identity != nullptr) {
    for (int k = 0; k < n; ++k) {
      if (registrations[k].identity == identity) {
        // A mismatch leaves *key untouched and uses up no key.
        res = registrations[k].destructor == destructor ? 0 : -EINVAL;
        if (res == 0 && key) *key = k;
        KRT_Th_ML_Release(&registrationLock);
        return res;
      }
    }
  }
  if (n < KRT_ThSpecific_MAX_KEYS) {
    registrations[n] = Registration{identity, destructor};
    // Stored after the entry is filled in; the acquire loads elsewhere then see a complete
    // registration without taking the lock.
    nRegistrations.store(n + 1, std::memory_order_release);
    if (key) *key = n;
    res = 0;
  }
  KRT_Th_ML_Release(&registrationLock);
  return res;
}

KRT_Res KRT_ThSpecific_Set(int key, void *value) {
  if (key < 0 || key >= nRegistrations.load(std::memory_order_acquire)) return -EINVAL;
  // The caller must be a kernel thread, since the handle is used without a null check.
  CurrentHandle()->specific[key] = value;
  return 0;
}

KRT_Res KRT_ThSpecific_Get(int key, void **out) {
  if (out == nullptr) return -EFAULT;
  if (key < 0 || key >= nRegistrations.load(std::memory_order_acquire)) return -EINVAL;
  *out = CurrentHandle()->specific[key];
  return 0;
}

void **KRT_ThSpecific_GetAddress(int key) {
  if (key < 0 || key >= nRegistrations.load(std::memory_order_acquire)) return nullptr;
  return &CurrentHandle()->specific[key];
}

// ---- errno ----
// Every kernel thread is a host thread, so the host library's errno is
// already per thread; the kernel's own cell lives in the thread handle.
namespace {
// Shared by all callers that have no thread handle.
int staticErrno = 0;
}
int *KRT_GetErrnoAddress() {
  KRT_Th_Handle *h = CurrentHandle();
  return h ? &h->errnoCell : &staticErrno;
}
int KRT_ThErrno_Get() { return *KRT_GetErrnoAddress(); }
void KRT_ThErrno_Set(int e) { *KRT_GetErrnoAddress() = e; }
int KRT_ThErrno_GetVP() { return errno; }
void KRT_ThErrno_SetVP(int e) { errno = e; }
int KRT_ThErrno_GetFromCrSec() { return KRT_ThErrno_Get(); }
void KRT_ThErrno_SetFromCrSec(int e) { KRT_ThErrno_Set(e); }
int KRT_ThErrno_GetVPFromCrSec() { return errno; }
void KRT_ThErrno_SetVPFromCrSec(int e) { errno = e; }
void KRT_ThErrno_Save() {
  // Read first, because finding the kernel's cell makes calls that could change the host's errno.
  int e = errno;
  KRT_ThErrno_Set(e);
}

// ---- unwind protection ----
const char KRT_ThUWProt_id_LONGJMP[] = "LONGJMP";
const char KRT_ThUWProt_id_EXIT[] = "EXIT";
const char KRT_ThUWProt_id_LEAVE[] = "LEAVE";

namespace {
// Masks all kernel signals; returns the old mask.
KRT_sigset_t MaskAll(KRT_ThSlot *s) {
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_sigset_t old = s->handle->sigMask;
  // Signals that cannot be blocked are kept out of the mask.
  s->handle->sigMask = KRT_sigset_t_readonlyFull & KRT_ThGlue_sigsBlockable;
  KRT_ThCrSec_TSDExitSys(s);
  return old;
}
void RestoreMask(KRT_ThSlot *s, KRT_sigset_t old) {
  KRT_ThCrSec_TSDEnterSys(s);
  s->handle->sigMask = old;
  if (KRT_ThPvt_Deliverable(s->handle)) KRT_ThPvt_SetCheckFlags(s);
  KRT_ThCrSec_TSDExitSys(s);
}
}  // namespace

void KRT_ThUWProt__Enter(KRT_ThUWProt_Frame *frame) {
  KRT_Th_Handle *h = CurrentHandle();
  // The frame is linked, not copied, so its memory must stay valid until it is popped.
  frame->next = h->uwHead;
  h->uwHead = frame;
}

void KRT_ThUWProt_Cancel() {
  KRT_Th_Handle *h = CurrentHandle();
  if (h->uwHead == nullptr) {
    KRT_Base_Msg("unwind protect cancel botch\n");
    return;
  }
  // Drops the newest frame without running its handler.
  h->uwHead = h->uwHead->next;
}

void KRT_ThUWProt_Leave() {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *h = s->handle;
  KRT_sigset_t old = MaskAll(s);
  KRT_ThUWProt_Frame *f = h->uwHead;
  if (f == nullptr) {
    KRT_Base_Msg("unwind protect leave botch\n");
  } else {
    // Popped before its handler runs, so a handler that unwinds in turn does not meet its own
    // frame again.
    h->uwHead = f->next;
    if (f->handler) f->handler(KRT_ThUWProt_id_LEAVE, nullptr, f->datum);
  }
  RestoreMask(s, old);
}

void KRT_ThUWProt_UnwindTo(const void *identity, void *argument, const void *stackLimit) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *h = s->handle;
  KRT_sigset_t old = MaskAll(s);
  // The stack grows down, so newer frames have lower addresses and the loop can stop at the first
  // one not below the limit. With limit 0x7000 and frames at 0x6f00, 0x6f80 and 0x7100, the first
  // two run and the third stays.
  while (h->uwHead && (const void *)h->uwHead < stackLimit) {
    KRT_ThUWProt_Frame *f = h->uwHead;
    h->uwHead = f->next;
    if (f->handler) f->handler(identity, argument, f->datum);
    // The handler may have changed the mask, so it is set again before the next one.
    MaskAll(s);
  }
  RestoreMask(s, old);
}

void KRT_ThUWProt_Unwind(const void *identity, KRT_ThUWProt_ExitArg arg) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *h = s->handle;
  MaskAll(s);
  while (h->uwHead) {
    KRT_ThUWProt_Frame *f = h->uwHead;
    h->uwHead = f->next;
    // Handlers share this one copy of arg, so a change made by one reaches the later ones and the
    // exit below.
    if (f->handler) f->handler(identity, &arg, f->datum);
    MaskAll(s);
  }
  KRT_Th_Exit(arg.exitCode, arg.result);
}

// ---- jumps ----
[[gnu::noinline]] void KRT__sigsetjmpInit(KRT_JmpBuf *jb, int saveMask) {
  // This call's own frame lies just below the caller's stack pointer, and
  // its return address is where the caller goes on to the host's set-up.
  jb->sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  jb->resume = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  jb->saveMask = saveMask != 0;
  KRT_Th_Handle *h = CurrentHandle();
  // Without a request to save, or outside a kernel thread, 0 is stored.
  jb->savedMask = (saveMask && h) ? h->sigMask : 0;
}

void PrintJB(const KRT_JmpBuf *jb) {
  KRT_Base_printf("jb 0x%lx:\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(jb)));
  KRT_Base_printf("  %2d: 0x%08lx 0x%08lx 0x%08lx 0x%08lx\n", 0, static_cast<unsigned long>(jb->sp),
                  static_cast<unsigned long>(jb->resume), static_cast<unsigned long>(jb->saveMask),
                  static_cast<unsigned long>(jb->savedMask));
}

namespace {
[[noreturn]] void Jump(KRT_JmpBuf *jb, int value, bool restoreMask) {
  // Frames pushed by calls deeper than the jump target lie below the frame
  // that holds the jump buffer.
  KRT_ThUWProt_UnwindTo(KRT_ThUWProt_id_LONGJMP, (void *)(intptr_t)value, jb);
  if (restoreMask && jb->saveMask) {
    KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
    // Comes after the unwind handlers, which need the signals masked. The host buffer was set up
    // with a save flag of 0, so the jump itself restores no host mask.
    RestoreMask(s, static_cast<KRT_sigset_t>(jb->savedMask));
  }
  // The host turns a value of 0 into 1 at the set-up point, while the unwind handlers were given
  // the 0.
  siglongjmp(jb->host, value);
}
}  // namespace

// Leaves the kernel mask as it is, even if the buffer holds a saved one.
void KRT_longjmp(KRT_JmpBuf *jb, int value) { Jump(jb, value, false); }
void KRT_siglongjmp(KRT_JmpBuf *jb, int value) { Jump(jb, value, true); }

// ---- event logger ----
namespace {
struct LogRecord {
  uint32_t seq;
  const char *message;
  void *slot;
  long lwp;
  intptr_t a, b, c;
  void *context;
  uintptr_t pc, sp;
  // Stays set after the record is written, and is cleared by the writer 64 numbers later, so that
  // recent records are not overwritten.
  std::atomic<uint8_t> lock;
};
LogRecord logData[KRT_ThLogger_NRECORDS];
std::atomic<uint32_t> logSeq{0};
std::atomic<uint32_t> logRetries{0};
}  // namespace

void (*volatile KRT_ThLogger_log)(const char *, void *, intptr_t, intptr_t, intptr_t) = nullptr;
volatile int KRT_ThLogger_segvstop = 0;
volatile uint32_t KRT_ThLogger_glose = 0;

void KRT_ThLogger_Log(const char *message, void *context, intptr_t a, intptr_t b, intptr_t c) {
  uint32_t seq = logSeq.fetch_add(1);
  LogRecord *r = &logData[seq % KRT_ThLogger_NRECORDS];
  // A slot still held is skipped by drawing a new number, so a writer never waits for a particular
  // slot.
  while (r->lock.exchange(1, std::memory_order_acquire) != 0) {
    logRetries.fetch_add(1);
    seq = logSeq.fetch_add(1);
    r = &logData[seq % KRT_ThLogger_NRECORDS];
  }
  // Number 10 fills slot 10 and frees slot 74; number 74 frees slot 10 again, and number 138 can
  // then reuse it.
  logData[(seq + 64) % KRT_ThLogger_NRECORDS].lock.store(0, std::memory_order_release);
  r->seq = seq;
  // Only the pointer is kept, so the text must outlive the record.
  r->message = message;
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  r->slot = s;
  r->lwp = (long)syscall(SYS_gettid);
  r->a = a;
  r->b = b;
  r->c = c;
  r->context = context;
  r->pc = r->sp = 0;
  if (context) {
    // A non-null context must point to a ucontext_t, as a signal handler receives it.
    ucontext_t *uc = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    r->pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
    r->sp = (uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
#else
    (void)uc;
#endif
  }
  // Checked last, so the record of the fault itself is still written.
  if (a == SIGSEGV && KRT_ThLogger_segvstop) KRT_ThLogger_Stop();
}

// Only clears the hook; direct calls to KRT_ThLogger_Log go on recording.
void KRT_ThLogger_Stop() { KRT_ThLogger_log = nullptr; }
void KRT_ThLogger_GLose() { KRT_ThLogger_glose = KRT_ThLogger_glose + 1; }
int decode_instruction() { return 0; }

KRT_Res KRT_ThLogger_GetRecent(int i, const char **message, intptr_t *a, intptr_t *b, intptr_t *c) {
  uint32_t n = logSeq.load();
  // The limit of 64 matches the distance at which writers free old slots.
  if (i < 0 || (uint32_t)i >= n || i >= 64) return -EINVAL;
  // With 200 numbers drawn, i = 0 reads slot 199 % 128 = 71 and i = 5 reads slot 66.
  LogRecord *r = &logData[(n - 1 - (uint32_t)i) % KRT_ThLogger_NRECORDS];
  if (message) *message = r->message;
  if (a) *a = r->a;
  if (b) *b = r->b;
  if (c) *c = r->c;
  return 0;
}
