// The plain Unix view: the host's file tree as it stands, under the file
// systems "-ux" and "-uxro" (read-only).
//
// Versions in names are dropped, symbolic links are attachments, unique ids
// are modification times, and a file created anew is written to a temporary
// file in the same directory that replaces the name only at Close (the old
// content stays under the name until then, and afterwards under the name
// with "~" appended).
#include <utime.h>

#include <cstring>

#include "Arpa.h"
#include "Convert.h"
#include "KRTXSysCalls.h"
#include "PFS.h"
#include "PFSCanonicalNames.h"
#include "PFSClass.h"
#include "PFSPrefixMap.h"
#include "PFSPrivate.h"
#include "PFSViewPrivate.h"
#include "PXIO.h"
#include "PosixErrno.h"
#include "PosixFSPrivate.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "RefText.h"
#include "UXStrings.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PFSUX {

using PFS::AccessOptions;
using PFS::CreateOptions;
using PFS::OpenFile;
using PFS::UniqueID;
using PFSClass::FileInfoResult;
using PFSClass::FileSystemHandle;
using PosixSysCalls::StatBuf;
using Rope::ROPE;
namespace E = PosixErrno;

namespace {

struct UXFSData {
  ROPE server;
  BOOL readOnly;
  static constexpr const char *kTypeString = "PFSUX.UXFSData";
};

struct UXFileData {
  INT fd;
  char *tempName;    // NIL unless opened for creating
  BOOL unnamed;      // the created file has no name until Close links it (tempName unused then)
  UniqueID stampID;  // stamped on a created file at Close (null: its own id)
  char *realName;    // the file a created file replaces at Close (through links: the file they end at)
  char *backupName;  // where Close keeps the old content (NIL: nothing was there, or keep = 1)
  BOOL inPlace;      // created over a device, FIFO or socket: written where it stands
  BOOL writeFailed;  // a write failed: the created file never takes the name
  INT position;      // the descriptor's offset: -1 before the first append, -2 unknown
  INT unsent = 0;    // bytes written since the host last started writing the file out
  ZM::MonitorLock lock;  // serialises Read, Write and Close
  static constexpr const char *kTypeString = "PFSUX.UXFileData";
};

constexpr INT kDefaultMode = 0666;
constexpr INT kLinkBytes = 1000;
constexpr INT kStoreBlock = 8192;
constexpr INT kTruncateRetries = 10;
constexpr INT kMaxLinks = 40;        // links followed by a create, as the host does
constexpr INT kLinkTextBytes = 4096;  // the longest link text the host makes
constexpr INT kTypeDirectory = 4, kTypeRegular = 8, kTypeLink = 10;

PFSClass::FileSystemProcs procs = nullptr;
PFSClass::MaintenanceProcs maintenance = nullptr;
BasicTime::GMT unixEpoch = 0;
PATH starPattern = nullptr;
ROPE tempPrefix = nullptr;

ROPE Lit(const char *s) { return Rope::FromCString(s); }
ROPE Join(ROPE a, ROPE b) { return Rope::Concat(a, b); }
ROPE Join(ROPE a, ROPE b, ROPE c) { return Rope::Concat(Rope::Concat(a, b), c); }
ROPE Text(PATH p) { return PFS::RopeFromPath(p, PFS::NameFormat::slashes); }
PATH Fixed(PATH p) { return PFSNames::StripVersionNumber(p); }
char *Host(ROPE r) { return UXStrings::Create(r); }
E::Errno ErrnoOf(INT res) { return E::ErrnoFromRes(res); }

UXFSData *FSData(FileSystemHandle h) { return ZM::Narrow<UXFSData>(h->data); }
UXFileData *FileData(OpenFile f) { return ZM::Narrow<UXFileData>(f->data); }
ROPE FileText(OpenFile f) { return Text(f->fullFName); }

// "PFSUXImpl." op ": " text " " name.
ROPE MakeMsg(const char *op, ROPE text, ROPE name) {
  return Join(Join(Lit("PFSUXImpl."), Lit(op), Lit(": ")), Join(text, Lit(" "), name));
}
ROPE MakeMsg(const char *op, const char *text, ROPE name) { return MakeMsg(op, Lit(text), name); }

[[noreturn]] void Report(INT res, ROPE msg) { PosixFSPrivate::ReportFailure(ErrnoOf(res), msg); }
[[noreturn]] void Refuse(PFS::ErrorCode code, ROPE text) { PFSBackdoor::ProduceError(code, text, nullptr); }

INT UnixType(const StatBuf &st) { return (st.mode >> 12) & 0xF; }
INT FileTypeOf(const StatBuf &st) { return UnixType(st) == kTypeDirectory ? 1 : 0; }

// Failures of status calls that mean "gone or not examinable".
BOOL Passable(INT res) {
  switch (ErrnoOf(res)) {
    case E::kEACCES: case E::kEISDIR: case E::kENODEV: case E::kENOENT: case E::kENOTDIR:
    case E::kENXIO: case E::kEPERM:
      return true;
    default:
      return false;
  }
}

// ---- unique ids and times ----
// A modification time outside the GMT range gives the nearest GMT.
UniqueID UIDFromMTime(INT mtime) {
  int64_t g = int64_t(mtime) + BasicTime::kHostEpochOffset;
  if (g < BasicTime::firstGMT) g = BasicTime::firstGMT;
  if (g > BasicTime::lastGMT) g = BasicTime::lastGMT;
  return {BasicTime::GMT(g), {0, 0, 0}};
}

INT MTimeFromGMT(BasicTime::GMT gmt) { return BasicTime::Period(unixEpoch, gmt); }

void FixUID(const char *cName, UniqueID uid) {
  if (uid.egmt == PFS::nullUniqueID.egmt) return;
  INT t = MTimeFromGMT(uid.egmt);
  struct utimbuf times;
  times.actime = t;
  times.modtime = t;
  INT res = KRTXSysCalls::UTimes(cName, &times);
  if (res < 0) Report(res, MakeMsg("FixUID", "UTimes failed for", UXStrings::ToRope(cName)));
}

// ---- refusals ----
void FailIfReadOnly(FileSystemHandle h, PATH name) {
  if (!FSData(h)->readOnly) return;
  Refuse(PFS::ErrorCode::accessDenied,
         Join(Join(Lit("FS for ["), FSData(h)->server, Lit("]")), Text(name), Lit(" is read-only.")));
}

// ---- attachments ----
PATH GetAttachment(ROPE unixName) {
  char *buffer = UXStrings::ObtainScratch(kLinkBytes + 1);
  INT n = KRTXSysCalls::ReadLink(Host(unixName), buffer, kLinkBytes);
  if (n < 0) {
    UXStrings::ReleaseScratch(buffer);
    Report(n, MakeMsg("GetAttachment", "ReadLink failed for", unixName));
  }
  ROPE text = UXStrings::ToRope(buffer, n > kLinkBytes ? kLinkBytes : n);
  UXStrings::ReleaseScratch(buffer);
  return PFSCanonicalNames::ParseName(text);
}

PATH ResolveAttachment(PATH name, PATH target) {
  if (!PFSNames::IsAbsolute(target)) target = PFSNames::Cat(PFSNames::Directory(name), target);
  PATH ux = PFS::PathFromRope(Lit("-ux:/"));
  return PFSNames::ReplaceComponent(target, 0, PFSNames::Fetch(ux, 0));
}

// ---- status of a name ----
FileInfoResult GetInfoInner(PATH name, UniqueID wanted) {
  ROPE text = Text(name);
  char *cName = Host(text);
  StatBuf st{};
  INT res = KRTXSysCalls::LStat(cName, &st);
  if (res < 0) Report(res, Join(Lit("Stat failed (in UXGetInfoInner) for "), text));
  FileInfoResult r{};
  r.version = PFSNames::Version{PFSNames::VersionKind::none, 0};
  r.mutability = PFS::Mutability::mutable_;
  if (UnixType(st) == kTypeLink) {
    res = PosixSysCalls::Stat(cName, &st);
    if (res >= 0) {
      r.bytes = st.size;
    } else if (Passable(res)) {
      r.bytes = -1;
    } else {
      Report(res, MakeMsg("UXGetInfoInner", "Stat failed for ", text));
    }
    r.attachedTo = ResolveAttachment(name, GetAttachment(text));
  } else {
    r.bytes = st.size;
  }
  r.fileType = FileTypeOf(st);
  r.uniqueID = UIDFromMTime(st.mtime);
  if (!PFS::IsNull(wanted) && wanted != r.uniqueID)
    Refuse(PFS::ErrorCode::unknownUniqueID, Lit("UniqueID wrong"));
  return r;
}

// ---- temporary names ----
ROPE CreateTempName() {
  if (tempPrefix == nullptr) {
    CARD a = Arpa::MyAddress();
    tempPrefix = IO::PutFLR(Lit("fs.%g.%g.%g.%g"), {IO::card(a >> 24), IO::card((a >> 16) & 0xFF),
                                                      IO::card((a >> 8) & 0xFF), IO::card(a & 0xFF)});
  }
  BasicTime::Pulses p = BasicTime::GetClockPulses();
  BasicTime::GMT t = BasicTime::Now();
  return IO::PutFR(Lit("%g.%g.%g"), IO::rope(tempPrefix), IO::int_(t), IO::card(p));
}

PATH WithShortName(PATH name, ROPE text) {
  return PFSNames::ReplaceShortName(name, PFSNames::ConstructComponent(text, 0, Rope::Size(text)));
}

// ---- handles ----
PFSClass::GetHandleResult MakeHandle(ROPE server, BOOL flag, BOOL readOnly) {
  if (!flag || !Rope::IsEmpty(server)) return {nullptr, nullptr};
  UXFSData *d = ZM::New<UXFSData>();
  d->server = server;
  d->readOnly = readOnly;
  FileSystemHandle h = ZM::New<PFSClass::FileSystemHandleRep>();
  h->flavor = Atom::MakeAtom(Lit("UX"));
  h->name = server;
  h->maintenanceProcs = maintenance;
  h->procs = procs;
  h->data = d;
  return {h, nullptr};
}

PFSClass::GetHandleResult GetHandle(ROPE server, BOOL flag) { return MakeHandle(server, flag, false); }
PFSClass::GetHandleResult GetROHandle(ROPE server, BOOL flag) { return MakeHandle(server, flag, true); }

void Sweep(FileSystemHandle, INT) {}
PFSClass::ValidateResult Validate(FileSystemHandle) { return {false, nullptr}; }

// ---- enumeration ----
struct Collected {
  List::LIST names;  // entry names as ropes, newest first
  static constexpr const char *kTypeString = "PFSUX.Collected";
};

INT CollectEntry(const char *name, REF datum) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  Collected *c = static_cast<Collected *>(datum);
  c->names = List::Cons(UXStrings::ToRope(name), c->names);
  return 0;
}

