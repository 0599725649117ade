#include "PXIO.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "EnvironmentVariables.h"
#include "HostDependentSysCalls.h"
#include "HostFiles.h"
#include "HostTime.h"
#include "KRTXSysCalls.h"
#include "KRT_IO.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "KRT_Base.h"
#include "KRT_BaseExit.h"
#include "ProcessProps.h"
#include "Termination.h"
#include "ZMMonitor.h"
#include "ZMDeclare.h"

#include <algorithm>
#include <cstring>

namespace PXIO {

using IO::STREAM;

namespace {

IO::StreamProcs stdInputProcs, stdOutputProcs, fileInputProcs, fileOutputProcs;
Atom::ATOM fileNameKey, fdKey, workingDirectoryKey;

struct IntBox {
  INT value;
  static constexpr const char *kTypeString = "REF INT";
};

[[noreturn]] void Fail(STREAM self, const char *msg) {
  ZM::Raise(IO::Error, IO::ErrorArgs{IO::Failure, self, nullptr, Rope::FromCString(msg)});
}

StreamData *DataOf(STREAM self) { return ZM::Narrow<StreamData>(self->streamData); }

// A failure names the stream, so that its reader can take the error as its
// own (a file too large for a 32-bit size fails here).
PosixSysCalls::StatBuf GetStat(INT fd, STREAM self = nullptr) {
  PosixSysCalls::StatBuf st{};
  if (PosixSysCalls::FStat(fd, &st) < 0) Fail(self, "fstat failed in GetStat");
  return st;
}

INT StdFD(INT which) { return KRT_IO_gfdStd[which] >= 0 ? KRT_IO_gfdStd[which] : which; }

// ---- the buffered standard output and error ----
// Every stream on descriptor 1 (2) shares one buffer, written out when it is
// full, by a flush, before each read of the standard input, at each prompt of
// a command loop, before the kernel writes there itself (its messages keep
// their place), and at exit.  A holder flag guards it: module code waits for
// it with yields, the kernel's and the exit's flushes skip a held buffer.
struct OutBuffer {
  std::atomic<int> held;
  INT length;
  std::atomic<bool> closed;  // the program is being ended: nothing more goes out
  char bytes[8192];
};
OutBuffer outBuffers[2];
STREAM lastWriter[2];  // for the IO.Error of a failed write-out
BOOL toTerminal[2];    // line by line to a person
char lastOut[2] = {'\n', '\n'};  // the last byte written to each descriptor

OutBuffer &BufferOf(STREAM self, INT *which) {
  *which = DataOf(self)->fd == StdFD(2) ? 1 : 0;
  return outBuffers[*which];
}

class Holding {
 public:
  explicit Holding(OutBuffer &b) : b_(b) {
    while (b_.held.exchange(1, std::memory_order_acquire) != 0) Process::Yield();
  }
  ~Holding() { b_.held.store(0, std::memory_order_release); }
  Holding(const Holding &) = delete;
  Holding &operator=(const Holding &) = delete;

