// The client interface: working directories, resolving names to file
// systems, the operations on names and on open files, the event log, and
// the finalization of open files that are dropped.
#include "PFS.h"

#include "Atom.h"
#include "FinalizeOps.h"
#include "List.h"
#include "PFSClass.h"
#include "PFSPrefixMap.h"
#include "PFSPrivate.h"
#include "PreDebug.h"
#include "Process.h"
#include "ProcessProps.h"
#include "UXStrings.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PFS {

using PFSBackdoor::Event;
using PFSBackdoor::EventRep;
using PFSClass::FileSystemHandle;
using PFSNames::Component;

namespace {

ROPE Lit(const char *s) { return Rope::FromCString(s); }

// ---- the event log ----
ZM::MonitorLock eventLock;
ZM::Condition eventAdded;
Event newestEvent = nullptr;  // NIL until a client asks for an event

void Record(INT kind, PATH name) {
  ZM::MonitorGuard g(eventLock);
  if (newestEvent == nullptr) return;
  Event e = ZM::New<EventRep>();
  e->kind = kind;
  e->name = name;
  newestEvent->next = e;
  newestEvent = e;
  eventAdded.Broadcast();
}

// ---- finalization of open files ----
FinalizeOps::CallQueue closeQueue = nullptr;

void FinalizeOpenFile(Finalize::Handle, REF object) {
  OpenFile file = ZM::Narrow<OpenFileObject>(object);
  if (file->state != FileState::open) return;
  ZM::Catches(Error, [&] { PFSExtras::NewClose(file, true); });
}

// ---- the explanation of an uncaught PFS.Error ----
const char *ExplainError(ZM_Signal, void *args, const void *) {
  const ErrorDesc *d = static_cast<const ErrorDesc *>(args);
  ROPE text = Lit("PFS Error");
  if (d != nullptr) {
    if (!Rope::IsEmpty(d->explanation)) text = Rope::Concat(Rope::Concat(text, Lit(": ")), d->explanation);
    ROPE info = nullptr;
    if (d->info != nullptr && ZM::IsType<Rope::RopeRep>(d->info)) {
      info = static_cast<ROPE>(d->info);
    } else if (PFSNames::IsPath(d->info) && d->info != nullptr) {
      ZM::Catch([&] { info = RopeFromPath(static_cast<PATH>(d->info)); },
                [&](const ZM::Raised &r) {
                  if (r.IsUnwind()) return ZM::Reject();
                  return ZM::UnwindWith(1);
                });
    }
    if (!Rope::IsEmpty(info)) text = Rope::Concat(Rope::Concat(text, Lit(": ")), info);
  }
  return UXStrings::Create(text);
}

// ---- resolving names ----
struct Resolved {
  PATH abs;
  PFSPrefixMap::TranslationResult t;
  FileSystemHandle h;
};

FileSystemHandle HandleFor(ROPE fsName, PATH abs) {
  FileSystemHandle h = nullptr;
  BOOL failed = ZM::Catches(PFSClass::Error, [&] { h = PFSClass::GetFS(fsName); });
  if (failed)
    PFSBackdoor::ProduceError(ErrorCode::unknownFile,
                              Rope::Concat(Rope::Concat(Lit("The file server for "), RopeFromPath(abs)),
                                           Lit(" is unknown or unavailable.")));
  return h;
}

Resolved Resolve(PATH name) {
  Resolved r;
  r.abs = AbsoluteName(name, nullptr);
  r.t = PFSPrefixMap::TranslateAndGetHints(r.abs);
  if (!PFSNames::IsAbsolute(r.t.fullName))
    PFSBackdoor::ProduceError(
        ErrorCode::invalidNameSyntax,
        Rope::Concat(Rope::Concat(Lit("The prefix map produced a relative translation for "),
                                  RopeFromPath(r.abs)),
                     Lit(", and an absolute translation is required.")),
        r.t.fullName);
  r.h = HandleFor(r.t.fsName, r.abs);
  return r;
}

// A name the class reported, in the client's terms.
PATH Back(const Resolved &r, PATH n) {
  return PFSNames::Cat(r.t.prefix,
                       PFSNames::SubName(n, r.t.translationCount, Rope::MaxLen, false, false));
}

PATH TryLookup(FileSystemHandle h, PATH name) {
  PATH found = nullptr;
  ZM::Catches(Error, [&] { found = h->procs->lookupName(h, name); });
  return found;
}

BOOL IsDotName(const Component &c, const char *dots) {
  return Rope::Equal(PFSNames::ComponentRope(c), Lit(dots), true);
}

}  // namespace

