// Kernel descriptors: the global table with its reference counts, the
// per-thread local tables, and the descriptor-level entry points that find an
// entry and hand the call to its class.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_IOPvt.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_ThPvt.h"

#define GBL_PANIC(...) KRT_PANIC("KRT_IOGblImpl", __VA_ARGS__)
#define LCL_PANIC(...) KRT_PANIC("KRT_IOLclImpl", __VA_ARGS__)
#define IO_PANIC(...) KRT_PANIC("KRT_IOImpl", __VA_ARGS__)

// Upper bound, exclusive, of the descriptor numbers. It is a variable because a set-up hook may
// change it. The table is allocated for KRT_IO_gfdLimMax entries, so a limit lowered later still
// fits it.
int32_t KRT_IO_gfdLim = KRT_IO_gfdLimMax;
// Global numbers of the three standard descriptors. They hold -ENOSYS until KRT_IO_Setup has given
// the standard entries their numbers.
int32_t KRT_IO_gfdStd[3] = {-ENOSYS, -ENOSYS, -ENOSYS};
KRT_IOGbl_DEPtr *KRT_IOGbl_gde = nullptr;
// Guards the global table and the reference counts in its entries. KRT_IOPvt_DelRef releases it on
// behalf of its caller; the other functions that need it held leave it held.
KRT_Th_ML KRT_IOGbl_lock;
// The value of a free local slot. A global number is at least KRT_IO_lfdLim, so a gfd of 0 can
// stand for "nothing open".
const KRT_IO_LDE KRT_IOImpl_ldeNull = {0, 0};

// Hooks through which the descriptor classes are set up and started. A null hook is skipped, and
// KRT_IO_Setup fills in defaults for some of those still null.
KRT_Res (*KRT_IOGblGlue_setupUFS)() = nullptr;
KRT_Res (*KRT_IOGblGlue_setupSocket)() = nullptr;
KRT_Res (*KRT_IOGblGlue_setupStream)() = nullptr;
KRT_Res (*KRT_IOGblGlue_setupSpare)() = nullptr;
KRT_Res (*KRT_IOGblGlue_runUFS)() = nullptr;
KRT_Res (*KRT_IOGblGlue_runSocket)() = nullptr;
KRT_Res (*KRT_IOGblGlue_runStream)() = nullptr;
KRT_Res (*KRT_IOGblGlue_runSpare)() = nullptr;

namespace {
// The number assigned last, where the next search begins. 0 means that none has been assigned yet.
int32_t lastGfd = 0;
}  // namespace

// ---- number ranges ----
int KRT_IO_FDIsValid(int32_t n) { return n >= 0 && n < KRT_IO_gfdLim ? 1 : 0; }
// Tests the upper bound alone, so a negative number also counts as local. Callers must have
// rejected negative numbers first, as KRT_IO_Close does through its entry lookup.
int KRT_IO_FDIsLocal(int32_t n) { return n < KRT_IO_lfdLim ? 1 : 0; }
int KRT_IO_FDIsValidLocal(int32_t n) { return n >= 0 && n < KRT_IO_lfdLim ? 1 : 0; }
int KRT_IO_FDIsGlobal(int32_t n) { return n >= KRT_IO_lfdLim ? 1 : 0; }
int KRT_IO_FDIsValidGlobal(int32_t n) { return n >= KRT_IO_lfdLim && n < KRT_IO_gfdLim ? 1 : 0; }

// Times beyond the 32-bit range saturate instead of wrapping, so that a far
// date stays on its side of 1970.
static int32_t SaturatedTime(time_t t) {
  // For example, 2147483648 is stored as 2147483647, where a plain cast would give -2147483648, a
  // date in 1901.
  if (t > (time_t)INT32_MAX) return INT32_MAX;
  if (t < (time_t)INT32_MIN) return INT32_MIN;
  return (int32_t)t;
}

// Sizes are 64-bit: a file of 2 GB or more is listed with its size (the
// calls that read and write files at 32-bit positions refuse such a file).
KRT_Res KRT_stat_FromStat(KRT_stat *out, const struct stat *st) {
  out->mode = (int32_t)st->st_mode;
  out->ino = (int32_t)st->st_ino;
  out->dev = (int32_t)st->st_dev;
  out->nlink = (int32_t)st->st_nlink;
  out->uid = (int32_t)st->st_uid;
  out->gid = (int32_t)st->st_gid;
  out->size = (int64_t)st->st_size;
  out->atime = SaturatedTime(st->st_atime);
  out->mtime = SaturatedTime(st->st_mtime);
  out->ctime = SaturatedTime(st->st_ctime);
  return 0;
}

