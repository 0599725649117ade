// File objects of the level 1 interpreter: files by name (the standard and
// line-input names included), over streams and over strings; byte, string,
// hexadecimal and line reads and writes; flushing, status and closing, and
// the restore record that closes a file made inside a save.

#include <cstring>

#include "Atom.h"
#include "IO.h"
#include "ImagerSys.h"
#include "LangBasics.h"
#include "PFS.h"
#include "ProcessProps.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSVM.h"
#include "RefText.h"

namespace PSInterpreter {

using namespace PSPrelude;

namespace {

const char kHexDigits[] = "0123456789abcdef";

CARD HexValue(CARD c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 255;
}

IO::STREAM StreamOf(const PSObject &file) { return FileBodyOf(file)->stream; }

void Note(const char *where, ROPE what) { PSDebug::NoteEvent(Rope::FromCString(where), what); }

bool Is(const PSObject &s, const char *name) {
  return StringEqChars(s, name, static_cast<CARD>(std::strlen(name)));
}

[[noreturn]] void Refuse(ROPE name) {
  Note("FileCreate (invalid access)", name);
  CommonError(invalidfileaccess);
}

// Stores a byte read from a file into the string without recording the body
// for restore; past the window's end StringPutHard raises rangecheck.
void StoreRead(Root root, const PSObject &s, CARD i, CARD byte) {
  if (i < Length(s)) {
    StringBytes(s)[i] = static_cast<uint8_t>(byte);
  } else {
    StringPutHard(root, s, i, byte);
  }
}

// A file that the host does not have may be one of a view of the file
// system (the compiled-in start-up files of "-compiled:"): the name,
// relative ones taken in the working directory, through the file system.
IO::STREAM OpenThroughViews(ROPE name) {
  ROPE full = name;
  if (Rope::Size(name) == 0) return nullptr;
  if (Rope::Fetch(name, 0) != '/' && Rope::Find(name, Rope::FromCString(":"), 0, true) < 0) {
    REF wd = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("WorkingDirectory")));
    if (wd != nullptr && Rope::IsRope(wd)) full = Rope::Concat(static_cast<ROPE>(wd), name);
  }
  IO::STREAM s = nullptr;
  ZM::Catch([&] { s = PFS::StreamOpen(PFS::PathFromRope(full), PFS::AccessOptions::read); },
            [](const ZM::Raised &r) { return r.Is(PFS::Error) || r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return s;
}

}  // namespace

PSObject FileFromStream(Root root, CARD mode, IO::STREAM stream, Rope::REFTEXT name, bool keepStream) {
  if (mode > 1) InternalError();
  FileRep *body = PSVM::NEWfile(root->vm, FileRep{root->saveLevel, keepStream, stream, name});
  return MakeObject(MakeHeader(fileType), mode == 0 ? 2u : 3u, body);
}

PSObject FileCreate(Root root, PSObject name, CARD mode) {
  if (mode > 1) InternalError();
  ROPE rope = RopeFromString(name);
  Note("FileCreate (opening)", rope);
  if (Length(name) > 0 && StringBytes(name)[0] == '%') {
    // Only these names are special; no other name starting with "%" opens
    // an ordinary file.
    if (Is(name, "%stdin")) {
      if (mode != 0) Refuse(rope);
      if (IsNil(root->stdIn)) CommonError(undefinedfilename);
      return root->stdIn;
    }
    if (Is(name, "%stdout") || Is(name, "%stderr")) {
      if (mode != 1) Refuse(rope);
      return Is(name, "%stdout") ? root->stdOut : root->stdErr;
    }
    if (Is(name, "%statementedit") || Is(name, "%lineedit")) {
      if (mode != 0) Refuse(rope);
      if (IsNil(root->stdIn) || StreamOf(root->stdIn) == nullptr) CommonError(undefinedfilename);
      ROPE line = IO::GetLineRope(StreamOf(root->stdIn));
      return FileFromStream(root, 0, IO::RIS(line), TextFromChars("%lineedit"), false);
    }
    Note("FileCreate (undefinedfilename)", rope);
    CommonError(undefinedfilename);
  }
  IO::STREAM stream = nullptr;
  bool failed = false;
  ROPE why = nullptr;
  ZM::Catch(
      [&] { stream = mode == 0 ? ImagerSys::OpenInputFile(rope) : ImagerSys::OpenOutputFile(rope); },
      [&](const ZM::Raised &r) {
        const ImagerSys::FileErrorArgs *e = r.ArgsOf(ImagerSys::FileError);
        if (e == nullptr) return ZM::Reject();
        failed = true;
        why = e->explanation;
        return ZM::UnwindWith(0);
      });
  if (failed) {
    Note("FileCreate (I/O error)", rope);
    // Out of descriptors: the error says so.
    if (PFSExtras::OutOfDescriptors(why)) root->errorInfo = PFSExtras::OutOfDescriptorsWhy();
    CommonError(ioerror);
  }
  if (stream == nullptr && mode == 0) stream = OpenThroughViews(rope);
  if (stream == nullptr) {
    Note("FileCreate (undefinedfilename)", rope);
    CommonError(undefinedfilename);
  }
  // A file the job writes in its private directory takes what it adds from
  // the job's budget.
  // A new file past the job's files is ioerror.
  if (Instance inst = root->instance; mode != 0 && inst != nullptr && inst->jobDir != nullptr &&
                                      (inst->jobFileLimit > 0 || inst->jobFilesLimit > 0)) {
    if (inst->jobBudget == nullptr) {
      PFSExtras::WriteBudget b = PFSExtras::NewJobDirectoryBudget(inst->jobFileLimit, inst->jobFilesLimit);
      if (inst->jobFileLimitWhy != nullptr) b->why = inst->jobFileLimitWhy;
      if (inst->jobFilesLimitWhy != nullptr) b->filesWhy = inst->jobFilesLimitWhy;
      inst->jobBudget = b;
    }
    auto *budget = static_cast<PFSExtras::WriteBudget>(inst->jobBudget);
    if (!PFSExtras::BudgetWithin(stream, inst->jobDir, budget)) {
      ZM::Catch([&] { IO::Close(stream, true); }, [](const ZM::Raised &r) {
        return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(0);
      });
      Note("FileCreate (too many files)", rope);
      root->errorCause = budget->filesWhy;
      CommonError(ioerror);
    }
  }
  ROPE full = nullptr;
  ZM::Catch([&] { full = ImagerSys::StreamFileName(stream); }, [](const ZM::Raised &) { return ZM::UnwindWith(0); });
  PSObject f = FileFromStream(root, mode, stream, Rope::ToRefText(full != nullptr ? full : rope), false);
  if (root->saveLevel > 0) {
    RestoreRep r{};
    r.next = root->restoreLists->heads[root->saveLevel];
    r.body = f.ref;
    r.index = f.word;
    root->restoreLists->heads[root->saveLevel] = PSVM::NEWrestoreFile(root->vm, r);
  }
  return f;
}

StringFile FileFromString(Root root, CARD mode, PSObject string) {
  if (mode > 1) InternalError();
  CARD n = Length(string);
  if (mode == 1) {
    // The written text starts empty; it has room for the string's length.
    Rope::REFTEXT t = RefText::New(static_cast<INT>(n < PSVM::kMaxTextLength ? n : PSVM::kMaxTextLength));
    return {FileFromStream(root, 1, IO::TOS(t), nullptr, false), t};
  }
  // A text holds at most 32767 characters; a longer string is read through
  // a rope of all its characters.
  if (n <= PSVM::kMaxTextLength) {
    Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
    if (n > 0) std::memcpy(t->text, StringBytes(string), n);
    t->length = static_cast<uint16_t>(n);
    return {FileFromStream(root, 0, IO::TIS(t), nullptr, false), t};
  }
  return {FileFromStream(root, 0, IO::RIS(RopeFromString(string)), nullptr, false), nullptr};
}

PSObject FileSetAccess(PSObject file, CARD access) {
  if (access > 3) InternalError();
  file.word = access;
  return file;
}

void CloseFile(PSObject file) {
  FileRep *b = FileBodyOf(file);
  if (b->stream == nullptr) return;
  IO::STREAM s = b->stream;
  if (file.word == 3) IO::Flush(s);
  b->stream = nullptr;
  if (!b->keepStream) IO::Close(s, false);
}

void DropFileRecord(Root root, PSObject file) {
  if (root->restoreLists == nullptr || file.ref == nullptr) return;
  // A file's one record is on the list of the level it was opened at, newest
  // first: a file closed soon after it was opened is found at once.
  for (CARD l = root->saveLevel + 1; l > 0; l--)
    for (RestoreRecord *p = &root->restoreLists->heads[l - 1]; *p != nullptr; p = &(*p)->next) {
      RestoreRecord r = *p;
      if (r->kind != restoreFile || r->body != file.ref) continue;
      *p = r->next;
      r->next = nullptr;
      r->body = nullptr;
      return;
    }
}

void CloseFileForRestore(Root root, PSObject file) {
  FileRep *b = FileBodyOf(file);
  if (b->stream == nullptr) return;
  IO::STREAM s = b->stream;
  Instance inst = root->instance;
  if (b->keepStream || inst == nullptr || inst->jobDir == nullptr || !PFSExtras::FileWithin(s, inst->jobDir)) {
    CloseFile(file);
    return;
  }
  auto failed = [](const ZM::Raised &r) {
    return r.Is(IO::Error) || r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject();
  };
  if (ZM::Catch([&] { CloseFile(file); }, failed).Unwound()) (void)ZM::Catch([&] { IO::Close(s, true); }, failed);
}

CARD Read(PSObject file) {
  return LangBasics::ReadByte(StreamOf(file), [&] { CloseFile(file); }, EndOfFile);
}

// A closed file takes no bytes: ioerror, where dropping them would report
// output that never happened.
void Write(PSObject file, CARD byte) {
  IO::STREAM s = StreamOf(file);
  if (s == nullptr) CommonError(ioerror);
  IO::PutChar(s, static_cast<CHAR>(byte));
}

void WriteString(PSObject file, PSObject string) {
  IO::STREAM s = StreamOf(file);
  if (s == nullptr) CommonError(ioerror);
  const uint8_t *b = Length(string) == 0 ? nullptr : StringBytes(string);
  for (CARD i = 0, n = Length(string); i < n; i++) IO::PutChar(s, static_cast<CHAR>(b[i]));
}

void WriteHexString(PSObject file, PSObject string) {
  IO::STREAM s = StreamOf(file);
  if (s == nullptr) CommonError(ioerror);
  for (CARD i = 0, n = Length(string); i < n; i++) {
    CARD b = StringBytes(string)[i];
    IO::PutChar(s, kHexDigits[b >> 4]);
    IO::PutChar(s, kHexDigits[b & 15]);
  }
}

ReadResult ReadString(Root root, PSObject file, PSObject string) {
  IO::STREAM s = StreamOf(file);
  CARD n = Length(string), i = 0;
  if (s != nullptr) {
    while (i < n) {
      CARD avail = s->bufferInputSize > s->bufferIndex ? s->bufferInputSize - s->bufferIndex : 0;
      if (avail > 0) {
        CARD k = avail < n - i ? avail : n - i;
        std::memcpy(StringBytes(string) + i, s->buffer->text + s->bufferIndex, k);
        s->bufferIndex += k;
        i += k;
        continue;
      }
      if (IO::EndOf(s)) break;
      StoreRead(root, string, i++, static_cast<uint8_t>(IO::GetChar(s)));
    }
    if (s->bufferIndex >= s->bufferInputSize) IO::EndOf(s);
  }
  if (i == n) return {string, true};
  return {StringGetInterval(string, 0, static_cast<INT>(i)), false};
}

ReadResult ReadHexString(Root root, PSObject file, PSObject string) {
  IO::STREAM s = StreamOf(file);
  CARD n = Length(string), i = 0;
  bool pending = false;
  CARD acc = 0;
  if (s != nullptr) {
    while (i < n && !IO::EndOf(s)) {
      CARD v = HexValue(static_cast<uint8_t>(IO::GetChar(s)));
      if (v == 255) continue;
      acc = (acc * 16 + v) & 255u;
      if (pending) {
        StoreRead(root, string, i++, acc);
        pending = false;
      } else {
        pending = true;
      }
    }
  }
  if (i == n) return {string, true};
  if (pending) StoreRead(root, string, i++, (acc * 16) & 255u);
  return {StringGetInterval(string, 0, static_cast<INT>(i)), false};
}

ReadResult ReadLine(Root root, PSObject file, PSObject string) {
  IO::STREAM s = StreamOf(file);
  CARD i = 0;
  if (s != nullptr) {
    while (!IO::EndOf(s)) {
      CARD c = static_cast<uint8_t>(IO::GetChar(s));
      if (c == 10) return {StringGetInterval(string, 0, static_cast<INT>(i)), true};
      if (c == 13) {
        if (!IO::EndOf(s) && IO::PeekChar(s) == 10) IO::GetChar(s);
        return {StringGetInterval(string, 0, static_cast<INT>(i)), true};
      }
      StoreRead(root, string, i++, c);
    }
  }
  return {StringGetInterval(string, 0, static_cast<INT>(i)), false};
}

INT BytesAvailable(PSObject file) {
  IO::STREAM s = StreamOf(file);
  if (s == nullptr || (file.word != 1 && file.word != 2)) return -1;
  return s->bufferInputSize > s->bufferIndex ? static_cast<INT>(s->bufferInputSize - s->bufferIndex) : 0;
}

void FlushFile(PSObject file) {
  IO::STREAM s = StreamOf(file);
  if (s == nullptr) return;
  if (file.word == 1 || file.word == 2) {
    s->bufferIndex = s->bufferInputSize > s->bufferIndex ? s->bufferInputSize : s->bufferIndex;
    while (!IO::EndOf(s)) IO::GetChar(s);
  } else if (file.word == 3) {
    IO::Flush(s);
  }
}

void ResetFile(PSObject) {}
void FlushBuffer(PSObject) {}

bool Status(PSObject file) { return StreamOf(file) != nullptr; }

void Echo(Root root, bool on) {
  CARD f = root->flags.load(std::memory_order_relaxed);
  root->flags.store(on ? (f | kEchoFlag) : (f & ~kEchoFlag), std::memory_order_relaxed);
}

}  // namespace PSInterpreter
