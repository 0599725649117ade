// Per-thread working directories and the path operations.
//
// One record per distinct directory (canonical name, the directory opened
// read-only as a global descriptor, a reference count) lives in a hash table;
// each thread points at one record.  A relative path of a thread is handed to
// the host's *at() call on that directory's descriptor, so threads with
// different directories never contend and the process's own current
// directory is never moved.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "KRT_Base.h"
#include "KRT_IO.h"
#include "KRT_IOPvt.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_ThCrSec.h"
#include "KRT_VD.h"

// Turns a thread's paths into host file calls and keeps the table of working-directory records
// those calls lean on. The path operations on names go through PathOp, which resolves each path
// with AcquireAt, makes the *at() call inside a library section and drops the directory reference
// again. KRT_IO_ChDir builds or finds a record with KRT_IOWDir_Create, points the thread at it and
// only then releases the old one. KRT_IOWDir_lock guards the table and its counts, while
// enumDirLock separately bounds how many directory enumerations run at once. The sync calls work
// on descriptors instead and spread several fsyncs over short-lived host threads.
#define WD_PANIC(...) KRT_PANIC("KRT_IOWDirImpl", __VA_ARGS__)

KRT_Th_ML KRT_IOWDir_lock;
// A static first table, so the first records need no allocation for it. Insert replaces it through
// KRT_IOWDir_hdrs once it holds more than 32 entries.
KRT_IOWDir *KRT_IOWDir_initHdrs[32];
KRT_IOWDir **KRT_IOWDir_hdrs = KRT_IOWDir_initHdrs;
// Must stay a power of two: chains are picked with hash & (nHdrs - 1), not with a remainder.
uint32_t KRT_IOWDir_nHdrs = 32;
uint32_t KRT_IOWDir_nHEntries = 0;
// Upper bound on enumerations running together. KRT_IO_EnumDir compares it with enumDirRunning
// while holding KRT_IOImpl_enumDirLock.
int32_t KRT_IOImpl_enumDirCap = 3;
KRT_Th_ML KRT_IOImpl_enumDirLock;
KRT_Th_CV KRT_IOImpl_enumDirAvail;

namespace {
// Limits the whole canonical path in bytes, not a single component. Work buffers are one byte
// longer for the terminating zero.
constexpr size_t kNameMax = 255;
// Expansions of symbolic links in one canonicalisation; a loop of links that
// does not grow would otherwise never end.
constexpr int kMaxLinks = 64;
// Enumerations that hold a place now; changed only under KRT_IOImpl_enumDirLock.
int32_t enumDirRunning = 0;

// Scope guard for one library critical section. Leaving it may run signal handlers, so callers
// copy errno to a local or into the result before the guard ends.
struct Lib {
  int kind;
  explicit Lib(int k) : kind(k) { KRT_ThCrSec_EnterLibFor(nullptr, kind); }
  ~Lib() noexcept(false) { KRT_ThCrSec_ExitLibFor(nullptr, kind); }  // handlers may unwind
  Lib(const Lib &) = delete;
  Lib &operator=(const Lib &) = delete;
};

char *CopyString(const char *s) {
  size_t n = strlen(s) + 1;
  char *c = static_cast<char *>(KRT_MM_Alloc(n, 1, 0));
  if (c) memcpy(c, s, n);
  return c;
}

// Table operations, lock held.
KRT_IOWDir *Lookup(const char *name, uint32_t hash) {
  for (KRT_IOWDir *d = KRT_IOWDir_hdrs[hash & (KRT_IOWDir_nHdrs - 1)]; d; d = d->next) {
    if (d->hash == hash && strcmp(d->name, name) == 0) {
      // A hit hands the caller a reference. Callers that only want to peek, such as Known, must
      // take it back before they release the lock.
      ++d->refs;
      return d;
    }
  }
  return nullptr;
}

void Insert(KRT_IOWDir *d) {
  // The creator's reference. A new record is never in the table with a count of zero, which Delete
  // would take for one that has already left.
  d->refs = 1;
  KRT_IOWDir **chain = &KRT_IOWDir_hdrs[d->hash & (KRT_IOWDir_nHdrs - 1)];
  d->next = *chain;
  *chain = d;
  // Grows when entries outnumber chains: the 33rd insert into 32 chains makes 64.
  if (++KRT_IOWDir_nHEntries <= KRT_IOWDir_nHdrs) return;
  uint32_t n = KRT_IOWDir_nHdrs * 2;
  KRT_IOWDir **grown = static_cast<KRT_IOWDir **>(KRT_MM_Alloc(sizeof(KRT_IOWDir *) * n, 0, 1));
  // Failing to grow is harmless: the record is already linked, chains just get longer, and the
  // next insert tries again because the count is still above nHdrs.
  if (grown == nullptr) return;
  for (uint32_t i = 0; i < KRT_IOWDir_nHdrs; ++i) {
    KRT_IOWDir *x = KRT_IOWDir_hdrs[i];
    while (x) {
      // Saved first, because x->next is about to be overwritten with the new chain. A record with
      // hash 40 moves from chain 8 (40 & 31) to chain 40 (40 & 63).
      KRT_IOWDir *next = x->next;
      KRT_IOWDir **c = &grown[x->hash & (n - 1)];
      x->next = *c;
      *c = x;
      x = next;
    }
  }
  KRT_IOWDir_hdrs = grown;
  KRT_IOWDir_nHdrs = n;
}

// 1 when the last reference went (the record left the table).
int Delete(KRT_IOWDir *d) {
  // A record that already left the table (a forked thread shares its
  // parent's record without a reference of its own) has nothing to give.
  if (d->refs <= 0) return 0;
  // Tests the count before the decrement: 2 becomes 1 and the record stays, 1 becomes 0 and it is
  // unlinked below.
  if (d->refs-- >= 2) return 0;
  KRT_IOWDir **p = &KRT_IOWDir_hdrs[d->hash & (KRT_IOWDir_nHdrs - 1)];
  while (*p && *p != d) p = &(*p)->next;
  if (*p) *p = d->next;
  d->next = nullptr;
  --KRT_IOWDir_nHEntries;
  return 1;
}

// 1 when name is the name of a record (no reference is kept).
bool Known(const char *name) {
  // The lock covers both the lookup and the undoing of its reference, so no other thread sees the
  // extra count.
  KRT_Th_ML_Acquire(&KRT_IOWDir_lock);
  KRT_IOWDir *d = Lookup(name, KRT_IOWDir_Hash(name));
  if (d) --d->refs;
  KRT_Th_ML_Release(&KRT_IOWDir_lock);
  return d != nullptr;
}

// Gives null when the thread has no I/O data or no directory yet; callers here choose their own
// fallback, unlike KRT_IOWDir_GetThreadWD, which panics.
KRT_IOWDir *ThreadWD() {
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  return ld ? ld->wd : nullptr;
}
}  // namespace

