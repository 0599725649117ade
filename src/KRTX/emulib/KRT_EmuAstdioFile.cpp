// Stream set-up and the global list, the file-stream class, the standard
// stream headers, monitored streams, opening, closing, flushing, buffering,
// the per-thread stdio clean-up and the frame of formatted calls.
#include <fcntl.h>

#include <cstring>

#include "KRT_Base.h"
#include "KRT_EmuStdio.h"
#include "KRT_IO.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_ThData.h"

// Implements buffered file streams, the standard stream headers and lock-protected monitored
// streams behind one procedure table each. A call maps its stream to the thread's own and then
// goes through the table; a monitored stream takes its lock and passes the call to the stream
// under it. Installed streams share a global list, which is walked to flush output. Streams on
// thread-local descriptors also sit on their owner's list, which is closed when the thread ends.
// The hooks must be installed before the standard headers lead anywhere.
void KRT_EmuAstdlib_AtexitCleanup();

// Guards KRT_Stdio_streams and the next and prev links. Locks are taken in the order monitored
// stream, this one, a file stream's writeLock, setvbufLock; another order can deadlock.
KRT_Th_ML KRT_Stdio_globalLock;
const char *const KRT_Stdio_stdStreamModes[3] = {"r", "w", "w"};

namespace {
KRT_Th_ML setvbufLock;  // buffer creation

const char kModule[] = "KRT_EmuAstdioFile";

struct ModeRow {
  const char *mode;
  int readable, writable, flags;
};
// A row must come after the rows whose mode is a prefix of its own, because KRT_Stdio_ParseMode
// searches from the end and takes the first match.
const ModeRow kModes[15] = {
    {"r", 1, 0, O_RDONLY},
    {"rb", 1, 0, O_RDONLY},
    {"w", 0, 1, O_WRONLY | O_CREAT | O_TRUNC},
    {"wb", 0, 1, O_WRONLY | O_CREAT | O_TRUNC},
    {"a", 0, 1, O_WRONLY | O_CREAT | O_APPEND},
    {"ab", 0, 1, O_WRONLY | O_CREAT | O_APPEND},
    {"r+", 1, 1, O_RDWR | O_CREAT},
    {"r+b", 1, 1, O_RDWR | O_CREAT},
    {"rb+", 1, 1, O_RDWR | O_CREAT},
    {"w+", 1, 1, O_RDWR | O_CREAT | O_TRUNC},
    {"w+b", 1, 1, O_RDWR | O_CREAT | O_TRUNC},
    {"wb+", 1, 1, O_RDWR | O_CREAT | O_TRUNC},
    {"a+", 1, 1, O_RDWR | O_CREAT | O_APPEND},
    {"a+b", 1, 1, O_RDWR | O_CREAT | O_APPEND},
    {"ab+", 1, 1, O_RDWR | O_CREAT | O_APPEND},
};

// The common header begins the file stream, so the cast keeps the address. It holds only for
// streams whose procs is KRT_StdioFile_streamProcs.
inline KRT_StdioFile_Stream *File(KRT_Stdio_Stream *s) { return reinterpret_cast<KRT_StdioFile_Stream *>(s); }
inline KRT_Stdiom_Stream *Mon(KRT_Stdio_Stream *s) { return reinterpret_cast<KRT_Stdiom_Stream *>(s); }
inline bool IsLocal(int32_t fd) { return fd >= 0 && fd < KRT_IO_lfdLim; }
// Descriptors from 0 up to KRT_IO_lfdLim - 1 belong to one thread. A closed stream has fd -1 and
// so is foreign to nobody.
inline bool Foreign(KRT_StdioFile_Stream *f) { return IsLocal(f->fd) && f->owner != KRT_Th_CurrThread(); }
// The mask a blocking call waits under: the one given, else the caller's own
// from before the stdio layer masked everything.
inline const KRT_sigset_t *WaitMask(const KRT_sigset_t *given, const KRT_EmuMaskAll &m) {
  return given ? given : &m.old;
}

// The only stream on the list has neither neighbour, hence the comparison with the head.
bool IsInstalled(KRT_Stdio_Stream *s) { return s->next != nullptr || s->prev != nullptr || KRT_Stdio_streams == s; }

// ---- the file class ----

KRT_Res FileSetvbuf(KRT_Stdio_Stream *s) {
  KRT_StdioFile_Stream *f = File(s);
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&setvbufLock);
  KRT_Res r = 0;
  // The buffer is made once; a later call finds it and returns 0 without looking at the settings
  // again.
  if (f->buf == nullptr) {
    unsigned char *b = reinterpret_cast<unsigned char *>(s->userBuf);
    int32_t size = s->bufSize;
    if (b == nullptr) {
      // Size 0 means the default of 1 byte for an unbuffered stream and 4096 otherwise. A caller's
      // buffer gets no default, so with size 0 it ends as -ENOMEM below.
      if (size == 0) size = s->mode == KRT_Stdio_unbuffered ? 1 : 4096;
      b = static_cast<unsigned char *>(KRT_MM_Alloc((size_t)size, 1, 0));
    }
    if (b == nullptr || size <= 0) {
      r = -ENOMEM;
    } else {
      f->buf = b;
      f->size = size;
      // All three pointers at the start mean nothing to read and nothing to write. Reading and
      // writing share this one buffer.
      s->rptr = f->rend = s->wptr = b;
    }
  }
  KRT_Th_ML_Release(&setvbufLock);
  return r;
}

