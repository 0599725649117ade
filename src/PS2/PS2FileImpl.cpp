// File objects of the level 2 interpreter: opening by name with the special
// files, the confinement of names to permitted directories, files over
// streams and strings, byte, string, hexadecimal and line transfers, close,
// delete and rename.
//
// Names a document gives are confined: every name that is opened for writing,
// deleted or renamed, and every name opened for reading by an instance that
// runs documents (by others while a job runs),
// must lie in one of the permitted directories after its links are resolved.
// The directories are systemdict's "readPrefixes" / "writePrefixes" arrays
// when present, else the switches of the same names, whose empty default is
// the running job's own private directory.

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Atom.h"
#include "BasicTime.h"
#include "HostConfinement.h"
#include "HostFiles.h"
#include "HostLib.h"
#include "IO.h"
#include "LangBasics.h"
#include "PFS.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Restore.h"
#include "PS2VM.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Interpreter {

using namespace PS2Prelude;

namespace {

// ---- switches, properties and the module start ----

struct Switches {
  Atom::ATOM group, noteOpen, noteClose, readPrefixes, writePrefixes;
  INT *noteOpenCell, *noteCloseCell;
};
Switches sw;
uint8_t hexValue[256];

void Start() {
  sw.group = Atom::MakeAtom(Rope::FromCString("PS2"));
  sw.noteOpen = Atom::MakeAtom(Rope::FromCString("noteFileOpen"));
  sw.noteClose = Atom::MakeAtom(Rope::FromCString("noteFileClose"));
  sw.readPrefixes = Atom::MakeAtom(Rope::FromCString("readPrefixes"));
  sw.writePrefixes = Atom::MakeAtom(Rope::FromCString("writePrefixes"));
  sw.noteOpenCell = ZM::New<INT>();
  sw.noteCloseCell = ZM::New<INT>();
  SystemSwitch::Define(sw.group, sw.noteOpen, sw.noteOpenCell, Rope::FromCString("issues message for FileCreate"));
  SystemSwitch::Define(sw.group, sw.noteClose, sw.noteCloseCell, Rope::FromCString("issues message for CloseFile"));
  SystemSwitch::Define(sw.group, sw.readPrefixes, ZM::New<FilePrefixesRep>(),
                       Rope::FromCString("directories files are read from while a job runs (\":\" between)"));
  SystemSwitch::Define(sw.group, sw.writePrefixes, ZM::New<FilePrefixesRep>(),
                       Rope::FromCString("directories files are written, deleted and renamed in (\":\" between)"));
  for (int c = 0; c < 256; c++) hexValue[c] = 255;
  for (int c = 0; c < 10; c++) hexValue['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; c++) hexValue['A' + c] = hexValue['a' + c] = static_cast<uint8_t>(10 + c);
}
ZM::LazyStart start{&Start};

bool SwitchOn(Atom::ATOM minor) {
  start.Ensure();
  REF v = SystemSwitch::Find(sw.group, minor);
  return v != nullptr && *static_cast<const INT *>(v) != 0;
}

// The stream of the process property StdOut, when it is one.
IO::STREAM StdOutProp() {
  REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
  return ZM::IsType<IO::StreamRep>(v) ? static_cast<IO::STREAM>(v) : nullptr;
}

// ---- texts ----

std::string Chars(PS2Object string) {
  CARD n = Length(string);
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char *>(StringBytes(string)), n);
}
std::string Chars(ROPE r) {
  std::string s;
  INT n = Rope::Size(r);
  s.reserve(static_cast<size_t>(n));
  for (INT i = 0; i < n; i++) s += Rope::Fetch(r, i);
  return s;
}
ROPE RopeOf(const std::string &s) {
  size_t i = 0;
  return Rope::FromProc(static_cast<INT>(s.size()), [&]() -> CHAR { return s[i++]; });
}
Rope::REFTEXT TextOf(const std::string &s) {
  CARD n = s.size() > 32767 ? 32767 : static_cast<CARD>(s.size());
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  if (n > 0) std::memcpy(t->text, s.data(), n);
  t->length = static_cast<uint16_t>(n);
  return t;
}

bool StartsWith(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }
bool StartsWithOs(const std::string &s) {
  return s.size() >= 4 && s[0] == '%' && (s[1] | 0x20) == 'o' && (s[2] | 0x20) == 's' && s[3] == '%';
}

bool Translated(const std::string &name, std::string &out) { return HostConfinement::Translated(RopeOf(name), out); }

// The file-system name of a PostScript file name; false when it has none
// (a "%" name other than "%os%...").
bool TranslateDeviceName(const std::string &name, std::string &out) {
  std::string n = name;
  if (!n.empty() && n[0] == '%') {
    if (!StartsWithOs(n)) return false;
    n = n.substr(4);
  }
  if (!Translated(n, out)) out = n;
  return true;
}

}  // namespace