 private:
  OutBuffer &b_;
};

void WriteAll(STREAM self, INT fd, const char *p, INT n, const char *msg) {
  for (INT done = 0; done < n;) {
    INT r = PosixSysCalls::Write(fd, p + done, n - done);
    // A write that moves nothing would repeat for ever.
    if (r <= 0) Fail(self, msg);
    done += r;
  }
}

// With the buffer held.  What fails to go out is dropped.
void WriteOut(OutBuffer &b, INT which, STREAM self) {
  INT n = b.length;
  b.length = 0;
  if (n > 0 && !b.closed) {
    WriteAll(self, StdFD(which + 1), b.bytes, n, "write failed to write any bytes in Flush");
    lastOut[which] = b.bytes[n - 1];
  }
}

// Host code only (the kernel's hook, the exit, the quit): writes what a free
// buffer holds straight to the host descriptor.
void WriteOutFromHost(INT which) {
  OutBuffer &b = outBuffers[which];
  if (b.held.exchange(1, std::memory_order_acquire) != 0) return;
  const char *p = b.bytes;
  size_t n = b.closed ? 0 : size_t(b.length);
  b.length = 0;
  while (n > 0) {
    ssize_t w = ::write(which + 1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      struct pollfd pfd = {which + 1, POLLOUT, 0};
      if (::poll(&pfd, 1, 1000) > 0) continue;
    }
    if (w <= 0) break;
    p += w;
    n -= size_t(w);
    lastOut[which] = p[-1];
  }
  b.held.store(0, std::memory_order_release);
}

void FlushFromHost() {
  WriteOutFromHost(0);
  WriteOutFromHost(1);
}
void FlushAtExit(void *) { FlushFromHost(); }
// The program is being ended by a signal or a quit command: what is buffered
// goes out before the reason is printed, and nothing after it.  A line cut
// short by the end is ended, so that the reason stands on a line of its own.
void FlushAtQuit(REF) {
  FlushFromHost();
  if (lastOut[0] != '\n') {
    ssize_t w = ::write(1, "\n", 1);
    (void)w;
  }
  for (OutBuffer &b : outBuffers) b.closed = true;
}

void StdPutChar(STREAM self, CHAR c) {
  INT which;
  OutBuffer &b = BufferOf(self, &which);
  Holding h(b);
  lastWriter[which] = self;
  if (b.length >= INT(sizeof b.bytes)) WriteOut(b, which, self);
  if (!b.closed) b.bytes[b.length++] = c;
  if (c == '\n' && toTerminal[which]) WriteOut(b, which, self);
}

void StdUnsafePutBlock(STREAM self, IO::UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseArithmeticFault();
  INT which;
  OutBuffer &b = BufferOf(self, &which);
  Holding h(b);
  lastWriter[which] = self;
  if (b.length + block.count > INT(sizeof b.bytes)) WriteOut(b, which, self);
  if (b.closed) return;
  if (block.count >= INT(sizeof b.bytes)) {
    WriteAll(self, StdFD(which + 1), block.base + block.startIndex, block.count,
             "write failed to write any bytes in UnsafePutBlock");
    lastOut[which] = block.base[block.startIndex + block.count - 1];
    return;
  }
  std::memcpy(b.bytes + b.length, block.base + block.startIndex, size_t(block.count));
  b.length += block.count;
  if (toTerminal[which] && std::memchr(block.base + block.startIndex, '\n', size_t(block.count)) != nullptr)
    WriteOut(b, which, self);
}

void StdFlush(STREAM self) {
  INT which;
  OutBuffer &b = BufferOf(self, &which);
  Holding h(b);
  WriteOut(b, which, self);
}

// ---- stream operations ----
CHAR GetChar(STREAM self) {
  StreamData *d = DataOf(self);
  if (d->name == nullptr) FlushStandardOutput();
  char c;
  INT r = PosixSysCalls::Read(d->fd, &c, 1);
  if (r == 1) return c;
  if (r == 0) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  if (PosixErrno::ErrnoFromRes(r) == PosixErrno::kEINTR) ZM::Raise(RuntimeError::Aborted);
  Fail(self, "read failed to return any bytes in GetChar");
}

// File input streams read through the stream's inline buffer: one read per
// kFileBuffer bytes, and the streams package hands out the bytes, backs up
// over them and copies blocks from them without calling here.  The
// descriptor stands at the buffer's end, so the stream's index is the
// descriptor's position less the bytes not yet taken.
constexpr INT kFileBuffer = 16384;

void DropBuffer(STREAM self) {
  if (self->bufferInputSize != 0) self->bufferInputSize = self->bufferIndex = 0;
}

CARD Unread(STREAM self) {
  return self->bufferIndex < self->bufferInputSize ? self->bufferInputSize - self->bufferIndex : 0;
}

CHAR FileGetChar(STREAM self) {
  StreamData *d = DataOf(self);
  if (self->buffer == nullptr) self->buffer = RefText::New(kFileBuffer);
  DropBuffer(self);
  INT r = PosixSysCalls::Read(d->fd, self->buffer->text, self->buffer->maxLength);
  if (r > 0) {
    self->bufferInputSize = CARD(r);
    self->bufferIndex = 1;
    return self->buffer->text[0];
  }
  if (r == 0) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  if (PosixErrno::ErrnoFromRes(r) == PosixErrno::kEINTR) ZM::Raise(RuntimeError::Aborted);
  Fail(self, "read failed to return any bytes in GetChar");
}

INT UnsafeGetBlock(STREAM self, IO::UnsafeBlock block) {
  StreamData *d = DataOf(self);
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseArithmeticFault();
  // Bytes still in the buffer first (fewer than asked, or the streams
  // package would have copied them itself), then one read for the rest.
  INT got = INT(std::min<CARD>(Unread(self), CARD(block.count)));
  if (got > 0) std::memcpy(block.base + block.startIndex, self->buffer->text + self->bufferIndex, size_t(got));
  DropBuffer(self);
  if (got == block.count) return got;
  INT r = PosixSysCalls::Read(d->fd, block.base + block.startIndex + got, block.count - got);
  if (r >= 0) return got + r;
  if (PosixErrno::ErrnoFromRes(r) == PosixErrno::kEINTR) Process::CheckForAbort();
  Fail(self, "read failed to return any bytes in UnsafeGetBlock");
}

// File output streams gather bytes in the stream's inline buffer: IO::PutChar
// and the block writers store into it while it has room, and the descriptor
// gets one write per kFileBuffer bytes.  The buffer is written out when full,
// by Flush (which then syncs the file), Close, SetIndex, and before GetIndex
// and GetLength answer.  A write that fails there raises IO::Error naming the
// operation it surfaced in; the bytes not written stay buffered, so a later
// Flush or Close reports the loss again instead of passing over it.
CARD Pending(STREAM self) { return self->bufferOutputSize != 0 ? self->bufferIndex : 0; }

void StartOutputBuffer(STREAM self) {
  self->buffer = RefText::New(kFileBuffer);
  self->bufferInputSize = self->bufferIndex = 0;
  self->bufferOutputSize = CARD(self->buffer->maxLength);
}

// Writes the buffered bytes; FALSE when a write moved nothing (those not
// written are moved to the buffer's start).
BOOL WriteOutBuffer(STREAM self) {
  CARD n = Pending(self);
  if (n == 0) return true;
  StreamData *d = DataOf(self);
  char *text = self->buffer->text;
  CARD done = 0;
  while (done < n) {
    INT r = PosixSysCalls::Write(d->fd, text + done, INT(n - done));
    if (r <= 0) {
      if (done > 0) std::memmove(text, text + done, size_t(n - done));
      self->bufferIndex = n - done;
      return false;
    }
    done += CARD(r);
  }
  self->bufferIndex = 0;
  return true;
}

void WriteOut(STREAM self, const char *msg) {
  if (!WriteOutBuffer(self)) Fail(self, msg);
}

void WriteBlock(STREAM self, const char *base, INT count, const char *msg) {
  StreamData *d = DataOf(self);
  INT done = 0;
  while (done < count) {
    INT r = PosixSysCalls::Write(d->fd, base + done, count - done);
    // A write that moves nothing would repeat for ever.
    if (r <= 0) Fail(self, msg);
    done += r;
  }
}

// Called when the block does not fit in the buffer's room: the buffer goes
// out first; a block smaller than the buffer then starts it again, a larger
// one is written straight from the caller's memory.  A closed stream has no
// buffer: its writes go to the descriptor and fail there.
void UnsafePutBlock(STREAM self, IO::UnsafeBlock block) {
  DataOf(self);
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseArithmeticFault();
  const char *msg = "write failed to write any bytes in UnsafePutBlock";
  if (self->buffer != nullptr) {
    WriteOut(self, msg);
    if (CARD(block.count) < self->bufferOutputSize) {
      std::memcpy(self->buffer->text, block.base + block.startIndex, size_t(block.count));
      self->bufferIndex = CARD(block.count);
      return;
    }
  }
  WriteBlock(self, block.base + block.startIndex, block.count, msg);
}

// Called with the buffer full (or the stream closed).
void PutChar(STREAM self, CHAR c) {
  const char *msg = "write failed to write any bytes in PutChar";
  if (self->buffer == nullptr) {
    WriteBlock(self, &c, 1, msg);
    return;
  }
  WriteOut(self, msg);
  self->buffer->text[self->bufferIndex++] = c;
}

INT GetIndex(STREAM self) {
  WriteOut(self, "write failed to write any bytes in GetIndex");
  INT r = PosixSysCalls::LSeek(DataOf(self)->fd, 0, 1);
  if (r < 0) Fail(self, "lseek failed in GetIndex");
  return r - INT(Unread(self));
}

void SetIndex(STREAM self, INT index) {
  WriteOut(self, "write failed to write any bytes in SetIndex");
  if (PosixSysCalls::LSeek(DataOf(self)->fd, index, 0) < 0) Fail(self, "lseek failed in SetIndex");
  DropBuffer(self);
}

// A stream's positions are 32-bit: a file of 2 GB or more is an error here.
INT StreamSize(STREAM self, INT fd) {
  const int64_t size = GetStat(fd, self).size;
  if (size > INT32_MAX) Fail(self, "file too large for a stream (2 GB or more)");
  return INT(size);
}

INT GetLength(STREAM self) {
  WriteOut(self, "write failed to write any bytes in GetLength");
  return StreamSize(self, DataOf(self)->fd);
}

// Called with the buffer empty: the descriptor's position is the stream's.
BOOL EndOf(STREAM self) {
  StreamData *d = DataOf(self);
  INT size = StreamSize(self, d->fd);
  INT pos = PosixSysCalls::LSeek(d->fd, 0, 1);
  if (pos < 0) Fail(self, "lseek failed in EndOf");
  return pos - INT(Unread(self)) >= size;
}

// The streams package backs up inside the buffer itself; this is a backup
// before the buffer's first byte (or with no buffer).
void Backup(STREAM self, CHAR) {
  INT back = 1 + INT(Unread(self));
  if (PosixSysCalls::LSeek(DataOf(self)->fd, -back, 1) < 0) Fail(self, "lseek failed in Backup");
  DropBuffer(self);
}

// Flush makes what was written durable: the buffer goes out, then the file
// is synced.
void Flush(STREAM self) {
  WriteOut(self, "write failed to write any bytes in Flush");
  if (KRTXSysCalls::FSync(DataOf(self)->fd) < 0) Fail(self, "fsync failed in Flush");
}

// The descriptor is closed even when the buffer could not be written; a
// failed write is reported then, except on an abort (the caller is giving
// the output up).  The stream takes no more inline writes.
void Close(STREAM self, BOOL abort) {
  StreamData *d = DataOf(self);
  BOOL written = WriteOutBuffer(self) || abort;
  self->bufferIndex = self->bufferOutputSize = self->bufferInputSize = 0;
  if (self->streamProcs == fileOutputProcs) self->buffer = nullptr;
  INT r = PosixSysCalls::Close(d->fd);
  if (!written) Fail(self, "write failed to write any bytes in Close");
  if (r < 0) Fail(self, "close failed");
}

BOOL EndOfInput(STREAM self) {
  DataOf(self);
  if (self->backingStream != nullptr) return IO::EndOf(self->backingStream);
  return false;
}

void ResetInput(STREAM self) { DataOf(self)->reset = true; }

INT InputCharsAvail(STREAM self, BOOL) {
  StreamData *d = DataOf(self);
  if (d->reset) {
    d->reset = false;
    return 0;
  }
  return 0x7FFFFFFF;
}

// ---- names ----
ROPE GetWDir(ROPE dir) {
  if (!Rope::IsEmpty(dir)) return dir;
  REF v = ProcessProps::GetProp(workingDirectoryKey);
  if (v != nullptr && Rope::IsRope(v)) dir = Rope::NarrowRope(v);
  if (Rope::IsEmpty(dir)) dir = GetDefaultWDir();
  return dir;
}

template <class Call>
INT WithHostName(ROPE name, const char *emptyMsg, Call call) {
  if (Rope::IsEmpty(name)) Fail(nullptr, emptyMsg);
  name = ExpandName(name);
  INT len = Rope::Size(name);
  if (len + 1 > 32767) ZM_RaiseBoundsFault();
  Rope::REFTEXT t = RefText::ObtainScratch(len + 1);
  t->length = 0;
  t = RefText::AppendRope(t, name);
  t = RefText::AppendChar(t, 0);
  INT r = call(t->text);
  RefText::ReleaseScratch(t);
  return r;
}

INT RopeOpen(ROPE name, INT flags, INT mode) {
  INT fd = WithHostName(name, "empty name in RopeOpen",
                        [&](const char *path) { return PosixSysCalls::Open(path, flags, mode); });
  if (fd < 0) Fail(nullptr, "open failed in RopeOpen");
  return fd;
}

STREAM NewStream(IO::StreamProcs procs, INT fd, ROPE name) {
  StreamData *d = ZM::New<StreamData>();
  d->fd = fd;
  d->name = name;
  d->reset = false;
  return IO::CreateStream(procs, d, nullptr);
}

// The four stream classes and the property keys; the first stream or name
// expansion makes them when the run step has not.
void Start() {
  Atom::ATOM stdClass = Atom::MakeAtom(Rope::FromCString("PXStdIO"));
  Atom::ATOM fileClass = Atom::MakeAtom(Rope::FromCString("PXFileIO"));
  stdInputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = stdClass,
                                         .getChar = &GetChar, .endOf = &EndOfInput,
                                         .charsAvail = &InputCharsAvail, .reset = &ResetInput});
  stdOutputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output, .klass = stdClass,
                                          .putChar = &StdPutChar, .unsafePutBlock = &StdUnsafePutBlock,
                                          .flush = &StdFlush});
  fileInputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = fileClass,
                                          .getChar = &FileGetChar, .unsafeGetBlock = &UnsafeGetBlock,
                                          .endOf = &EndOf, .backup = &Backup, .close = &Close,
                                          .getIndex = &GetIndex, .setIndex = &SetIndex,
                                          .getLength = &GetLength});
  fileOutputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output, .klass = fileClass,
                                           .putChar = &PutChar, .unsafePutBlock = &UnsafePutBlock,
                                           .flush = &Flush, .close = &Close, .getIndex = &GetIndex,
                                           .setIndex = &SetIndex, .getLength = &GetLength});
  fileNameKey = Atom::MakeAtom(Rope::FromCString("FileName"));
  fdKey = Atom::MakeAtom(Rope::FromCString("FD"));
  workingDirectoryKey = Atom::MakeAtom(Rope::FromCString("WorkingDirectory"));
  for (INT which = 0; which < 2; which++) toTerminal[which] = isatty(which + 1) != 0;
  KRT_BaseGlue_beforeStdout = FlushFromHost;
  KRT_Base_AtExit(FlushAtExit, nullptr);
  Termination::CallBeforeQuitWorld(FlushAtQuit, nullptr);
}