// ---- the global table ----
int32_t KRT_IOGbl_DEPtr_AssignGFD(KRT_IOGbl_DEPtr e, int globalRef) {
  // The search goes round from the last number, so a number just freed is not reused at once while
  // others are free. On the first call g starts at the limit, and the increment below takes it
  // straight to KRT_IO_lfdLim. The caller holds KRT_IOGbl_lock and passes an entry that is not yet
  // in the table.
  int32_t g = lastGfd == 0 ? KRT_IO_gfdLim : lastGfd;
  int wraps = 0;
  for (;;) {
    ++g;
    if (g >= KRT_IO_gfdLim) {
      g = KRT_IO_lfdLim;
      // The first wrap restarts at the lowest global number. Reaching the limit a second time
      // means that the whole range was scanned without finding a hole.
      if (++wraps > 1) GBL_PANIC("global descriptor table full");
    }
    if (KRT_IOGbl_gde[g] == nullptr) break;
  }
  KRT_IOGbl_gde[g] = e;
  lastGfd = g;
  e->gfd = g;
  // The new number carries one reference, owned by the caller. totalRefs counts local and global
  // references together, globalRefs just the global ones.
  e->totalRefs = 1;
  e->globalRefs = globalRef ? 1 : 0;
  e->closeOnExec = 0;
  e->statusFlags = 0;
  return g;
}

// The caller holds KRT_IOGbl_lock. A total of 0 means that the last reference is gone and the
// entry is being closed, so it must not be revived.
KRT_Res KRT_IOGbl_DEPtr_AddRef(KRT_IOGbl_DEPtr e, int globalRef) {
  if (e->totalRefs == 0) return -EBADF;
  ++e->totalRefs;
  if (globalRef) ++e->globalRefs;
  return 0;
}

// Entered with KRT_IOGbl_lock held and returns with it released on every path. dropped tells
// whether a reference was given up, which the result alone cannot: a failing close method returns
// an error although the reference is gone.
KRT_Res KRT_IOPvt_DelRef(KRT_IOGbl_DEPtr e, int globalRef, const KRT_sigset_t *m, KRT_WakeTime w,
                         bool *dropped) {
  *dropped = false;
  if (globalRef) {
    if (e->globalRefs == 0) {
      KRT_Th_ML_Release(&KRT_IOGbl_lock);
      return -EBADF;
    }
    --e->globalRefs;
  } else if (e->totalRefs == 0) {
    KRT_Th_ML_Release(&KRT_IOGbl_lock);
    return -EBADF;
  }
  *dropped = true;
  // A global reference counts in both fields. With totalRefs 2 and globalRefs 1, dropping the
  // global one leaves 1 and 0, and the entry stays open for its local holder.
  if (--e->totalRefs > 0) {
    KRT_Th_ML_Release(&KRT_IOGbl_lock);
    return 0;
  }
  // Last reference: the entry leaves the table under the lock, so no later lookup finds it and its
  // number can be assigned again.
  int32_t g = e->gfd;
  if (g < KRT_IO_lfdLim || g >= KRT_IO_gfdLim) GBL_PANIC("last release of bad number %d", g);
  e->gfd = -EBADF;
  KRT_IOGbl_gde[g] = nullptr;
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  // The close method takes a signal mask and a wake time, so it may wait. It runs after the lock
  // is released so that other threads can go on using the table meanwhile.
  return e->methods->close(e, m, w);
}

// For callers that don't need to know whether the reference was dropped. The lock rule is the
// same: held on entry, released on return.
KRT_Res KRT_IOGbl_DEPtr_DelRef(KRT_IOGbl_DEPtr e, int globalRef, const KRT_sigset_t *m, KRT_WakeTime w) {
  bool dropped;
  return KRT_IOPvt_DelRef(e, globalRef, m, w, &dropped);
}

// Returns null for a number outside the global range, for an unused one, and before the table
// exists. It adds no reference.
KRT_IOGbl_DEPtr KRT_IOGbl_DEPtr_FromGFD(int32_t g) {
  if (g < KRT_IO_lfdLim || g >= KRT_IO_gfdLim || KRT_IOGbl_gde == nullptr) return nullptr;
  return KRT_IOGbl_gde[g];
}