// Ascending by PFSNames.Compare without regard to case; of two equal names
// the one from the second half goes first.
List::LIST SortNames(List::LIST l, INT n) {
  if (n <= 1) return l;
  INT k = n / 2 > 1 ? n / 2 : 1;
  List::LIST p = l;
  for (INT i = 1; i < k; i++) p = p->rest;
  List::LIST second = p->rest;
  p->rest = nullptr;
  List::LIST a = SortNames(l, k), b = SortNames(second, n - k);
  List::LIST head = nullptr, *tail = &head;
  while (a != nullptr && b != nullptr) {
    if (PFSNames::Compare(static_cast<PATH>(a->first), static_cast<PATH>(b->first), false) ==
        PFSNames::Comparison::less) {
      *tail = a;
      a = a->rest;
    } else {
      *tail = b;
      b = b->rest;
    }
    tail = &(*tail)->rest;
  }
  *tail = a != nullptr ? a : b;
  return head;
}

List::LIST EnumerateInner(PATH pattern) {
  PATH directory, namePattern;
  if (PFSNames::IsADirectory(pattern)) {
    directory = pattern;
    namePattern = starPattern;
  } else {
    directory = PFSNames::Parent(pattern);
    namePattern = PFSNames::StripVersionNumber(
        PFSNames::SubName(pattern, PFSNames::ComponentCount(pattern) - 1, 1, false, false));
  }
  ROPE dirText = Text(Fixed(directory));
  ROPE patText = Text(namePattern);
  Collected *c = ZM::New<Collected>();
  INT res = PosixDirEnum::EnumDir(Host(dirText), &CollectEntry, c);
  if (res < 0) {
    if (ErrnoOf(res) == E::kENOENT) return nullptr;
    Report(res, MakeMsg("EnumerateInner",
                        IO::PutFR1(Lit("Directory open failed (errno=%g) in EnumerateInner for "),
                                   IO::atom(E::AtomFromErrno(ErrnoOf(res)))),
                        dirText));
  }
  // The entries in reading order, each put in front: the reverse order.
  List::LIST entries = List::Reverse(c->names);
  List::LIST names = nullptr;
  INT n = 0;
  for (List::LIST e = entries; e != nullptr; e = e->rest) {
    ROPE entry = static_cast<ROPE>(e->first);
    if (!Rope::Match(patText, entry, true)) continue;
    names = List::Cons(PFSNames::Cat(directory, PFSCanonicalNames::ParseName(entry)), names);
    n++;
  }
  return SortNames(names, n);
}