ATOM WorkingDirectoryAtom() { return Atom::MakeAtom(Lit("WorkingDirectory")); }

// ---- working directory ----
void DoInWDir(PATH wDir, Inner inner) {
  Atom::PropList pairs =
      List::PutAssoc(WorkingDirectoryAtom(), RopeFromPath(wDir, NameFormat::slashes), nullptr);
  ProcessProps::AddPropList(pairs, [&] { inner(); });
}

PATH GetWDir() {
  REF v = ProcessProps::GetProp(WorkingDirectoryAtom());
  if (v != nullptr && Rope::IsRope(v) && !Rope::IsEmpty(static_cast<ROPE>(v)))
    return PathFromRope(static_cast<ROPE>(v));
  return PathFromRope(PFSPrivate::GetDefaultWDirRope());
}

PATH AbsoluteName(PATH shortName, PATH wDir) {
  PATH name = shortName;
  if (!PFSNames::IsAbsolute(name)) name = PFSNames::Cat(wDir != nullptr ? wDir : GetWDir(), name);
  INT n = PFSNames::ComponentCount(name);
  BOOL dots = false;
  for (INT i = 0; i < n && !dots; i++) {
    Component c = PFSNames::Fetch(name, i);
    dots = IsDotName(c, ".") || IsDotName(c, "..");
  }
  if (!dots) return name;
  PFSNames::ComponentList *stack = nullptr;  // newest first
  for (INT i = 0; i < n; i++) {
    Component c = PFSNames::Fetch(name, i);
    if (IsDotName(c, ".")) continue;
    if (IsDotName(c, "..")) {
      if (stack != nullptr) stack = stack->rest;
      continue;
    }
    stack = PFSNames::Cons(c, stack);
  }
  // Nothing left, not even the file-system name: no file can have this name.
  if (stack == nullptr)
    PFSBackdoor::ProduceError(
        ErrorCode::illegalName,
        Rope::Concat(RopeFromPath(shortName), Lit(" leaves no component after resolving \"..\"")),
        shortName);
  return PFSNames::ConstructName(stack, PFSNames::IsAbsolute(name), PFSNames::IsADirectory(name), true);
}

// ---- operations on names ----
FileInfoRecord FileInfo(PATH name, UniqueID wantedUniqueID) {
  Resolved r = Resolve(name);
  PFSClass::FileInfoResult i = r.h->procs->fileInfo(r.h, r.t.nameWithinFS, wantedUniqueID);
  FileInfoRecord f{PFSNames::SetVersionNumber(r.abs, i.version), i.attachedTo, i.uniqueID, i.bytes,
                   i.mutability, i.fileType};
  Record(PFSBackdoor::fileInfoRead, f.fullFName);
  return f;
}

namespace {

struct Bounds {
  PATH lbound = nullptr, hbound = nullptr;
};

Bounds ResolveBounds(PATH lbound, PATH hbound) {
  Bounds b;
  if (lbound != nullptr) b.lbound = Resolve(lbound).t.nameWithinFS;
  if (hbound != nullptr) b.hbound = Resolve(hbound).t.nameWithinFS;
  return b;
}

// 0 go on with the file, 1 skip it, 2 stop.
INT Screen(const Bounds &b, PATH fullName) {
  if (b.lbound != nullptr &&
      PFSNames::Compare(fullName, b.lbound, false) == PFSNames::Comparison::less)
    return 1;
  if (b.hbound != nullptr &&
      PFSNames::Compare(fullName, b.hbound, false) == PFSNames::Comparison::greater)
    return 2;
  return 0;
}

}  // namespace

