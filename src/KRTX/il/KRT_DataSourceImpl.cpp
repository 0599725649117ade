// Data sources over files (a global kernel descriptor, opened on demand) and
// over memory.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "KRT_Base.h"
#include "KRT_DataSource.h"
#include "KRT_IO.h"
#include "KRT_MM.h"
#include "KRT_ILPvt.h"
#include "KRT_Sig.h"

namespace {

using File = KRT_DataSourceImpl_File;
using Mem = KRT_DataSourceImpl_Mem;

// The copy includes the terminator, so "abc" takes 4 bytes. A failed allocation yields null, which
// NewFile and NewMem turn into -ENOMEM.
char *CopyText(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = static_cast<char *>(KRT_MM_Alloc(n, 1, 0));
  if (p != nullptr) memcpy(p, s, n);
  return p;
}

// Returns the full length of the name without its terminator, whatever fits in the buffer, so a
// caller can pass a null buffer with capacity 0 to measure first. For a name of 6 characters, a
// capacity of 7 or more receives text and terminator, while a capacity of 6 receives the 6 bytes
// unterminated.
KRT_Res GetNameOf(const char *name, int64_t start, char *buf, size_t capacity, int64_t *startOut) {
  if (buf == nullptr && capacity > 0) return -EINVAL;
  size_t n = strlen(name);
  if (buf != nullptr) {
    if (n < capacity) memcpy(buf, name, n + 1);
    else memcpy(buf, name, capacity);
  }
  if (startOut) *startOut = start;
  return (KRT_Res)n;
}

// ---- file sources ----
KRT_Res FileOpen(File *f, const KRT_sigset_t *m, KRT_WakeTime w) {
  // A source that is already open is left as it is, so the operations can call this first without
  // disturbing the read position.
  if (f->gfd >= 0) return 0;
  KRT_Res r = KRT_Th_CheckSigsPending(m);
  if (r < 0) return r;
  // Not blocking: opening a FIFO would wait for a writer inside the host
  // call, holding the virtual processor, so that not even a signal could end
  // the program.  A FIFO then opens at once and its seek refuses it (ESPIPE);
  // reads through the kernel's descriptor wait as before.
  KRT_Res lfd = KRT_IO_Open(f->name, O_RDONLY | O_NONBLOCK, 0, m, w);
  if (lfd < 0) return lfd;
  // The descriptor from the open is only a step towards the global one: it is closed whether or
  // not the conversion worked, and the source keeps just the global descriptor.
  KRT_Res g = KRT_IO_GlobalFDFromFD(lfd);
  KRT_IO_Close(lfd, m, KRT_WAKE_FOREVER);
  if (g < 0) return g;
  f->gfd = g;
  // A failed stat does not fail the open. It leaves statLoaded unset, which LoadStatus later
  // reports as -EIO.
  if (KRT_IO_FStat(g, &f->st, m, w) >= 0) f->statLoaded = 1;
  int64_t off;
  KRT_Res s = KRT_IO_LSeek(g, f->start, SEEK_SET, &off, m, w);
  return s < 0 ? s : 0;
}

// The descriptor field returns to -1 even when the close reports an error, so a second close does
// nothing and the next operation reopens the file by name.
KRT_Res FileClose(File *f, const KRT_sigset_t *m) {
  if (f->gfd < 0) return 0;
  KRT_Res r = KRT_IO_Close(f->gfd, m, KRT_WAKE_FOREVER);
  f->gfd = -1;
  return r < 0 ? r : 0;
}

// Positions count from the source's start: with start 100, position 20 seeks to file offset 120.
// The descriptor must be open, so callers run FileOpen first.
KRT_Res FileSeek(File *f, int64_t pos, const KRT_sigset_t *m, KRT_WakeTime w) {
  int64_t off;
  KRT_Res r = KRT_IO_LSeek(f->gfd, f->start + pos, SEEK_SET, &off, m, w);
  return r < 0 ? r : 0;
}

// Gives up the descriptor only. The record and its name stay, and a later operation would open the
// file again.
KRT_Res FFree(KRT_DataSource ds, const KRT_sigset_t *m, KRT_WakeTime) {
  return FileClose(reinterpret_cast<File *>(ds), m);
}
KRT_Res FReset(KRT_DataSource ds, int open, const KRT_sigset_t *m, KRT_WakeTime w) {
  File *f = reinterpret_cast<File *>(ds);
  if (!open) return FileClose(f, m);
  KRT_Res r = FileOpen(f, m, w);
  if (r < 0) return r;
  // FileOpen does not move a descriptor that was already open, so rewinding needs this separate
  // seek.
  return FileSeek(f, 0, m, w);
}
KRT_Res FGetName(KRT_DataSource ds, char *buf, size_t capacity, int64_t *start) {
  File *f = reinterpret_cast<File *>(ds);
  return GetNameOf(f->name, f->start, buf, capacity, start);
}
KRT_Res FSetPos(KRT_DataSource ds, int64_t pos, const KRT_sigset_t *m, KRT_WakeTime w) {
  File *f = reinterpret_cast<File *>(ds);
  KRT_Res r = FileOpen(f, m, w);
  return r < 0 ? r : FileSeek(f, pos, m, w);
}
KRT_Res FGetPos(KRT_DataSource ds, int64_t *pos, const KRT_sigset_t *m, KRT_WakeTime w) {
  File *f = reinterpret_cast<File *>(ds);
  KRT_Res r = FileOpen(f, m, w);
  if (r < 0) return r;
  int64_t off;
  r = KRT_IO_LSeek(f->gfd, 0, SEEK_CUR, &off, m, w);
  if (r < 0) return r;
  // With start 100, offset 120 gives position 20. An offset of 80 would give a negative position,
  // so it ends in a panic instead of a result.
  if (off < f->start) KRT_PANIC("KRT_DataSourceImpl", "file position %ld below the start %ld", (long)off, (long)f->start);
  if (pos) *pos = off - f->start;
  return 0;
}
// Passes on what KRT_IO_Read answers, so a caller that needs exactly count bytes has to loop, as
// KRT_ILRdr_AllocSegment does.
KRT_Res FGetData(KRT_DataSource ds, void *buf, size_t count, const KRT_sigset_t *m, KRT_WakeTime w) {
  File *f = reinterpret_cast<File *>(ds);
  KRT_Res r = FileOpen(f, m, w);
  if (r < 0) return r;
  return KRT_IO_Read(f->gfd, buf, count, m, w);
}
// Fills two slots in both procedure tables, since neither kind of source supports those
// operations.
KRT_Res NoMap(KRT_DataSource) { return -ENOSYS; }

KRT_Res NewFile(const char *name, int64_t start, File **out) {
  File *f = static_cast<File *>(KRT_MM_Alloc(sizeof(File), 0, 1));
  char *n = f ? CopyText(name) : nullptr;
  if (n == nullptr) return -ENOMEM;
  f->procs = &KRT_DataSourceImpl_dataSourceProcsRep;
  f->name = n;
  // Must be set explicitly: 0 is a valid descriptor number, and FileOpen would take it for an open
  // file.
  f->gfd = -1;
  f->start = start;
  *out = f;
  return 0;
}

// The offset is added to the source's start, not to its current position: start 100 and offset 20
// give a duplicate starting at 120. The duplicate has its own name and descriptor, so reading one
// does not move the other.
KRT_Res FDup(KRT_DataSource ds, int64_t offset, int open, KRT_DataSource *out, const KRT_sigset_t *m,
             KRT_WakeTime w) {
  File *f = reinterpret_cast<File *>(ds);
  File *d;
  KRT_Res r = NewFile(f->name, f->start + offset, &d);
  if (r < 0) return r;
  if (open) {
    r = FileOpen(d, m, w);
    if (r < 0) return r;
  }
  *out = reinterpret_cast<KRT_DataSource>(d);
  return 0;
}

// Gets the status cached and leaves the source as it was found: a closed one is opened for the
// stat and closed again. A source that is already open but has no status is not tried again and
// gives -EIO.
KRT_Res LoadStatus(File *f, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (f->statLoaded) return 0;
  bool wasOpen = f->gfd >= 0;
  KRT_Res r = FileOpen(f, m, w);
  if (r < 0) return r;
  if (!f->statLoaded) r = -EIO;
  if (!wasOpen) FileClose(f, m);
  return r;
}

// Answers 1 for alike, 0 for different and a negative result when a needed status cannot be read.
// Equal procedure tables mean equal record types, so that test has to come before the casts are
// used.
KRT_Res FAlikeP(KRT_DataSource ds, KRT_DataSource other, int nameOnly, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (other == nullptr || ds->procs != other->procs) return 0;
  File *a = reinterpret_cast<File *>(ds);
  File *b = reinterpret_cast<File *>(other);
  if (strcmp(a->name, b->name) != 0) return 0;
  if (nameOnly) return 1;
  if (a->start != b->start) return 0;
  // Size and modification time count only when at least one side has its status already; the other
  // side is then loaded too, which may open its file. Two sources without a status are compared by
  // name and start alone.
  if (a->statLoaded || b->statLoaded) {
    KRT_Res r = LoadStatus(a, m, w);
    if (r >= 0) r = LoadStatus(b, m, w);
    if (r < 0) return r;
    if (a->st.size != b->st.size || a->st.mtime != b->st.mtime) return 0;
  }
  return 1;
}

// ---- memory sources ----
KRT_Res MFree(KRT_DataSource ds, const KRT_sigset_t *, KRT_WakeTime) {
  Mem *s = reinterpret_cast<Mem *>(ds);
  // There is no descriptor to give up, so freeing just rewinds.
  s->curr = s->startAddr;
  return 0;
}
KRT_Res MReset(KRT_DataSource ds, int, const KRT_sigset_t *, KRT_WakeTime) {
  Mem *s = reinterpret_cast<Mem *>(ds);
  s->curr = s->startAddr;
  return 0;
}
KRT_Res MGetName(KRT_DataSource ds, char *buf, size_t capacity, int64_t *start) {
  return GetNameOf(reinterpret_cast<Mem *>(ds)->name, 0, buf, capacity, start);
}
// The position is not checked here; MGetData answers 0, its end-of-data result, for one outside
// the range.
KRT_Res MSetPos(KRT_DataSource ds, int64_t pos, const KRT_sigset_t *, KRT_WakeTime) {
  Mem *s = reinterpret_cast<Mem *>(ds);
  s->curr = s->startAddr + pos;
  return 0;
}
KRT_Res MGetPos(KRT_DataSource ds, int64_t *pos, const KRT_sigset_t *, KRT_WakeTime) {
  Mem *s = reinterpret_cast<Mem *>(ds);
  if (pos) *pos = s->curr - s->startAddr;
  return 0;
}
KRT_Res MGetData(KRT_DataSource ds, void *buf, size_t count, const KRT_sigset_t *, KRT_WakeTime) {
  Mem *s = reinterpret_cast<Mem *>(ds);
  if (s->curr >= s->endAddr || s->curr < s->startAddr) return 0;
  size_t n = (size_t)(s->endAddr - s->curr);
  // With 10 bytes left, a count of 4 copies 4 and leaves 6, while a count of 50 copies 10 and the
  // next call returns 0.
  if (n > count) n = count;
  if (n > 0x7fffffff) n = 0x7fffffff;
  memcpy(buf, s->curr, n);
  s->curr += n;
  return (KRT_Res)n;
}
// Only the name is copied. The bytes are borrowed, so they must stay valid for as long as this
// source or a duplicate of it is read.
KRT_Res NewMem(const char *name, const char *start, const char *end, KRT_DataSource *out) {
  Mem *s = static_cast<Mem *>(KRT_MM_Alloc(sizeof(Mem), 0, 1));
  char *n = s ? CopyText(name ? name : "") : nullptr;
  if (n == nullptr) return -ENOMEM;
  s->procs = &KRT_DataSourceImpl_mDataSourceProcsRep;
  s->name = n;
  s->startAddr = start;
  s->endAddr = end;
  s->curr = start;
  *out = reinterpret_cast<KRT_DataSource>(s);
  return 0;
}
// The duplicate covers the bytes from the start plus the offset up to the same end, wherever the
// original is reading: 10 bytes with offset 4 leave 6.
KRT_Res MDup(KRT_DataSource ds, int64_t offset, int, KRT_DataSource *out, const KRT_sigset_t *, KRT_WakeTime) {
  Mem *s = reinterpret_cast<Mem *>(ds);
  return NewMem(s->name, s->startAddr + offset, s->endAddr, out);
}
// Compares the address range and not the contents, so equal bytes held in two places are not
// alike.
KRT_Res MAlikeP(KRT_DataSource ds, KRT_DataSource other, int nameOnly, const KRT_sigset_t *, KRT_WakeTime) {
  if (other == nullptr || ds->procs != other->procs) return 0;
  Mem *a = reinterpret_cast<Mem *>(ds);
  Mem *b = reinterpret_cast<Mem *>(other);
  if (strcmp(a->name, b->name) != 0) return 0;
  if (nameOnly) return 1;
  return a->startAddr == b->startAddr && a->endAddr == b->endAddr ? 1 : 0;
}

// The search hands its callback a single pointer, so the signal mask and wake time travel together
// in this record.
struct CmdSearch {
  const KRT_sigset_t *m;
  KRT_WakeTime w;
};
int TryExecutable(const char *candidate, void *datum) {
  auto *s = static_cast<CmdSearch *>(datum);
  return KRT_IO_Access(candidate, X_OK, s->m, s->w) == 0 ? 0 : 1;
}

}  // namespace