KRT_Res FileWrite(KRT_Stdio_Stream *s, const void *src, int32_t n, int flush, const KRT_sigset_t *m,
                  KRT_WakeTime w);

KRT_Res FileRead(KRT_Stdio_Stream *s, void *dst, int32_t n, const KRT_sigset_t *m, KRT_WakeTime w) {
  KRT_StdioFile_Stream *f = File(s);
  KRT_EmuMaskAll masked;
  // Turns the fast path off while rptr and rend move, so that an early error return leaves it off
  // too.
  s->avail = 0;
  if (s->mode != KRT_Stdio_fullyBuffered) {
    // Reading from an interactive stream shows what was written first.
    KRT_Res first = 0;
    KRT_Th_ML_Acquire(&KRT_Stdio_globalLock);
    for (KRT_Stdio_Stream *o = KRT_Stdio_streams; o; o = o->next) {
      // A monitored stream's own stream is on the list too; its lock is not
      // taken here, since a formatted read holds it while it reads.
      if (o == s || !(o->flags & KRT_Stdio_writable) || o->mode != KRT_Stdio_lineBuffered ||
          o->procs == &KRT_Stdiom_streamProcs)
        continue;
      // Zero bytes with flush set only writes out what is buffered, which a file stream permits
      // from any thread. A failure does not stop the walk, but the first one ends the read below.
      KRT_Res r = o->procs->write(o, nullptr, 0, 1, m, w);
      if (r < 0 && first == 0) first = r;
    }
    KRT_Th_ML_Release(&KRT_Stdio_globalLock);
    if (first < 0) return first;
  }
  if (f->buf == nullptr) {
    KRT_Res r = FileSetvbuf(s);
    if (r < 0) return r;
  }
  int32_t done = 0;
  auto *out = static_cast<unsigned char *>(dst);
  for (;;) {
    // Buffered bytes are used first, then the buffer is refilled until n bytes are there or the
    // file ends. For n = 5000, an empty 4096-byte buffer and full reads, 4096 and then 904 bytes
    // are copied and 3192 remain.
    int32_t take = (int32_t)(f->rend - s->rptr);
    if (take > n - done) take = n - done;
    if (take > 0) {
      memcpy(out + done, s->rptr, (size_t)take);
      s->rptr += take;
      done += take;
    }
    // eof sticks: later reads return what is buffered, or 0, without asking the kernel until a
    // seek or a push-back clears it.
    if (done >= n || s->eof) break;
    s->rptr = f->rend = f->buf;
    // Checked only when the kernel is needed, so another thread can still take bytes that are
    // already buffered.
    if (Foreign(f)) return -EINVAL;
    KRT_Res r = KRT_IO_Read(f->fd, f->buf, (size_t)f->size, WaitMask(m, masked), w);
    if (r < 0) return r;
    if (r == 0)
      s->eof = 1;
    else
      f->rend += r;
  }
  // Only full buffering opens the fast path; the other modes must come back here each time to
  // flush the line-buffered streams first.
  s->avail = s->mode == KRT_Stdio_fullyBuffered ? (int32_t)(f->rend - s->rptr) : 0;
  return done;
}

KRT_Res WriteOut(KRT_StdioFile_Stream *f, int32_t fd, const KRT_sigset_t *m, KRT_WakeTime w) {
  unsigned char *p = f->buf;
  // One kernel write may take fewer bytes than offered, so the loop goes on until it reaches wptr.
  // The caller holds writeLock.
  while (p < f->h.wptr) {
    KRT_Res r = KRT_IO_Write(fd, p, (size_t)(f->h.wptr - p), m, w);
    if (r < 0) return r;
    p += r;
  }
  f->h.wptr = f->buf;
  return 0;
}