// A local number is first translated through the calling thread's own table, while a global one is
// looked up as it is. A free slot yields 0, which lies below the global range and so ends as null.
KRT_IOGbl_DEPtr KRT_IOGbl_DEPtr_FromFD(int32_t n) {
  if (n >= 0 && n < KRT_IO_lfdLim) {
    KRT_IO_LData *ld = KRT_IOLcl_GetLData();
    if (ld == nullptr) return nullptr;
    n = ld->lde[n].gfd;
  }
  return KRT_IOGbl_DEPtr_FromGFD(n);
}

namespace {
// The number of argument words each generic code takes.
int ArgCount(int32_t code) {
  // This must agree with what callers of KRT_IOGbl_GenericOp and KRT_IOGbl_GenericClone pass: too
  // high a count would read arguments that were never given. A code not listed here has its
  // arguments ignored.
  switch (code) {
    case KRT_IO_opStreamCtl: return 3;
    case KRT_IO_opHostCtl: return 2;
    case KRT_IO_opBind: case KRT_IO_opConnect: case KRT_IO_opGetSockName: case KRT_IO_opGetPeerName:
    case KRT_IO_opRecvMsg: case KRT_IO_opSendMsg: case KRT_IO_cloneAccept:
      return 2;
    case KRT_IO_opGetSockOpt: case KRT_IO_opSetSockOpt: return 4;
    case KRT_IO_opListen: case KRT_IO_opShutdown: return 1;
    case KRT_IO_opRecv: case KRT_IO_opSend: case KRT_IO_opGetMsg: case KRT_IO_opPutMsg: return 3;
    case KRT_IO_opRecvFrom: case KRT_IO_opSendTo: return 5;
    default: return 0;
  }
}
}  // namespace

KRT_Res KRT_IOGbl_GenericOp(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w, int32_t code, ...) {
  intptr_t args[8] = {};
  va_list ap;
  va_start(ap, code);
  // Each argument is read as an intptr_t, so callers must cast narrower values such as an int
  // command. Words beyond the count stay 0 for the method.
  for (int i = 0, n = ArgCount(code); i < n; ++i) args[i] = va_arg(ap, intptr_t);
  va_end(ap);
  if (e->methods->genericOp == nullptr) return -ENOSYS;
  return e->methods->genericOp(e, m, w, code, args);
}

KRT_Res KRT_IOGbl_GenericClone(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w,
                               KRT_IOGbl_DEPtr *newEntry, int32_t code, ...) {
  intptr_t args[8] = {};
  va_list ap;
  va_start(ap, code);
  for (int i = 0, n = ArgCount(code); i < n; ++i) args[i] = va_arg(ap, intptr_t);
  va_end(ap);
  if (e->methods->genericClone == nullptr) return -ENOSYS;
  return e->methods->genericClone(e, m, w, newEntry, code, args);
}

KRT_IOGbl_DEPtr KRT_IOGbl_GetStd(int h) { return KRT_IOGblUFS_GetStd(h); }

KRT_Res KRT_IOGbl_Setup() {
  // The local range must take up less than half of all numbers. This is checked again after the
  // hooks, since one of them may have changed the limit.
  if (2 * KRT_IO_lfdLim >= KRT_IO_gfdLim) GBL_PANIC("IOGbl provider failed to initialize gfdLim");
  if (KRT_IOGbl_gde == nullptr) {
    KRT_IOGbl_gde = static_cast<KRT_IOGbl_DEPtr *>(
        KRT_MM_Alloc(sizeof(KRT_IOGbl_DEPtr) * KRT_IO_gfdLimMax, 0, 1));
    if (KRT_IOGbl_gde == nullptr) return -ENOMEM;
  }
  KRT_Th_ML_Init(&KRT_IOGbl_lock);
  // The classes are set up in this order, and the first failure stops the rest. The table and its
  // lock are ready by now, so a hook may use them.
  KRT_Res (*hooks[4])() = {KRT_IOGblGlue_setupUFS, KRT_IOGblGlue_setupSocket, KRT_IOGblGlue_setupStream,
                           KRT_IOGblGlue_setupSpare};
  for (auto h : hooks) {
    if (h == nullptr) continue;
    KRT_Res r = h();
    if (r < 0) return r;
  }
  if (2 * KRT_IO_lfdLim >= KRT_IO_gfdLim) GBL_PANIC("IOGbl provider failed to initialize gfdLim");
  return 0;
}

