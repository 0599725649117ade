/*
 * Serves read-only files whose bytes already lie in memory through the file-system class
 * interface, and provides two commands that write source text registering such files. A
 * registration stores a CompiledFileData record under its absolute name in a symbol table;
 * GetHandle puts that table in a handle's data field, and lookups, enumerations and opens find
 * records through it. An open file carries its record in its own data field, from which Read
 * copies. Body must create the tables and procedure records before a handle is asked for or a file
 * is registered, because StoreData itself goes through GetHandle.
 */
#include "CompiledView.h"

#include <cstring>

#include "Atom.h"
#include "BasicTime.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "PFS.h"
#include "PFSClass.h"
#include "PFSError.h"
#include "PFSNameFormats.h"
#include "PFSNames.h"
#include "Process.h"
#include "RuntimeError.h"
#include "SymTab.h"
#include "UXStrings.h"

namespace {

using PFS::UniqueID;
using PFSClass::FileSystemHandle;

ROPE R(const char *s) { return Rope::FromCString(s); }

// One registered file. bytes leaves out the terminating 0. contents points at the caller's own
// data or at the heap copy made by CreateFromRope, and contentsRef is set in the second case. Open
// files point straight at this record, so changing it would change what their readers see.
struct CompiledFileData {
  INT bytes;
  UniqueID uniqueID;
  const char *contents;
  REF contentsRef;
  static constexpr const char *kTypeString = "CompiledView.CompiledFileData";
};

ZM::ModuleFrame frame;
// Maps a server name to that server's table of files, which in turn maps a file name to its
// CompiledFileData.
SymTab::Ref serverTable = nullptr;
PFSClass::FileSystemProcs procs = nullptr;
PFSClass::MaintenanceProcs maintenance = nullptr;
ATOM flavor = nullptr, selfAtom = nullptr, lastRegistered = nullptr;
// Identifies this start of the module by its address; Validate compares it with the mark last
// stored on selfAtom.
REF instanceMark = nullptr;

[[noreturn]] void NotApplicable(const char *op) {
  PFSBackdoor::ProduceError(PFS::ErrorCode::notImplemented,
                            Rope::Cat(R(op), R(" not implemented for -compiled: view.")));
}

SymTab::Ref TableOf(FileSystemHandle h) { return static_cast<SymTab::Ref>(h->data); }

// Null when the name is not registered. The key is the whole text of the path, version included,
// so the callers decide what a miss means.
CompiledFileData *NameToData(FileSystemHandle h, PATH name) {
  SymTab::FetchResult f = SymTab::Fetch(TableOf(h), PFS::RopeFromPath(name));
  return f.found ? static_cast<CompiledFileData *>(f.val) : nullptr;
}

[[noreturn]] void Unknown(PATH name) {
  PFSBackdoor::ProduceError(PFS::ErrorCode::unknownFile,
                            Rope::Cat(R("No such compiled-in file: "), PFS::RopeFromPath(name)));
}

// Makes a new handle per call, but handles for the same server share one table, so a file
// registered later is visible through handles given out earlier. The table is made on the first
// request for a server.
PFSClass::GetHandleResult GetHandle(ROPE server, BOOL) {
  SymTab::Ref table = nullptr;
  // Looking up and storing happen in one Update; the callback also copies the table out through
  // the captured variable, for the found and the new case alike.
  SymTab::Update(serverTable, server ? server : R(""), [&](BOOL found, REF val) {
    SymTab::UpdateResult r{};
    if (found) {
      table = static_cast<SymTab::Ref>(val);
      r.op = SymTab::UpdateOperation::none;
    } else {
      table = SymTab::Create(17, false);
      r.op = SymTab::UpdateOperation::store;
      r.val = table;
    }
    return r;
  });
  FileSystemHandle h = ZM::New<PFSClass::FileSystemHandleRep>();
  h->flavor = flavor;
  h->name = server;
  h->maintenanceProcs = maintenance;
  h->procs = procs;
  h->data = table;
  return {h, nullptr};
}

void Sweep(FileSystemHandle, INT) {}
PFSClass::ValidateResult Validate(FileSystemHandle) {
  // The first answer becomes true once another start of the module has put its own mark in the
  // property. A missing property counts as no change.
  REF mark = Atom::GetProp(selfAtom, lastRegistered);
  return {mark != nullptr && mark != instanceMark, nullptr};
}

List::LIST GetNames(FileSystemHandle h, PATH pattern) {
  // A numeric version in the pattern is kept and must match the registered name. Other version
  // kinds, such as highest, are stripped, since the keys are compared as plain text and would not
  // match them.
  if (PFSNames::ShortName(pattern).version.kind != PFSNames::VersionKind::numeric)
    pattern = PFSNames::StripVersionNumber(pattern);
  ROPE p = PFS::RopeFromPath(pattern);
  List::LIST names = nullptr;
  // The matches are gathered and sorted before a caller sees them, so the caller's procedure runs
  // after the walk of the table has ended.
  SymTab::Pairs(TableOf(h), [&](REF key, REF) {
    if (Rope::Match(p, Rope::NarrowRope(key), false)) names = List::Cons(key, names);
    return false;
  });
  return List::Sort(names, &List::Compare);
}

void Delete(FileSystemHandle, PATH, UniqueID, PFS::NameConfirmProc) { NotApplicable("Delete"); }
void EnumerateForInfo(FileSystemHandle h, PATH pattern, PFS::InfoProc proc, PATH, PATH) {
  for (List::LIST l = GetNames(h, pattern); l != nullptr; l = l->rest) {
    ROPE n = Rope::NarrowRope(l->first);
    // The fetch result is used without testing found: the name has just come from this same table,
    // and nothing in this module removes entries.
    CompiledFileData *d = static_cast<CompiledFileData *>(SymTab::Fetch(TableOf(h), n).val);
    if (!proc(PFS::PathFromRope(n), nullptr, d->uniqueID, d->bytes, PFS::Mutability::immutable, 0)) return;
  }
}
void EnumerateForNames(FileSystemHandle h, PATH pattern, PFS::NameProc proc, PATH, PATH) {
  for (List::LIST l = GetNames(h, pattern); l != nullptr; l = l->rest)
    if (!proc(PFS::PathFromRope(Rope::NarrowRope(l->first)))) return;
}
PFSClass::FileInfoResult FileInfo(FileSystemHandle h, PATH name, UniqueID) {
  CompiledFileData *d = NameToData(h, name);
  // Unknown does not return, so d is non-null below.
  if (d == nullptr) Unknown(name);
  return {{}, nullptr, d->bytes, d->uniqueID, PFS::Mutability::immutable, 0};
}
PATH LookupName(FileSystemHandle h, PATH name) {
  if (NameToData(h, name) == nullptr) Unknown(name);
  return name;
}
// Rename and Copy answer false without raising an error, unlike Delete and Store, which raise
// notImplemented.
BOOL Rename(FileSystemHandle, PATH, UniqueID, PATH, PFS::CreateOptions, PFS::NameConfirmProc) { return false; }
BOOL Copy(FileSystemHandle, PATH, UniqueID, PATH, PFS::CreateOptions, PFS::NameConfirmProc) { return false; }
void SetAttributes(FileSystemHandle, PFS::OpenFile, PFS::Attributes) { NotApplicable("SetAttributes"); }
void SetByteCountAndUniqueID(FileSystemHandle, PFS::OpenFile, INT, UniqueID) {
  NotApplicable("SetByteCountAndUniqueID");
}
void SetClientProperty(FileSystemHandle, PFS::OpenFile, ROPE, ROPE) { NotApplicable("SetClientProperty"); }
ROPE GetClientProperty(FileSystemHandle, PFS::OpenFile, ROPE) { return nullptr; }
void EnumerateClientProperties(FileSystemHandle, PFS::OpenFile, PFS::PropProc) {}
INT Read(FileSystemHandle, PFS::OpenFile file, INT pos, INT n, void *to, INT toStart) {
  CompiledFileData *d = static_cast<CompiledFileData *>(file->data);
  // A position equal to the length is accepted and reads 0 bytes, so a reader can arrive exactly
  // at the end; only a position past it is an error.
  if (pos > d->bytes)
    PFSBackdoor::ProduceError(PFS::ErrorCode::positionNotInFile, R("Position beyond the end of a compiled-in file"));
  // Comparing n with what is left, instead of computing pos + n, keeps a large n from overflowing.
  // With 10 bytes, pos 8 and n 5, what is left is 2, so k is 2.
  INT k = n < d->bytes - pos ? n : d->bytes - pos;
  if (k > 0) memcpy(static_cast<char *>(to) + toStart, d->contents + pos, (size_t)k);
  return k;
}
INT Write(FileSystemHandle, PFS::OpenFile, INT, INT, const void *, INT) { NotApplicable("Write"); }
PFS::OpenFile Open(FileSystemHandle h, PATH name, UniqueID wanted, PFS::AccessOptions access, BOOL, INT,
                   PFS::CreateOptions) {
  if (access != PFS::AccessOptions::read) NotApplicable("non-read Open");
  CompiledFileData *d = NameToData(h, name);
  // A null wanted ID accepts the file as it is; otherwise the ID must equal the registered one. A
  // wrong ID is reported in the same way as a missing name.
  if (d == nullptr || !(PFS::IsNull(wanted) || wanted == d->uniqueID)) Unknown(name);
  PFS::OpenFile f = ZM::New<PFS::OpenFileObject>();
  f->fs = h;
  f->uniqueID = d->uniqueID;
  f->bytes = d->bytes;
  f->mutability = PFS::Mutability::immutable;
  f->access = PFS::AccessOptions::read;
  f->state = PFS::FileState::open;
  // Read and GetInfo cast this field back to CompiledFileData, so it must hold nothing else.
  f->data = d;
  return f;
}
// Nothing to release: Open acquires no resource beyond the object itself and a pointer to the
// table's record.
void Close(FileSystemHandle, PFS::OpenFile, BOOL) {}
void Store(FileSystemHandle, PATH, UniqueID, IO::STREAM, PFS::StoreProc, PFS::CreateOptions) { NotApplicable("Store"); }
void Retrieve(FileSystemHandle, PATH, UniqueID, PFS::RetrieveProc, BOOL, INT) { NotApplicable("Retrieve"); }
PATH Attach(FileSystemHandle, PATH, PATH, BOOL, UniqueID, BOOL) { NotApplicable("Attach"); }
PFS::FileInfoRecord GetInfo(FileSystemHandle, PFS::OpenFile file) {
  CompiledFileData *d = static_cast<CompiledFileData *>(file->data);
  return {file->fullFName, file->attachedTo, file->uniqueID, d->bytes, file->mutability, file->fileType};
}
ROPE ToPosixName(FileSystemHandle, PATH) { return nullptr; }
BOOL CaseSensitive(FileSystemHandle, PATH) { return false; }

// Makes the name absolute before using it as the key, so relative and absolute registrations of
// one file meet in the same entry.
void StoreData(const char *name, CompiledFileData *d) {
  FileSystemHandle h = GetHandle(R(""), true).handle;
  ROPE key = PFS::RopeFromPath(PFSNames::EnsureAbsolute(PFS::PathFromRope(UXStrings::ToRope(name))));
  SymTab::Store(TableOf(h), key, d);
}

void CreateDataCompiledFile(const char *name, INT created, const char *contents, CARD bytes) {
  // The byte after the contents must be 0: for the contents abc with bytes 3, contents[3] is
  // tested. The pointer is kept and the bytes are not copied, so they must outlive the
  // registration.
  if (contents[bytes] != 0) ZM_RaiseBoundsFault();
  // The record holds the length as a signed INT, so a larger CARD would turn negative there.
  if (bytes > 2147483647u) ZM_RaiseArithmeticFault();
  CompiledFileData *d = ZM::New<CompiledFileData>();
  *d = CompiledFileData{(INT)bytes, UniqueID{created, {0, 0, 0}}, contents, nullptr};
  StoreData(name, d);
}

// ---- DataCompileC ----
const char kCDoc[] = "Turn files into c-code\nargs: outname { directory | pattern }*\nexample: DataCompile myfiles.c /myfiles/ *.datafile";
const char kVaskDoc[] =
    "Turn files into vask-code\nargs: outname { directory | pattern }*\nexample: DataCompile myfiles.vask /myfiles/ *.datafile";

// The whole of from as one C string literal.
void CreateLiteral(IO::STREAM from, IO::STREAM to) {
  // Text is collected here and written in pieces of about 8000 characters. FromCString stops at a
  // NUL, but buf has none, because a zero byte of the input becomes the four characters of its
  // octal escape.
  std::string buf = "\"";
  auto flush = [&] {
    IO::PutRope(to, Rope::FromCString(buf.c_str()));
    buf.clear();
  };
  // The cast to unsigned char keeps bytes above 127 from turning negative and being taken for the
  // -1 that ends the loop.
  for (INT c; (c = IO::EndOf(from) ? -1 : (unsigned char)IO::GetChar(from)) >= 0;) {
    if (c == '"' || c == '\\') buf += '\\';
    if (c >= 32 && c <= 126) {
      buf += (char)c;
    } else {
      buf += '\\';
      // Three octal digits are written even for small values, so a digit that follows in the input
      // cannot join the escape. Byte 10 gives 012, and byte 200 gives 310 (3*64 + 1*8 + 0).
      buf += (char)('0' + c / 64);
      buf += (char)('0' + c / 8 % 8);
      buf += (char)('0' + c % 8);
    }
    if (buf.size() >= 8000) flush();
  }
  buf += '"';
  flush();
  IO::Close(from);
}

// n big-endian words of from as decimal numbers, four to a line.
void CreateDecimalLiteral(INT n, IO::STREAM from, IO::STREAM to) {
  for (INT i = 0; i < n;) {
    std::string line;
    for (int k = 0; k < 4 && i < n; k++, i++) {
      uint32_t w = 0;
      for (int b = 0; b < 4; b++) {
        // Past the end of the input the words are filled up with zero bytes, which provides the
        // terminating 0 that registration checks. The three bytes abc give the one word 97 +
        // 98*256 + 99*65536 = 6513249.
        uint32_t byte = IO::EndOf(from) ? 0 : (unsigned char)IO::GetChar(from);
        // The words' memory on this little-endian host holds the bytes in
        // their order: the first byte is the least significant.
        w |= byte << (8 * b);
      }
      line += " " + std::to_string(w);
      if (i + 1 < n) line += ", ";
    }
    line += "\n";
    IO::PutRope(to, Rope::FromCString(line.c_str()));
    Process::CheckForAbort();
  }
  IO::Close(from);
}

// The result is pasted into generated procedure names, so just ASCII letters, underscores and,
// after the first character, digits are let through; an empty name is refused.
bool IsCIdentifier(ROPE s) {
  INT n = Rope::Size(s);
  if (n == 0) return false;
  for (INT i = 0; i < n; i++) {
    CHAR c = Rope::Fetch(s, i);
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!alpha && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A text for a C comment: "*/" cannot end it early.
ROPE CommentSafe(ROPE s) {
  ROPE r = nullptr;
  for (INT i = 0; i < Rope::Size(s); i++) {
    CHAR c = Rope::Fetch(s, i);
    r = Rope::Cat(r, Rope::FromChar(c));
    if (c == '*' && i + 1 < Rope::Size(s) && Rope::Fetch(s, i + 1) == '/') r = Rope::Cat(r, R(" "));
  }
  return r;
}

Commander::CommandResult DataCompile(Commander::CommanderHandle cmd, bool vask) {
  ROPE outname = CommanderOps::NextArgument(cmd);
  if (outname == nullptr) CommanderOps::Fail(R(vask ? kVaskDoc : kCDoc));
  // The module name is the text between the last slash before the first dot and that dot. For
  // /src/myfiles.c the dot is at 12 and the slash at 4, so Substr takes 7 characters from 5:
  // myfiles.
  INT dot = Rope::SkipTo(outname, 0, R("."));
  INT slash = -1;
  for (INT i = 0; i < dot; i++)
    if (Rope::Fetch(outname, i) == '/') slash = i;
  ROPE module = Rope::Substr(outname, slash + 1, dot - slash - 1);
  if (!IsCIdentifier(module))
    CommanderOps::Fail(Rope::Cat(R("DataCompile: "), module, R(" is not a module name")));
  ROPE failure = nullptr;
  ZM::Catch(
      [&] {
        IO::STREAM out = PFS::StreamOpen(PFS::PathFromRope(outname), PFS::AccessOptions::create);
        // In the C form the data definitions go straight to out while the registration calls
        // collect here, because the calls belong inside the run procedure, which is written after
        // the data they refer to.
        IO::STREAM calls = IO::ROS();
        PATH dir = PFS::PathFromRope(R("/"));
        INT k = 0;
        BasicTime::GMT now = BasicTime::Now();
        if (vask) {
          IO::PutF(out, R("-- %g, created %g by DataCompile --\n"), IO::rope(CommentSafe(outname)), IO::time(now));
          IO::PutRope(out, R("DIRECTORY\n\tCompiledView USING[CreateDataCompiledFile];\n"));
          IO::PutRope(out, module);
          IO::PutRope(out, R(": PROGRAM\nIMPORTS CompiledView ~ {\nDefineFile: PROC [name: STRING, created: WORD, "
                             "contents: STRING, bytes: CARD] RETURNS [INT:=0] = INLINE {CompiledView."
                             "CreateDataCompiledFile[LOOPHOLE[name, POINTER TO CHAR] + SIZE[StringBody[0]], created, "
                             "LOOPHOLE[contents, POINTER TO CHAR] + SIZE[StringBody[0]], bytes]};\n"));
        } else {
          IO::PutF(out, R("/* %g, created %g by DataCompile */\n"), IO::rope(CommentSafe(outname)), IO::time(now));
          IO::PutRope(out, R("typedef void PROC();\ntypedef struct VaskProcRep {\n    PROC* fn;\n    long link;\n    } "
                             "VaskProcRep;\n\nextern VaskProcRep* ZM_ProcFromNamedInterface();\n\nstatic VaskProcRep* "
                             "CreateDataCompiledFile;\n\n"));
        }
        for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
          PATH path = PFS::PathFromRope(a);
          if (PFSNames::IsADirectory(path)) {
            if (!PFSNames::IsAbsolute(path)) CommanderOps::Fail(Rope::Cat(a, R(" not absolute")));
            // A directory argument copies nothing; it sets the directory under which files of the
            // following patterns are registered.
            dir = path;
            continue;
          }
          Process::CheckForAbort();
          INT found = 0;
          PFS::EnumerateForInfo(path, [&](PATH full, PATH, UniqueID uid, int64_t bytes, PFS::Mutability, INT fileType) {
            if (fileType == 1) return true;
            // Only the last component is kept, without its version: /work/a.datafile is registered
            // as /myfiles/a.datafile when dir is /myfiles/.
            PFSNames::Component c = PFSNames::ShortName(PFSNames::StripVersionNumber(full));
            ROPE base = Rope::Substr(c.base, c.start, c.length);
            ROPE name = PFS::RopeFromPath(PFSNames::Cat(dir, PFS::PathFromRope(base)));
            INT created = uid.egmt;
            IO::STREAM in = PFS::StreamOpen(full);
            if (vask) {
              k++;
              IO::PutF1(out, R("name%g: STRING = "), IO::int_(k));
              CreateLiteral(IO::RIS(name), out);
              IO::PutF(out, R("; -- %g --\n"), IO::time(created));
              IO::PutF1(out, R("contents%g: STRING = "), IO::int_(k));
              CreateLiteral(in, out);
              IO::PutRope(out, R(";\n"));
              IO::PutFL(out, R("def%g: INT ~ DefineFile[name%g, %g, contents%g, contents%g.length];\n\n"),
                        {IO::int_(k), IO::int_(k), IO::int_(created), IO::int_(k), IO::int_(k)});
            } else {
              // Leaves room for at least one zero byte after the contents: 3 bytes need 1 word, 4
              // bytes need 2, and an empty file still gets 1.
              INT w = (bytes + 4) / 4;
              IO::PutRope(calls, R("CreateDataCompiledFile->fn(\n    "));
              CreateLiteral(IO::RIS(name), calls);
              IO::PutF1(calls, R(",\n    %g"), IO::int_(created));
              IO::PutF(calls, R(", /* %g */\n"), IO::time(created));
              IO::PutF(out, R("static struct { unsigned int foo [%g];} lit%g = {\n"), IO::int_(w), IO::int_(k));
              CreateDecimalLiteral(w, in, out);
              IO::PutRope(out, R(" };\n"));
              IO::PutF(calls, R("    &lit%g, %g);\n"), IO::int_(k), IO::int_(bytes));
              k++;
            }
            found++;
            return true;
          });
          // A pattern without matches is reported but does not stop the command, and the output
          // module is still completed.
          if (found == 0) IO::PutRope(cmd->err, Rope::Cat(R("No files matching "), a, R("\n")));
        }
        if (vask) {
          IO::PutRope(out, R("}...\n"));
        } else {
          // The generated install procedure looks up the registration procedure, and the run
          // procedure calls through it, so the first must have run before the second.
          IO::PutF1(out, R("extern void ZM_install_%g() {\n"), IO::rope(module));
          IO::PutRope(out, R("CreateDataCompiledFile =\nZM_ProcFromNamedInterface(\"CompiledView\",\"CreateDataCompiledFile\", "
                             "(void*)0);\n}\n"));
          IO::PutF1(out, R("extern void ZM_run_%g() {\n"), IO::rope(module));
          IO::PutRope(out, IO::RopeFromROS(calls));
          IO::PutRope(out, R("}\n"));
        }
        IO::Close(out);
      },
      [&](const ZM::Raised &r) -> ZM_Answer {
        // File system errors are kept as text and raised as a command failure after the catch has
        // unwound; other errors pass through unchanged.
        if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) {
          failure = e->explanation ? e->explanation : R("file system error");
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  if (failure != nullptr) CommanderOps::Fail(failure);
  return {};
}

Commander::CommandResult DataCompileC(Commander::CommanderHandle cmd) { return DataCompile(cmd, false); }
Commander::CommandResult DataCompileVask(Commander::CommanderHandle cmd) { return DataCompile(cmd, true); }

void Body() {
  maintenance = ZM::New<PFSClass::MaintenanceProcsRep>();
  maintenance->sweep = Sweep;
  maintenance->validate = Validate;
  // The initializer below is positional, so its order must follow the fields of
  // FileSystemProcsRep.
  procs = ZM::New<PFSClass::FileSystemProcsRep>();
  *procs = PFSClass::FileSystemProcsRep{Delete, EnumerateForInfo, EnumerateForNames, FileInfo, LookupName, Rename,
                                        Copy, SetAttributes, SetByteCountAndUniqueID, SetClientProperty,
                                        GetClientProperty, EnumerateClientProperties, Read, Write, Open, Close, Store,
                                        Retrieve, Attach, GetInfo, ToPosixName, CaseSensitive};
  // The tables, atoms and mark are set up before Register makes GetHandle reachable.
  serverTable = SymTab::Create(17, false);
  flavor = Atom::MakeAtom(R("compiled"));
  selfAtom = Atom::MakeAtom(R("CompiledViewImpl"));
  lastRegistered = Atom::MakeAtom(R("LastRegistered"));
  instanceMark = ZM::New<CompiledFileData>();
  Atom::PutProp(selfAtom, lastRegistered, instanceMark);
  PFSClass::Register(flavor, ZM::ProcOf<&GetHandle>());
  Commander::Register(R("DataCompileC"), ZM::ProcOf<&DataCompileC>(), R(kCDoc), nullptr, true);
  Commander::Register(R("DataCompileVask"), ZM::ProcOf<&DataCompileVask>(), R(kVaskDoc), nullptr, true);
}

}  // namespace

// Registers a heap copy, so the caller's ropes need not stay as they are. The answered pointer is
// the one the record reads from.
const char *CompiledViewExtras::CreateFromRope(ROPE name, ROPE contents) {
  char *c = UXStrings::Create(contents);
  BasicTime::GMT now = BasicTime::Now();
  CompiledFileData *d = ZM::New<CompiledFileData>();
  *d = CompiledFileData{Rope::Length(contents), UniqueID{now, {0, 0, 0}}, c, reinterpret_cast<REF>(c)};
  StoreData(UXStrings::Create(name), d);
  return c;
}

extern "C" void ZM_install_CompiledViewImpl() {
  ZM::Install m("CompiledViewImpl", &frame, &Body);
  m.Exports({"CompiledViewExtras"});
  // Exported through the interface record as well, since generated data modules find the procedure
  // there by name.
  m.Export<CompiledView::Interface>().Proc<&CreateDataCompiledFile>(CompiledView::CreateDataCompiledFile);
}
extern "C" void ZM_run_CompiledViewImpl() { ZM_Start(&frame); }