KRT_Res FileWrite(KRT_Stdio_Stream *s, const void *src, int32_t n, int flush, const KRT_sigset_t *m,
                  KRT_WakeTime w) {
  KRT_StdioFile_Stream *f = File(s);
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&f->writeLock);
  // Releases the lock on every return path. It is declared after masked and so destroyed before
  // it, which means the lock is let go while signals are still masked.
  struct Release {
    KRT_Th_ML *l;
    ~Release() { KRT_Th_ML_Release(l); }
  } release{&f->writeLock};
  // Stays 0 on an error return, which sends the next character through this procedure instead of
  // the fast path.
  s->space = 0;
  if (f->buf == nullptr) {
    KRT_Res r = FileSetvbuf(s);
    if (r < 0) return r;
  }
  int32_t fd = f->fd;
  if (Foreign(f)) {
    // Another thread may only flush, and does so through the global descriptor, since the local
    // one means nothing outside its owner.
    if (!(n == 0 && flush)) return -EINVAL;
    fd = f->gfd;
  }
  const auto *in = static_cast<const unsigned char *>(src);
  int32_t done = 0;
  for (;;) {
    // A pass copies what fits. With an empty, fully buffered 4096-byte buffer, n = 5000 copies
    // 4096 bytes, writes them out, copies 904 and leaves space at 3192.
    int32_t room = (int32_t)(f->buf + f->size - s->wptr);
    int32_t put = n - done < room ? n - done : room;
    bool newline = false;
    if (put > 0) {
      memcpy(s->wptr, in + done, (size_t)put);
      if (s->mode == KRT_Stdio_lineBuffered) newline = memchr(s->wptr, '\n', (size_t)put) != nullptr;
      s->wptr += put;
      done += put;
    }
    // Writes out on request, after a newline in line mode, or when more input waits for room. A
    // buffer filled exactly by the last byte is kept until a later call. In line mode the bytes
    // after the newline go out as well.
    if (s->wptr > f->buf && (flush || newline || done < n)) {
      KRT_Res r = WriteOut(f, fd, WaitMask(m, masked), w);
      if (r < 0) return r;
    }
    if (done >= n) break;
  }
  s->space = s->mode == KRT_Stdio_fullyBuffered ? (int32_t)(f->buf + f->size - s->wptr) : 0;
  return n;
}

KRT_Res FilePushBack(KRT_Stdio_Stream *s, int c) {
  KRT_StdioFile_Stream *f = File(s);
  s->avail = 0;
  if (f->buf == nullptr) {
    KRT_Res r = FileSetvbuf(s);
    if (r < 0) return r;
  }
  // Nothing has been read into the buffer, so a one-byte gap is opened at its start to give c a
  // place. Without it, pushing back before the first read would fail.
  if (s->rptr == f->buf && f->rend == f->buf && f->size > 0) {
    s->rptr++;
    f->rend++;
  }
  // Each byte already taken from the buffer leaves room for one pushed back. When rptr is at the
  // start with unread bytes behind it, the result is -EINVAL.
  if (s->rptr > f->buf) {
    *--s->rptr = (unsigned char)c;
    s->eof = 0;
    return 0;
  }
  return -EINVAL;
}

KRT_Res FileSeek(KRT_Stdio_Stream *s, int64_t offset, int whence, int64_t *position, const KRT_sigset_t *m,
                 KRT_WakeTime w) {
  KRT_StdioFile_Stream *f = File(s);
  if (Foreign(f)) return -EINVAL;
  KRT_EmuMaskAll masked;
  if (s->flags & KRT_Stdio_writable) {
    // Pending output belongs at the old position, so it must go out before the kernel's offset
    // moves.
    KRT_Res r = FileWrite(s, nullptr, 0, 1, m, w);
    if (r < 0) return r;
  }
  if ((s->flags & KRT_Stdio_readable) && f->buf != nullptr) {
    if (s->rptr != f->rend) {
      int64_t ignored;
      // The kernel's offset lies after the bytes read ahead. If 4096 were read and 100 taken, it
      // goes back by 3996, so that a SEEK_CUR offset counts from the caller's position, 100.
      KRT_Res r = KRT_IO_LSeek(f->fd, -(int64_t)(f->rend - s->rptr), SEEK_CUR, &ignored, WaitMask(m, masked), w);
      if (r < 0) return r;
    }
    s->avail = 0;
    s->rptr = f->rend = f->buf;
  }
  int64_t pos = 0;
  KRT_Res r = KRT_IO_LSeek(f->fd, offset, whence, &pos, WaitMask(m, masked), w);
  if (r < 0) return r;
  if (position) *position = pos;
  s->eof = 0;
  return 0;
}