void UXEnumerateForNames(FileSystemHandle, PATH pattern, PFS::NameProc proc, PATH, PATH) {
  for (List::LIST l = EnumerateInner(pattern); l != nullptr; l = l->rest)
    if (!proc(static_cast<PATH>(l->first))) return;
}

void UXEnumerateForInfo(FileSystemHandle, PATH pattern, PFS::InfoProc proc, PATH, PATH) {
  for (List::LIST l = EnumerateInner(pattern); l != nullptr; l = l->rest) {
    PATH name = static_cast<PATH>(l->first);
    ROPE text = Text(name);
    char *cName = Host(text);
    StatBuf st{};
    INT res = KRTXSysCalls::LStat(cName, &st);
    if (res < 0 && !Passable(res))
      Report(res, MakeMsg("UXEnumerateForInfo", "LStat failed (during enumeration) for ", text));
    int64_t bytes = st.size;
    PATH attachedTo = nullptr;
    if (res >= 0 && UnixType(st) == kTypeLink) {
      res = PosixSysCalls::Stat(cName, &st);
      if (res >= 0) {
        bytes = st.size;
      } else if (Passable(res)) {
        bytes = -1;
      } else {
        Report(res, MakeMsg("UXEnumerateForInfo", "Stat failed (during enumeration) for ", text));
      }
      attachedTo = ResolveAttachment(name, GetAttachment(text));
    }
    if (!proc(name, attachedTo, UIDFromMTime(st.mtime), bytes, PFS::Mutability::mutable_,
              FileTypeOf(st)))
      return;
  }
}

// ---- names ----
FileInfoResult UXFileInfo(FileSystemHandle, PATH name, UniqueID wanted) {
  return GetInfoInner(Fixed(name), wanted);
}

