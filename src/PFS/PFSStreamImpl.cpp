// File streams: buffered streams over open files of any view, through
// PFS.Read, PFS.Write, PFS.SetByteCountAndUniqueID, PFS.GetInfo and
// PFSExtras.NewClose only.
//
// The buffer mirrors one aligned 8192-byte block of the file; block
// transfers of 8192 bytes or more go straight between the file and the
// caller.  A stream read without includeFormatting shows only the text part
// of a formatted-text file.
#include <cstring>
#include <string>

#include "BrumeFileIO.h"
#include "HostFiles.h"
#include "PFS.h"
#include "PFSClass.h"
#include "PFSViewPrivate.h"
#include "SymTab.h"
#include "ZMDeclare.h"

namespace PFS {

namespace {

using IO::STREAM;

// Must stay a power of two, because ReadBuffer finds the start of a block by masking with
// kBufferSize - 1.
constexpr INT kBufferSize = 8192;
// Larger than any INT position, so the unsigned comparisons with limit need no special case for a
// stream without one.
constexpr CARD kNoLimit = 0xFFFFFFFFu;

// The stream's position is bufferStart plus bufferIndex in both directions. On input the first
// bufferInputSize characters of the buffer mirror the file; on output the first bufferIndex
// characters are waiting to be written at bufferStart. A nonzero bufferOutputSize is what marks an
// output stream.
struct FileStreamData {
  OpenFile openFile;
  INT bufferStart;  // file position of buffer character 0
  CARD limit;       // reading stops here; kNoLimit: no limit
  BOOL closeFileOnClose;
  ErrorDesc lastError;
  PFSExtras::WriteBudget budget;  // NIL: writes are not counted
  int64_t charged;                // the file's end as far as the budget paid for it
  static constexpr const char *kTypeString = "PFS.FileStreamData";
};

// Filled in by ZM_run_PFSStreamImpl, which therefore has to run before a stream is made.
IO::StreamProcs inputProcs = nullptr, outputProcs = nullptr;

FileStreamData *DataOf(STREAM s) { return static_cast<FileStreamData *>(s->streamData); }

ROPE Lit(const char *t) { return Rope::FromCString(t); }

// Runs a file operation; a PFS.Error becomes IO.Error [Failure] for the
// stream, its description kept for ErrorFromStream.
template <class Op>
auto Captured(STREAM s, Op op) {
  using R = decltype(op());
  // The operation must return a value, so callers with nothing to return end their lambda with
  // return 0.
  R result{};
  ErrorDesc caught{};
  BOOL failed = false;
  ZM::Catch([&] { result = op(); },
            [&](const ZM::Raised &r) {
              if (const ErrorDesc *d = r.ArgsOf(Error)) {
                caught = *d;
                failed = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  if (failed) {
    // Stored before the raise, since whoever handles the IO.Error may read it at once, as
    // StreamFromOpenFile does.
    DataOf(s)->lastError = caught;
    ZM::Raise(IO::Error, IO::ErrorArgs{IO::Failure, s, nullptr, nullptr});
  }
  return result;
}

// A negative or zero size gives 0, and a size beyond the INT range is cut to INT32_MAX.
INT FileLength(OpenFile f) {
  int64_t bytes = GetInfo(f).bytes;
  return bytes < 1 ? 0 : bytes > INT32_MAX ? INT32_MAX : INT(bytes);
}

// Loads the block around the current position without moving that position. After a seek to 10000,
// bufferStart is 10000 and the index 0; this makes them 8192 and 1808 and reads from 8192. Nothing
// is raised at the end of the file: callers see it by the index still not being below
// bufferInputSize.
void ReadBuffer(STREAM s) {
  FileStreamData *d = DataOf(s);
  INT pos = d->bufferStart + INT(s->bufferIndex);
  INT start = pos & ~(kBufferSize - 1);
  if (start != d->bufferStart) {
    d->bufferStart = start;
    s->bufferIndex = CARD(pos - start);
    s->bufferInputSize = 0;
  }
  if (CARD(start) >= d->limit) return;
  CARD room = d->limit - CARD(start);
  INT want = room < CARD(kBufferSize) ? INT(room) : kBufferSize;
  // Characters already held are kept and just the rest is asked for: with 100 in the buffer the
  // read starts at start + 100. This lets a reader at the end pick up what has since been added to
  // the file.
  INT have = INT(s->bufferInputSize);
  if (have >= want) return;
  INT n = Captured(s, [&] { return Read(d->openFile, start + have, want - have, s->buffer->text, have); });
  s->bufferInputSize = CARD(have + n);
}

CHAR PFSGetChar(STREAM s) {
  if (s->bufferIndex >= s->bufferInputSize) ReadBuffer(s);
  if (s->bufferIndex >= s->bufferInputSize) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return s->buffer->text[s->bufferIndex++];
}

// May read from the file, and so may raise IO.Error like a read.
BOOL PFSEndOf(STREAM s) {
  if (s->bufferIndex >= s->bufferInputSize) ReadBuffer(s);
  return s->bufferIndex >= s->bufferInputSize;
}

// Empties the buffer first, then reads a large remainder straight into the caller's block. For
// 20000 characters at position 100 with a full buffer, 8092 are copied and 11908 read directly,
// leaving the position at 20100. The direct read is made once, so the count returned can be less
// than asked for.
INT PFSUnsafeGetBlock(STREAM s, IO::UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  FileStreamData *d = DataOf(s);
  INT total = 0;
  while (total < block.count) {
    if (s->bufferIndex < s->bufferInputSize) {
      INT n = INT(s->bufferInputSize - s->bufferIndex);
      if (n > block.count - total) n = block.count - total;
      std::memcpy(block.base + block.startIndex + total, s->buffer->text + s->bufferIndex, size_t(n));
      s->bufferIndex += CARD(n);
      total += n;
      if (total == block.count) break;
    }
    if (block.count - total >= kBufferSize) {
      INT pos = d->bufferStart + INT(s->bufferIndex);
      INT e = 0;
      if (CARD(pos) < d->limit) {
        CARD room = d->limit - CARD(pos);
        INT want = block.count - total;
        if (CARD(want) > room) want = INT(room);
        e = Captured(s, [&] { return Read(d->openFile, pos, want, block.base, block.startIndex + total); });
      }
      // The direct read went past the buffer, so its contents are dropped and bufferStart takes
      // the new position. That need not be a block boundary; ReadBuffer aligns it later.
      s->bufferInputSize = 0;
      s->bufferIndex = 0;
      d->bufferStart = pos + e;
      total += e;
      break;
    }
    ReadBuffer(s);
    if (s->bufferIndex >= s->bufferInputSize) break;
  }
  return total;
}

INT PFSGetIndex(STREAM s) { return DataOf(s)->bufferStart + INT(s->bufferIndex); }

// A write that ends at end: the growth past what the budget paid for comes
// from the budget, or the write fails before it is made.
void Charge(STREAM s, int64_t end) {
  // Growth is paid for once. With charged 1000 and left 500, a write ending at 1400 leaves 100;
  // one ending at 1600 then needs 200 and fails. Rewriting below charged costs nothing, and
  // shortening the file gives nothing back. Streams given the same budget draw on the same left.
  FileStreamData *d = DataOf(s);
  if (d->budget == nullptr || end <= d->charged) return;
  if (end - d->charged > d->budget->left) {
    // With the index at 0 WriteBuffer has nothing to do, so a later flush or close does not fail
    // again over the same bytes.
    s->bufferIndex = 0;  // the bytes that did not fit are dropped
    IO::RaiseError(IO::Failure, s, d->budget->why);
  }
  d->budget->left -= end - d->charged;
  d->charged = end;
}

// bufferStart and bufferIndex change after the last byte is written. If a write fails part way,
// the whole buffer is still pending at its old position, and its growth is already paid for.
void WriteBuffer(STREAM s) {
  FileStreamData *d = DataOf(s);
  if (s->bufferIndex == 0) return;
  INT count = INT(s->bufferIndex);
  Charge(s, int64_t(d->bufferStart) + count);
  // A write cut short (a disk that filled up) goes on with the rest, so
  // that the next write names the host's reason.
  for (INT done = 0; done < count;) {
    INT n = Captured(s, [&] { return Write(d->openFile, d->bufferStart + done, count - done, s->buffer->text, done); });
    // A result of 0 must count as failure, or the loop would never end.
    if (n <= 0) IO::RaiseError(IO::Failure, s, Lit("PFS.Write failed."));
    done += n;
  }
  d->bufferStart += count;
  s->bufferIndex = 0;
}

// Pending output is written at its old position before bufferStart moves. On input, a target
// within the buffer, or just after its last character, moves the index alone; for others the
// buffer is emptied and the file is read when characters are next needed. The index is not
// compared with the file's length.
void PFSSetIndex(STREAM s, INT index) {
  if (index < 0) ZM_RaiseBoundsFault();
  FileStreamData *d = DataOf(s);
  if (index == PFSGetIndex(s)) return;
  if (s->bufferOutputSize != 0) {
    WriteBuffer(s);
    d->bufferStart = index;
    return;
  }
  if (d->bufferStart <= index && index <= d->bufferStart + INT(s->bufferInputSize)) {
    s->bufferIndex = CARD(index - d->bufferStart);
    return;
  }
  s->bufferInputSize = 0;
  s->bufferIndex = 0;
  d->bufferStart = index;
}

// The character before the position must be c, so it is read again to compare. That read advances
// the position, hence the second step back; on a mismatch the stream stands where it was.
void PFSBackup(STREAM s, CHAR c) {
  INT idx = PFSGetIndex(s);
  if (idx <= 0) IO::RaiseError(IO::IllegalBackup, s);
  PFSSetIndex(s, idx - 1);
  if (PFSGetChar(s) != c) IO::RaiseError(IO::IllegalBackup, s);
  PFSSetIndex(s, idx - 1);
}

// The buffer is written when the next character finds it full, so a failed write may show up at a
// later character, a flush or the close.
void PFSPutChar(STREAM s, CHAR c) {
  if (s->bufferIndex >= s->bufferOutputSize) WriteBuffer(s);
  s->buffer->text[s->bufferIndex++] = c;
}

void PFSUnsafePutBlock(STREAM s, IO::UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  FileStreamData *d = DataOf(s);
  // Earlier output goes to the file first, which keeps the order and leaves the whole buffer free
  // for a block below 8192. Of two blocks of 5000, the second causes the first to be written and
  // then waits itself.
  if (s->bufferIndex > 0) WriteBuffer(s);
  // The whole block is charged before its first byte is written, so one that exceeds the budget is
  // refused as a whole. Smaller blocks are charged in WriteBuffer.
  if (block.count >= kBufferSize) Charge(s, int64_t(d->bufferStart) + block.count);
  if (block.count < kBufferSize) {
    std::memcpy(s->buffer->text, block.base + block.startIndex, size_t(block.count));
    s->bufferIndex = CARD(block.count);
    return;
  }
  for (INT done = 0; done < block.count;) {
    INT n = Captured(s, [&] {
      return Write(d->openFile, d->bufferStart + done, block.count - done, block.base, block.startIndex + done);
    });
    if (n <= 0) IO::RaiseError(IO::Failure, s, Lit("PFS.Write failed."));
    done += n;
  }
  d->bufferStart += block.count;
}

void PFSFlush(STREAM s) {
  if (s->bufferOutputSize != 0) {
    WriteBuffer(s);
  } else {
    // Keep the position; the next read fetches the block again.
    s->bufferInputSize = 0;
  }
}

INT PFSGetLength(STREAM s) {
  FileStreamData *d = DataOf(s);
  // For formatted text the length is where the text part ends, not the size of the file.
  if (d->limit != kNoLimit) return INT(d->limit);
  CARD length = CARD(FileLength(d->openFile));
  CARD count = s->bufferOutputSize != 0 ? s->bufferIndex : s->bufferInputSize;
  // Output not yet written counts: 50 characters waiting at position 100 of a 100-byte file give
  // 150. An empty buffer is left out, so a seek past the end does not lengthen the file by itself.
  CARD buffered = count == 0 ? 0 : CARD(d->bufferStart) + count;
  return INT(buffered > length ? buffered : length);
}

void PFSSetLength(STREAM s, INT length) {
  if (length < 0) ZM_RaiseBoundsFault();
  FileStreamData *d = DataOf(s);
  INT oldPos = d->bufferStart + INT(s->bufferIndex);
  // Pending output must reach the file before the length is set; written afterwards, it could
  // extend the file again.
  if (s->bufferIndex > 0) WriteBuffer(s);
  Charge(s, length);
  Captured(s, [&] { SetByteCountAndUniqueID(d->openFile, length, nullUniqueID); return 0; });
  // From position 300, a length of 200 moves the position back to 200, while a length of 500
  // leaves it at 300.
  if (length < oldPos) d->bufferStart = length;
}

// Unless aborting, pending output is written first. If that or closing the file raises, the lines
// below are not reached and the stream keeps its procedures. With closeFileOnClose false the open
// file is left to its owner.
void PFSClose(STREAM s, BOOL abort) {
  FileStreamData *d = DataOf(s);
  if (!abort) PFSFlush(s);
  if (d->closeFileOnClose) Captured(s, [&] { PFSExtras::NewClose(d->openFile, abort); return 0; });
  s->streamProcs = IOUtils::closedStreamProcs;
  s->bufferInputSize = 0;
  s->bufferOutputSize = 0;
  s->bufferIndex = 0;
  s->buffer = nullptr;
}

// Unlike DataOf, this checks the type, for streams that come from outside. PFSClose leaves
// streamData in place, so the last error can still be asked for after the close.
FileStreamData *FileData(STREAM s) {
  if (s == nullptr || !ZM::IsType<FileStreamData>(s->streamData)) return nullptr;
  return static_cast<FileStreamData *>(s->streamData);
}

}  // namespace

IO::STREAM StreamOpen(PATH fileName, AccessOptions access, UniqueID wantedUniqueID, BOOL checkFileType,
                      INT fileType, CreateOptions createOptions, StreamOptions streamOptions,
                      StreamBufferParms streamBufferParms) {
  OpenFile f = Open(fileName, access, wantedUniqueID, checkFileType, fileType, createOptions);
  return StreamFromOpenFile(f, access, streamOptions, streamBufferParms);
}

// The stream begins as an input stream even when it is meant for writing, because the check for
// formatted text reads through it; it becomes an output stream at the end. The buffer parameters
// are ignored.
IO::STREAM StreamFromOpenFile(OpenFile openFile, AccessOptions accessRights, StreamOptions streamOptions,
                              StreamBufferParms) {
  FileStreamData *d = ZM::New<FileStreamData>();
  d->openFile = openFile;
  d->bufferStart = 0;
  d->limit = kNoLimit;
  STREAM s = IO::CreateStream(inputProcs, d);
  s->buffer = Rope::NewText(kBufferSize);
  s->bufferInputSize = 0;
  s->bufferOutputSize = 0;
  s->bufferIndex = 0;
  INT length = FileLength(openFile);
  if (length != 0 && !streamOptions.includeFormatting) {
    // The file's start is read here: a file that cannot be read (a
    // directory) fails the opening with the file system's error, not with
    // the new stream's IO.Error, which no caller of StreamOpen expects.
    BrumeFileIO::Parts parts{};
    // Turned into PFS.Error just when the failure is this stream's own and a description was
    // recorded for it. Other errors pass on unchanged.
    ZM::Outcome<void> read = ZM::Catch([&] { parts = BrumeFileIO::GetParts(s, 0, length); },
                                       [&](const ZM::Raised &r) {
                                         const IO::ErrorArgs *a = r.ArgsOf(IO::Error);
                                         return a != nullptr && a->stream == s && a->ec == IO::Failure &&
                                                        d->lastError.code != nullptr
                                                    ? ZM::UnwindWith(1)
                                                    : ZM::Reject();
                                       });
    if (read.Unwound()) ZM::Raise(Error, d->lastError);
    // The check for formatting has moved the position, so the stream goes back to the start.
    PFSSetIndex(s, 0);
    if (parts.isFormatted) {
      if (accessRights != AccessOptions::read)
        PFSBackdoor::ProduceError(ErrorCode::cantUpdateBrumeFile, Lit("Can't update Brume file"));
      d->limit = CARD(parts.textStart + parts.textLen);
      // The check may have buffered characters beyond the text. With a text end of 500 and 3000
      // characters held, the size becomes 500; ReadBuffer then finds 500 of the 500 it wants,
      // which reads as the end.
      if (s->bufferInputSize > d->limit) s->bufferInputSize = d->limit;
    }
  }
  d->closeFileOnClose = streamOptions.closeFileOnClose;
  if (accessRights == AccessOptions::read) return s;
  s->streamProcs = outputProcs;
  // What the formatting check read is dropped, and the output size set next makes the shared
  // procedures treat the stream as output. Append starts at the current length, other writing at
  // 0.
  s->bufferInputSize = 0;
  s->bufferOutputSize = kBufferSize;
  s->bufferIndex = 0;
  d->bufferStart = accessRights == AccessOptions::append ? length : 0;
  return s;
}

}  // namespace PFS

namespace PFSExtras {

void SetWriteBudget(IO::STREAM stream, WriteBudget budget) {
  PFS::FileStreamData *d = PFS::FileData(stream);
  if (d == nullptr) IO::RaiseError(IO::NotImplementedForThisStream, stream);
  d->budget = budget;
  // Bytes already in the file are not charged; counting starts from its present length. A null
  // budget turns counting off.
  d->charged = PFS::FileLength(d->openFile);
}

WriteBudget NewJobDirectoryBudget(INT limit, INT files) {
  WriteBudget b = ZM::New<WriteBudgetRep>();
  // A limit of zero or less means no limit. For files, INT64_MAX also serves as the mark by which
  // CountName and BudgetName skip counting.
  b->left = limit > 0 ? limit : INT64_MAX;
  b->why = IO::PutFR1(PFS::Lit("the job's files reached the limit of its directory (%g bytes)"), IO::int_(limit));
  b->filesLeft = files > 0 ? files : INT64_MAX;
  b->filesWhy = IO::PutFR1(PFS::Lit("the job made the most files its directory may hold (%g)"), IO::int_(files));
  return b;
}

namespace {

std::string Chars(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

// The canonical form of a host file name when it lies in the host
// directory, else "".
std::string HostNameWithin(ROPE host, ROPE hostDirectory) {
  if (host == nullptr || hostDirectory == nullptr) return "";
  std::string file = HostFiles::Canonical(Chars(host));
  return HostFiles::Inside(file, HostFiles::Canonical(Chars(hostDirectory))) ? file : "";
}

// The canonical host name of a file stream's file when it lies in the host
// directory, else "".
std::string HostFileWithin(IO::STREAM stream, ROPE hostDirectory) {
  PFS::FileStreamData *d = PFS::FileData(stream);
  if (d == nullptr || hostDirectory == nullptr) return "";
  ROPE host = nullptr;
  // If the name cannot be had, host stays null and the result is "", the same as for a file
  // outside the directory.
  ZM::Catches(PFS::Error, [&] { host = PFS::PFSNameToUnixName(PFS::GetInfo(d->openFile).fullFName); });
  return HostNameWithin(host, hostDirectory);
}

// Whether the budget has counted the file's name or has a file left for it;
// counts it when asked to.
BOOL CountName(const std::string &file, WriteBudget budget, BOOL count) {
  if (budget->filesLeft == INT64_MAX) return true;
  if (budget->names == nullptr) budget->names = SymTab::Create(101, true);
  auto *names = static_cast<SymTab::Ref>(budget->names);
  ROPE key = Rope::FromCString(file.c_str());
  // A name counted before is accepted even when filesLeft is 0, so opening the same file again
  // uses up nothing.
  if (SymTab::Fetch(names, key).found) return true;
  if (budget->filesLeft <= 0) return false;
  // With count false the question is answered without changing the budget.
  if (count) {
    budget->filesLeft--;
    SymTab::Store(names, key, budget);
  }
  return true;
}

}  // namespace

BOOL FileWithin(IO::STREAM stream, ROPE hostDirectory) { return !HostFileWithin(stream, hostDirectory).empty(); }

// False means that the budget has no file left for this name, and the stream is then not given the
// budget. A file outside the directory gives true and is not counted.
BOOL BudgetWithin(IO::STREAM stream, ROPE hostDirectory, WriteBudget budget) {
  if (budget == nullptr) return true;
  const std::string file = HostFileWithin(stream, hostDirectory);
  if (file.empty()) return true;
  if (!CountName(file, budget, true)) return false;
  SetWriteBudget(stream, budget);
  return true;
}

// Looks for the names of the host's two errors for too many open files, one for the process and
// one for the whole system, in the text of the explanation. It depends on that text giving the
// name right after a parenthesis.
BOOL OutOfDescriptors(ROPE explanation) {
  if (explanation == nullptr) return false;
  for (const char *e : {"(EMFILE", "(ENFILE"})
    if (Rope::Find(explanation, Rope::FromCString(e), 0, true) >= 0) return true;
  return false;
}

ROPE OutOfDescriptorsWhy() {
  return PFS::Lit("too many files open at once: the program has no file descriptor left for another");
}

// Works from a name instead of a stream, so it can be asked before the file is opened. A name that
// cannot be turned into a host name, or lies outside the directory, gives true.
BOOL BudgetName(PATH name, ROPE hostDirectory, WriteBudget budget, BOOL count) {
  if (budget == nullptr || name == nullptr || budget->filesLeft == INT64_MAX) return true;
  ROPE host = nullptr;
  ZM::Catches(PFS::Error, [&] { host = PFS::PFSNameToUnixName(PFS::AbsoluteName(name)); });
  const std::string file = HostNameWithin(host, hostDirectory);
  return file.empty() || CountName(file, budget, count);
}

}  // namespace PFSExtras

namespace PFS {

OpenFile OpenFileFromStream(IO::STREAM stream) {
  FileStreamData *d = FileData(stream);
  if (d == nullptr) IO::RaiseError(IO::NotImplementedForThisStream, stream);
  return d->openFile;
}

ErrorDesc ErrorFromStream(IO::STREAM stream) {
  FileStreamData *d = FileData(stream);
  if (d == nullptr) IO::RaiseError(IO::NotImplementedForThisStream, stream);
  return d->lastError;
}

}  // namespace PFS

namespace PFSViewPrivate {
// Answers null for a stream of another kind, where OpenFileFromStream raises an error.
REF OpenFileOfStream(IO::STREAM stream) {
  PFS::FileStreamData *d = PFS::FileData(stream);
  return d == nullptr ? nullptr : d->openFile;
}
}  // namespace PFSViewPrivate

namespace PFSBackdoor {
INT FDFromOpenStream(IO::STREAM stream) {
  PFS::OpenFile file = PFS::OpenFileFromStream(stream);
  // A negative result means that this view has no descriptor for the file, so the next view is
  // tried before the error is raised.
  INT fd = PFSUX::TakeDescriptor(file->data);
  if (fd < 0) fd = VUXFile::TakeDescriptor(file->data);
  if (fd < 0)
    ProduceError(PFS::ErrorCode::notImplemented, Rope::FromCString("FDFromOpenFile not implemented for this file"));
  return fd;
}
}  // namespace PFSBackdoor

namespace PFSFDBackdoor {
INT PFDFromOpenStream(IO::STREAM stream) { return PFSBackdoor::FDFromOpenStream(stream); }
}  // namespace PFSFDBackdoor

void ZM_install_PFSStreamImpl() { ZM::DeclareProgram("PFSStreamImpl", {"PFS", "PFSBackdoor", "PFSExtras", "PFSFDBackdoor", "PFSViewPrivate"}); }

// Builds the two procedure tables. Flush, close and the index procedures serve both directions and
// tell them apart by bufferOutputSize; setLength is given to output streams alone.
void ZM_run_PFSStreamImpl() {
  Atom::ATOM klass = Atom::MakeAtom(Rope::FromCString("UFileIO"));
  PFS::inputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                           .klass = klass,
                                           .getChar = &PFS::PFSGetChar,
                                           .unsafeGetBlock = &PFS::PFSUnsafeGetBlock,
                                           .endOf = &PFS::PFSEndOf,
                                           .backup = &PFS::PFSBackup,
                                           .flush = &PFS::PFSFlush,
                                           .close = &PFS::PFSClose,
                                           .getIndex = &PFS::PFSGetIndex,
                                           .setIndex = &PFS::PFSSetIndex,
                                           .getLength = &PFS::PFSGetLength});
  PFS::outputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                                            .klass = klass,
                                            .putChar = &PFS::PFSPutChar,
                                            .unsafePutBlock = &PFS::PFSUnsafePutBlock,
                                            .flush = &PFS::PFSFlush,
                                            .close = &PFS::PFSClose,
                                            .getIndex = &PFS::PFSGetIndex,
                                            .setIndex = &PFS::PFSSetIndex,
                                            .getLength = &PFS::PFSGetLength,
                                            .setLength = &PFS::PFSSetLength});
}