uint32_t KRT_IOWDir_Hash(const char *name) {
  uint32_t h = 0;
  // Bytes are read unsigned so that characters above 127 hash alike whatever the sign of char;
  // overflow wraps modulo 2^32. For "ab" this gives 5 * 97 + 98 = 583, which is chain 7 of 32.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) h = 5 * h + *p;
  return h;
}

int KRT_IOWDir_IsFullPath(const char *path) { return path && path[0] == '/' ? 1 : 0; }
const char *KRT_IOWDir_GetName(KRT_IOWDir *d) { return d->name; }

KRT_IOWDir *KRT_IOWDir_GetThreadWD() {
  KRT_IOWDir *d = ThreadWD();
  if (d == nullptr) WD_PANIC("thread has no working directory");
  return d;
}

// Moves no reference counts: the caller supplies the reference for d and deals with the record
// that was there. Without thread data the call does nothing.
void KRT_IOWDir_SetThreadWD(KRT_IOWDir *d) {
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  if (ld) ld->wd = d;
}

// ---- canonical names ----
KRT_Res KRT_IOWDir_FullPathFromPath(const char *path, char **out, int mustBeDirectory, const KRT_sigset_t *m,
                                    KRT_WakeTime) {
  // Walks the path one component at a time, keeping the finished part in res and the unread part
  // at u. On success *out is either the name inside a record or a fresh copy, so callers must
  // treat it as read-only.
  KRT_IOPvt_Masked guard(m);
  if (path == nullptr || out == nullptr) return -EFAULT;
  if (path[0] == '/') {
    // Shortcut: record names are canonical already, so an absolute path that equals one needs no
    // walk and no host call.
    KRT_Th_ML_Acquire(&KRT_IOWDir_lock);
    KRT_IOWDir *d = Lookup(path, KRT_IOWDir_Hash(path));
    if (d) --d->refs;
    KRT_Th_ML_Release(&KRT_IOWDir_lock);
    if (d) {
      *out = d->name;
      return 0;
    }
  }
  char *res = static_cast<char *>(KRT_MM_Alloc(kNameMax + 1, 1, 1));
  char *work = static_cast<char *>(KRT_MM_Alloc(kNameMax + 1, 1, 1));
  char *link = nullptr;
  if (res == nullptr || work == nullptr) return -ENOMEM;
  size_t plen = strlen(path);
  if (plen > kNameMax) return -ENAMETOOLONG;
  // The path sits at the far end of work, leaving the front free for link contents to be put
  // before the unread rest. With 5 characters u starts at work + 250 and the zero lands on
  // work[255].
  char *u = work + kNameMax - plen;
  memcpy(u, path, plen + 1);
  // An absolute path starts over at the root, so the thread's directory does
  // not count against its length.
  KRT_IOWDir *wd = ThreadWD();
  const char *start = wd && path[0] != '/' ? wd->name : "/";
  size_t rlen = strlen(start);
  // Checked before any "..", so a path that would shrink again can still be refused. With a
  // 7-character directory a relative path may have at most 246 characters.
  if (rlen + plen + 2 > kNameMax) return -ENAMETOOLONG;
  memcpy(res, start, rlen + 1);
  int links = 0;
  for (;;) {
    // Separators are swallowed after each component, so a slash is met here only at the start of
    // an absolute path or of an absolute link just spliced in. Either way the result restarts at
    // the root.
    if (*u == '/') {
      res[0] = '/';
      res[1] = 0;
      rlen = 1;
      while (*u == '/') ++u;
    }
    // Nothing left to read, so res is the answer. An empty path arrives here at once and yields
    // the thread's directory.
    if (*u == 0) {
      char *copy = CopyString(res);
      if (copy == nullptr) return -ENOMEM;
      *out = copy;
      return 0;
    }
    char *comp = u;
    while (*u && *u != '/') ++u;
    while (*u == '/') *u++ = 0;
    // Tells whether another component follows, in which case this one has to be a directory.
    bool more = *u != 0;
    if (strcmp(comp, ".") == 0) continue;
    if (strcmp(comp, "..") == 0) {
      // At the root ".." changes nothing. Otherwise the last component is cut: "/a/b" becomes
      // "/a", and "/a" becomes "/" because the leading slash is kept.
      if (rlen > 1) {
        char *slash = strrchr(res, '/');
        rlen = slash == res ? 1 : (size_t)(slash - res);
        res[rlen] = 0;
      }
      continue;
    }
    // Remembers the length of the parent so that a symbolic link can be taken off res again.
    size_t before = rlen;
    size_t clen = strlen(comp);
    size_t add = (rlen > 1 ? 1 : 0) + clen;
    if (rlen + add >= kNameMax) return -ENAMETOOLONG;
    // No separator is added after the root, which already ends in one.
    if (rlen > 1) res[rlen++] = '/';
    memcpy(res + rlen, comp, clen + 1);
    rlen += clen;
    // A record's name stands for a real directory with no links in it, so the host need not be
    // asked.
    if (Known(res)) continue;
    struct stat st;
    int k, err;
    {
      Lib lib(1);
      k = lstat(res, &st);
      err = errno;
    }
    if (k < 0) return -err;
    if (S_ISDIR(st.st_mode)) continue;
    if (S_ISLNK(st.st_mode)) {
      if (link == nullptr) {
        link = static_cast<char *>(KRT_MM_Alloc(kNameMax + 1, 1, 1));
        if (link == nullptr) return -ENOMEM;
      }
      ssize_t n;
      {
        Lib lib(1);
        n = readlink(res, link, kNameMax + 1);
        err = errno;
      }
      if (n < 0) return -err;
      // A link's contents are relative to the directory that holds it, so the link's own name is
      // dropped. With "/a/b" pointing to "../c" and "d" unread, res goes back to "/a", the rest
      // becomes "../c/d", and the result is "/c/d".
      rlen = before;
      res[rlen] = 0;
      if (n == 0) continue;
      if (++links > kMaxLinks) return -ENAMETOOLONG;
      // The contents and one slash must fit in the free space before u; this also catches a target
      // that filled the whole link buffer.
      if ((size_t)n > kNameMax || (size_t)(u - work) < (size_t)n + 1) return -ENAMETOOLONG;
      u -= n + 1;
      memcpy(u, link, (size_t)n);
      // Parts the contents from the unread rest. When nothing follows, the slash is swallowed with
      // the component and "more" stays false.
      u[n] = '/';
      continue;
    }
    if (mustBeDirectory || more) return -ENOTDIR;
  }
}