KRT_Res KRT_IOGbl_Run() {
  KRT_Res (*hooks[4])() = {KRT_IOGblGlue_runUFS, KRT_IOGblGlue_runSocket, KRT_IOGblGlue_runStream,
                           KRT_IOGblGlue_runSpare};
  for (auto h : hooks) {
    if (h == nullptr) continue;
    KRT_Res r = h();
    if (r < 0) return r;
  }
  return 0;
}

// ---- local tables ----
KRT_IO_LData *KRT_IOLcl_GetLData() {
  KRT_Th_T t = KRT_Th_CurrThread();
  return t ? static_cast<KRT_IO_LData *>(t->ioData) : nullptr;
}

// Searches from the slot after the given one, or from the start for null. The slot found is not
// reserved: it stays free until the caller stores a gfd in it, which is why KRT_IO_Pipe passes its
// first slot to get a different second one.
KRT_IOLcl_DEPtr KRT_IOLcl_FindUnusedDEPtr(KRT_IOLcl_DEPtr after) {
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  if (ld == nullptr) return nullptr;
  int i = after ? (int)(after - ld->lde) + 1 : 0;
  for (; i < KRT_IO_lfdLim; ++i)
    if (ld->lde[i].gfd <= 0) return &ld->lde[i];
  return nullptr;
}

KRT_IOLcl_DEPtr KRT_IOLcl_DEPtr_FromFD(int32_t n) {
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  if (ld == nullptr || n < 0 || n >= KRT_IO_lfdLim) return nullptr;
  return &ld->lde[n];
}

int32_t KRT_IOLcl_DEPtr_ToFD(KRT_IOLcl_DEPtr slot) {
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  return (int32_t)(slot - ld->lde);
}

int32_t KRT_IOLcl_DEPtr_ToGFD(KRT_IOLcl_DEPtr slot) { return slot->gfd; }

// nOpen must equal the number of slots with a positive gfd. The create and destroy procedures use
// it to end their scans early, and the former panics when too few slots turn up.
void KRT_IOLcl_AdjustNOpen(int32_t delta) { KRT_IOLcl_GetLData()->nOpen += delta; }

KRT_Res KRT_IOLclImpl_LDataCreateProc(KRT_Th_T h) {
  KRT_IO_LData *rec = static_cast<KRT_IO_LData *>(KRT_MM_Alloc(sizeof(KRT_IO_LData), 0, 1));
  if (rec == nullptr) return -ENOMEM;
  KRT_IO_LData *parent = KRT_IOLcl_GetLData();
  if (parent != nullptr) {
    // The new thread inherits the numbers, close-on-exec flags and umask of the thread that
    // creates it. The copied slots own no references yet; the loop below adds one local reference
    // for each.
    memcpy(rec, parent, sizeof *rec);
    int toDo = rec->nOpen;
    KRT_sigset_t old;
    KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, &old);
    for (int i = 0; i < KRT_IO_lfdLim && toDo > 0; ++i) {
      if (rec->lde[i].gfd <= 0) continue;
      --toDo;
      KRT_IOGbl_DEPtr e = KRT_IOGbl_DEPtr_FromGFD(rec->lde[i].gfd);
      KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
      // The parent's own slot should be keeping the entry alive, so a failure here means that the
      // tables and the counts disagree, hence the panic.
      KRT_Res r = e ? KRT_IOGbl_DEPtr_AddRef(e, 0) : -EBADF;
      KRT_Th_ML_Release(&KRT_IOGbl_lock);
      if (r < 0) LCL_PANIC("res %d", r);
    }
    KRT_Th_SetSigMask(&old, nullptr);
    if (toDo > 0) LCL_PANIC("nToDo %d", toDo);
  }
  h->ioData = rec;
  return 0;
}