KRT_Res FileClose(KRT_Stdio_Stream *s, const KRT_sigset_t *m, KRT_WakeTime w) {
  KRT_StdioFile_Stream *f = File(s);
  KRT_EmuMaskAll masked;
  if (IsLocal(f->fd)) {
    // Only the owner can close a local descriptor. KRT_fclose takes this -EINVAL as the sign to
    // leave the stream installed.
    if (f->owner != KRT_Th_CurrThread()) return -EINVAL;
    KRT_EmuData_RData *r = KRT_EmuData_RGetOf(f->owner);
    if (r == nullptr) KRT_PANIC(kModule, "lcl stream list vanished");
    // pp points at the link that leads to the current stream, so removing the first one needs no
    // special case.
    for (KRT_StdioFile_Stream **pp = &r->localStreams; *pp; pp = &(*pp)->localNext) {
      if (*pp == f) {
        *pp = f->localNext;
        break;
      }
    }
    f->localNext = nullptr;
  }
  // Both descriptors are closed even if the first close fails, and the first error is the one
  // reported. Output is not written here; KRT_fclose does that beforehand.
  KRT_Res r1 = f->fd >= 0 ? KRT_IO_Close(f->fd, WaitMask(m, masked), w) : 0;
  f->fd = -1;
  KRT_Res r2 = f->gfd >= 0 ? KRT_IO_Close(f->gfd, WaitMask(m, masked), w) : 0;
  f->gfd = -1;
  s->avail = s->space = 0;
  return r1 < 0 ? r1 : (r2 < 0 ? r2 : 0);
}

KRT_Res FileInstaller(KRT_Stdio_Stream *s) {
  KRT_StdioFile_Stream *f = File(s);
  // Runs under the global lock. A stream on a global descriptor has no owner and is not closed
  // when a thread ends.
  if (!IsLocal(f->fd)) return 0;
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) return -ENOMEM;
  f->owner = KRT_Th_CurrThread();
  f->localNext = r->localStreams;
  r->localStreams = f;
  return 0;
}

// ---- the standard headers: they forward to the calling thread's stream ----

KRT_Stdio_Stream *StdMapped(KRT_Stdio_Stream *s) {
  KRT_Stdio_Stream *t = KRT_Stdio_StreamFromStdStream(s);
  // Getting the header itself back means that no mapping is installed; calling its procedure again
  // would recurse without end.
  return t == s ? nullptr : t;
}
KRT_Res StdSetvbuf(KRT_Stdio_Stream *) { KRT_PANIC(kModule, "setvbuf std stream"); }
KRT_Res StdRead(KRT_Stdio_Stream *s, void *dst, int32_t n, const KRT_sigset_t *m, KRT_WakeTime w) {
  KRT_Stdio_Stream *t = StdMapped(s);
  return t ? t->procs->read(t, dst, n, m, w) : -EBADF;
}
KRT_Res StdWrite(KRT_Stdio_Stream *s, const void *src, int32_t n, int flush, const KRT_sigset_t *m,
                 KRT_WakeTime w) {
  KRT_Stdio_Stream *t = StdMapped(s);
  return t ? t->procs->write(t, src, n, flush, m, w) : -EBADF;
}
KRT_Res StdPushBack(KRT_Stdio_Stream *s, int c) {
  KRT_Stdio_Stream *t = StdMapped(s);
  return t ? t->procs->pushBack(t, c) : -EBADF;
}
KRT_Res StdSeek(KRT_Stdio_Stream *s, int64_t offset, int whence, int64_t *position, const KRT_sigset_t *m,
                KRT_WakeTime w) {
  KRT_Stdio_Stream *t = StdMapped(s);
  return t ? t->procs->seek(t, offset, whence, position, m, w) : -EBADF;
}
KRT_Res StdClose(KRT_Stdio_Stream *, const KRT_sigset_t *, KRT_WakeTime) {
  KRT_PANIC(kModule, "close std stream");
}

// ---- monitored streams: each procedure under the stream's lock ----

struct MonGuard {
  // Signals are masked before the constructor's body takes the lock and restored after the
  // destructor's body has released it, so masked has to be a member of the guard.
  KRT_EmuMaskAll masked;
  KRT_Th_ML *lock;
  explicit MonGuard(KRT_Stdio_Stream *s) : lock(&Mon(s)->lock) { KRT_Th_ML_Acquire(lock); }
  ~MonGuard() { KRT_Th_ML_Release(lock); }
};