// ---- records ----
KRT_Res KRT_IOWDir_Create(const char *path, KRT_IOWDir **out, const KRT_sigset_t *m, KRT_WakeTime w) {
  // On success the caller owns one reference, either added by Lookup or set by Insert, and gives
  // it back with KRT_IOWDir_Destroy.
  KRT_IOPvt_Masked guard(m);
  if (out == nullptr) return -EFAULT;
  *out = nullptr;
  char *name = nullptr;
  KRT_Res r = KRT_IOWDir_FullPathFromPath(path, &name, 1, guard.m, w);
  if (r < 0) return r;
  uint32_t hash = KRT_IOWDir_Hash(name);
  KRT_Th_ML_Acquire(&KRT_IOWDir_lock);
  KRT_IOWDir *d = Lookup(name, hash);
  // Released before the directory is opened, so other threads do not wait on the table lock during
  // a host open.
  KRT_Th_ML_Release(&KRT_IOWDir_lock);
  if (d == nullptr) {
    d = static_cast<KRT_IOWDir *>(KRT_MM_Alloc(sizeof(KRT_IOWDir), 0, 1));
    // The record gets its own copy, since name may belong to another record.
    char *own = CopyString(name);
    if (d == nullptr || own == nullptr) return -ENOMEM;
    d->name = own;
    d->hash = hash;
    d->gfd = -1;
    // A failed open does not fail the call. gfd then stays -1, and KRT_IOWDir_AcquireAt falls back
    // to joining names.
    KRT_Res n = KRT_IO_Open(own, O_RDONLY | O_DIRECTORY, 0, guard.m, w);
    if (n >= 0) {
      // The global descriptor outlives the thread-level one, which is closed right after; any
      // thread pointing at the record can use it.
      KRT_Res g = KRT_IO_GlobalFDFromFD(n);
      if (g >= 0) d->gfd = g;
      KRT_IO_Close(n, guard.m, w);
    }
    KRT_Th_ML_Acquire(&KRT_IOWDir_lock);
    Insert(d);
    KRT_Th_ML_Release(&KRT_IOWDir_lock);
  }
  *out = d;
  return 0;
}

KRT_Res KRT_IOWDir_Destroy(KRT_IOWDir *d) {
  if (d == nullptr) return 0;
  KRT_IOPvt_Masked guard(nullptr);
  KRT_Th_ML_Acquire(&KRT_IOWDir_lock);
  int last = Delete(d);
  int32_t g = -1;
  if (last) {
    g = d->gfd;
    // Cleared under the lock, while the close itself waits until the lock is released because it
    // may take time. The record's memory is not freed here, so a name given out earlier is not
    // released by this call.
    d->gfd = -1;
  }
  KRT_Th_ML_Release(&KRT_IOWDir_lock);
  if (g >= 0) KRT_IO_Close(g, &KRT_sigset_t_readonlyFull, KRT_WAKE_FOREVER);
  return 0;
}