// ---- confinement ----

// Each job's own directory (the default of the permitted directories): made
// on the job's first need, removed with what it holds when the job ends.
ROPE PrivateFileDirectory(PS2Root root) {
  if (root->jobDir != nullptr) return root->jobDir;
  std::string d = HostFiles::MakeJobDirectory("ps2files.");
  if (d.empty()) IOError();
  root->jobDir = RopeOf(d);
  root->jobBudget = nullptr;
  return root->jobDir;
}

void EndJobDirectory(PS2Root root) {
  ROPE d = root->jobDir;
  if (d == nullptr) return;
  root->jobDir = nullptr;
  root->jobBudget = nullptr;
  HostFiles::RemoveJobDirectory(Chars(d));
}

namespace {

// The permitted directories: systemdict's array when it has one (elements
// must be strings), else the switch's list, else the private directory.
std::vector<std::string> Prefixes(PS2Root root, bool forWrite, bool &fromDict) {
  std::vector<std::string> out;
  PS2Object entry = IsNil(root->systemDict)
                        ? PS2Object{}
                        : DictGetTextNoError(root->systemDict, TextOf(forWrite ? "writePrefixes" : "readPrefixes"));
  fromDict = TypeOf(entry) == arrayType && !IsNil(entry);
  if (fromDict) {
    for (CARD i = 0; i < Length(entry); i++) {
      PS2Object e = ArrayGet(entry, i);
      if (TypeOf(e) != stringType) TypeCheck();
      out.push_back(Chars(e));
    }
    return out;
  }
  start.Ensure();
  REF v = SystemSwitch::Find(sw.group, forWrite ? sw.writePrefixes : sw.readPrefixes);
  if (ZM::IsType<FilePrefixesRep>(v)) {
    HostConfinement::AppendDirectories(Chars(static_cast<FilePrefixesRep *>(v)->directories), out);
  }
  if (out.empty()) out.push_back(Chars(PrivateFileDirectory(root)));
  return out;
}

using HostConfinement::Permitted;

bool Special(const std::string &n) {
  return n == "%stdin" || n == "%stdout" || n == "%stderr" || n == "%statementedit" || n == "%lineedit";
}

}  // namespace

PS2Object CheckFileName(PS2Root root, PS2Object name, bool forWrite) {
  std::string n = Chars(name);
  // An instance that runs documents confines reads in every phase (a job's
  // code may run in its set-up and clean-up too); the start-up directory's
  // own files stay readable.  Others confine reads while a job runs.
  if (!forWrite) {
    if (!root->confined && JobPhase(root) != 2) return name;
    if (root->confined && root->initDir != nullptr) {
      std::string dir(root->initDir->text, root->initDir->length);
      if (!dir.empty() && n.compare(0, dir.size(), dir) == 0 && n.find("..") == std::string::npos) return name;
    }
  }
  if (Special(n)) return name;
  bool fromDict;
  std::vector<std::string> prefixes = Prefixes(root, forWrite, fromDict);
  // "%os%" names the file system directly: the rest is checked like any name.
  std::string checked = n;
  if (StartsWithOs(checked)) {
    checked = checked.substr(4);
  } else if (!checked.empty() && checked[0] == '%') {
    UndefinedFileName();
  }
  std::string t;
  if (Translated(checked, t)) {
    if (!forWrite) return name;
    checked = t;
  }
  if (checked.empty() || StartsWith(checked, "./") || StartsWith(checked, "../") ||
      checked.find("/../") != std::string::npos || checked == ".." ||
      (checked.size() >= 3 && checked.compare(checked.size() - 3, 3, "/..") == 0))
    UndefinedFileName();
  if (checked[0] != '/') {
    if (prefixes.empty()) UndefinedFileName();
    std::string full = prefixes[0];
    if (full.empty() || full.back() != '/') full += '/';
    full += checked;
    if (!Permitted(full, prefixes)) UndefinedFileName();
    return StringCreateFromChars(root, full.data(), static_cast<CARD>(full.size()));
  }
  if (!Permitted(checked, prefixes)) UndefinedFileName();
  return name;
}

// ---- files over streams and strings ----