// The initialisers are positional and must follow the member order of KRT_DataSource_Procs. The
// table's address also serves as the type tag that FAlikeP compares.
const KRT_DataSource_Procs KRT_DataSourceImpl_dataSourceProcsRep = {FFree,  FReset, FGetName, FSetPos, FGetPos,
                                                                    FGetData, NoMap, NoMap,   FDup,    FAlikeP};
const KRT_DataSource_Procs KRT_DataSourceImpl_mDataSourceProcsRep = {MFree,  MReset, MGetName, MSetPos, MGetPos,
                                                                     MGetData, NoMap, NoMap,   MDup,    MAlikeP};

KRT_Res KRT_DataSource_FromFileName(const char *name, int64_t start, int open, void *, KRT_DataSource *out,
                                    const KRT_sigset_t *m, KRT_WakeTime w) {
  if (out == nullptr) return -EINVAL;
  if (name == nullptr) return -EFAULT;
  char *full = nullptr;
  KRT_Res r = KRT_IO_MakeFullPathName(name, &full, m, w);
  File *f;
  // The full path keeps a later open on demand independent of the working directory at that time.
  // If it cannot be made, the name is used as given.
  r = NewFile(r >= 0 && full != nullptr ? full : name, start, &f);
  if (r < 0) return r;
  if (open) {
    r = FileOpen(f, m, w);
    if (r < 0) return r;
  }
  *out = reinterpret_cast<KRT_DataSource>(f);
  return 0;
}