KRT_Res KRT_IOWDir_AcquireAt(const char *path, KRT_IOWDir_At *at) {
  // These defaults suit an absolute path or a thread without a directory: the host gets the path
  // unchanged. The failing returns leave held null, so there is nothing to release after an error.
  at->dirfd = AT_FDCWD;
  at->path = path;
  at->held = nullptr;
  at->joined = nullptr;
  if (path == nullptr) return -EFAULT;
  if (path[0] == '/') return 0;
  KRT_IOWDir *d = ThreadWD();
  if (d == nullptr) return 0;
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  KRT_IOGbl_DEPtr e = KRT_IOGbl_DEPtr_FromGFD(d->gfd);
  // The method table is checked before the cast, as only entries of that class have an hfd. The
  // added reference keeps the descriptor open during the host call even if the record is destroyed
  // meanwhile.
  if (e && e->methods == KRT_IOGblUFS_methods && reinterpret_cast<KRT_IOGblUFS_DE *>(e)->hfd >= 0 &&
      KRT_IOGbl_DEPtr_AddRef(e, 1) == 0) {
    at->held = e;
    at->dirfd = reinterpret_cast<KRT_IOGblUFS_DE *>(e)->hfd;
  }
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  if (at->held) return 0;
  // The directory has no open descriptor: go by its name.
  size_t n = strlen(d->name) + strlen(path) + 2;
  // The size covers both strings, the slash and the final zero: "/a" and "b" need 2 + 1 + 2 = 5
  // bytes.
  at->joined = static_cast<char *>(KRT_MM_Alloc(n, 1, 0));
  if (at->joined == nullptr) return -ENOMEM;
  KRT_Base_snprintf(at->joined, n, "%s/%s", d->name, path);
  at->path = at->joined;
  return 0;
}

void KRT_IOWDir_ReleaseAt(KRT_IOWDir_At *at) {
  // Only the reference needs giving back; a joined name is left alone.
  if (at->held) {
    KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
    KRT_IOGbl_DEPtr_DelRef(at->held, 1, &KRT_sigset_t_readonlyFull, KRT_WAKE_FOREVER);
    at->held = nullptr;
  }
}

// ---- path operations ----
namespace {
// Masks, checks pending signals, resolves the paths for *at() calls and makes
// the host call (answering -errno) in the library critical section of kind,
// again after -EINTR unless a signal or the wake time ends it.
template <typename F>
KRT_Res PathOp(const char *p1, const char *p2, bool two, int kind, const KRT_sigset_t *m, KRT_WakeTime w,
               F call) {
  KRT_IOPvt_Masked guard(m);
  if (KRT_Res r = KRT_Th_CheckSigsPending(guard.m)) return r;
  if (p1 == nullptr || (two && p2 == nullptr)) return two ? -ENOENT : -EFAULT;
  // Paths are resolved afresh in each round, because the directory references are dropped before
  // the signal check that precedes a retry.
  for (;;) {
    KRT_IOWDir_At a, b;
    KRT_Res r = KRT_IOWDir_AcquireAt(p1, &a);
    if (r < 0) return r;
    if (two) {
      r = KRT_IOWDir_AcquireAt(p2, &b);
      if (r < 0) {
        KRT_IOWDir_ReleaseAt(&a);
        return r;
      }
    }
    {
      Lib lib(kind);
      r = call(a, two ? b : a);
      // errno is read inside the section, before its end or the releases below can change it.
      if (r < 0) r = -errno;
    }
    KRT_IOWDir_ReleaseAt(&a);
    if (two) KRT_IOWDir_ReleaseAt(&b);
    if (r != -EINTR) return r;
    KRT_Res c = KRT_Th_CheckSigsPendingOrTimedOut(guard.m, w);
    if (c < 0) return c;
  }
}

using At = const KRT_IOWDir_At &;

mode_t CreationMode(mode_t mode) {
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  // Keeps just the nine permission bits, less the thread's own umask: 0666 under a umask of 022
  // gives 0644, and set-id or sticky bits are dropped.
  return mode & 0777 & ~(mode_t)(ld ? ld->umask : 0);
}

KRT_Res StatImpl(const char *path, KRT_stat *st, int flags, int kind, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (st == nullptr) return -EFAULT;
  struct stat hs;
  KRT_Res r = PathOp(path, nullptr, false, kind, m, w,
                     [&](At a, At) { return fstatat(a.dirfd, a.path, &hs, flags) < 0 ? -1 : 0; });
  // hs is filled only when the host call succeeded, so it is converted only then.
  return r >= 0 ? KRT_stat_FromStat(st, &hs) : r;
}
}  // namespace

KRT_Res KRT_IO_MkDir(const char *path, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w) {
  mode_t md = CreationMode(mode);
  return PathOp(path, nullptr, false, 2, m, w, [&](At a, At) { return mkdirat(a.dirfd, a.path, md); });
}

KRT_Res KRT_IO_MkFIFO(const char *path, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w) {
  mode_t md = CreationMode(mode);
  return PathOp(path, nullptr, false, 2, m, w, [&](At a, At) { return mkfifoat(a.dirfd, a.path, md); });
}

KRT_Res KRT_IO_RmDir(const char *path, const KRT_sigset_t *m, KRT_WakeTime w) {
  return PathOp(path, nullptr, false, 2, m, w, [&](At a, At) { return unlinkat(a.dirfd, a.path, AT_REMOVEDIR); });
}