// Gives back the references that the thread's open slots hold. A null handle stands for the
// current thread.
void KRT_IOLclImpl_LDataDestroyProc(KRT_Th_T h) {
  if (h == nullptr) h = KRT_Th_CurrThread();
  if (h == nullptr) return;
  KRT_IO_LData *rec = static_cast<KRT_IO_LData *>(h->ioData);
  if (rec != nullptr) {
    KRT_sigset_t old;
    KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, &old);
    // Taken as a copy because nOpen itself goes down inside the loop.
    int toDo = rec->nOpen;
    for (int i = 0; i < KRT_IO_lfdLim && toDo > 0; ++i) {
      if (rec->lde[i].gfd <= 0) continue;
      --toDo;
      KRT_IOGbl_DEPtr e = KRT_IOGbl_DEPtr_FromGFD(rec->lde[i].gfd);
      // The slot is emptied before the reference is dropped, so the record no longer names an
      // entry that may be closing. nOpen is changed directly because h need not be the current
      // thread, whose record KRT_IOLcl_AdjustNOpen would change.
      rec->lde[i] = KRT_IOImpl_ldeNull;
      --rec->nOpen;
      KRT_Res r = -EBADF;
      if (e != nullptr) {
        KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
        // No release follows, because the call gives the lock back itself. An error is just
        // reported, so the remaining slots are still closed.
        r = KRT_IOGbl_DEPtr_DelRef(e, 0, &KRT_sigset_t_readonlyFull, KRT_WAKE_FOREVER);
      }
      if (r < 0) KRT_Base_Msg("IOImpl_LDataCleanupProc close failed\n");
    }
    KRT_Th_SetSigMask(&old, nullptr);
  }
  h->ioData = nullptr;
  // Under the host-heap allocator (start-up, "-nogc", the test worlds) the
  // record would outlive its thread: one per thread ever forked.  The
  // collector's allocator takes this as a no-op and collects it.
  if (rec != nullptr) KRT_MM_Free(rec);
}

KRT_Res KRT_IOLcl_Setup() {
  KRT_Th_T self = KRT_Th_CurrThread();
  if (self == nullptr) LCL_PANIC("no thread at set-up");
  KRT_IO_LData *rec = static_cast<KRT_IO_LData *>(KRT_MM_Alloc(sizeof(KRT_IO_LData), 0, 1));
  if (rec == nullptr) LCL_PANIC("no memory for the first thread's descriptors");
  // The host's umask can be read this way only by setting it, so it is put back at once. From here
  // on the thread keeps its own copy for KRT_IO_Open.
  mode_t old = umask(0777);
  umask(old);
  rec->umask = (int32_t)(old & 0777);
  for (int h = 0; h < 3; ++h) {
    KRT_IOGbl_DEPtr e = KRT_IOGbl_GetStd(h);
    if (e == nullptr) LCL_PANIC("no standard entry %d", h);
    KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
    // An entry already in the table, for instance one serving two standard descriptors, gets
    // another reference instead of a second number. Its gfd is believed only if the table slot
    // points back to the entry.
    int32_t g = e->gfd > 0 && KRT_IOGbl_gde[e->gfd] == e ? (KRT_IOGbl_DEPtr_AddRef(e, 0), e->gfd)
                                                         : KRT_IOGbl_DEPtr_AssignGFD(e, 0);
    KRT_Th_ML_Release(&KRT_IOGbl_lock);
    if (g < 0) LCL_PANIC("res %d\n", g);
    rec->lde[h].gfd = g;
    rec->lde[h].closeOnExec = 0;
    ++rec->nOpen;
  }
  // The first thread's record is installed by hand. Once the two procedures below are in place,
  // later threads get theirs through them.
  self->ioData = rec;
  KRT_ThDataGlue_ioDataCreate = KRT_IOLclImpl_LDataCreateProc;
  KRT_ThDataGlue_ioDataDestroy = KRT_IOLclImpl_LDataDestroyProc;
  return 0;
}

KRT_Res KRT_IOLcl_Run() { return 0; }

// ---- the entry wrapper ----
KRT_IOPvt_Masked::KRT_IOPvt_Masked(const KRT_sigset_t *sigMask) {
  // All of the operation's own steps run with signals masked, so a handler cannot interrupt a
  // table update. m is the mask handed on to the methods: the caller's or, for null, the one in
  // force before. In the latter case it points into this object, which must therefore not be
  // copied or outlived.
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, &old);
  m = sigMask ? sigMask : &old;
}
// Destructors are noexcept by default. Without this, anything thrown while the old mask is
// restored would end the program instead of reaching the caller.
KRT_IOPvt_Masked::~KRT_IOPvt_Masked() noexcept(false) { KRT_Th_SetSigMask(&old, nullptr); }