void EnumerateForInfo(PATH pattern, InfoProc proc, PATH lbound, PATH hbound) {
  Resolved r = Resolve(pattern);
  Bounds b = ResolveBounds(lbound, hbound);
  auto translator = [&](PATH fullName, PATH attachedTo, UniqueID uid, int64_t bytes, Mutability m,
                        INT fileType) -> BOOL {
    INT s = Screen(b, fullName);
    if (s == 1) return true;
    if (s == 2) return false;
    return proc(Back(r, fullName), attachedTo, uid, bytes, m, fileType);
  };
  r.h->procs->enumerateForInfo(r.h, r.t.nameWithinFS, translator, b.lbound, b.hbound);
}

void EnumerateForNames(PATH pattern, NameProc proc, PATH lbound, PATH hbound) {
  Resolved r = Resolve(pattern);
  Bounds b = ResolveBounds(lbound, hbound);
  auto translator = [&](PATH fullName) -> BOOL {
    INT s = Screen(b, fullName);
    if (s == 1) return true;
    if (s == 2) return false;
    return proc(Back(r, fullName));
  };
  r.h->procs->enumerateForNames(r.h, r.t.nameWithinFS, translator, b.lbound, b.hbound);
}

PATH FileLookup(PATH name, List::LIST extensions) {
  Resolved r = Resolve(name);
  PATH within = r.t.nameWithinFS;
  PATH found = TryLookup(r.h, within);
  for (List::LIST e = extensions; found == nullptr && e != nullptr; e = e->rest) {
    ROPE text = Rope::Concat(Rope::Concat(PFSNames::ShortNameRope(within), Lit(".")),
                             Rope::NarrowRope(e->first));
    found = TryLookup(r.h, PFSNames::ReplaceShortName(
                               within, PFSNames::ConstructComponent(text, 0, Rope::Size(text))));
  }
  return found == nullptr ? nullptr : Back(r, found);
}

PATH FileSearch(PATH name, List::LIST searchRules) {
  if (PFSNames::IsAbsolute(name)) return FileLookup(name, nullptr);
  for (List::LIST rule = searchRules; rule != nullptr; rule = rule->rest) {
    PATH found = FileLookup(PFSNames::Cat(PFSNames::NarrowPath(rule->first), name), nullptr);
    if (found != nullptr) return found;
  }
  return nullptr;
}

OpenFile Open(PATH name, AccessOptions access, UniqueID wantedUniqueID, BOOL checkFileType,
              INT fileType, CreateOptions createOptions) {
  Resolved r = Resolve(name);
  OpenFile file = r.h->procs->open(r.h, r.t.nameWithinFS, wantedUniqueID, access, checkFileType,
                                   fileType, createOptions);
  if (file == nullptr) return nullptr;
  PFSNames::Version v = PFSNames::ShortName(file->fullFName).version;
  file->fullFName = PFSNames::SetVersionNumber(r.abs, v);
  file->access = access;
  if (access != AccessOptions::create) Record(PFSBackdoor::fileOpened, file->fullFName);
  FinalizeOps::EnableFinalization(file, closeQueue);
  return file;
}

void Retrieve(PATH name, UniqueID wantedUniqueID, RetrieveProc proc, BOOL checkFileType,
              INT fileType) {
  Resolved r = Resolve(name);
  Record(PFSBackdoor::retrieveBegins, r.abs);
  r.h->procs->retrieve(r.h, r.t.nameWithinFS, wantedUniqueID, proc, checkFileType, fileType);
  Record(PFSBackdoor::retrieveDone, r.abs);
}

void Store(PATH name, UniqueID wantedUniqueID, IO::STREAM stream, StoreProc proc,
           CreateOptions createOptions) {
  Resolved r = Resolve(name);
  Record(PFSBackdoor::storeBegins, r.abs);
  r.h->procs->store(r.h, r.t.nameWithinFS, wantedUniqueID, stream, proc, createOptions);
  Record(PFSBackdoor::storeDone, r.abs);
}