KRT_Res KRT_IO_Unlink(const char *path, const KRT_sigset_t *m, KRT_WakeTime w) {
  return PathOp(path, nullptr, false, 2, m, w, [&](At a, At) { return unlinkat(a.dirfd, a.path, 0); });
}

KRT_Res KRT_IO_Link(const char *path, const char *newPath, const KRT_sigset_t *m, KRT_WakeTime w) {
  // Flags 0 means a symbolic link given as path is linked itself, not its target.
  return PathOp(path, newPath, true, 2, m, w,
                [&](At a, At b) { return linkat(a.dirfd, a.path, b.dirfd, b.path, 0); });
}

KRT_Res KRT_IO_Rename(const char *path, const char *newPath, const KRT_sigset_t *m, KRT_WakeTime w) {
  return PathOp(path, newPath, true, 2, m, w,
                [&](At a, At b) { return renameat(a.dirfd, a.path, b.dirfd, b.path); });
}

KRT_Res KRT_IO_SymLink(const char *contents, const char *linkPath, const KRT_sigset_t *m, KRT_WakeTime w) {
  // contents is stored as written and never resolved against the thread's directory, so it does
  // not pass through AcquireAt.
  if (contents == nullptr) return -EFAULT;
  return PathOp(linkPath, nullptr, false, 1, m, w, [&](At a, At) { return symlinkat(contents, a.dirfd, a.path); });
}

KRT_Res KRT_IO_Access(const char *path, int mode, const KRT_sigset_t *m, KRT_WakeTime w) {
  return PathOp(path, nullptr, false, 2, m, w, [&](At a, At) { return faccessat(a.dirfd, a.path, mode, 0); });
}

KRT_Res KRT_IO_ChMod(const char *path, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w) {
  return PathOp(path, nullptr, false, 2, m, w, [&](At a, At) { return fchmodat(a.dirfd, a.path, mode, 0); });
}

KRT_Res KRT_IO_ChOwn(const char *path, uid_t owner, gid_t group, const KRT_sigset_t *m, KRT_WakeTime w) {
  return PathOp(path, nullptr, false, 2, m, w,
                [&](At a, At) { return fchownat(a.dirfd, a.path, owner, group, 0); });
}

KRT_Res KRT_IO_UTime(const char *path, const struct utimbuf *times, const KRT_sigset_t *m, KRT_WakeTime w) {
  struct timespec ts[2];
  // A null times leaves ts unset and passes null on, which the host takes as the current time.
  // Given times have whole seconds only.
  if (times) {
    ts[0] = {times->actime, 0};
    ts[1] = {times->modtime, 0};
  }
  return PathOp(path, nullptr, false, 2, m, w,
                [&](At a, At) { return utimensat(a.dirfd, a.path, times ? ts : nullptr, 0); });
}

KRT_Res KRT_IO_PathConf(const char *path, int name, const KRT_sigset_t *m, KRT_WakeTime w) {
  long v = 0;
  KRT_Res r = PathOp(path, nullptr, false, 2, m, w, [&](At a, At) {
    // The host has no *at() form: go through the directory's descriptor.
    char buf[64 + 256];
    const char *p = a.path;
    if (a.dirfd != AT_FDCWD) {
      if (KRT_Base_snprintf(buf, sizeof buf, "/proc/self/fd/%d/%s", a.dirfd, a.path) >= (int)sizeof buf) {
        // Reported through errno, since PathOp turns any negative answer into -errno.
        errno = ENAMETOOLONG;
        return -1;
      }
      p = buf;
    }
    // pathconf returns -1 both for an error and for "no limit", and only the latter leaves errno
    // alone. Clearing it first lets the next lines report no limit as -ERANGE.
    errno = 0;
    v = pathconf(p, name);
    if (v < 0 && errno == 0) errno = ERANGE;
    return v < 0 ? -1 : 0;
  });
  if (r < 0) return r;
  // Larger values are clamped to the biggest positive 32-bit result, so they cannot look like an
  // error.
  return (KRT_Res)(v > 0x7fffffff ? 0x7fffffff : v);
}

KRT_Res KRT_IO_Stat(const char *path, KRT_stat *st, const KRT_sigset_t *m, KRT_WakeTime w) {
  return StatImpl(path, st, 0, 2, m, w);
}

KRT_Res KRT_IO_LStat(const char *path, KRT_stat *st, const KRT_sigset_t *m, KRT_WakeTime w) {
  return StatImpl(path, st, AT_SYMLINK_NOFOLLOW, 1, m, w);
}

KRT_Res KRT_IO_StatMTimeNs(const char *path, int64_t *ns, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (ns == nullptr) return -EFAULT;
  struct stat hs;
  KRT_Res r = PathOp(path, nullptr, false, 2, m, w,
                     [&](At a, At) { return fstatat(a.dirfd, a.path, &hs, 0) < 0 ? -1 : 0; });
  // Seconds scaled to nanoseconds in 64 bits: 2 s and 5 ns give 2000000005. *ns is untouched on
  // failure.
  if (r >= 0) *ns = (int64_t)hs.st_mtim.tv_sec * 1000000000 + hs.st_mtim.tv_nsec;
  return r;
}