ZM::LazyStart start{&Start};

}  // namespace

ROPE GetDefaultWDir() {
  // The directory the host resolves relative names against (a page file
  // written by a relative name lands there).
  const char *cwd = nullptr;
  std::string here = KRT_IO_GetCWD(&cwd) >= 0 && cwd != nullptr ? cwd : "";
  ROPE pwd = EnvironmentVariables::Get(Rope::FromCString("PWD"));
  std::string named;
  for (INT i = 0; i < Rope::Size(pwd); i++) named += Rope::Fetch(pwd, i);
  // $PWD counts only while it names that directory: a caller that started
  // this program elsewhere (a spooler, make, a subprocess given another
  // directory) hands its own, stale one down.
  ROPE dir = pwd;
  if (!here.empty() && !(named.size() > 0 && named[0] == '/' && HostFiles::SameDirectory(named, here)))
    dir = Rope::FromCString(here.c_str());
  INT n = Rope::Size(dir);
  if (n > 0 && Rope::Fetch(dir, n - 1) == '/') return dir;
  return Rope::Concat(dir, Rope::FromCString("/"));
}

ROPE ExpandName(ROPE name) {
  start.Ensure();
  if (Rope::IsEmpty(name) || Rope::Fetch(name, 0) != '/') return Rope::Flatten(Rope::Concat(GetWDir(nullptr), name));
  return name;
}