KRT_Res KRT_DataSource_FromCmdName(const char *cmdName, int open, void *ignored, KRT_DataSource *out,
                                   const KRT_sigset_t *m, KRT_WakeTime w) {
  if (out == nullptr) return -EINVAL;
  if (cmdName == nullptr) return -EFAULT;
  const char *cwd = nullptr;
  if (KRT_IO_GetCWD(&cwd) < 0) cwd = nullptr;
  CmdSearch s{m, w};
  size_t len = 100;
  for (;;) {
    char *buf = static_cast<char *>(KRT_MM_Alloc(len, 1, 1));
    if (buf == nullptr) return -ENOMEM;
    KRT_Res r = KRT_Base_FindFileUsingSearchRules(cmdName, cwd, buf, len, TryExecutable, &s);
    // The buffer starts at 100 bytes and doubles on each -ERANGE, to 200, 400 and so on. Other
    // negative results end the search.
    if (r == -ERANGE) {
      KRT_ILPvt_Free(buf);
      len *= 2;
      continue;
    }
    if (r < 0) {
      KRT_ILPvt_Free(buf);
      return r;
    }
    r = KRT_DataSource_FromFileName(buf, 0, open, ignored, out, m, w);
    // NewFile made its own copy of the path, so the buffer is released on success as well as on
    // failure.
    KRT_ILPvt_Free(buf);
    return r;
  }
}

KRT_Res KRT_DataSource_FromMem(const char *name, const void *start, size_t length, KRT_DataSource *out) {
  if (out == nullptr) return -EINVAL;
  const char *s = static_cast<const char *>(start);
  return NewMem(name, s, s + length, out);
}

// The first call only measures and the second fills a buffer with room for the terminator. The
// caller owns the result, which is null if the name or the memory cannot be had.
char *KRT_DataSource_GetCopyOfName(KRT_DataSource ds) {
  KRT_Res n = KRT_DataSource_GetName(ds, nullptr, 0, nullptr);
  if (n < 0) return nullptr;
  char *p = static_cast<char *>(KRT_MM_Alloc((size_t)n + 1, 1, 1));
  if (p == nullptr) return nullptr;
  KRT_DataSource_GetName(ds, p, (size_t)n + 1, nullptr);
  p[n] = '\0';
  return p;
}