// Declares names in the enclosing scope, so it belongs at function level, once. A signal already
// pending under the chosen mask ends the operation before it has changed anything, and the guard
// restores the mask on every return.
#define IO_ENTER(sigMask)                      \
  KRT_IOPvt_Masked guard_(sigMask);            \
  const KRT_sigset_t *mask_ = guard_.m;        \
  if (KRT_Res r_ = KRT_Th_CheckSigsPending(mask_)) return r_
#define IO_ENTRY(n)                            \
  KRT_IOGbl_DEPtr e = KRT_IOGbl_DEPtr_FromFD(n); \
  if (e == nullptr) return -EBADF

// ---- descriptor operations ----
KRT_Res KRT_IO_Open(const char *path, int flags, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w) {
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  if (ld == nullptr) return -EBADF;
  // For example, mode 0666 under a umask of 022 gives 0644. Bits outside 0777 are dropped.
  mode = mode & ~(mode_t)ld->umask & 0777;
  IO_ENTER(m);
  // The slot is looked for before the file is opened, so a full local table fails without creating
  // or truncating a file.
  KRT_IOLcl_DEPtr slot = KRT_IOLcl_FindUnusedDEPtr(nullptr);
  if (slot == nullptr) return -EMFILE;
  KRT_IOGbl_DEPtr e = nullptr;
  KRT_Res r = KRT_IOGblUFS_CreateForOpen(mask_, w, &e, path, flags, mode);
  if (r < 0) return r;
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  // The entry's first reference belongs to the local slot, hence 0 for globalRef. A full global
  // table panics inside the call, so the number needs no check.
  int32_t g = KRT_IOGbl_DEPtr_AssignGFD(e, 0);
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  slot->gfd = g;
  slot->closeOnExec = 0;
  KRT_IOLcl_AdjustNOpen(1);
  return KRT_IOLcl_DEPtr_ToFD(slot);
}

KRT_Res KRT_IO_Pipe(int32_t pair[2], const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  if (pair == nullptr) return -EFAULT;
  KRT_IOLcl_DEPtr s0 = KRT_IOLcl_FindUnusedDEPtr(nullptr);
  KRT_IOLcl_DEPtr s1 = s0 ? KRT_IOLcl_FindUnusedDEPtr(s0) : nullptr;
  // Both slots must be found before the pipe is made, otherwise one end would have nowhere to go.
  if (s1 == nullptr) return -ENFILE;
  KRT_IOGbl_DEPtr rd = nullptr, wr = nullptr;
  KRT_Res r = KRT_IOGblUFS_CreateForPipe(mask_, w, &rd, &wr);
  if (r < 0) return r;
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  s0->gfd = KRT_IOGbl_DEPtr_AssignGFD(rd, 0);
  s1->gfd = KRT_IOGbl_DEPtr_AssignGFD(wr, 0);
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  s0->closeOnExec = s1->closeOnExec = 0;
  KRT_IOLcl_AdjustNOpen(2);
  pair[0] = KRT_IOLcl_DEPtr_ToFD(s0);
  pair[1] = KRT_IOLcl_DEPtr_ToFD(s1);
  return 0;
}

namespace {
// Each local slot has its own flag, so two local numbers for one entry can differ. A global number
// uses the flag in the shared entry.
int32_t SourceCloseOnExec(int32_t n, KRT_IOGbl_DEPtr e) {
  if (KRT_IO_FDIsValidLocal(n)) return KRT_IOLcl_DEPtr_FromFD(n)->closeOnExec;
  return e->closeOnExec;
}
}  // namespace

KRT_Res KRT_IO_Dup(int32_t n, const KRT_sigset_t *m, KRT_WakeTime) {
  IO_ENTER(m);
  KRT_IOLcl_DEPtr slot = KRT_IOLcl_FindUnusedDEPtr(nullptr);
  if (slot == nullptr) return -ENFILE;
  IO_ENTRY(n);
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  // The slot owns a reference of its own, so either number can be closed without affecting the
  // other.
  KRT_Res r = KRT_IOGbl_DEPtr_AddRef(e, 0);
  int32_t g = e->gfd;
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  if (r < 0) return r;
  slot->gfd = g;
  slot->closeOnExec = SourceCloseOnExec(n, e);
  KRT_IOLcl_AdjustNOpen(1);
  return KRT_IOLcl_DEPtr_ToFD(slot);
}