STREAM CreateStandardStream(INT which) {
  start.Ensure();
  switch (which) {
    case 0: return NewStream(stdInputProcs, StdFD(0), nullptr);
    case 1: return NewStream(stdOutputProcs, StdFD(1), nullptr);
    case 2: return NewStream(stdOutputProcs, StdFD(2), nullptr);
    default: return nullptr;
  }
}

STREAM CreateFileStream(ROPE name, INT access, INT mode) {
  static const INT kFlags[3] = {0, 0x109, 0x301};
  start.Ensure();
  if (access < 0 || access > 2) access = 2;
  INT fd = RopeOpen(name, kFlags[access], mode);
  STREAM s = NewStream(access == 0 ? fileInputProcs : fileOutputProcs, fd, name);
  if (access != 0) StartOutputBuffer(s);
  IOUtils::StoreData(s, fileNameKey, Rope::Flatten(name));
  IntBox *box = ZM::New<IntBox>();
  box->value = fd;
  IOUtils::StoreData(s, fdKey, box);
  return s;
}

OpenFile OpenFileFromStream(STREAM stream) {
  StreamData *d = DataOf(stream);
  StreamData *h = ZM::New<StreamData>();
  h->fd = d->fd;
  h->name = d->name;
  return h;
}

BasicTime::GMT GetCreateTime(OpenFile file) {
  INT t = GetStat(file->fd).mtime;
  if (t < 0) ZM_RaiseArithmeticFault();
  return HostTime::ExtendedGMTFromHostTime(HostTime::Time{t, 0, {0, 0}}).seconds;
}