KRT_Res MonRead(KRT_Stdio_Stream *s, void *dst, int32_t n, const KRT_sigset_t *m, KRT_WakeTime w) {
  MonGuard g(s);
  KRT_Stdio_Stream *u = Mon(s)->under;
  if (u->procs->read == nullptr) KRT_PANIC(kModule, "nil readProc");
  // The caller's original mask is passed on, because the stream below would otherwise take the
  // fully masked state for the caller's own.
  return u->procs->read(u, dst, n, m ? m : &g.masked.old, w);
}
KRT_Res MonWrite(KRT_Stdio_Stream *s, const void *src, int32_t n, int flush, const KRT_sigset_t *m,
                 KRT_WakeTime w) {
  MonGuard g(s);
  KRT_Stdio_Stream *u = Mon(s)->under;
  if (u->procs->write == nullptr) KRT_PANIC(kModule, "nil writeProc");
  return u->procs->write(u, src, n, flush, m ? m : &g.masked.old, w);
}
KRT_Res MonPushBack(KRT_Stdio_Stream *s, int c) {
  MonGuard g(s);
  KRT_Stdio_Stream *u = Mon(s)->under;
  return u->procs->pushBack ? u->procs->pushBack(u, c) : -EINVAL;
}
KRT_Res MonSeek(KRT_Stdio_Stream *s, int64_t offset, int whence, int64_t *position, const KRT_sigset_t *m,
                KRT_WakeTime w) {
  MonGuard g(s);
  KRT_Stdio_Stream *u = Mon(s)->under;
  return u->procs->seek ? u->procs->seek(u, offset, whence, position, m ? m : &g.masked.old, w) : -EINVAL;
}
KRT_Res MonClose(KRT_Stdio_Stream *s, const KRT_sigset_t *m, KRT_WakeTime w) {
  MonGuard g(s);
  KRT_Stdio_Stream *u = Mon(s)->under;
  const KRT_sigset_t *mm = m ? m : &g.masked.old;
  // Flushed before closing, as the buffered bytes need the open descriptor. The close is made even
  // when the flush failed, and its error takes precedence.
  KRT_Res fl = (u->flags & KRT_Stdio_writable) ? u->procs->write(u, nullptr, 0, 1, mm, w) : 0;
  KRT_Res cl = u->procs->close ? u->procs->close(u, mm, w) : 0;
  return cl < 0 ? cl : (fl < 0 ? fl : 0);
}
KRT_Res MonInstaller(KRT_Stdio_Stream *s) {
  KRT_Stdio_Stream *u = Mon(s)->under;
  // Makes the lower stream's buffer now and copies its settings. The monitored header's own avail
  // and space stay 0, so each character passes through the lock.
  KRT_Res r = u->procs->setvbuf ? u->procs->setvbuf(u) : 0;
  s->userBuf = u->userBuf;
  s->bufSize = u->bufSize;
  s->mode = u->mode;
  return r;
}

// ---- the standard mapping and the frame of formatted calls ----

KRT_Stdio_Stream *StreamFromStdStream(KRT_Stdio_Stream *stream) {
  // Recognised by address: only the three entries of the array are mapped. A null stream compares
  // below them and comes back as null.
  if (stream < &KRT_Stdio_stdStreams[0] || stream > &KRT_Stdio_stdStreams[2]) return stream;
  int i = (int)(stream - &KRT_Stdio_stdStreams[0]);
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  if (r == nullptr) KRT_PANIC(kModule, "no mem -- should return dev null");
  KRT_Stdio_Stream *s = r->stdStreams[i];
  if (s != nullptr) return s;
  KRT_EmuMaskAll masked;
  // A thread whose descriptor i is not open has no such stream: the
  // operation fails (EBADF) instead of using a missing one.
  s = KRT_fdreopen(i, KRT_Stdio_stdStreamModes[i], nullptr);
  if (s == nullptr) {
    KRT_ThErrno_Set(EBADF);
    return nullptr;
  }
  // No buffer exists yet at this point, so the size and mode of the shared header still take
  // effect for this thread's stream.
  s->bufSize = stream->bufSize;
  s->mode = stream->mode;
  // Remembered per thread, so the next call returns it above without making another stream.
  r->stdStreams[i] = s;
  return s;
}

int FormatCall(KRT_Stdio_Stream *stream, KRT_Stdio_FormatProc inner, const char *format, va_list args) {
  KRT_EmuMaskAll masked;
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return -1;
  if (!KRT_Stdiom_IsMonitored(s)) return inner(s, format, args);
  KRT_Stdio_Stream *u = nullptr;
  // The wait uses the caller's mask from before this frame. A failed lock returns before the
  // Unlock object exists, so nothing is released that was not taken.
  if (KRT_Stdiom_Lock(s, &u, &masked.old, KRT_WAKE_FOREVER) < 0) return -1;
  struct Unlock {
    KRT_Stdio_Stream *s;
    ~Unlock() { KRT_Stdiom_Unlock(s); }
  } unlock{s};
  // The formatter works on the lower stream directly and may use its fast path. The lock is held
  // throughout, so calls of other threads on this monitored stream cannot mix with this one.
  return inner(u, format, args);
}

// The thread's exit: flush its standard streams, close its local streams.
void StdioCleanup() {
  KRT_EmuData_RData *r = KRT_EmuData_RGetOf(KRT_Th_CurrThread());
  if (r == nullptr) return;
  KRT_EmuMaskAll masked;
  // Standard streams are flushed first, while their descriptors are still open; the loop below
  // closes those that are local.
  for (int i = 2; i >= 0; i--)
    if (r->stdStreams[i] && (r->stdStreams[i]->flags & KRT_Stdio_writable)) KRT_fflush(r->stdStreams[i]);
  while (r->localStreams != nullptr) {
    KRT_StdioFile_Stream *f = r->localStreams;
    KRT_fclose(&f->h);
    // A successful close has already taken f off the list. Dropping it here otherwise makes the
    // loop end even when a close fails. Reading f afterwards works because KRT_fclose does not
    // free the record.
    if (r->localStreams == f) r->localStreams = f->localNext;  // a close that failed
  }
  r->stdStreams[0] = r->stdStreams[1] = r->stdStreams[2] = nullptr;
}
}  // namespace