KRT_Res KRT_IO_ReadLink(const char *path, char *buf, int32_t size, const KRT_sigset_t *m, KRT_WakeTime w) {
  char scratch[128];
  // Without a usable buffer the call still works as a way to ask for the length of the contents.
  if (buf == nullptr || size < 1) {
    buf = scratch;
    size = (int32_t)sizeof scratch;
  }
  char *b = buf;
  size_t sz = (size_t)size;
  for (;;) {
    ssize_t n = 0;
    KRT_VD_WriteProtectDisable(b, sz);
    KRT_Res r = PathOp(path, nullptr, false, 1, m, w, [&](At a, At) {
      n = readlinkat(a.dirfd, a.path, b, sz);
      return n < 0 ? -1 : 0;
    });
    KRT_VD_WriteProtectEnable(b, sz);
    if (r < 0) return r;
    // Strictly less, so there is room for the zero and the contents are known to be whole. The
    // result is the full length, which may exceed size: for 8 characters and size 4, rounds of 4
    // and 8 come back full, the round of 16 returns 8, and buf holds the first 4 without a zero.
    if ((size_t)n < sz) {
      b[n] = 0;
      return (KRT_Res)n;
    }
    // The contents may be cut: read again into twice the room to learn the length.
    sz *= 2;
    if (sz > (1u << 30)) return -ENAMETOOLONG;
    b = static_cast<char *>(KRT_MM_Alloc(sz, 1, 0));
    if (b == nullptr) return -ENOMEM;
  }
}

KRT_Res KRT_IO_Truncate(const char *, int64_t, const KRT_sigset_t *m, KRT_WakeTime) {
  KRT_IOPvt_Masked guard(m);
  if (KRT_Res r = KRT_Th_CheckSigsPending(guard.m)) return r;
  return -ENOSYS;
}

KRT_Res KRT_IO_Sync() {
  Lib lib(1);
  sync();
  return 0;
}

KRT_Res KRT_IO_SyncFS(int32_t n, const KRT_sigset_t *m, KRT_WakeTime) {
  KRT_IOPvt_Masked guard(m);
  if (KRT_Res r = KRT_Th_CheckSigsPending(guard.m)) return r;
  int h = KRT_IOGblUFS_HostFDForFD(n);
  if (h < 0) return -EBADF;
  Lib lib(1);
  return syncfs(h) < 0 ? -errno : 0;
}

KRT_Res KRT_IO_StartWriteOut(int32_t n, const KRT_sigset_t *m, KRT_WakeTime) {
  KRT_IOPvt_Masked guard(m);
  if (KRT_Res r = KRT_Th_CheckSigsPending(guard.m)) return r;
  int h = KRT_IOGblUFS_HostFDForFD(n);
  if (h < 0) return -EBADF;
  // Marked only, as an fsync is: the call may wait for a congested disk, and
  // other threads' host-library calls must not wait behind it.
  Lib lib(3);
  // Offset and length 0 cover the file to its end. Writing is started but not waited for, so
  // success does not mean the data is on disk.
  return sync_file_range(h, 0, 0, SYNC_FILE_RANGE_WRITE) < 0 ? -errno : 0;
}

namespace {

// The host syncs of one KRT_IO_FSyncEach, taken in turn by its helpers.
struct SyncWork {
  const int *hosts;
  KRT_Res *results;
  int32_t count;
  // Next index to take. Relaxed order is enough: fetch_add gives each index to one thread, and
  // results are read only after the joins.
  std::atomic<int32_t> next{0};
};

void *SyncSome(void *a) {
  SyncWork *w = static_cast<SyncWork *>(a);
  for (int32_t i; (i = w->next.fetch_add(1, std::memory_order_relaxed)) < w->count;) {
    int r;
    // An interrupted fsync is repeated, so EINTR never shows up as a file's result.
    while ((r = fsync(w->hosts[i])) < 0 && errno == EINTR) {
    }
    w->results[i] = r < 0 ? -errno : 0;
  }
  return nullptr;
}

// Starts a helper running SyncSome on a small stack of its own: a helper
// only calls fsync, and the host's default (the stack limit, 8 MB as a rule)
// for each of up to eight would take address space a limit may not spare.
bool StartSyncHelper(pthread_t *t, SyncWork *work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 64 * 1024);
  const bool made = pthread_create(t, &attr, SyncSome, work) == 0;
  pthread_attr_destroy(&attr);
  return made;
}

}  // namespace