PS2Object FileFromStream(PS2Root root, bool output, IO::STREAM stream, Rope::REFTEXT name, bool notOwner) {
  FileRep *rec = PS2VM::NEWfile(root->vm);
  rec->level = root->saveLevel;
  rec->notOwner = notOwner ? 1 : 0;
  rec->stream = stream;
  rec->name = name;
  return MakeObject(MakeHeader(fileType, vmGlobal), output ? unlimited : readOnly, rec);
}

FileFromStringResult FileFromString(PS2Root root, PS2Object string, bool output) {
  Rope::REFTEXT text = TextFromString(string);
  IO::STREAM s = output ? IO::TOS(text) : IO::TIS(text);
  return {FileFromStream(root, output, s, nullptr, false), text};
}

PS2Object FileSetAccess(PS2Object file, CARD access) {
  file.word = access;
  return file;
}

// ---- opening ----

namespace {

// A new cell over a standard file that never closes its stream.
PS2Object StandardFile(PS2Root root, const PS2Object &std) {
  FileRep *from = FileRecord(std);
  FileRep *rec = PS2VM::NEWfile(root->vm);
  if (from != nullptr) {
    rec->level = from->level;
    rec->stream = from->stream;
    rec->name = from->name;
  }
  rec->notOwner = 1;
  return MakeObject(std.header, std.word, rec);
}

struct Attempt {
  IO::STREAM stream = nullptr;
  bool recorded = false;
  ROPE explanation = nullptr;
};

IO::STREAM OpenStream(const std::string &fsName, PFS::AccessOptions access) {
  return PFS::StreamOpen(PFS::PathFromRope(RopeOf(fsName)), access, PFS::nullUniqueID, false, 0, {}, {},
                         PFS::StreamBufferParms{4096, 2});
}

// One attempt to open; user-group failures of the file system (an unknown
// file) are left unrecorded.
Attempt TryOpen(const std::string &fsName, INT mode) {
  Attempt a;
  auto once = [&](PFS::AccessOptions access) -> bool {  // true: failed in the user group
    bool user = false;
    ZM::Catch([&] { a.stream = OpenStream(fsName, access); },
              [&](const ZM::Raised &r) {
                if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) {
                  if (e->group == PFS::ErrorGroup::user) {
                    user = true;
                  } else {
                    a.recorded = true;
                    a.explanation = Rope::Concat(Rope::Concat(Atom::GetPName(e->code), Rope::FromCString(": ")),
                                                 e->explanation);
                  }
                  return ZM::UnwindWith(1);
                }
                if (r.Is(IO::Error)) {
                  a.recorded = true;
                  a.explanation = Rope::FromCString("io");
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    return user;
  };
  switch (mode) {
    case 0: once(PFS::AccessOptions::read); break;
    case 1: once(PFS::AccessOptions::create); break;
    default:
      if (once(PFS::AccessOptions::append)) once(PFS::AccessOptions::create);
      break;
  }
  return a;
}

}  // namespace

namespace {

// The budget of the job's private directory; NIL without a job directory or
// limits.
PFSExtras::WriteBudget JobBudget(PS2Root root) {
  if (root->jobDir == nullptr || (root->jobFileLimit <= 0 && root->jobFilesLimit <= 0)) return nullptr;
  if (root->jobBudget == nullptr) {
    PFSExtras::WriteBudget b = PFSExtras::NewJobDirectoryBudget(root->jobFileLimit, root->jobFilesLimit);
    if (root->jobFileLimitWhy != nullptr) b->why = root->jobFileLimitWhy;
    if (root->jobFilesLimitWhy != nullptr) b->filesWhy = root->jobFilesLimitWhy;
    root->jobBudget = b;
  }
  return static_cast<PFSExtras::WriteBudget>(root->jobBudget);
}

// A file the job writes in its private directory takes what it adds from
// the job's budget; a new file past the job's files is ioerror.
void BudgetJobFile(PS2Root root, IO::STREAM s) {
  PFSExtras::WriteBudget budget = JobBudget(root);
  if (budget == nullptr || PFSExtras::BudgetWithin(s, root->jobDir, budget)) return;
  ZM::Catch([&] { IO::Close(s, true); },
            [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(0); });
  PS2Debug::NoteEvent(Rope::FromCString("FileCreate (too many files)"), nullptr);
  root->errorCause = budget->filesWhy;
  IOError();
}

}  // namespace

PS2Object FileCreate(PS2Root root, PS2Object name, INT mode) {
  std::string n = Chars(name);
  ROPE nameRope = RopeOf(n);
  PS2Debug::NoteEvent(Rope::FromCString("FileCreate (opening)"), nameRope);
  if (Special(n)) {
    bool ok = n == "%stdin" || n == "%statementedit" || n == "%lineedit" ? mode == 0 : (mode == 1 || mode == 2);
    if (!ok) {
      PS2Debug::NoteEvent(Rope::FromCString("FileCreate (invalid access)"), nameRope);
      InvalidFileAccess();
    }
    if (n == "%stdin") return StandardFile(root, root->stdIn);
    if (n == "%stdout") return StandardFile(root, root->stdOut);
    if (n == "%stderr") return StandardFile(root, root->stdErr);
    // One line of the standard input; none left: no such file.
    FileRep *in = FileRecord(root->stdIn);
    if (in == nullptr || in->stream == nullptr) UndefinedFileName();
    ROPE line = nullptr;
    bool ended = ZM::Catches(IO::EndOfStream, [&] { line = IO::GetLineRope(in->stream); });
    if (ended) UndefinedFileName();
    return FileFromStream(root, false, IO::RIS(line), TextOf("%lineedit"), false);
  }
  std::string fsName;
  bool has = TranslateDeviceName(n, fsName);
  Attempt a;
  if (has) {
    a = TryOpen(fsName, mode);
    if (a.stream == nullptr && a.recorded) {
      if (SwitchOn(sw.noteOpen)) {
        if (IO::STREAM out = StdOutProp()) IO::PutRope(out, Rope::FromCString("FileCreate, ReclaimCollectibleObjects\n"));
      }
      SafeStorage::ReclaimCollectibleObjects();
      PS2Restore::Check(root);
      a = TryOpen(fsName, mode);
    }
  }
  if (SwitchOn(sw.noteOpen)) {
    if (IO::STREAM out = StdOutProp()) {
      const char *letter = mode == 0 ? "r" : mode == 1 ? "w" : mode == 2 ? "a" : "?";
      IO::PutF(out, Rope::FromCString("FileCreate[%g, %g] => %g\n"), IO::rope(has ? RopeOf(fsName) : nullptr),
               IO::rope(Rope::FromCString(letter)),
               IO::rope(a.explanation != nullptr ? a.explanation : Rope::FromCString("ok")));
    }
  }
  if (a.stream == nullptr) {
    if (!a.recorded) {
      PS2Debug::NoteEvent(Rope::FromCString("FileCreate (undefinedfilename)"), nameRope);
      UndefinedFileName();
    }
    PS2Debug::NoteEvent(Rope::FromCString("FileCreate (I/O error)"), nameRope);
    // Out of descriptors even after the collection: the error says so.
    if (PFSExtras::OutOfDescriptors(a.explanation)) root->errorInfo = PFSExtras::OutOfDescriptorsWhy();
    IOError();
  }
  if (mode != 0) BudgetJobFile(root, a.stream);
  PS2Object file = FileFromStream(root, mode != 0, a.stream, TextOf(n), false);
  if (root->saveLevel > 0) PS2Restore::AddFile(root, file);
  return file;
}

// ---- close ----

void CloseFile(PS2Object file) {
  FileRep *rec = FileRecord(file);
  if (rec == nullptr || rec->stream == nullptr) return;
  IO::STREAM s = rec->stream;
  // However the flush or the close ends, the file is closed for every cell
  // that shares the record.
  ZM::Cleanup closed([&] { rec->stream = nullptr; });
  if (file.word == unlimited) IO::Flush(s);
  if (SwitchOn(sw.noteClose)) {
    if (IO::STREAM out = StdOutProp()) {
      ROPE nm = rec->name != nullptr && rec->name->length > 0 ? Rope::FromRefText(rec->name) : Rope::FromCString("??");
      IO::PutF1(out, Rope::FromCString("CloseFile[%g]\n"), IO::rope(nm));
    }
  }
  if (rec->notOwner == 0) IO::Close(s);
}

void CloseFileForRestore(PS2Root root, PS2Object file) {
  FileRep *rec = FileRecord(file);
  if (rec == nullptr || rec->stream == nullptr) return;
  IO::STREAM s = rec->stream;
  if (rec->notOwner != 0 || root->jobDir == nullptr || !PFSExtras::FileWithin(s, root->jobDir)) {
    CloseFile(file);
    return;
  }
  auto failed = [](const ZM::Raised &r) {
    return r.Is(IO::Error) || r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject();
  };
  if (ZM::Catch([&] { CloseFile(file); }, failed).Unwound())
    (void)ZM::Catch([&] { IO::Close(s, true); }, failed);
}

// ---- bytes ----

namespace {
IO::STREAM OpenStream(const PS2Object &file) {
  FileRep *rec = FileRecord(file);
  return rec == nullptr ? nullptr : rec->stream;
}
IO::STREAM WritableStream(const PS2Object &file) {
  IO::STREAM s = OpenStream(file);
  if (s == nullptr) IOError();  // a write to a closed file is not dropped silently
  return s;
}
}  // namespace

uint8_t Peek(PS2Object file) {
  IO::STREAM s = OpenStream(file);
  if (s == nullptr || IO::EndOf(s)) return 0;
  return static_cast<uint8_t>(IO::PeekChar(s));
}

uint8_t Read(PS2Object file) {
  return LangBasics::ReadByte(OpenStream(file), [&] { CloseFile(file); }, EndOfFile);
}

void Write(PS2Object file, uint8_t byte) { IO::PutChar(WritableStream(file), static_cast<CHAR>(byte)); }

void WriteString(PS2Object file, PS2Object string) {
  IO::STREAM s = WritableStream(file);
  CARD n = Length(string);
  const uint8_t *b = n == 0 ? nullptr : StringBytes(string);
  for (CARD i = 0; i < n; i++) IO::PutChar(s, static_cast<CHAR>(b[i]));
}

void WriteHexString(PS2Object file, PS2Object string) {
  static const char kHex[] = "0123456789abcdef";
  IO::STREAM s = WritableStream(file);
  CARD n = Length(string);
  const uint8_t *b = n == 0 ? nullptr : StringBytes(string);
  for (CARD i = 0; i < n; i++) {
    IO::PutChar(s, kHex[b[i] >> 4]);
    IO::PutChar(s, kHex[b[i] & 15]);
  }
}

namespace {
// The string's first count bytes as the result.
ReadResult Filled(const PS2Object &string, CARD count, bool ok) {
  return {StringGetInterval(string, 0, static_cast<INT>(count)), ok};
}
}  // namespace

ReadResult ReadHexString(PS2Root, PS2Object file, PS2Object string) {
  start.Ensure();
  IO::STREAM s = OpenStream(file);
  CARD n = Length(string);
  if (s == nullptr) return Filled(string, 0, n == 0);
  uint8_t *to = n == 0 ? nullptr : StringBytes(string);
  CARD filled = 0;
  int high = -1;
  bool ended = false;
  while (filled < n) {
    uint8_t c;
    if (s->bufferIndex < s->bufferInputSize) {
      c = static_cast<uint8_t>(s->buffer->text[s->bufferIndex++]);
    } else if (IO::EndOf(s)) {
      ended = true;
      break;
    } else {
      c = static_cast<uint8_t>(IO::GetChar(s));
    }
    uint8_t v = hexValue[c];
    if (v == 255) continue;
    if (high < 0) {
      high = v;
    } else {
      to[filled++] = static_cast<uint8_t>(high << 4 | v);
      high = -1;
    }
  }
  if (ended) {
    if (high >= 0) to[filled++] = static_cast<uint8_t>(high << 4);
    return Filled(string, filled, false);
  }
  return {string, true};
}

ReadResult ReadString(PS2Root, PS2Object file, PS2Object string) {
  CARD n = Length(string);
  if (n == 0) return {string, true};
  IO::STREAM s = OpenStream(file);
  if (s == nullptr || IO::EndOf(s)) return Filled(string, 0, false);
  uint8_t *to = StringBytes(string);
  to[0] = static_cast<uint8_t>(IO::GetChar(s));
  CARD filled = 1;
  while (filled < n) {
    CARD avail = s->bufferInputSize > s->bufferIndex ? s->bufferInputSize - s->bufferIndex : 0;
    if (avail > 0) {
      CARD k = avail < n - filled ? avail : n - filled;
      std::memcpy(to + filled, s->buffer->text + s->bufferIndex, k);
      s->bufferIndex += k;
      filled += k;
      continue;
    }
    INT got = IO::UnsafeGetBlock(s, Rope::UnsafeBlock{reinterpret_cast<char *>(to), static_cast<INT>(filled),
                                                      static_cast<INT>(n - filled)});
    if (got <= 0) break;
    filled += static_cast<CARD>(got);
  }
  if (s->bufferIndex >= s->bufferInputSize) (void)IO::EndOf(s);  // refills the buffer
  return Filled(string, filled, filled == n);
}

ReadResult ReadLine(PS2Root, PS2Object file, PS2Object string) {
  IO::STREAM s = OpenStream(file);
  if (s == nullptr) return Filled(string, 0, false);
  CARD n = Length(string);
  uint8_t *to = n == 0 ? nullptr : StringBytes(string);
  CARD filled = 0;
  for (;;) {
    if (IO::EndOf(s)) return Filled(string, filled, false);
    uint8_t c = static_cast<uint8_t>(IO::GetChar(s));
    if (c == '\n') return Filled(string, filled, true);
    if (c == '\r' && !IO::EndOf(s)) {
      if (IO::PeekChar(s) == '\n') {
        IO::GetChar(s);
        return Filled(string, filled, true);
      }
    }
    if (filled >= n) RangeCheck();
    to[filled++] = c;
  }
}

INT BytesAvailable(PS2Object file) {
  IO::STREAM s = OpenStream(file);
  if (s == nullptr || file.word == unlimited) return -1;
  return s->bufferInputSize > s->bufferIndex ? static_cast<INT>(s->bufferInputSize - s->bufferIndex) : 0;
}

void FlushFile(PS2Object file) {
  IO::STREAM s = OpenStream(file);
  if (s == nullptr) return;
  if (file.word == unlimited) {
    IO::Flush(s);
    return;
  }
  while (!IO::EndOf(s)) {
    if (s->bufferIndex < s->bufferInputSize) {
      s->bufferIndex = s->bufferInputSize;
    } else {
      IO::GetChar(s);
    }
  }
}

bool Status(PS2Object file) { return OpenStream(file) != nullptr; }

void PutBack(PS2Object file, uint8_t byte) {
  IO::STREAM s = OpenStream(file);
  if (s != nullptr) IO::Backup(s, static_cast<CHAR>(byte));
}

void Echo(PS2Root root, bool on) {
  if (on) {
    root->flags.fetch_or(kEchoFlag, std::memory_order_relaxed);
  } else {
    root->flags.fetch_and(~kEchoFlag, std::memory_order_relaxed);
  }
}

// ---- delete and rename ----

namespace {
// Runs a file-system operation; its errors become PostScript errors.
void FileSystemCall(Rope::ProcRef<void()> op) {
  PS2ErrorCode code = ioerror;
  ZM::Outcome<void> o = ZM::Catch([&] { op(); },
                                  [&](const ZM::Raised &r) {
                                    if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) {
                                      PFS::ErrorCode c = PFSBackdoor::ErrorCodeFromAtom(e->code);
                                      code = c == PFS::ErrorCode::unknownFile    ? undefinedfilename
                                             : c == PFS::ErrorCode::accessDenied ? invalidfileaccess
                                                                                 : ioerror;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  if (!o.Completed()) CommonError(code);
}
PATH FileSystemName(PS2Object name) {
  std::string fsName;
  if (!TranslateDeviceName(Chars(name), fsName) || fsName.empty()) UndefinedFileName();
  PATH p = nullptr;
  FileSystemCall([&] { p = PFS::PathFromRope(RopeOf(fsName)); });
  if (p == nullptr) UndefinedFileName();
  return p;
}
}  // namespace

void DeleteFile(PS2Object name) {
  PATH p = FileSystemName(name);
  FileSystemCall([&] { PFS::Delete(p); });
}

void RenameFile(PS2Root root, PS2Object oldName, PS2Object newName) {
  PATH from = FileSystemName(oldName);
  PATH to = FileSystemName(newName);
  // A rename onto a name of the job's private directory not counted yet
  // makes a file there: past the job's files it is ioerror, as the open.
  PFSExtras::WriteBudget budget = JobBudget(root);
  if (budget != nullptr && !PFSExtras::BudgetName(to, root->jobDir, budget, false)) {
    PS2Debug::NoteEvent(Rope::FromCString("RenameFile (too many files)"), RopeOf(Chars(newName)));
    root->errorCause = budget->filesWhy;
    IOError();
  }
  FileSystemCall([&] { PFS::Rename(from, to); });
  if (budget != nullptr) (void)PFSExtras::BudgetName(to, root->jobDir, budget, true);
}

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2FileImpl() { ZM::DeclareProgram("PS2FileImpl", {"PS2Interpreter"}); }
// A start removes the private directories of earlier runs that were killed
// before their jobs ended.
extern "C" void ZM_run_PS2FileImpl() {
  PS2Interpreter::start.Ensure();
  HostFiles::RemoveLeftoverDirectories("ps2files.");
}