const KRT_Stdio_StreamProcs KRT_StdioFile_streamProcs = {FileSetvbuf, FileRead, FileWrite,
                                                         FilePushBack, FileSeek, FileClose};
const KRT_Stdio_StreamProcs KRT_Stdiom_streamProcs = {KRT_Stdio_ErrSetvbufProc, MonRead, MonWrite,
                                                      MonPushBack, MonSeek, MonClose};
const KRT_Stdio_StreamProcs KRT_Stdio_stdStreamProcs = {StdSetvbuf, StdRead, StdWrite,
                                                        StdPushBack, StdSeek, StdClose};

// Shared templates rather than working streams: no buffer, counters at 0, and a size and mode that
// each thread's own stream copies when it is made.
KRT_Stdio_Stream KRT_Stdio_stdStreams[3] = {
    {&KRT_Stdio_stdStreamProcs, nullptr, nullptr, KRT_Stdio_readable, 0, 0, 0, nullptr, 0, nullptr, nullptr, 4096,
     KRT_Stdio_lineBuffered, (void *)0},
    {&KRT_Stdio_stdStreamProcs, nullptr, nullptr, KRT_Stdio_writable, 0, 0, 0, nullptr, 0, nullptr, nullptr, 4096,
     KRT_Stdio_lineBuffered, (void *)1},
    {&KRT_Stdio_stdStreamProcs, nullptr, nullptr, KRT_Stdio_writable, 0, 0, 0, nullptr, 0, nullptr, nullptr, 1,
     KRT_Stdio_unbuffered, (void *)2},
};

// Until this has run, a standard header maps to itself and its read and write procedures return
// -EBADF.
void KRT_EmuStdio_InstallHooks() {
  KRT_EmuData_atexitCleanup = KRT_EmuAstdlib_AtexitCleanup;
  KRT_EmuData_stdioCleanup = StdioCleanup;
  KRT_EmuGlue_streamFromStdStream = StreamFromStdStream;
  KRT_EmuGlue_formatCall = FormatCall;
}

// ---- set-up and the global list ----

KRT_Res KRT_Stdio_InstallStream(KRT_Stdio_Stream *stream, int readable, int writable,
                                const KRT_Stdio_StreamProcs *procs, void *client,
                                KRT_Res (*installer)(KRT_Stdio_Stream *stream)) {
  KRT_Stdio_SetupStream(stream, readable, writable, procs, client);
  KRT_EmuMaskAll masked;
  KRT_Th_ML_Acquire(&KRT_Stdio_globalLock);
  // The installer runs with the header set up and the lock held. If it fails, the stream stays off
  // the list.
  KRT_Res r = installer ? installer(stream) : 0;
  if (r >= 0) {
    stream->next = KRT_Stdio_streams;
    stream->prev = nullptr;
    if (KRT_Stdio_streams) KRT_Stdio_streams->prev = stream;
    KRT_Stdio_streams = stream;
  }
  KRT_Th_ML_Release(&KRT_Stdio_globalLock);
  return r;
}

// The global lock must be held. A stream that is not on the list has no neighbours and is not the
// head, so nothing changes for it.
void KRT_Stdio_UninstallStreamInternal(KRT_Stdio_Stream *stream) {
  if (stream->prev)
    stream->prev->next = stream->next;
  else if (KRT_Stdio_streams == stream)
    KRT_Stdio_streams = stream->next;
  if (stream->next) stream->next->prev = stream->prev;
  stream->next = stream->prev = nullptr;
}

KRT_Res KRT_Stdio_ParseMode(const char *mode, int *readable, int *writable, int *openFlags) {
  if (mode == nullptr) return -EINVAL;
  // Going backwards finds the longest match: "rb+" is met before "rb" and "r". Only the start of
  // mode is compared, so "rt" counts as "r".
  for (int i = 14; i >= 0; i--) {
    size_t n = strlen(kModes[i].mode);
    if (strncmp(mode, kModes[i].mode, n) != 0) continue;
    if (readable) *readable = kModes[i].readable;
    if (writable) *writable = kModes[i].writable;
    if (openFlags) *openFlags = kModes[i].flags;
    return 0;
  }
  return -EINVAL;
}

// ---- opening and closing ----

KRT_FILE *KRT_fopen(const char *path, const char *mode) { return KRT_freopen(path, mode, nullptr); }