KRT_Res KRT_IO_Dup2(int32_t n, int32_t t, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  if (!KRT_IO_FDIsValidLocal(t)) return -EBADF;
  IO_ENTRY(n);
  // Placed after the entry lookup, so that duplicating a closed number onto itself still gives
  // -EBADF.
  if (n == t) return t;
  int32_t coe = SourceCloseOnExec(n, e);
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  // The reference is taken before t is closed. If n is a global number and slot t holds that
  // entry's sole reference, the count goes from 1 to 2 and back to 1; closing first would destroy
  // the entry.
  KRT_Res r = KRT_IOGbl_DEPtr_AddRef(e, 0);
  int32_t g = e->gfd;
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  if (r < 0) return r;
  KRT_IOLcl_DEPtr slot = KRT_IOLcl_DEPtr_FromFD(t);
  if (slot->gfd > 0) {
    r = KRT_IO_Close(t, mask_, w);
    // The new reference is given back, and DelRef releases the lock. If a pending signal stopped
    // the close before it began, t is still open as before; if the class's close method failed, t
    // is already empty.
    if (r < 0) {
      KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
      KRT_IOGbl_DEPtr_DelRef(e, 0, mask_, w);
      return r;
    }
  }
  slot->gfd = g;
  slot->closeOnExec = coe;
  // The close above has lowered the count for a slot that was in use, so replacing an open t
  // leaves nOpen unchanged in the end.
  KRT_IOLcl_AdjustNOpen(1);
  return t;
}

KRT_Res KRT_IO_Close(int32_t n, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  bool local = KRT_IO_FDIsLocal(n);
  bool dropped;
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  // A local number gives up a plain reference, a global one a reference counted in globalRefs as
  // well. The call also releases the lock.
  KRT_Res r = KRT_IOPvt_DelRef(e, local ? 0 : 1, mask_, w, &dropped);
  // Decided by dropped and not by r: when the class's close method fails, the reference is gone
  // all the same, and a slot left filled would later drop a reference it does not own.
  if (local && dropped) {
    *KRT_IOLcl_DEPtr_FromFD(n) = KRT_IOImpl_ldeNull;
    KRT_IOLcl_AdjustNOpen(-1);
  }
  return r;
}

KRT_Res KRT_IO_FCntl(int32_t n, int cmd, intptr_t arg, intptr_t *value, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (n < 0) return -EBADF;
  IO_ENTER(m);
  IO_ENTRY(n);
  intptr_t v = 0;
  KRT_Res r;
  bool local = KRT_IO_FDIsLocal(n);
  switch (cmd) {
    case F_GETFD:
      // For a local number the flag lives in the thread's slot and the class is not asked. A
      // global number's flag is left to the class.
      if (local) {
        v = KRT_IOLcl_DEPtr_FromFD(n)->closeOnExec;
        r = 0;
      } else {
        r = e->methods->fcntl(e, cmd, arg, &v, mask_, w);
      }
      break;
    case F_SETFD:
      if (arg != 0 && arg != 1) {
        r = -EINVAL;
      } else if (local) {
        KRT_IOLcl_DEPtr_FromFD(n)->closeOnExec = (int32_t)arg;
        r = 0;
      } else {
        r = e->methods->fcntl(e, cmd, arg, &v, mask_, w);
      }
      break;
    case F_GETFL:
      r = e->methods->fcntl(e, cmd, arg, &v, mask_, w);
      break;
    case F_SETFL:
      // Other bits, such as the access mode that a caller got from F_GETFL and passes back, are
      // removed before the class sees them.
      r = e->methods->fcntl(e, cmd, arg & (O_NONBLOCK | O_APPEND), &v, mask_, w);
      break;
    default:
      r = -ENOSYS;
      break;
  }
  // The caller's variable is written on success alone and may be null if the value is not wanted.
  if (r >= 0 && value != nullptr) *value = v;
  return r;
}

KRT_Res KRT_IO_Read(int32_t n, void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->read(e, buf, count, mask_, w);
}

KRT_Res KRT_IO_Write(int32_t n, const void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->write(e, buf, count, mask_, w);
}

KRT_Res KRT_IO_LSeek(int32_t n, int64_t off, int whence, int64_t *newOff, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->lseek(e, off, whence, newOff, mask_, w);
}

KRT_Res KRT_IO_FStat(int32_t n, KRT_stat *st, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  // Checked after the descriptor, so a bad number gives -EBADF even with a null buffer.
  if (st == nullptr) return -EFAULT;
  return e->methods->fstat(e, st, mask_, w);
}