PATH Attach(PATH newName, PATH attachedTo, BOOL flag1, UniqueID wantedUniqueID, BOOL flag2) {
  Resolved r = Resolve(newName);
  if (r.h->procs->attach == nullptr)
    PFSBackdoor::ProduceError(ErrorCode::notImplemented, Lit("Attachments not implemented in this view"),
                              r.h);
  Record(PFSBackdoor::copyBegins, r.abs);
  PATH result = r.h->procs->attach(r.h, r.t.nameWithinFS, attachedTo, flag1, wantedUniqueID, flag2);
  Record(PFSBackdoor::copyDone, r.abs);
  return result;
}

void Delete(PATH name, UniqueID wantedUniqueID, NameConfirmProc proc) {
  Resolved r = Resolve(name);
  Record(PFSBackdoor::deleteBegins, r.abs);
  auto translated = [&](PATH fullName, UniqueID uid) -> BOOL { return proc(Back(r, fullName), uid); };
  NameConfirmProc confirm = nullptr;
  if (proc) confirm = translated;
  r.h->procs->del(r.h, r.t.nameWithinFS, wantedUniqueID, confirm);
  Record(PFSBackdoor::deleteDone, r.abs);
}

void Rename(PATH from, PATH to, UniqueID wantedUniqueID, CreateOptions createOptions,
            NameConfirmProc proc) {
  Resolved f = Resolve(from);
  Resolved t = Resolve(to);
  Record(PFSBackdoor::renameBegins, t.abs);
  auto translated = [&](PATH fullName, UniqueID uid) -> BOOL { return proc(Back(t, fullName), uid); };
  NameConfirmProc confirm = nullptr;
  if (proc) confirm = translated;
  BOOL done = f.h == t.h && t.h->procs->rename(t.h, f.t.nameWithinFS, wantedUniqueID,
                                               t.t.nameWithinFS, createOptions, confirm);
  if (!done)
    PFSBackdoor::ProduceError(ErrorCode::notImplemented,
                              Lit("File rename requiring copying is not yet implemented"));
  Record(PFSBackdoor::renameDone, t.abs);
}

void Copy(PATH from, PATH to, UniqueID wantedUniqueID, CreateOptions createOptions,
          NameConfirmProc proc) {
  Resolved f = Resolve(from);
  Resolved t = Resolve(to);
  Record(PFSBackdoor::copyBegins, t.abs);
  auto translated = [&](PATH fullName, UniqueID uid) -> BOOL { return proc(Back(t, fullName), uid); };
  NameConfirmProc confirm = nullptr;
  if (proc) confirm = translated;
  BOOL done = f.h == t.h && t.h->procs->copy(t.h, f.t.nameWithinFS, wantedUniqueID,
                                             t.t.nameWithinFS, createOptions, confirm);
  if (!done) {
    // Through a stream over the source and the target class's Store; the
    // stream is closed also when an error leaves the copy.
    IO::STREAM s = StreamOpen(from, AccessOptions::read, wantedUniqueID, false, 0, {},
                              StreamOptions{true, true}, StreamBufferParms{4096, 2});
    ZM::Cleanup close([&] {
      ZM::Catch([&] { IO::Close(s, true); },
                [&](const ZM::Raised &r) {
                  if (r.Is(Error) || r.Is(IO::Error)) return ZM::UnwindWith(1);
                  return ZM::Reject();
                });
    });
    UniqueID wanted = wantedUniqueID;
    if (IsNull(wanted)) wanted = GetInfo(OpenFileFromStream(s)).uniqueID;
    auto store = [&](PATH fullName) -> BOOL { return !proc || proc(Back(t, fullName), wanted); };
    // A read of the source that fails (a directory, a device's error) is the
    // copy's PFS.Error, as the stream caught it, not the stream's IO.Error.
    ErrorDesc readError{};
    ZM::Outcome<void> stored = ZM::Catch(
        [&] { t.h->procs->store(t.h, t.t.nameWithinFS, wanted, s, store, createOptions); },
        [&](const ZM::Raised &r) {
          if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error))
            if (a->stream == s && a->ec == IO::Failure) {
              readError = ErrorFromStream(s);
              if (readError.code != nullptr) return ZM::UnwindWith(1);
            }
          return ZM::Reject();
        });
    if (stored.Unwound()) ZM::Raise(Error, readError);
    close.Dismiss();
    IO::Close(s);
  }
  Record(PFSBackdoor::copyDone, t.abs);
}