KRT_FILE *KRT_freopen(const char *path, const char *mode, KRT_FILE *stream) {
  int flags = 0;
  KRT_Res r = KRT_Stdio_ParseMode(mode, nullptr, nullptr, &flags);
  if (r < 0) {
    KRT_ThErrno_Set(EINVAL);
    return nullptr;
  }
  // The new file is opened before the old stream is touched, so a path that cannot be opened
  // leaves stream as it was.
  r = KRT_IO_Open(path, flags, 0666, nullptr, KRT_WAKE_FOREVER);
  if (r < 0) {
    KRT_ThErrno_Set(KRT_ERes_ToErr(r));
    return nullptr;
  }
  KRT_FILE *s = KRT_fdreopen(r, mode, stream);
  // On failure the descriptor has not been taken over and is still this function's to close.
  if (s == nullptr) KRT_IO_Close(r, nullptr, KRT_WAKE_FOREVER);
  return s;
}

KRT_FILE *KRT_fdopen(int fd, const char *mode) { return KRT_fdreopen(fd, mode, nullptr); }

KRT_FILE *KRT_fdreopen(int fd, const char *mode, KRT_FILE *stream) {
  int readable = 0, writable = 0;
  if (KRT_Stdio_ParseMode(mode, &readable, &writable, nullptr) < 0) {
    KRT_ThErrno_Set(EINVAL);
    return nullptr;
  }
  KRT_StdioFile_Stream *f;
  if (stream != nullptr) {
    stream = KRT_Stdio_StreamFromStdStream(stream);
    if (stream == nullptr || stream->procs != &KRT_StdioFile_streamProcs) return nullptr;
    f = File(stream);
    if (IsLocal(f->fd) && f->owner != KRT_Th_CurrThread()) return nullptr;
    // Flushes and closes the old file but keeps its record, which is cleared and used again, so
    // the caller's pointer stays valid.
    KRT_fclose(stream);
    memset(static_cast<void *>(f), 0, sizeof *f);
  } else {
    f = static_cast<KRT_StdioFile_Stream *>(KRT_MM_Alloc(sizeof(KRT_StdioFile_Stream), 0, 1));
    if (f == nullptr) {
      KRT_ThErrno_Set(ENOMEM);
      return nullptr;
    }
  }
  // A second, global descriptor for the same file lets threads other than the owner flush this
  // stream.
  KRT_Res g = KRT_IO_GlobalFDFromFD(fd);
  if (g < 0) {
    KRT_ThErrno_Set(KRT_ERes_ToErr(g));
    return nullptr;
  }
  KRT_Stdio_SetupStream(&f->h, readable, writable, &KRT_StdioFile_streamProcs, nullptr);
  // Set before the install, because FileInstaller decides by fd whether the stream is local. The
  // second set-up there clears only the common header and leaves both descriptors.
  f->fd = fd;
  f->gfd = g;
  KRT_Res r = KRT_Stdio_InstallStream(&f->h, readable, writable, &KRT_StdioFile_streamProcs, nullptr,
                                      FileInstaller);
  if (r < 0) {
    KRT_IO_Close(g, nullptr, KRT_WAKE_FOREVER);
    KRT_ThErrno_Set(KRT_ERes_ToErr(r));
    return nullptr;
  }
  return &f->h;
}

int KRT_fileno(KRT_FILE *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr || s->procs != &KRT_StdioFile_streamProcs) {
    KRT_ThErrno_Set(EINVAL);
    return -1;
  }
  return File(s)->fd;
}

int KRT_fclose(KRT_FILE *stream) {
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr) return -1;
  KRT_EmuMaskAll masked;
  KRT_Res fl = 0;
  if ((s->flags & KRT_Stdio_writable) && s->procs->write)
    fl = s->procs->write(s, nullptr, 0, 1, &masked.old, KRT_WAKE_FOREVER);
  bool installed = IsInstalled(s);
  // A monitored stream is closed before the global lock is taken, for the
  // same lock order as above.
  bool monitored = s->procs == &KRT_Stdiom_streamProcs;
  KRT_Res cl = 0;
  if (monitored && s->procs->close) cl = s->procs->close(s, &masked.old, KRT_WAKE_FOREVER);
  // Held across the close and the removal, so that a thread walking the list to flush cannot meet
  // the stream half closed.
  if (installed) KRT_Th_ML_Acquire(&KRT_Stdio_globalLock);
  if (!monitored && s->procs->close) cl = s->procs->close(s, &masked.old, KRT_WAKE_FOREVER);
  s->error = cl < 0 ? KRT_ERes_ToErr(cl) : 0;
  if (installed) {
    // A stream another thread owns stays as it is.
    if (cl != -EINVAL) KRT_Stdio_UninstallStreamInternal(s);
    KRT_Th_ML_Release(&KRT_Stdio_globalLock);
  }
  // A failed flush does not prevent the close, but the call still reports -1.
  return (fl < 0 || cl < 0) ? -1 : 0;
}