KRT_Res KRT_IO_FPathConf(int32_t n, int name, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->fpathconf(e, name, mask_, w);
}

KRT_Res KRT_IO_WaitReady(int32_t n, int32_t events, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->waitReady(e, events & 0xffff, mask_, w);
}

KRT_Res KRT_IO_FSync(int32_t n, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->fsync(e, mask_, w);
}

KRT_Res KRT_IO_FChMod(int32_t n, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->fchmod(e, mode, mask_, w);
}

KRT_Res KRT_IO_FChOwn(int32_t n, uid_t owner, gid_t group, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->fchown(e, owner, group, mask_, w);
}

KRT_Res KRT_IO_FTruncate(int32_t n, int64_t length, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return e->methods->ftruncate(e, length, mask_, w);
}

KRT_Res KRT_IO_Ctl(int32_t n, int cmd, intptr_t arg, intptr_t alt, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  // The cast matters: the arguments are read back as intptr_t, and a plain int would not fill the
  // word. Three words follow the code, as ArgCount expects for it.
  return KRT_IOGbl_GenericOp(e, mask_, w, KRT_IO_opStreamCtl, (intptr_t)cmd, arg, alt);
}

KRT_Res KRT_IO_HostCtl(int32_t n, unsigned long cmd, intptr_t arg, const KRT_sigset_t *m, KRT_WakeTime w) {
  IO_ENTER(m);
  IO_ENTRY(n);
  return KRT_IOGbl_GenericOp(e, mask_, w, KRT_IO_opHostCtl, (intptr_t)cmd, arg);
}

// Turns a descriptor into a number valid in other threads too. The result owns a global reference,
// so it outlives the closing of n and must be closed under its own number. There is no check for
// pending signals here.
KRT_Res KRT_IO_GlobalFDFromFD(int32_t n) {
  KRT_IOPvt_Masked guard(nullptr);
  IO_ENTRY(n);
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  KRT_Res r = KRT_IOGbl_DEPtr_AddRef(e, 1);
  int32_t g = e->gfd;
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  return r < 0 ? r : g;
}

KRT_Res KRT_IO_UMask(int32_t mask) {
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  if (ld == nullptr) return -EBADF;
  int32_t old = ld->umask;
  // Changes the mask of the calling thread's record alone. The host's umask stays as it is, and
  // threads created later inherit the new value.
  ld->umask = mask & 0777;
  return old;
}

// ---- set-up and run ----
KRT_Res KRT_IO_Setup() {
  // Defaults are put in just where no hook has been set, so a program can install its own before
  // this call. The stream and spare hooks get no default.
  if (KRT_IOGblGlue_setupUFS == nullptr) KRT_IOGblGlue_setupUFS = KRT_IOGblUFSImpl_Setup;
  if (KRT_IOGblGlue_runUFS == nullptr) KRT_IOGblGlue_runUFS = KRT_IOGblUFSImpl_Run;
  if (KRT_IOGblGlue_setupSocket == nullptr) KRT_IOGblGlue_setupSocket = KRT_IOGblUFSSocketImpl_Setup;
  KRT_Res r = KRT_IOGbl_Setup();
  if (r < 0) return r;
  // Must follow the global set-up, because it puts the standard entries into the table under its
  // lock.
  r = KRT_IOLcl_Setup();
  if (r < 0) return r;
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  // Read after the local set-up, which is where the standard entries are given their numbers.
  for (int h = 0; h < 3; ++h) KRT_IO_gfdStd[h] = KRT_IOGbl_GetStd(h)->gfd;
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  return 0;
}

KRT_Res KRT_IO_Run() {
  KRT_Res r = KRT_IOGbl_Run();
  if (r < 0) return r;
  r = KRT_IOLcl_Run();
  if (r < 0) return r;
  const char *cwd = KRT_Base_GetWorkingDirectoryPath();
  // The path is captured here if that has not happened yet, since the first thread's working
  // directory is made from it.
  if (cwd == nullptr || cwd[0] == 0) {
    KRT_Base_CaptureWorkingDirectory();
    cwd = KRT_Base_GetWorkingDirectoryPath();
  }
  KRT_IOWDir *d = nullptr;
  r = KRT_IOWDir_Create(cwd, &d, &KRT_sigset_t_readonlyFull, KRT_WAKE_FOREVER);
  if (r < 0) return r;
  KRT_IOWDir_SetThreadWD(d);
  return 0;
}