// Returns 0 once the syncs have run, even if some failed; each outcome is in results at the index
// of its descriptor. When signals are pending the call ends before results is written.
KRT_Res KRT_IO_FSyncEach(const int32_t *ns, int32_t count, KRT_Res *results, const KRT_sigset_t *m, KRT_WakeTime w) {
  {
    KRT_IOPvt_Masked guard(m);
    if (KRT_Res r = KRT_Th_CheckSigsPending(guard.m)) return r;
  }
  if (count <= 0) return 0;
  // Host descriptors and where their results go, in malloc'd blocks that the
  // helpers may read (no collected memory).
  int *hosts = static_cast<int *>(std::malloc(sizeof(int) * (size_t)count));
  int32_t *at = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (size_t)count));
  KRT_Res *hostResults = static_cast<KRT_Res *>(std::malloc(sizeof(KRT_Res) * (size_t)count));
  int32_t k = 0;
  for (int32_t i = 0; i < count; i++) {
    int h = hosts != nullptr && at != nullptr && hostResults != nullptr ? KRT_IOGblUFS_HostFDForFD(ns[i]) : -1;
    if (h >= 0) {
      hosts[k] = h;
      // Packs the host files and remembers where each came from. If only the middle of three
      // descriptors lacks a host one, k is 2 and at holds 0 and 2.
      at[k++] = i;
    } else {
      results[i] = KRT_IO_FSync(ns[i], m, w);  // another class, or no room: its own sync
    }
  }
  if (k > 0) {
    SyncWork work;
    work.hosts = hosts;
    work.results = hostResults;
    work.count = k;
    // The helpers are host threads that run only SyncSome: they touch no
    // collected memory and no kernel lock, and every signal is blocked in
    // them (the mask is inherited at creation).  The caller waits inside a
    // blocking library call, as for a single fsync, and takes its share.
    enum { kHelpers = 7 };
    pthread_t helpers[kHelpers];
    int started = 0;
    {
      Lib lib(3);
      sigset_t all, old;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &old);
      // The caller syncs too, so k files get at most k - 1 helpers and never more than 7; one file
      // gets none. If a thread cannot be made, those running and the caller take over its share.
      for (int32_t h = 0; h < kHelpers && h + 1 < k; h++)
        if (StartSyncHelper(&helpers[started], &work)) started++;
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      SyncSome(&work);
      // work lives on this stack and the blocks are freed below, so no helper may outlive this
      // point.
      for (int h = 0; h < started; h++) pthread_join(helpers[h], nullptr);
    }
    for (int32_t j = 0; j < k; j++) results[at[j]] = hostResults[j];
  }
  std::free(hosts);
  std::free(at);
  std::free(hostResults);
  return 0;
}

// Everything a background run needs, in one malloc'd block that outlives the starting call. There
// is room for 8 helpers, one more than above, because the caller takes no share.
struct KRT_IO_SyncRun {
  SyncWork work;
  int *hosts;
  KRT_Res *results;
  int started;
  pthread_t helpers[8];
};

// Null means no sync is under way and the caller has to sync the files another way. Otherwise the
// run belongs to the caller until KRT_IO_FSyncEachFinish; ns is not read after the return.
KRT_IO_SyncRun *KRT_IO_FSyncEachStart(const int32_t *ns, int32_t count) {
  if (count <= 0) return nullptr;
  void *room = std::malloc(sizeof(KRT_IO_SyncRun));
  if (room == nullptr) return nullptr;
  // The parentheses zero the members first, so started is 0 and the pointers are null even if a
  // later step fails.
  KRT_IO_SyncRun *run = new (room) KRT_IO_SyncRun();
  run->hosts = static_cast<int *>(std::malloc(sizeof(int) * (size_t)count));
  run->results = static_cast<KRT_Res *>(std::malloc(sizeof(KRT_Res) * (size_t)count));
  bool ok = run->hosts != nullptr && run->results != nullptr;
  // All or nothing: one descriptor without a host descriptor gives up the whole run.
  for (int32_t i = 0; ok && i < count; i++) ok = (run->hosts[i] = KRT_IOGblUFS_HostFDForFD(ns[i])) >= 0;
  if (ok) {
    run->work.hosts = run->hosts;
    run->work.results = run->results;
    run->work.count = count;
    // Helpers as in KRT_IO_FSyncEach, every signal blocked in them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (int h = 0; h < 8 && h < count; h++)
      if (StartSyncHelper(&run->helpers[run->started], &run->work)) run->started++;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // One helper is enough, since SyncSome keeps taking files until none is left.
  if (run->started > 0) return run;
  std::free(run->hosts);
  std::free(run->results);
  run->~KRT_IO_SyncRun();
  std::free(run);
  return nullptr;
}

// Waits for the helpers, copies one result per file and frees the run, so it may be called once
// per run. A null run leaves results untouched.
void KRT_IO_FSyncEachFinish(KRT_IO_SyncRun *run, KRT_Res *results, bool quietly) {
  if (run == nullptr) return;
  // Done before the library call's end, where a signal may unwind.
  auto joinAll = [&] {
    for (int h = 0; h < run->started; h++) pthread_join(run->helpers[h], nullptr);
    for (int32_t i = 0; i < run->work.count; i++) results[i] = run->results[i];
    std::free(run->hosts);
    std::free(run->results);
    run->~KRT_IO_SyncRun();
    std::free(run);
  };
  // The quiet form joins without entering a library section, so no section end can run handlers
  // here.
  if (quietly) {
    joinAll();
  } else {
    Lib lib(3);
    joinAll();
  }
}

KRT_Res KRT_IO_OpenUnnamed(const char *dir, mode_t mode, const KRT_sigset_t *m, KRT_WakeTime w) {
  // The file has no name until KRT_IO_LinkFD gives it one. O_EXCL is left out because it would
  // forbid that later link.
  return KRT_IO_Open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, mode, m, w);
}

KRT_Res KRT_IO_FUTime(int32_t n, const struct utimbuf *times) {
  int h = KRT_IOGblUFS_HostFDForFD(n);
  if (h < 0) return -EBADF;
  struct timespec ts[2];
  if (times != nullptr) {
    ts[0] = {times->actime, 0};
    ts[1] = {times->modtime, 0};
  }
  Lib lib(2);
  return futimens(h, times != nullptr ? ts : nullptr) < 0 ? -errno : 0;
}