ROPE PFSNameToUnixName(PATH name) {
  Resolved r = Resolve(name);
  if (r.h->procs->pfsNameToPosixName != nullptr)
    return r.h->procs->pfsNameToPosixName(r.h, r.t.nameWithinFS);
  ROPE result = nullptr;
  ZM::Catches(Error, [&] {
    PFSClass::FileInfoResult i = r.h->procs->fileInfo(r.h, r.t.nameWithinFS, nullUniqueID);
    if (i.attachedTo != nullptr) result = PFSNameToUnixName(i.attachedTo);
  });
  return result;
}

BOOL CaseSensitive(PATH name) {
  Resolved r = Resolve(name);
  if (r.h->procs->caseSensitive == nullptr)
    PFSBackdoor::ProduceError(
        ErrorCode::notImplemented,
        Rope::Concat(Rope::Concat(Lit("Class for "), RopeFromPath(name)),
                     Lit(" doesn't implement case-sensitivity determination.")));
  return r.h->procs->caseSensitive(r.h, r.t.nameWithinFS);
}

// ---- operations on open files ----
ATOM GetClass(OpenFile) { return Atom::MakeAtom(Lit("PFS")); }

NameResult GetName(OpenFile file) { return {file->fullFName, file->attachedTo}; }

FileInfoRecord GetInfo(OpenFile file) { return file->fs->procs->getInfo(file->fs, file); }

void SetAttributes(OpenFile file, Attributes attributes) {
  file->fs->procs->setAttributes(file->fs, file, attributes);
}

void SetByteCountAndUniqueID(OpenFile file, INT bytes, UniqueID uniqueID) {
  file->fs->procs->setByteCountAndUniqueID(file->fs, file, bytes, uniqueID);
}

INT Read(OpenFile file, INT filePosition, INT nBytes, void *to, INT toStart) {
  return file->fs->procs->read(file->fs, file, filePosition, nBytes, to, toStart);
}

INT Write(OpenFile file, INT filePosition, INT nBytes, const void *from, INT fromStart) {
  return file->fs->procs->write(file->fs, file, filePosition, nBytes, from, fromStart);
}

void Close(OpenFile file) { PFSExtras::NewClose(file, false); }

void SetClientProperty(OpenFile file, ROPE propertyName, ROPE propertyValue) {
  file->fs->procs->setClientProperty(file->fs, file, propertyName, propertyValue);
}

ROPE GetClientProperty(OpenFile file, ROPE propertyName) {
  return file->fs->procs->getClientProperty(file->fs, file, propertyName);
}

void EnumerateClientProperties(OpenFile file, PropProc proc) {
  file->fs->procs->enumerateClientProperties(file->fs, file, proc);
}

}  // namespace PFS

namespace PFSExtras {

void NewClose(PFS::OpenFile file, BOOL abort) {
  file->state = PFS::FileState::closed;
  file->fs->procs->close(file->fs, file, abort);
  if (file->access != PFS::AccessOptions::read)
    PFS::Record(PFSBackdoor::fileClosedAfterWriting, file->fullFName);
}

}  // namespace PFSExtras

namespace PFSBackdoor {

Event NextEvent(Event event) {
  ZM::MonitorGuard g(PFS::eventLock);
  if (event == nullptr) {
    if (PFS::newestEvent == nullptr) PFS::newestEvent = ZM::New<EventRep>();
    event = PFS::newestEvent;
  }
  while (event->next == nullptr) PFS::eventAdded.Wait(PFS::eventLock);
  return event->next;
}

}  // namespace PFSBackdoor

void ZM_install_PFSImpl() {
  ZM::DeclareProgram("PFSImpl", {"PFS", "PFSExtras", "PFSBackdoor", "PFSFDBackdoor"});
}

void ZM_run_PFSImpl() {
  PFS::closeQueue = FinalizeOps::CreateCallQueue(&PFS::FinalizeOpenFile, 3);
  PFS::eventAdded.EnableAborts();
  PreDebug::RegisterErrorExplainer(&PFS::Error, &PFS::ExplainError, nullptr);
}