PATH UXLookupName(FileSystemHandle, PATH name) {
  PATH result = name;
  ZM::Catch([&] { GetInfoInner(Fixed(name), PFS::nullUniqueID); },
            [&](const ZM::Raised &r) {
              const PFS::ErrorDesc *d = r.ArgsOf(PFS::Error);
              if (d != nullptr && d->code == PFSBackdoor::AtomFromErrorCode(PFS::ErrorCode::unknownFile)) {
                result = nullptr;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return result;
}

void UXDelete(FileSystemHandle h, PATH name, UniqueID wanted, PFS::NameConfirmProc proc) {
  FailIfReadOnly(h, name);
  PATH fixed = Fixed(name);
  // A wanted unique id is checked with or without a confirmation procedure.
  if (proc || !PFS::IsNull(wanted)) {
    FileInfoResult info = GetInfoInner(fixed, wanted);
    if (proc && !proc(fixed, info.uniqueID)) return;
  }
  ROPE text = Text(fixed);
  INT res = PosixSysCalls::Unlink(Host(text));
  if (res >= 0) return;
  switch (ErrnoOf(res)) {
    case E::kEPERM: case E::kEINVAL: case E::kEISDIR:
      Refuse(PFS::ErrorCode::accessDenied,
             MakeMsg("UXDelete", text, Lit(" not deleted:  can't delete a directory.")));
    default:
      Report(res, MakeMsg("UXDelete", "Delete Failed for ", text));
  }
}

BOOL UXRename(FileSystemHandle h, PATH from, UniqueID wanted, PATH to, CreateOptions,
              PFS::NameConfirmProc proc) {
  FailIfReadOnly(h, from);
  PATH fixedFrom = Fixed(from);
  FileInfoResult info = GetInfoInner(fixedFrom, wanted);
  if (proc && !proc(fixedFrom, info.uniqueID)) return false;
  ROPE fromText = Text(fixedFrom), toText = Text(Fixed(to));
  INT res = PosixSysCalls::Rename(Host(fromText), Host(toText));
  if (res >= 0) return true;
  // Across host file systems the rename needs a copy.
  if (ErrnoOf(res) == E::kEXDEV) return false;
  Report(res, MakeMsg("UXRename", Join(Lit("Rename failed for "), fromText, Lit(" to")), toText));
}

BOOL UXCopy(FileSystemHandle, PATH, UniqueID, PATH, CreateOptions, PFS::NameConfirmProc) {
  return false;
}

ROPE UXPFSNameToPosixName(FileSystemHandle, PATH name) { return Text(name); }
BOOL UXCaseSensitive(FileSystemHandle, PATH) { return true; }

// ---- open files ----
PFS::FileInfoRecord UXGetInfo(FileSystemHandle, OpenFile file) {
  StatBuf st{};
  INT res = PosixSysCalls::FStat(FileData(file)->fd, &st);
  if (res < 0) Report(res, MakeMsg("UXGetInfo", "Stat failed for ", FileText(file)));
  return {file->fullFName, file->attachedTo, file->uniqueID, st.size, file->mutability, FileTypeOf(st)};
}

void UXSetAttributes(FileSystemHandle, OpenFile, PFS::Attributes) {
  Refuse(PFS::ErrorCode::notImplemented, Lit("SetAttributes not implemented in UX view"));
}

void UXSetByteCountAndUniqueID(FileSystemHandle h, OpenFile file, INT bytes, UniqueID uid) {
  FailIfReadOnly(h, file->fullFName);
  UXFileData *d = FileData(file);
  // A device or FIFO has no length or times of its own to set.
  if (d->inPlace) return;
  if (bytes >= 0) {
    for (INT tries = 0;; tries++) {
      INT res = KRTXSysCalls::FTruncate(d->fd, bytes);
      if (res >= 0) break;
      if (ErrnoOf(res) != E::kEAGAIN || tries >= kTruncateRetries)
        Report(res, MakeMsg("UXSetByteCountAndUniqueID", "failed to change byteCount of", FileText(file)));
      KRTXSysCalls::FSync(d->fd);
      Process::PauseMsec(500);
    }
  }
  if (PFS::IsNull(uid)) return;
  if (d->tempName != nullptr) {
    d->stampID = uid;
    return;
  }
  FixUID(Host(PFS::PFSNameToUnixName(file->fullFName)), uid);
}

ROPE ModeText(const StatBuf &st) { return Convert::RopeFromCard(CARD(st.mode) & 0xFFFF, 8, true); }
ROPE OwnerText(const StatBuf &st) { return Convert::RopeFromCard(CARD(st.uid) & 0xFFFF, 10, true); }
ROPE GroupText(const StatBuf &st) { return Convert::RopeFromCard(CARD(st.gid) & 0xFFFF, 10, true); }

StatBuf StatForProperty(OpenFile file, const char *op) {
  StatBuf st{};
  INT res = PosixSysCalls::FStat(FileData(file)->fd, &st);
  if (res < 0) Report(res, MakeMsg(op, "Stat failed for", FileText(file)));
  return st;
}

BOOL Named(ROPE name, const char *s) { return Rope::Equal(name, Lit(s), true); }

ROPE UXGetClientProperty(FileSystemHandle, OpenFile file, ROPE propertyName) {
  StatBuf st = StatForProperty(file, "UXGetClientProperty");
  if (Named(propertyName, "UnixMode")) return ModeText(st);
  if (Named(propertyName, "UnixOwner")) return OwnerText(st);
  if (Named(propertyName, "UnixGroup")) return GroupText(st);
  return nullptr;
}

void UXSetClientProperty(FileSystemHandle h, OpenFile file, ROPE propertyName, ROPE propertyValue) {
  if (Named(propertyName, "UnixMode")) {
    FailIfReadOnly(h, file->fullFName);
    CARD m = Convert::CardFromRope(propertyValue, 8);
    if (m >= 65536)
      Refuse(PFS::ErrorCode::outOfPropertySpace,
             Join(Lit("UnixMode "), propertyValue, Lit(" is not a 16-bit mode in the UX view")));
    INT res = KRTXSysCalls::FChMod(FileData(file)->fd, INT(m));
    if (res < 0) Report(res, MakeMsg("UXSetClientProperty", "FChMod failed for", FileText(file)));
    return;
  }
  if (Named(propertyName, "UnixOwner"))
    Refuse(PFS::ErrorCode::notImplemented, Lit("The UnixOwner cannot be changed in the UX view"));
  if (Named(propertyName, "UnixGroup"))
    Refuse(PFS::ErrorCode::notImplemented, Lit("The UnixGroup cannot be changed in the UX view"));
  Refuse(PFS::ErrorCode::notImplemented,
         Join(propertyName, Lit(" is not an implemented property in the UX view")));
}

void UXEnumerateClientProperties(FileSystemHandle, OpenFile file, PFS::PropProc proc) {
  StatBuf st = StatForProperty(file, "UXGetClientProperty");
  if (!proc(Lit("UnixGroup"), GroupText(st))) return;
  if (!proc(Lit("UnixMode"), ModeText(st))) return;
  proc(Lit("UnixOwner"), OwnerText(st));
}

// A transfer at a file position under the file's lock; a failure is
// reported once the lock is released.
template <class Transfer>
INT TransferAt(OpenFile file, INT filePosition, const char *op, const char *failText, Transfer move) {
  PFSViewPrivate::PositionedTransfer t =
      PFSViewPrivate::TransferAtPosition(FileData(file), filePosition, "LSeek failed for", failText, move);
  if (t.failed != nullptr) Report(t.result, MakeMsg(op, t.failed, FileText(file)));
  return t.result;
}

INT UXRead(FileSystemHandle, OpenFile file, INT filePosition, INT nBytes, void *to, INT toStart) {
  if (nBytes < 0 || toStart < 0) ZM_RaiseBoundsFault();
  return TransferAt(file, filePosition, "UXRead", "Read failed for", [&](INT fd) {
    return KRTXSysCalls::Read(fd, static_cast<char *>(to) + toStart, nBytes, 0);
  });
}

INT UXWrite(FileSystemHandle, OpenFile file, INT filePosition, INT nBytes, const void *from,
            INT fromStart) {
  if (nBytes < 0 || fromStart < 0) ZM_RaiseBoundsFault();
  UXFileData *d = FileData(file);
  return TransferAt(file, filePosition, "UXWrite", "Write failed for", [&](INT fd) {
    INT w = PosixSysCalls::Write(fd, static_cast<const char *>(from) + fromStart, nBytes);
    if (w < 0) d->writeFailed = true;
    PFSViewPrivate::NoteWritten(fd, w, d->unsent);
    return w;
  });
}

// Names a created file that has none: a link under its real name; when a
// file has that name (the one it replaces, or one made meanwhile), a link
// under the temporary name renamed over it.
INT LinkUnnamed(UXFileData *d) {
  INT res = KRTXSysCalls::LinkOpenFile(d->fd, d->realName);
  if (res >= 0 || ErrnoOf(res) != E::kEEXIST) return res;
  res = KRTXSysCalls::LinkOpenFile(d->fd, d->tempName);
  if (res < 0) return res;
  res = PosixSysCalls::Rename(d->tempName, d->realName);
  if (res < 0) PosixSysCalls::Unlink(d->tempName);
  return res;
}

// Keeps the file a created file replaces under its backup name, as a second
// name of the same file, so that the name itself never goes missing.  Where
// the host gives no second name, the file moves to the backup name.
INT KeepBackup(UXFileData *d) {
  if (d->backupName == nullptr) return 0;
  INT res = PosixSysCalls::Unlink(d->backupName);
  if (res < 0 && ErrnoOf(res) != E::kENOENT) return res;
  res = PosixSysCalls::Link(d->realName, d->backupName);
  if (res >= 0 || ErrnoOf(res) == E::kENOENT) return 0;
  res = PosixSysCalls::Rename(d->realName, d->backupName);
  return res >= 0 || ErrnoOf(res) == E::kENOENT ? 0 : res;
}

void UXClose(FileSystemHandle, OpenFile file, BOOL abort) {
  UXFileData *d = FileData(file);
  INT res = 0;
  ROPE failed = nullptr;
  BOOL incomplete = false;
  {
    ZM::MonitorGuard g(d->lock);
    d->position = -2;
    // A created file that missed some of its bytes is abandoned like an
    // aborted one: the file it was to replace stays as it was.
    incomplete = !abort && d->realName != nullptr && d->writeFailed;
    if (incomplete) abort = true;
    UniqueID stamp = PFS::IsNull(d->stampID) ? file->uniqueID : d->stampID;
    // An aborted create is removed: neither its stamp nor its sync matter.
    if (d->tempName != nullptr && !d->unnamed && !abort) FixUID(d->tempName, stamp);
    // Within a batch of syncs (a print job) the batch syncs the file system
    // once at its end.
    if (file->access != AccessOptions::read && !abort && !d->inPlace && !PFSViewPrivate::SyncLater(d->fd)) {
      res = KRTXSysCalls::FSync(d->fd);
      if (res < 0 && ErrnoOf(res) != E::kEBADF) failed = Lit("FSync failed in Close; file system full?");
    }
    if (failed == nullptr && d->realName != nullptr && !abort) {
      res = KeepBackup(d);
      if (res < 0)
        failed = MakeMsg("UXClose", Join(Lit("Rename failed for "), FileText(file), Lit(" to")),
                         UXStrings::ToRope(d->backupName));
    }
    // A new file without a name gets its name now, whole.
    if (failed == nullptr && d->unnamed && !abort) {
      res = LinkUnnamed(d);
      if (res < 0) failed = MakeMsg("UXClose", "Rename failed for", FileText(file));
      if (failed == nullptr) FixUID(d->realName, stamp);
    }
    if (failed == nullptr) {
      res = PosixSysCalls::Close(d->fd);
      if (res < 0) failed = MakeMsg("UXClose", "Close failed for", FileText(file));
    }
    if (failed == nullptr && d->realName != nullptr && !d->unnamed) {
      if (abort) {
        res = PosixSysCalls::Unlink(d->tempName);
        if (res < 0) failed = MakeMsg("UXClose", "Delete failed in aborted Close for", FileText(file));
      } else {
        res = PosixSysCalls::Rename(d->tempName, d->realName);
        if (res < 0) failed = MakeMsg("UXClose", "Rename failed for", FileText(file));
      }
    }
  }
  if (failed != nullptr) Report(res, failed);
  if (incomplete)
    Refuse(PFS::ErrorCode::inconsistent, MakeMsg("UXClose", "Not replaced after a failed write:", FileText(file)));
}

// A file is written through a symbolic link (in any component of its name)
// only when the link belongs to this user or to root.
void RefuseForeignLinks(ROPE text) { PosixFSPrivate::RefuseForeignLinks(text, "PFSUXImpl.UXOpen", text); }

// The file a create through symbolic links writes: where the chain of links
// ends (a missing file when the last one dangles).
ROPE DirectoryText(ROPE text) {
  INT sep = Rope::FindBackward(text, Lit("/"));
  return sep > 0 ? Rope::Substr(text, 0, sep) : Lit("/");
}

ROPE ThroughLinks(ROPE text) {
  RefuseForeignLinks(text);
  ROPE at = text;
  for (INT hops = 0;; hops++) {
    StatBuf st{};
    char *cAt = Host(at);
    if (KRTXSysCalls::LStat(cAt, &st) < 0 || UnixType(st) != kTypeLink) return at;
    ROPE dir = DirectoryText(at);
    if (hops == kMaxLinks) {
      INT res = PosixSysCalls::Stat(cAt, &st);
      Report(res < 0 ? res : E::ResFromErrno(E::kELOOP), MakeMsg("UXOpen", "Stat failed for", text));
    }
    char buffer[kLinkTextBytes];
    INT n = KRTXSysCalls::ReadLink(cAt, buffer, kLinkTextBytes);
    if (n < 0) Report(n, MakeMsg("UXOpen", "ReadLink failed for", at));
    ROPE link = UXStrings::ToRope(buffer, n);
    at = n > 0 && buffer[0] == '/' ? link : Join(dir, Lit("/"), link);
  }
}

// Creating a file: the new content goes to a file of its own in the same
// directory, which replaces the name at Close; until then the old file
// stays under the name as it was.  A symbolic link is written through: the
// file it ends at is replaced, and the link stays.
INT OpenForCreate(ROPE text, CreateOptions createOptions, UXFileData *d) {
  ROPE real = ThroughLinks(text);
  char *cName = Host(real);
  StatBuf st{};
  INT res = PosixSysCalls::Stat(cName, &st);
  if (res < 0 && ErrnoOf(res) != E::kENOENT) Report(res, MakeMsg("UXOpen", "Stat failed for", text));
  const BOOL existing = res >= 0;
  if (existing && UnixType(st) == kTypeDirectory)
    Refuse(PFS::ErrorCode::accessDenied,
           Join(Lit("Creating a file with the same name ("), text,
               Lit(" ) as an existing directory is not allowed.")));
  // A device, FIFO or socket under the name is written where it stands:
  // replacing it would leave a plain file in its place (a page file sent
  // to /dev/null would replace the device).  A FIFO without a reader fails
  // at once instead of waiting for one in the open.
  if (existing && UnixType(st) != kTypeRegular) {
    INT fd = PosixSysCalls::Open(cName, PosixSysCalls::kWrite | PosixSysCalls::kNonBlocking, kDefaultMode);
    if (fd < 0) Report(fd, MakeMsg("UXOpen", "Open failed for", text));
    PosixSysCalls::FCntl(fd, 4, PosixSysCalls::kWrite);
    d->inPlace = true;
    return fd;
  }
  // The existing file's mode; its set-user-id and set-group-id bits are not
  // carried over to the new file.
  INT mode = kDefaultMode;
  if (existing) mode = createOptions.resetMode ? kDefaultMode | (st.mode & 0111) : st.mode & 0777;
  ROPE dir = DirectoryText(real);
  d->tempName = Host(Join(dir, Lit("/"), CreateTempName()));
  d->realName = cName;
  if (existing && createOptions.keep != 1) d->backupName = Host(Join(real, Lit("~")));
  // The new content is a file without a name in the same directory, linked
  // in at Close: an interrupted run leaves nothing behind and no half-written
  // file under the name.  Where the host has no such files, a named
  // temporary file is renamed at Close instead.
  INT fd = KRTXSysCalls::OpenUnnamed(Host(dir), mode);
  d->unnamed = fd >= 0;
  if (fd < 0)
    fd = PosixSysCalls::Open(d->tempName, PosixSysCalls::kWrite | PosixSysCalls::kCreate |
                                              PosixSysCalls::kExclusive, mode);
  // The file the client named, not the hidden name of its new content.
  if (fd < 0) Report(fd, MakeMsg("UXOpen", "Open failed for", text));
  return fd;
}

OpenFile UXOpen(FileSystemHandle h, PATH name, UniqueID wanted, AccessOptions access, BOOL, INT,
                CreateOptions createOptions) {
  if (access != AccessOptions::read) FailIfReadOnly(h, name);
  PATH fixed = Fixed(name);
  ROPE text = Text(fixed);
  char *cName = Host(text);
  UXFileData *d = ZM::New<UXFileData>();
  d->stampID = PFS::nullUniqueID;
  d->position = 0;
  d->inPlace = false;
  INT fd = -1;
  switch (access) {
    case AccessOptions::read:
      fd = PosixSysCalls::Open(cName, PosixSysCalls::kRead, kDefaultMode);
      if (fd < 0) Report(fd, MakeMsg("UXOpen", "Open failed for", text));
      break;
    case AccessOptions::write:
    case AccessOptions::append: {
      StatBuf st{};
      if (KRTXSysCalls::LStat(cName, &st) >= 0 && UnixType(st) == kTypeLink)
        Refuse(PFS::ErrorCode::accessDenied,
               MakeMsg("UXOpen", "Can't open an attachment for writing or appending", text));
      RefuseForeignLinks(text);
      fd = PosixSysCalls::Open(cName, PosixSysCalls::kReadWrite | PosixSysCalls::kCreate, kDefaultMode);
      if (fd < 0) Report(fd, MakeMsg("UXOpen", "Open failed for", text));
      if (access == AccessOptions::append) d->position = -1;
      break;
    }
    case AccessOptions::create:
      fd = OpenForCreate(text, createOptions, d);
      d->stampID = wanted;
      break;
  }
  d->fd = fd;
  StatBuf st{};
  INT res = PosixSysCalls::FStat(fd, &st);
  // Files are read and written at 32-bit positions: a larger one can be
  // listed but not opened.
  if (res >= 0 && st.size > INT32_MAX) res = E::ResFromErrno(E::kEFBIG);
  if (res < 0) {
    PosixSysCalls::Close(fd);
    if (d->tempName != nullptr && !d->unnamed) PosixSysCalls::Unlink(d->tempName);
    Report(res, MakeMsg("UXOpen", "Stat failed for", text));
  }
  OpenFile file = ZM::New<PFS::OpenFileObject>();
  file->fs = h;
  file->fullFName = fixed;
  file->attachedTo = nullptr;
  file->uniqueID = UIDFromMTime(st.mtime);
  file->bytes = INT(st.size);
  file->mutability = PFS::Mutability::mutable_;
  file->fileType = 0;
  file->access = access;
  file->state = PFS::FileState::open;
  file->data = d;
  return file;
}

void UXStore(FileSystemHandle h, PATH name, UniqueID wanted, IO::STREAM stream, PFS::StoreProc proc,
             CreateOptions createOptions) {
  OpenFile file = UXOpen(h, name, wanted, AccessOptions::create, false, 0, createOptions);
  // A failed copy abandons the new file: no temporary file stays.
  ZM::Cleanup abandon([&] { ZM::Catches(PFS::Error, [&] { UXClose(h, file, true); }); });
  if (proc) proc(file->fullFName);
  UXFileData *d = FileData(file);
  ROPE text = Text(name);
  Rope::REFTEXT buffer = RefText::ObtainScratch(kStoreBlock);
  ZM::Cleanup release([&] { RefText::ReleaseScratch(buffer); });
  for (;;) {
    INT n = IO::GetBlock(stream, buffer, 0, kStoreBlock);
    if (n == 0) break;
    // A write may take part of the block (the file-size limit, a full disk
    // reached): the rest is written again, and the host's error, if any,
    // comes with that write.
    for (INT done = 0; done < n;) {
      INT w = PosixSysCalls::Write(d->fd, buffer->text + done, n - done);
      if (w < 0) Report(w, MakeMsg("UXStore", "Write failed for", text));
      if (w == 0)
        Refuse(PFS::ErrorCode::inconsistent, Lit("Invalid assumption about PosixSysCalls.Write in Store"));
      done += w;
    }
  }
  INT res = d->inPlace ? 0 : KRTXSysCalls::FSync(d->fd);
  if (res < 0 && ErrnoOf(res) != E::kEBADF)
    Report(res, MakeMsg("UXStore", "File system full?  FSync failed for", text));
  // The execute bits of the file the stream reads, when it has a mode.
  ZM::Catches(PFS::Error, [&] {
    REF src = PFSViewPrivate::OpenFileOfStream(stream);
    if (src == nullptr) return;
    ROPE srcMode = PFS::GetClientProperty(static_cast<OpenFile>(src), Lit("UnixMode"));
    ROPE newMode = UXGetClientProperty(h, file, Lit("UnixMode"));
    if (srcMode == nullptr || newMode == nullptr) return;
    CARD s = Convert::CardFromRope(srcMode, 10) & 0xFFFF, m = Convert::CardFromRope(newMode, 10) & 0xFFFF;
    UXSetClientProperty(h, file, Lit("UnixMode"), Convert::RopeFromCard(m | (s & 0111), 8, true));
  });
  abandon.Dismiss();
  UXClose(h, file, false);
}

void UXRetrieve(FileSystemHandle, PATH, UniqueID, PFS::RetrieveProc, BOOL, INT) {
  Refuse(PFS::ErrorCode::notImplemented, Lit("Retrieve not yet implemented for -ux view"));
}

PATH UXAttach(FileSystemHandle h, PATH name, PATH target, BOOL, UniqueID, BOOL) {
  FailIfReadOnly(h, name);
  PATH fixed = Fixed(name);
  ROPE text = Text(fixed);
  char *cName = Host(text);
  ROPE backupText = Text(WithShortName(fixed, Join(PFSNames::ShortNameRope(fixed), Lit("~"))));
  StatBuf st{};
  INT res = KRTXSysCalls::LStat(cName, &st);
  if (res < 0 && ErrnoOf(res) != E::kENOENT) Report(res, MakeMsg("UXAttach", "Stat failed for", text));
  if (res >= 0 && UnixType(st) == kTypeDirectory)
    Refuse(PFS::ErrorCode::accessDenied,
           Join(Lit("Creating a file with the same name ("), text,
               Lit(" ) as an existing directory is not allowed.")));
  res = PosixSysCalls::Rename(cName, Host(backupText));
  if (res < 0 && ErrnoOf(res) != E::kENOENT)
    Report(res, MakeMsg("UXAttach", Join(Lit("Rename failed for "), text, Lit(" to")), backupText));
  ROPE targetText = PFS::PFSNameToUnixName(target);
  if (targetText == nullptr)
    Refuse(PFS::ErrorCode::unknownFile,
           Join(Lit("Couldn't deduce a unix name for "), Text(target), Lit(" in UXAttach.")));
  res = KRTXSysCalls::SymLink(Host(targetText), cName);
  if (res < 0)
    Report(res, MakeMsg("UXAttach", Join(Lit("SymLink failed from "), text, Lit(" to")), targetText));
  return name;
}

void Body() {
  BasicTime::Unpacked u;
  u.year = 1970;
  u.month = 0;
  u.day = 1;
  u.hour = 0;
  u.minute = 0;
  u.second = 0;
  u.zone = BasicTime::kGMTZone;
  u.dst = BasicTime::kDSTNo;
  unixEpoch = BasicTime::Pack(u);
  Rope::ROPE star = Lit("*");
  starPattern = PFSNames::ConstructName(
      PFSNames::Cons(PFSNames::ConstructComponent(star, 0, 1), nullptr), false, false);
  maintenance = ZM::New<PFSClass::MaintenanceProcsRep>();
  maintenance->sweep = &Sweep;
  maintenance->validate = &Validate;
  procs = ZM::New<PFSClass::FileSystemProcsRep>();
  procs->del = &UXDelete;
  procs->enumerateForInfo = &UXEnumerateForInfo;
  procs->enumerateForNames = &UXEnumerateForNames;
  procs->fileInfo = &UXFileInfo;
  procs->lookupName = &UXLookupName;
  procs->rename = &UXRename;
  procs->copy = &UXCopy;
  procs->setAttributes = &UXSetAttributes;
  procs->setByteCountAndUniqueID = &UXSetByteCountAndUniqueID;
  procs->setClientProperty = &UXSetClientProperty;
  procs->getClientProperty = &UXGetClientProperty;
  procs->enumerateClientProperties = &UXEnumerateClientProperties;
  procs->read = &UXRead;
  procs->write = &UXWrite;
  procs->open = &UXOpen;
  procs->close = &UXClose;
  procs->store = &UXStore;
  procs->retrieve = &UXRetrieve;
  procs->attach = &UXAttach;
  procs->getInfo = &UXGetInfo;
  procs->pfsNameToPosixName = &UXPFSNameToPosixName;
  procs->caseSensitive = &UXCaseSensitive;
  PFSClass::Register(Atom::MakeAtom(Lit("UX")), ZM::ProcOf<&GetHandle>());
  PFSClass::Register(Atom::MakeAtom(Lit("UXRO")), ZM::ProcOf<&GetROHandle>());
  PFSPrefixMap::Insert(PFS::PathFromRope(Lit("/")), PFS::PathFromRope(Lit("-ux:/")), nullptr);
}

}  // namespace

// The descriptor of a file of this view; -1 for other files.
INT TakeDescriptor(REF data) {
  if (!ZM::IsType<UXFileData>(data)) return -1;
  UXFileData *d = static_cast<UXFileData *>(data);
  ZM::MonitorGuard g(d->lock);
  d->position = -2;
  return d->fd;
}

}  // namespace PFSUX

namespace PFSPrivate {

Rope::ROPE GetDefaultWDirRope() { return PXIO::GetDefaultWDir(); }

}  // namespace PFSPrivate

void ZM_install_PFSUXImpl() { ZM::DeclareProgram("PFSUXImpl", {"PFSPrivate", "PFSUX"}); }
void ZM_run_PFSUXImpl() { PFSUX::Body(); }
