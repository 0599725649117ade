// Echo streams: reads of an inner stream copied onto an output stream, with
// a count of the characters backed up so that none is shown twice.
#include "EchoStream.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace EchoStream {

namespace {

using IO::UnsafeBlock;

struct EchoData {
  STREAM in;
  STREAM out;
  BOOL mapErrors;
  BOOL eraseOnBackup;
  BOOL resetOut;
  BOOL closeIn;
  BOOL closeOut;
  INT charsRead;  // characters delivered for the first time
  INT pending;    // characters backed up and not read again yet
  static constexpr const char *kTypeString = "EchoStreamImpl.EchoData";
};

IO::StreamProcs procs = nullptr;

EchoData *DataOf(STREAM self) { return static_cast<EchoData *>(self->streamData); }

// Runs f, a call on in (fromIn) or out.  With mapErrors an IO::Error comes out
// as the echo stream's own (code kept, details and message dropped), and the
// end of in as its end of stream.
template <class F>
auto Mapped(STREAM self, bool fromIn, F &&f) -> decltype(f()) {
  EchoData *d = DataOf(self);
  if (!d->mapErrors) return f();
  IO::ErrorCode code = IO::Null;
  auto o = ZM::Catch(f, [&](const ZM::Raised &r) {
    if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) {
      code = a->ec;
      return ZM::UnwindWith(0);
    }
    if (fromIn && r.Is(IO::EndOfStream)) return ZM::UnwindWith(1);
    return ZM::Reject();
  });
  if (o.Unwound()) {
    if (o.Code() == 1) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
    IO::RaiseError(code, self);
  }
  if constexpr (!std::is_void_v<decltype(f())>) return o.Value();
}

CHAR EchoGetChar(STREAM self) {
  EchoData *d = DataOf(self);
  CHAR c = Mapped(self, true, [&] { return IO::GetChar(d->in); });
  if (d->pending == 0 || d->eraseOnBackup) Mapped(self, false, [&] { IO::PutChar(d->out, c); });
  if (d->pending > 0) d->pending--;
  else d->charsRead++;
  return c;
}

INT EchoUnsafeGetBlock(STREAM self, UnsafeBlock block) {
  EchoData *d = DataOf(self);
  INT k = Mapped(self, true, [&] { return IO::UnsafeGetBlock(d->in, block); });
  INT m = std::min(k, d->pending);
  if (d->eraseOnBackup)
    Mapped(self, false, [&] { IO::UnsafePutBlock(d->out, UnsafeBlock{block.base, block.startIndex, k}); });
  else if (k > m)
    Mapped(self, false, [&] { IO::UnsafePutBlock(d->out, UnsafeBlock{block.base, block.startIndex + m, k - m}); });
  d->pending -= m;
  d->charsRead += k - m;
  return k;
}

void EchoBackup(STREAM self, CHAR c) {
  EchoData *d = DataOf(self);
  Mapped(self, true, [&] { IO::Backup(d->in, c); });
  d->pending++;
  if (d->eraseOnBackup) Mapped(self, false, [&] { IO::EraseChar(d->out, c); });
}

BOOL EchoEndOf(STREAM self) {
  EchoData *d = DataOf(self);
  return Mapped(self, true, [&] { return IO::EndOf(d->in); });
}
// Never waits: in is asked without waiting.
INT EchoCharsAvail(STREAM self, BOOL) {
  EchoData *d = DataOf(self);
  return Mapped(self, true, [&] { return IO::CharsAvail(d->in, false); });
}
void EchoReset(STREAM self) {
  EchoData *d = DataOf(self);
  Mapped(self, true, [&] { IO::Reset(d->in); });
  if (d->resetOut) Mapped(self, false, [&] { IO::Reset(d->out); });
}
void EchoClose(STREAM self, BOOL abort) {
  EchoData *d = DataOf(self);
  if (d->closeIn) Mapped(self, true, [&] { IO::Close(d->in, abort); });
  if (d->closeOut) Mapped(self, false, [&] { IO::Close(d->out, abort); });
  IOUtils::AmbushStream(self, IOUtils::closedStreamProcs, nullptr, nullptr);
}
INT EchoGetIndex(STREAM self) { return DataOf(self)->charsRead - DataOf(self)->pending; }
INT EchoGetLength(STREAM self) {
  EchoData *d = DataOf(self);
  return Mapped(self, true, [&] { return IO::GetLength(d->in); });
}

void Start() {
  procs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                 .klass = Atom::MakeAtom(Rope::FromCString("Echo")),
                                 .getChar = &EchoGetChar, .unsafeGetBlock = &EchoUnsafeGetBlock,
                                 .endOf = &EchoEndOf, .charsAvail = &EchoCharsAvail, .backup = &EchoBackup,
                                 .reset = &EchoReset, .close = &EchoClose, .getIndex = &EchoGetIndex,
                                 .getLength = &EchoGetLength});
}
ZM::LazyStart classStart{&Start};

}  // namespace

STREAM CreateEchoStream(STREAM in, STREAM out, BOOL mapErrors, BOOL eraseOnBackup, BOOL resetOut, BOOL closeIn,
                        BOOL closeOut) {
  classStart.Ensure();
  EchoData *d = ZM::New<EchoData>();
  *d = EchoData{in, out, mapErrors, eraseOnBackup, resetOut, closeIn, closeOut, 0, 0};
  return IO::CreateStream(procs, d, nullptr);
}

}  // namespace EchoStream

void ZM_install_EchoStreamImpl() { ZM::DeclareProgram("EchoStreamImpl", {"EchoStream"}); }
void ZM_run_EchoStreamImpl() { EchoStream::classStart.Ensure(); }