ROPE GetName(OpenFile file) { return file->name; }

void FlushStandardOutput() {
  start.Ensure();
  for (INT which = 0; which < 2; which++) {
    OutBuffer &b = outBuffers[which];
    Holding h(b);
    WriteOut(b, which, lastWriter[which]);
  }
}

BOOL IsTerminal(STREAM stream) {
  if (stream == nullptr || !ZM::IsType<StreamData>(stream->streamData)) return false;
  struct termios t;
  return HostDependentSysCalls::IOCtl(DataOf(stream)->fd, TCGETS, reinterpret_cast<intptr_t>(&t)) >= 0;
}

BOOL SetTerminalEcho(STREAM stream, BOOL on) {
  if (!IsTerminal(stream)) return false;
  struct termios t;
  INT fd = DataOf(stream)->fd;
  if (HostDependentSysCalls::IOCtl(fd, TCGETS, reinterpret_cast<intptr_t>(&t)) < 0) return false;
  if (((t.c_lflag & ECHO) != 0) == on) return false;
  if (on) {
    t.c_lflag |= ECHO;
  } else {
    t.c_lflag &= ~tcflag_t(ECHO);
  }
  return HostDependentSysCalls::IOCtl(fd, TCSETS, reinterpret_cast<intptr_t>(&t)) >= 0;
}

void Delete(ROPE name) {
  INT r = WithHostName(name, "empty name in RopeDelete", [](const char *path) { return PosixSysCalls::Unlink(path); });
  if (r < 0) Fail(nullptr, "unlink failed in RopeDelete");
}

}  // namespace PXIO

namespace StandardStreams {
IO::STREAM CreateStandardInputStream() { return PXIO::CreateStandardStream(0); }
IO::STREAM CreateStandardOutputStream() { return PXIO::CreateStandardStream(1); }
}  // namespace StandardStreams

void ZM_install_PXIOImpl() { ZM::DeclareProgram("PXIOImpl", {"PXIO", "StandardStreams"}); }

void ZM_run_PXIOImpl() { PXIO::start.Ensure(); }