KRT_Res KRT_IO_LinkFD(int32_t n, const char *newPath, const KRT_sigset_t *m, KRT_WakeTime w) {
  int h = KRT_IOGblUFS_HostFDForFD(n);
  if (h < 0) return -EBADF;
  // Linking an unnamed file by its descriptor alone (AT_EMPTY_PATH) needs a
  // privilege; through its /proc name it does not.
  char proc[48];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", h);
  return PathOp(newPath, nullptr, false, 2, m, w,
                [&](At a, At) { return linkat(AT_FDCWD, proc, a.dirfd, a.path, AT_SYMLINK_FOLLOW); });
}

namespace {
// Gives the enumeration place back and closes the host directory stream, on
// a normal end and on unwinding alike.
struct EnumPlace {
  DIR *dir = nullptr;
  ~EnumPlace() noexcept(false) {  // its guards give the signal mask back
    if (dir) {
      Lib lib(1);
      // Also closes the descriptor that fdopendir took over. It comes before the place is given
      // back, so a waiter starts only after this stream is gone.
      closedir(dir);
    }
    KRT_IOPvt_Masked guard(nullptr);
    KRT_Th_ML_Acquire(&KRT_IOImpl_enumDirLock);
    --enumDirRunning;
    KRT_Th_CV_Notify(&KRT_IOImpl_enumDirAvail);
    KRT_Th_ML_Release(&KRT_IOImpl_enumDirLock);
  }
};
}  // namespace

KRT_Res KRT_IO_EnumDir(const char *path, KRT_IO_EnumDirProc proc, void *datum, const KRT_sigset_t *m,
                       KRT_WakeTime w) {
  {
    KRT_IOPvt_Masked guard(m);
    if (KRT_Res r = KRT_Th_CheckSigsPending(guard.m)) return r;
    if (path == nullptr || proc == nullptr) return -EFAULT;
    KRT_Th_ML_Acquire(&KRT_IOImpl_enumDirLock);
    // Checked again after each wake, since another thread may have taken the free place first.
    while (enumDirRunning >= KRT_IOImpl_enumDirCap) {
      KRT_Res r = KRT_Th_CV_Wait(&KRT_IOImpl_enumDirAvail, &KRT_IOImpl_enumDirLock, guard.m, w);
      if (r < 0) return r;
      // The wait comes back without the lock, so it is taken again here, and the error return
      // above has nothing to release.
      KRT_Th_ML_Acquire(&KRT_IOImpl_enumDirLock);
    }
    ++enumDirRunning;
    KRT_Th_ML_Release(&KRT_IOImpl_enumDirLock);
  }
  EnumPlace place;
  KRT_Res r;
  {
    KRT_IOPvt_Masked guard(m);
    r = PathOp(path, nullptr, false, 1, guard.m, w, [&](At a, At) {
      int h = openat(a.dirfd, a.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (h < 0) return -1;
      place.dir = fdopendir(h);
      if (place.dir == nullptr) {
        int e = errno;
        close(h);
        // close may change errno, and PathOp reports the value left here.
        errno = e;
        return -1;
      }
      return 0;
    });
  }
  if (r < 0) return r;
  for (;;) {
    struct dirent *ent;
    int err;
    {
      Lib lib(1);
      // readdir returns null both at the end and on failure; only a cleared errno tells them
      // apart.
      errno = 0;
      ent = readdir(place.dir);
      err = errno;
    }
    if (ent == nullptr) {
      if (err == EINTR) continue;
      return err ? -err : 0;
    }
    // Runs outside any library section and without the enumeration lock, though the place stays
    // taken, so an enumeration started from proc needs another. Names come unfiltered, "." and
    // ".." included. A non-zero answer stops the loop and becomes the result.
    KRT_Res x = proc(ent->d_name, datum);
    if (x != 0) return x;
  }
}

KRT_Res KRT_IO_ChDir(const char *path, const KRT_sigset_t *m, KRT_WakeTime w) {
  KRT_IOPvt_Masked guard(m);
  if (KRT_Res r = KRT_Th_CheckSigsPending(guard.m)) return r;
  KRT_IO_LData *ld = KRT_IOLcl_GetLData();
  if (ld == nullptr) return -EIO;
  KRT_IOWDir *d = nullptr;
  // Done before anything is switched, so a failure leaves the thread in its old directory.
  KRT_Res r = KRT_IOWDir_Create(path, &d, guard.m, w);
  if (r < 0) return r;
  KRT_IOWDir *old = ld->wd;
  ld->wd = d;
  // Last on purpose: changing to the same directory takes its count from 1 to 2 and back to 1, so
  // the record and its descriptor survive. Releasing first would drop it to 0 and close them.
  KRT_IOWDir_Destroy(old);
  return 0;
}

// Hands out the record's own string, not a copy, so the caller must not change or free it.
KRT_Res KRT_IO_GetCWD(const char **name) {
  if (name == nullptr) return -EFAULT;
  KRT_IOWDir *d = ThreadWD();
  if (d == nullptr) return -EIO;
  *name = d->name;
  return 0;
}

KRT_Res KRT_IO_ApplyToCWD(KRT_IO_CWDProc proc, void *datum) {
  if (proc == nullptr) return -EFAULT;
  KRT_IOWDir *d = ThreadWD();
  if (d == nullptr) return -EIO;
  return proc(d->name, datum);
}

KRT_Res KRT_IO_MakeFullPathName(const char *path, char **fullName, const KRT_sigset_t *m, KRT_WakeTime w) {
  // The 0 allows the last component to be something other than a directory; it must still exist,
  // because each new component is checked with lstat.
  return KRT_IOWDir_FullPathFromPath(path, fullName, 0, m, w);
}