int KRT_fflush(KRT_FILE *stream) {
  if (stream != nullptr) {
    KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
    if (s == nullptr || s->procs->write == nullptr) return -1;
    // A stream open for reading only has nothing to write, which counts as success.
    if (!(s->flags & KRT_Stdio_writable)) return 0;
    KRT_Res r = s->procs->write(s, nullptr, 0, 1, nullptr, KRT_WAKE_FOREVER);
    if (r < 0) {
      s->error = KRT_ERes_ToErr(r);
      return -1;
    }
    return 0;
  }
  KRT_EmuMaskAll masked;
  KRT_Res r = 0;
  KRT_Th_ML_Acquire(&KRT_Stdio_globalLock);
  // Monitored streams are passed over (their own streams are on the list):
  // a formatted read holds a monitored stream's lock and then takes the
  // global lock.
  for (KRT_Stdio_Stream *s = KRT_Stdio_streams; s && r >= 0; s = s->next)
    if ((s->flags & KRT_Stdio_writable) && s->procs->write && s->procs != &KRT_Stdiom_streamProcs)
      r = s->procs->write(s, nullptr, 0, 1, &masked.old, KRT_WAKE_FOREVER);
  KRT_Th_ML_Release(&KRT_Stdio_globalLock);
  return r < 0 ? -1 : 0;
}

int KRT_setvbuf(KRT_FILE *stream, char *buf, int mode, size_t size) {
  if (mode < 0 || mode > 2) return -1;
  KRT_Stdio_Stream *s = KRT_Stdio_StreamFromStdStream(stream);
  if (s == nullptr || size > INT32_MAX) return -1;
  KRT_EmuMaskAll masked;
  // Either pointer being set means that a buffer is in use, and replacing it could lose bytes.
  // Buffering can therefore be chosen only before the first transfer.
  if (s->rptr != nullptr || s->wptr != nullptr) return -1;
  s->userBuf = buf;
  s->bufSize = (int32_t)size;
  s->mode = mode;
  if (s->procs->setvbuf == nullptr || s->procs->setvbuf(s) < 0) {
    // Back to the defaults, so that the first read or write tries an ordinary fully buffered
    // set-up.
    s->userBuf = nullptr;
    s->bufSize = 0;
    s->mode = 0;
    return -1;
  }
  return 0;
}

void KRT_setbuf(KRT_FILE *stream, char *buf) {
  // The caller's buffer must hold 4096 bytes and last as long as the stream uses it.
  if (buf)
    KRT_setvbuf(stream, buf, KRT_Stdio_fullyBuffered, 4096);
  else
    KRT_setvbuf(stream, nullptr, KRT_Stdio_unbuffered, 0);
}

// ---- monitored streams ----

KRT_FILE *KRT_Stdiom_Create(KRT_FILE *stream) {
  KRT_Stdio_Stream *u = KRT_Stdio_StreamFromStdStream(stream);
  if (u == nullptr) return nullptr;
  auto *m = static_cast<KRT_Stdiom_Stream *>(KRT_MM_Alloc(sizeof(KRT_Stdiom_Stream), 0, 1));
  if (m == nullptr) return nullptr;
  // Set before the install, since MonInstaller reads it.
  m->under = u;
  KRT_Res r = KRT_Stdio_InstallStream(&m->h, (u->flags & KRT_Stdio_readable) != 0,
                                      (u->flags & KRT_Stdio_writable) != 0, &KRT_Stdiom_streamProcs, nullptr,
                                      MonInstaller);
  return r < 0 ? nullptr : &m->h;
}

int KRT_Stdiom_IsMonitored(KRT_FILE *stream) {
  // Looks at the stream as given, without mapping: a standard header answers 0 even if the
  // thread's own stream is monitored.
  return stream != nullptr && stream->procs == &KRT_Stdiom_streamProcs ? 1 : 0;
}

KRT_Res KRT_Stdiom_Lock(KRT_FILE *stream, KRT_Stdio_Stream **underlying, const KRT_sigset_t *sigMask,
                        KRT_WakeTime wakeTime) {
  if (!KRT_Stdiom_IsMonitored(stream)) return -EINVAL;
  // Filled in before the lock is tried, so it may be used only when the result is not negative.
  if (underlying) *underlying = Mon(stream)->under;
  return KRT_Th_ML_TestAndLock(&Mon(stream)->lock, sigMask, wakeTime);
}

KRT_Res KRT_Stdiom_Unlock(KRT_FILE *stream) {
  if (!KRT_Stdiom_IsMonitored(stream)) return -EINVAL;
  // The calling thread must hold the lock from KRT_Stdiom_Lock, and must stop using the lower
  // stream directly after this.
  KRT_Th_ML_Release(&Mon(stream)->lock);
  return 0;
}
