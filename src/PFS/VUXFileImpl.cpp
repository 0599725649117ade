// The versioned Unix view ("-vux"): every version of a file is a Unix file
// base.~N~ in a lower-case mirror of the view's directories; case files
// ".~case~Name" keep the capitalisation the user gave.  A new version is
// written under a temporary name and linked into place under the next free
// number, so versions are never overwritten.
#include <utime.h>

#include "Arpa.h"
#include "Convert.h"
#include "KRTXSysCalls.h"
#include "PFS.h"
#include "PFSClass.h"
#include "PFSViewPrivate.h"
#include "PosixFSPrivate.h"
#include "Process.h"
#include "RefText.h"
#include "UXStrings.h"
#include "VUXFiles.h"
#include "ZMDeclare.h"

namespace VUXFile {

using PFS::AccessOptions;
using PFS::OpenFile;
using PFS::UniqueID;
using PFSClass::FileInfoResult;
using PFSClass::FileSystemHandle;
using PFSNames::Version;
using PFSNames::VersionKind;
using PosixSysCalls::StatBuf;
using Rope::ROPE;
using VUXFiles::DirEntry;
using VUXFiles::DirNode;
namespace E = PosixErrno;

namespace {

// The largest number AtomicallyRename will give to a next version; it tests before it adds one, so
// the 32-bit count cannot wrap to 0.
constexpr CARD kHighestVersion = 4294967294u;
constexpr INT kLinkAttempts = 11;
constexpr INT kTempAttempts = 10;
constexpr INT kTypeDirectory = 4, kTypeRegular = 8;

// One table for all handles of the view, filled by Body before the view is registered.
PFSClass::FileSystemProcs procs = nullptr;
PFSClass::MaintenanceProcs maintenance = nullptr;
BasicTime::GMT unixEpoch = 0;
ROPE tempPrefix = nullptr;
// Takes the place of the generated temporary names when it is set; see SetTempNameProc.
ROPE (*tempNameProc)() = nullptr;

// The view's own error of SetAttributes.
inline ZM::Error SetAttributesNotSupported{"VUXFiles.SetAttributesNotSupported"};

// One per open file. Neither -1 nor -2 equals a real file position, so both force a seek. After -1
// the position is remembered from the first good transfer on; after -2 each transfer seeks. A
// stampPath is present only on versions this open made; it decides whether the close stamps the
// file and whether an abort removes it.
struct VUXFileData {
  INT fd;
  ROPE stampPath;  // the version made by this open (create, or write of a new version)
  DirNode dir;     // its directory, for removing an abandoned version
  ROPE caseFile;   // the case file made for it, or NIL
  INT position;    // -1 unknown at open, -2 not tracked
  INT unsent = 0;  // bytes written since the host last started writing the file out
  ZM::MonitorLock lock;
  static constexpr const char *kTypeString = "VUXFile.VUXFileData";
};

ROPE Lit(const char *s) { return Rope::FromCString(s); }
ROPE Join(ROPE a, ROPE b) { return Rope::Concat(a, b); }
ROPE Join(ROPE a, ROPE b, ROPE c) { return Rope::Concat(Rope::Concat(a, b), c); }
char *Host(ROPE r) { return UXStrings::Create(r); }
E::Errno ErrnoOf(INT res) { return E::ErrnoFromRes(res); }
INT UnixType(const StatBuf &st) { return (st.mode >> 12) & 0xF; }
VUXFileData *FileData(OpenFile f) { return ZM::Narrow<VUXFileData>(f->data); }

// "VUXFileImpl." proc ": " what " for " name.
[[noreturn]] void ReportFailure(const char *proc, const char *what, ROPE name, INT res) {
  PosixFSPrivate::ReportFailure(
      ErrnoOf(res), Join(Join(Lit("VUXFileImpl."), Lit(proc), Lit(": ")), Join(Lit(what), Lit(" for "), name)));
}
ROPE NameText(OpenFile f) { return PFS::RopeFromPath(f->fullFName); }
[[noreturn]] void ProduceError(PFS::ErrorCode code, ROPE what, ROPE name, REF info) {
  PFSBackdoor::ProduceError(code, Join(what, Lit(" for "), name), info);
}

// ---- names and versions ----
struct Base {
  ROPE base;
  Version version;
};

// Host names are built from the lower-case base; the spelling as typed is wanted only for case
// files. Short name "Foo" with version 3 gives {"foo", 3}.
Base ReadBaseComponent(PATH name, BOOL keepCase) {
  PFSNames::Component c = PFSNames::ShortName(name);
  ROPE base = PFSNames::ComponentRope(c);
  return {keepCase ? base : VUXFiles::ToLower(base), c.version};
}

// "foo" and 3 give "foo.~3~", the form that SplitUName takes apart again.
ROPE EncodeVersionInName(ROPE base, CARD n) {
  return Join(base, IO::PutFR1(Lit(".~%g~"), IO::card(n)));
}

// For "foo.~12~" the last ".~" is at 3, the digits are the two characters from 5, and the result
// is "foo" with version 12. A case file's name comes back whole. Digits that do not convert, or a
// zero, leave the version unset, though the base is still cut.
Base DecodeVersionFromName(ROPE unixName) {
  INT n = Rope::Size(unixName);
  if (n >= 7 && Rope::Equal(Rope::Substr(unixName, 0, 7), Lit(".~case~"), false)) return {unixName, {}};
  INT b = n;
  // Searches from the end, so a base that contains ".~" itself keeps its earlier part; starting at
  // n - 2 keeps i + 1 inside the name.
  for (INT i = n - 2; i >= 0; i--)
    if (Rope::Fetch(unixName, i) == '.' && Rope::Fetch(unixName, i + 1) == '~') {
      b = i;
      break;
    }
  Base r{Rope::Substr(unixName, 0, b), {}};
  if (n - b >= 3) {
    INT end = Rope::Fetch(unixName, n - 1) == '~' ? n - 1 : n;
    ROPE digits = Rope::Substr(unixName, b + 2, end - (b + 2));
    CARD v = 0;
    if (!ZM::Catches(Convert::Error, [&] { v = Convert::CardFromRope(digits, 10); }) && v != 0)
      r.version = {VersionKind::numeric, v};
  }
  return r;
}

BOOL SameBase(DirEntry e, ROPE base) { return Rope::Equal(e->base, base, false); }
// SplitUName gives case files the number 0, which no real version has.
BOOL IsCaseEntry(DirEntry e) { return e->kind == VersionKind::numeric && e->number == 0; }
BOOL IsVersion(DirEntry e) { return e->kind == VersionKind::numeric && e->number != 0; }

struct Found {
  ROPE unixName;
  Version version;
  BOOL found;
};

// Relies on the listing's order within a base: case file, plain name, then versions upwards. The
// first version met is therefore the lowest, and overwriting it with each later one leaves the
// highest. With versions 1, 2 and 5 the answers are 1 and 5.
Found FindExtremeVersion(DirNode dir, ROPE base, BOOL useCache, BOOL highest) {
  Found r{nullptr, {}, false};
  ROPE plain = nullptr;
  VUXFiles::EnumerateDirectory(dir, [&](DirEntry e) -> BOOL {
    // The entries of one base are adjacent and the walk starts at the base, so the first other
    // base ends it.
    if (!SameBase(e, base)) return false;
    if (IsVersion(e)) {
      if (!r.found || highest) r = {e->unixName, {VersionKind::numeric, e->number}, true};
    } else if (e->kind == VersionKind::none) {
      plain = e->unixName;
    }
    return true;
  }, base, useCache);
  // An unversioned file counts only when the base has no numbered version.
  if (!r.found && plain != nullptr) r = {plain, {}, true};
  return r;
}

struct Simple {
  BOOL present;
  ROPE path;
  INT type;
  int64_t bytes;
  INT mtime;
  PATH target;
};

// A missing file is an ordinary answer, present = FALSE, because a listing may still name a file
// that has been removed. Any other errno is raised with the errno boxed as info.
Simple LookupSimple(DirNode dir, ROPE unixName) {
  VUXFiles::LookupResult l = VUXFiles::Lookup(dir, unixName);
  if (l.errno_ == E::kENOENT) return {false, nullptr, kTypeRegular, 0, 0, nullptr};
  if (l.errno_ != E::None) {
    PosixFSPrivate::ErrnoBox *box = ZM::New<PosixFSPrivate::ErrnoBox>();
    box->value = l.errno_;
    PFSBackdoor::ProduceError(PosixFSPrivate::TranslateErrno(l.errno_),
                              IO::PutFR1(Lit("Posix error in VUXFileImpl.LookupSimple for %g"), IO::rope(unixName)), box);
  }
  return {true, l.unixPath, UnixType(l.status), l.status.size, l.status.mtime, l.attachedTo};
}

// The id holds nothing but the modification time in whole seconds, held within the range of GMT.
// Changing a file's time therefore changes its id.
UniqueID UIDFromMTime(INT mtime) {
  int64_t g = int64_t(mtime) + BasicTime::kHostEpochOffset;
  if (g < BasicTime::firstGMT) g = BasicTime::firstGMT;
  if (g > BasicTime::lastGMT) g = BasicTime::lastGMT;
  return {BasicTime::GMT(g), {0, 0, 0}};
}
// Counts the seconds from the start of 1970, the host's own time base; Body must have set
// unixEpoch.
INT MTimeFromGMT(BasicTime::GMT g) { return BasicTime::Period(unixEpoch, g); }

// fd >= 0: the file open there (a new version may have no name yet).
void FixUID(ROPE path, UniqueID uid, INT fd = -1) {
  // A null id asks for no particular time, and the file keeps the one the host gave it.
  if (PFS::IsNull(uid)) return;
  INT t = MTimeFromGMT(uid.egmt);
  struct utimbuf times;
  times.actime = t;
  times.modtime = t;
  INT res = fd >= 0 ? KRTXSysCalls::FUTimes(fd, &times) : KRTXSysCalls::UTimes(Host(path), &times);
  if (res < 0) ReportFailure("FixUID", "UTimes failed", path, res);
}

// A relative target is taken from the directory of the attachment, as the host does for links. The
// view component is replaced by "-ux:", since the link holds a plain Unix path, not one of this
// view. Null in, for a file that is no attachment, gives null out.
PATH ResolveAttachment(PATH name, PATH target) {
  if (target == nullptr) return nullptr;
  if (!PFSNames::IsAbsolute(target)) target = PFSNames::Cat(PFSNames::Directory(name), target);
  return PFSNames::ReplaceComponent(target, 0, PFSNames::Fetch(PFS::PathFromRope(Lit("-ux:/")), 0));
}

// The path, name and version are those of the file really found, which may differ from the version
// asked for. FindExistingFile raises when it finds nothing, so callers use path without a test.
struct Existing {
  DirNode dir;
  ROPE path;
  ROPE unixName;
  Version version;
  INT type;
  int64_t bytes;
  UniqueID uid;
  PATH attachedTo;
};

// The size of a file that is opened: files are read and written at 32-bit
// positions, so a larger one cannot be opened (it can be listed).
INT StreamBytes(const Existing &e) {
  // Raises the errno a host reports for a file too large to open, so the client gets
  // resourceLimitExceeded. A file of exactly INT32_MAX bytes still passes.
  if (e.bytes > INT32_MAX) ReportFailure("VUXOpen", "Open failed", e.path, -PosixErrno::HostErrnoFromErrno(E::kEFBIG));
  return INT(e.bytes);
}

// Looks for the version named, then, if an id is wanted and that file does not carry it, for any
// version of the base that does. Asked for version 3 with the time of version 2, it answers
// version 2. Raises unknownFile when neither way finds a file.
Existing FindExistingFile(PATH name, UniqueID wanted) {
  DirNode dir = VUXFiles::FollowDirPath(PFSNames::Parent(name), false);
  ZM::Cleanup unpin([&] { VUXFiles::UnPinDirPath(dir); });
  Base b = ReadBaseComponent(name, false);
  Existing r{dir, nullptr, nullptr, {}, kTypeRegular, 0, PFS::nullUniqueID, nullptr};
  Found f{nullptr, {}, false};
  switch (b.version.kind) {
    case VersionKind::numeric:
      // The listing is not consulted for an explicit version; LookupSimple asks the host whether
      // it exists.
      f = {EncodeVersionInName(b.base, b.version.number), b.version, true};
      break;
    case VersionKind::none:
    case VersionKind::highest:
      // Without the cache, so that a version another process has just made counts as the highest.
      f = FindExtremeVersion(dir, b.base, false, true);
      break;
    case VersionKind::lowest:
      f = FindExtremeVersion(dir, b.base, false, false);
      break;
    case VersionKind::all:
      // With a wanted id, "all" means any version that carries it: f stays not found, and the
      // search by id below does the work.
      if (PFS::IsNull(wanted))
        PFSBackdoor::ProduceError(PFS::ErrorCode::patternNotAllowed,
                                  Lit("Version * not allowed in VUXFileImpl.FindExistingFile"));
      break;
    case VersionKind::next:
      PFSBackdoor::ProduceError(PFS::ErrorCode::versionSpecified,
                                Lit("Version !N names no existing file in VUXFileImpl.FindExistingFile"), name);
  }
  PATH target = nullptr;
  if (f.found) {
    Simple s = LookupSimple(dir, f.unixName);
    if (s.present) {
      r.path = s.path;
      r.unixName = f.unixName;
      r.version = f.version;
      r.type = s.type;
      r.bytes = s.bytes;
      r.uid = UIDFromMTime(s.mtime);
      target = s.target;
    }
  }
  if (PFS::IsNull(wanted)) {
    r.attachedTo = target;
  } else {
    if (r.path == nullptr || r.uid != wanted) {
      r.path = nullptr;
      INT mtime = MTimeFromGMT(wanted.egmt);
      // An old listing does no harm to the entries it has, since each candidate is looked up on
      // the host and one that is gone is passed over. The walk goes upwards, so of several
      // versions with the same time the lowest is taken.
      VUXFiles::EnumerateDirectory(dir, [&](DirEntry e) -> BOOL {
        if (!SameBase(e, b.base)) return false;
        if (!IsVersion(e)) return true;
        Simple s = LookupSimple(dir, e->unixName);
        if (!s.present || s.mtime != mtime) return true;
        r.path = s.path;
        r.unixName = e->unixName;
        r.version = {VersionKind::numeric, e->number};
        r.type = s.type;
        r.bytes = s.bytes;
        target = s.target;
        return false;
      }, b.base, true);
    }
    r.attachedTo = ResolveAttachment(name, target);
    // The match was made on the time alone; the caller gets back the id it asked for.
    r.uid = wanted;
  }
  if (r.path == nullptr)
    PFSBackdoor::ProduceError(PFS::ErrorCode::unknownFile,
                              IO::PutFR1(Lit("%g not found in VUXFileImpl.FindExistingFile"),
                                         IO::rope(PFS::RopeFromPath(name))),
                              name);
  return r;
}

// Answers the base as the user spelled it, or NIL when there is no case file. The listing is
// checked against the host, because callers decide by the answer whether to make one.
ROPE CheckCaseFile(DirNode dir, ROPE base) {
  ROPE found = nullptr;
  VUXFiles::EnumerateDirectory(dir, [&](DirEntry e) -> BOOL {
    if (!SameBase(e, base)) return false;
    if (IsCaseEntry(e)) {
      found = e->base;
      return false;
    }
    return true;
  }, base, false);
  return found;
}

// The result is ignored, so a file that is already gone is no error.
void SilentlyRemove(DirNode dir, ROPE unixName) {
  PosixSysCalls::Unlink(Host(VUXFiles::ChildPath(dir, unixName)));
  VUXFiles::MarkStale(dir);
}

// Removes the case files of a base that has no numbered version left; an unversioned file does not
// keep them. The caller must have marked the directory stale after a removal, so that the listing
// read here no longer holds the removed version.
void CollectCaseFile(DirNode dir, ROPE base) {
  BOOL versions = false;
  List::LIST cases = nullptr;
  VUXFiles::EnumerateDirectory(dir, [&](DirEntry e) -> BOOL {
    if (!SameBase(e, base)) return false;
    if (IsVersion(e)) versions = true;
    if (IsCaseEntry(e)) cases = List::Cons(e->unixName, cases);
    return true;
  }, base, false);
  if (versions) return;
  // The names are gathered first and removed after the walk, so the directory does not change
  // under it.
  for (List::LIST l = cases; l != nullptr; l = l->rest) SilentlyRemove(dir, static_cast<ROPE>(l->first));
}

// ---- new versions ----
ROPE CreateTempName() {
  if (tempNameProc != nullptr) return tempNameProc();
  // The prefix is worked out once, from this host's address; the time and the clock pulses added
  // below tell names from the same host apart.
  if (tempPrefix == nullptr) {
    CARD a = Arpa::MyAddress();
    tempPrefix = IO::PutFLR(Lit("fs.%g.%g.%g.%g"), {IO::card(a >> 24), IO::card((a >> 16) & 0xFF),
                                                      IO::card((a >> 8) & 0xFF), IO::card(a & 0xFF)});
  }
  return IO::PutFR(Lit("%g.%g.%g"), IO::rope(tempPrefix), IO::int_(BasicTime::Now()),
                   IO::card(BasicTime::GetClockPulses()));
}

// Gives an existing Unix file (temp; for attach the target's path) a version
// name in dir; answers the version made.  unnamedFd >= 0: the file is one
// without a name open on that descriptor (temp is never made), linked by it.
CARD AtomicallyRename(DirNode tempDir, ROPE temp, DirNode dir, ROPE base, Version version,
                      BOOL removeTempOnFailure, BOOL attach, INT unnamedFd = -1) {
  // A file without a name has nothing to unlink if the call fails.
  if (unnamedFd >= 0) removeTempOnFailure = false;
  ZM::Cleanup remove([&] { PosixSysCalls::Unlink(Host(temp)); });
  if (!removeTempOnFailure) remove.Dismiss();
  // Runs on every way out, also on a failure, since the directories may have changed before it.
  ZM::Cleanup stale([&] {
    VUXFiles::MarkStale(dir);
    VUXFiles::MarkStale(tempDir);
  });
  // Link and symlink refuse a name that exists, where a rename would replace the file. The whole
  // numbering rests on this refusal: of two processes trying the same number only one succeeds.
  auto link = [&](ROPE target) {
    if (unnamedFd >= 0) return KRTXSysCalls::LinkOpenFile(unnamedFd, Host(target));
    return attach ? KRTXSysCalls::SymLink(Host(temp), Host(target))
                  : PosixSysCalls::Link(Host(temp), Host(target));
  };
  // Only a file that has a name of its own loses it after the link. For attach, temp is the path
  // of the target, which must stay.
  const BOOL named = !attach && unnamedFd < 0;
  CARD made = 0;
  switch (version.kind) {
    case VersionKind::numeric: {
      // An explicit number is tried once; if it is taken, the call fails with EEXIST and no other
      // number is tried.
      ROPE target = VUXFiles::ChildPath(dir, EncodeVersionInName(base, version.number));
      INT res = link(target);
      if (res < 0) ReportFailure("AtomicallyRename", "Couldn't create requested version of file", target, res);
      if (named) PosixSysCalls::Unlink(Host(temp));
      made = version.number;
      break;
    }
    case VersionKind::lowest:
      PFSBackdoor::ProduceError(PFS::ErrorCode::versionSpecified,
                                IO::PutFR1(Lit("Lowest is not a valid version number for a new file (%g)"),
                                           IO::rope(base)));
    default: {
      // The cached listing is good enough for a first guess; if it is old, the link fails and the
      // loop corrects the number.
      Found h = FindExtremeVersion(dir, base, true, true);
      // A base that is new, or has only an unversioned file, starts at 0, so its first version is
      // 1.
      CARD n = h.found && h.version.kind == VersionKind::numeric ? h.version.number : 0;
      INT res = 0;
      ROPE target = nullptr;
      for (INT attempt = 0;; attempt++) {
        // Tested before the increment, so that n cannot pass the highest number.
        if (n >= kHighestVersion) ProduceError(PFS::ErrorCode::noMoreVersions, Lit("No more versions"), base, base);
        n++;
        target = VUXFiles::ChildPath(dir, EncodeVersionInName(base, n));
        res = link(target);
        if (res >= 0) break;
        // EEXIST: made meanwhile, or the listing was old; try the next one,
        // but not for ever.
        if (ErrnoOf(res) != E::kEEXIST || attempt + 1 >= kLinkAttempts)
          ReportFailure("AtomicallyRename", "Couldn't link next version", target, res);
        // The cached listing is trusted for minutes: another process that
        // made more versions meanwhile than there are attempts would refuse
        // every new version until it expired.  Go on above what the directory
        // holds now.
        Found now = FindExtremeVersion(dir, base, false, true);
        // Say the cache knew version 3 and others have since made 4 to 20: the try at 4 fails, the
        // fresh listing raises n to 20, and the next try is 21. Moving n only upwards keeps a
        // number from being tried twice.
        if (now.found && now.version.kind == VersionKind::numeric && now.version.number > n) n = now.version.number;
      }
      if (named) {
        res = PosixSysCalls::Unlink(Host(temp));
        if (res < 0) ReportFailure("AtomicallyRename", "Couldn't unlink file from temporary name", temp, res);
      }
      made = n;
    }
  }
  // From here on the file is in place under its version, so the cleanup must no longer unlink
  // temp.
  remove.Dismiss();
  return made;
}

// The caller owns fd, which is still open for writing.
struct Created {
  INT fd;
  CARD version;
  DirNode dir;
  ROPE caseFile;  // made for the new version, or NIL
};

// BeginCreate, the client's writer, EndCreate.
template <class Writer>
Created AtomicallyCreate(PATH name, const char *what, Writer writer) {
  DirNode dir = VUXFiles::FollowDirPath(name, true);
  ZM::Cleanup unpin([&] { VUXFiles::UnPinDirPath(dir); });
  Base b = ReadBaseComponent(name, false);
  Version v = b.version;
  // In a create, no version and "highest" both mean a new version above the existing ones.
  if (v.kind == VersionKind::none || v.kind == VersionKind::highest) v.kind = VersionKind::next;
  if (v.kind == VersionKind::lowest || v.kind == VersionKind::all)
    PFSBackdoor::ProduceError(PFS::ErrorCode::versionSpecified, Join(Lit("Illegal version specified in "), Lit(what)));
  // A fresh temporary file, never one that waits under the name (a planted
  // link is not followed: the exclusive create refuses it).
  // The new version is first a file without a name in the directory, linked
  // in under its version: an interrupted run leaves no temporary file behind.
  // Where the host has no such files, a named temporary file is linked.
  ROPE temp = VUXFiles::ChildPath(dir, CreateTempName());
  // The file starts with no permissions and gets its real mode from FChMod below, which the umask
  // does not cut.
  INT fd = KRTXSysCalls::OpenUnnamed(Host(VUXFiles::ChildPath(dir, Lit("."))), 0);
  const BOOL unnamed = fd >= 0;
  for (INT attempt = 0; !unnamed; attempt++) {
    if (attempt > 0) temp = VUXFiles::ChildPath(dir, CreateTempName());
    fd = PosixSysCalls::Open(Host(temp), PosixSysCalls::kWrite | PosixSysCalls::kCreate | PosixSysCalls::kExclusive, 0);
    if (fd >= 0) break;
    // Only a name already in use is worth another try, each time with a new name; other errors are
    // reported at once.
    if (ErrnoOf(fd) != E::kEEXIST || attempt + 1 >= kTempAttempts)
      ReportFailure("AtomicallyCreate", "Open failed", PFS::RopeFromPath(name), fd);
  }
  // Guards the file until it is synced. After that AtomicallyRename removes the temporary name
  // itself, and closeOnFailure takes care of the descriptor.
  ZM::Cleanup discard([&] {
    PosixSysCalls::Close(fd);
    if (!unnamed) PosixSysCalls::Unlink(Host(temp));
  });
  // The create mode has no write bits, yet the writer can still write: the host checks permission
  // when a file is opened, not at each write.
  INT res = KRTXSysCalls::FChMod(fd, VUXFiles::GetCreateMode(dir, false));
  // Failures name the file the client named, not the hidden temporary one.
  if (res < 0) ReportFailure("AtomicallyCreate", "ChMod failed", PFS::RopeFromPath(name), res);
  VUXFiles::MarkStale(dir);
  // Runs before the version name exists, so what the writer stores is complete when others first
  // see the version, and a failure in it leaves no version behind.
  writer(fd, temp);
  // The sync comes before the link, so a version does not get its name while a failed sync could
  // still be reported; in a batch the sync is left to the batch.
  if (!PFSViewPrivate::SyncLater(fd)) {
    res = KRTXSysCalls::FSync(fd);
    if (res < 0 && ErrnoOf(res) != E::kEBADF)
      ReportFailure("AtomicallyCreate.EndCreate", "Server full? FSync failed", PFS::RopeFromPath(name), res);
  }
  discard.Dismiss();
  ZM::Cleanup closeOnFailure([&] { PosixSysCalls::Close(fd); });
  CARD made = AtomicallyRename(dir, temp, dir, b.base, v, true, false, unnamed ? fd : -1);
  closeOnFailure.Dismiss();
  ROPE caseFile = nullptr;
  // The first spelling stays: a later create of "FOO" leaves the case file of "Foo" as it is. The
  // name is kept only if the file was really made here, so that an aborted create knows what
  // belongs to it.
  if (CheckCaseFile(dir, b.base) == nullptr) {
    ROPE typed = ReadBaseComponent(name, true).base;
    if (VUXFiles::CreateCaseFile(dir, typed) >= 0) caseFile = Join(Lit(".~case~"), typed);
  }
  return {fd, made, dir, caseFile};
}

// ---- handles ----
PFSClass::GetHandleResult VUXGetHandle(ROPE server, BOOL flag) {
  // The view has no servers, so a handle is given only for an empty server name.
  if (!flag || !Rope::IsEmpty(server)) return {nullptr, nullptr};
  FileSystemHandle h = ZM::New<PFSClass::FileSystemHandleRep>();
  h->flavor = Atom::MakeAtom(Lit("VUX"));
  h->name = server;
  h->maintenanceProcs = maintenance;
  h->procs = procs;
  h->data = server;
  return {h, nullptr};
}

// Taking and releasing the root also renews its lifetime.
void VUXSweep(FileSystemHandle, INT seconds) {
  DirNode root = VUXFiles::GetDirRoot();
  VUXFiles::SweepDirCache(root, seconds);
  VUXFiles::UnPinDir(root);
}

PFSClass::ValidateResult VUXValidate(FileSystemHandle) { return {false, nullptr}; }

// ---- the class procedures on names ----
INT FileTypeOf(INT unixType) { return unixType == kTypeDirectory ? 1 : 0; }

// The client confirms the version actually found, not the name it typed; a refusal ends the call
// without an error.
void VUXDelete(FileSystemHandle, PATH name, UniqueID wanted, PFS::NameConfirmProc proc) {
  Existing f = FindExistingFile(name, wanted);
  if (proc && !proc(PFSNames::SetVersionNumber(name, f.version), f.uid)) return;
  INT res = PosixSysCalls::Unlink(Host(f.path));
  if (res < 0) ReportFailure("VUXDelete", "Delete Failed", f.path, res);
  // Must come before CollectCaseFile, whose listing would otherwise still show the deleted version
  // and keep the case file.
  VUXFiles::MarkStale(f.dir);
  CollectCaseFile(f.dir, DecodeVersionFromName(f.unixName).base);
}

FileInfoResult VUXFileInfo(FileSystemHandle, PATH name, UniqueID wanted) {
  Existing f = FindExistingFile(name, wanted);
  return {f.version, f.attachedTo, f.bytes, f.uid, PFS::Mutability::mutable_, FileTypeOf(f.type)};
}

// Only unknownFile turns into a null answer; other errors pass through to the caller.
PATH VUXLookupName(FileSystemHandle, PATH name) {
  PATH result = nullptr;
  ZM::Catch([&] { result = PFSNames::SetVersionNumber(name, FindExistingFile(name, PFS::nullUniqueID).version); },
            [&](const ZM::Raised &r) {
              const PFS::ErrorDesc *d = r.ArgsOf(PFS::Error);
              if (d != nullptr && d->code == PFSBackdoor::AtomFromErrorCode(PFS::ErrorCode::unknownFile))
                return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  return result;
}

// The enumeration: a walk to the first directory component with "*", then
// the listing of each matching directory down to the last component.
struct Enumeration {
  PATH pattern;
  INT last;  // index of the last component
  Version selector;
  // One of the two procedures is set. With namesProc the files are not looked up on the host,
  // which saves a call per entry.
  PFS::NameProc namesProc;
  PFS::InfoProc infoProc;
  BOOL stopped = false;

  // The spelling from the case file wins over the host's lower-case one. A FALSE from the client
  // sets stopped, which also ends the walks of the directories above.
  BOOL Report(DirNode dir, PATH prefix, DirEntry e, ROPE cap, BOOL asDirectory) {
    ROPE text = cap != nullptr ? cap : e->base;
    Version v = asDirectory || !IsVersion(e) ? Version{} : Version{VersionKind::numeric, e->number};
    PATH name = PFSNames::Cat(prefix, PFSNames::ConstructName(
                                          PFSNames::Cons(PFSNames::ConstructComponent(text, 0, Rope::Size(text), v),
                                                         nullptr),
                                          false, asDirectory));
    BOOL more;
    if (namesProc) {
      more = namesProc(name);
    } else {
      Simple s = LookupSimple(dir, e->unixName);
      more = infoProc(name, ResolveAttachment(name, s.target), UIDFromMTime(s.mtime), s.bytes,
                      PFS::Mutability::mutable_, FileTypeOf(s.type));
    }
    if (!more) stopped = true;
    return more;
  }

  // Lists one directory for component i of the pattern and calls itself for matching
  // subdirectories. It depends on the listing's order: the case entry comes before the rest of its
  // base, and the versions go upwards.
  void Inner(DirNode dir, INT i, PATH prefix) {
    ROPE pat = VUXFiles::GetDirComponent(pattern, i, false);
    ROPE lowered = VUXFiles::ToLower(pat);
    INT star = Rope::Find(lowered, Lit("*"));
    // The text before the first star, in lower case: "Fo*.c" gives "fo". The listing is entered
    // there and left once past it, so other names cost nothing.
    ROPE head = star < 0 ? lowered : Rope::Substr(lowered, 0, star);
    BOOL atLast = i == last;
    ROPE cap = nullptr, capBase = nullptr;
    // For a lowest or highest pattern, the version of the current base chosen so far; flush
    // reports it once the base has ended.
    DirEntry pending = nullptr;
    ROPE pendingCap = nullptr;
    auto flush = [&]() -> BOOL {
      if (pending == nullptr) return true;
      DirEntry p = pending;
      pending = nullptr;
      return Report(dir, prefix, p, pendingCap, false);
    };
    VUXFiles::EnumerateDirectory(dir, [&](DirEntry e) -> BOOL {
      // Past every base that begins with the head.
      ROPE lower = VUXFiles::ToLower(e->base);
      if (!Rope::Equal(Rope::Substr(lower, 0, Rope::Size(head)), head, true) &&
          Rope::Compare(lower, head, true) == Rope::Comparison::greater)
        return false;
      // A new base begins, so the choice for the one before is final. Its spelling was saved in
      // pendingCap, since cap is reset just below.
      if (pending != nullptr && !SameBase(pending, e->base) && !flush()) return false;
      if (capBase != nullptr && !Rope::Equal(capBase, e->base, false)) cap = capBase = nullptr;
      if (IsCaseEntry(e)) {
        // Remembered for the entries of the same base that follow; the case file itself is not
        // reported.
        cap = capBase = e->base;
        return true;
      }
      // The pattern is matched against the base alone; the version is chosen further down.
      if (!Rope::Match(pat, e->base, false)) return true;
      // An unversioned name is taken for a directory here: reported as one at the last component,
      // entered otherwise.
      if (e->kind == VersionKind::none) {
        if (Rope::Equal(e->base, Lit("."), true) || Rope::Equal(e->base, Lit(".."), true)) return true;
        if (atLast) return Report(dir, prefix, e, cap, true);
        VUXFiles::ChildResult c{nullptr, false};
        // A name that is no directory or cannot be entered is skipped and does not end the
        // enumeration.
        if (ZM::Catches(PFS::Error, [&] { c = VUXFiles::GetDirChild(dir, e->base, nullptr); })) return true;
        ROPE text = cap != nullptr ? cap : e->base;
        PATH sub = PFSNames::Cat(prefix, PFSNames::ConstructName(
                                             PFSNames::Cons(PFSNames::ConstructComponent(text, 0, Rope::Size(text)),
                                                            nullptr),
                                             false, true));
        // GetDirChild pinned only the child; the directories above are held by the callers of this
        // walk.
        ZM::Cleanup unpin([&] { VUXFiles::UnPinDir(c.node); });
        Inner(c.node, i + 1, sub);
        return !stopped;
      }
      if (!atLast || !IsVersion(e)) return true;
      switch (selector.kind) {
        case VersionKind::numeric:
          return e->number == selector.number ? Report(dir, prefix, e, cap, false) : true;
        case VersionKind::lowest:
          if (pending != nullptr) return true;
          // The first version of each base: the pending slot holds it until
          // the base ends, and later versions of the base are skipped.
          pending = e;
          pendingCap = cap;
          return true;
        case VersionKind::highest:
          // Each higher version replaces the one before, so with 1, 2 and 5 the flush at the end
          // of the base reports 5.
          pending = e;
          pendingCap = cap;
          return true;
        // No version, or "all": each version is reported as it comes.
        default:
          return Report(dir, prefix, e, cap, false);
      }
    }, head, false);
    // The last base has no following entry that would flush it. After a stop by the client nothing
    // more is reported.
    if (!stopped) flush();
  }
};

void Enumerate(PATH pattern, PFS::NameProc namesProc, PFS::InfoProc infoProc) {
  if (PFSNames::IsADirectory(pattern)) {
    ROPE star = Lit("*");
    pattern = PFSNames::Cat(pattern, PFSNames::ConstructName(
                                         PFSNames::Cons(PFSNames::ConstructComponent(star, 0, 1), nullptr)));
  }
  Enumeration en{pattern, PFSNames::ComponentCount(pattern) - 1, PFSNames::ShortName(pattern).version, namesProc,
                 infoProc};
  if (en.selector.kind == VersionKind::next)
    PFSBackdoor::ProduceError(PFS::ErrorCode::versionSpecified,
                              Lit("Version !N is not allowed in an enumeration pattern"), pattern);
  DirNode node = VUXFiles::GetDirRoot();
  ZM::Cleanup unpin([&] { VUXFiles::UnPinDirPath(node); });
  PATH prefix = PFS::PathFromRope(Lit("/"));
  INT i = 1;
  for (; i < en.last; i++) {
    ROPE component = VUXFiles::GetDirComponent(pattern, i, true);
    if (Rope::Find(component, Lit("*")) >= 0) break;
    ROPE cap = CheckCaseFile(node, component);
    ROPE text = cap != nullptr ? cap : component;
    VUXFiles::ChildResult c{nullptr, false};
    // A leading directory that does not exist means no matches, not an error.
    if (ZM::Catches(PFS::Error, [&] { c = VUXFiles::GetDirChild(node, component, nullptr); })) return;
    prefix = PFSNames::Cat(prefix, PFSNames::ConstructName(
                                       PFSNames::Cons(PFSNames::ConstructComponent(text, 0, Rope::Size(text)), nullptr),
                                       false, true));
    // The cleanup releases the whole path from the node reached, so node must follow each pinned
    // child.
    node = c.node;
  }
  en.Inner(node, i, prefix);
}

void VUXEnumerateForInfo(FileSystemHandle, PATH pattern, PFS::InfoProc proc, PATH, PATH) {
  Enumerate(pattern, nullptr, proc);
}

void VUXEnumerateForNames(FileSystemHandle, PATH pattern, PFS::NameProc proc, PATH, PATH) {
  Enumerate(pattern, proc, nullptr);
}

// The file is linked under a version in the new directory and then loses its old name; the data is
// not copied. Both must be on one host file system, since a link cannot cross to another. A
// refusal by the client answers TRUE with nothing done.
BOOL VUXRename(FileSystemHandle, PATH from, UniqueID wanted, PATH to, PFS::CreateOptions, PFS::NameConfirmProc proc) {
  Existing src = FindExistingFile(from, wanted);
  if (proc && !proc(PFSNames::SetVersionNumber(from, src.version), src.uid)) return true;
  DirNode destDir = VUXFiles::FollowDirPath(to, true);
  ZM::Cleanup unpin([&] { VUXFiles::UnPinDirPath(destDir); });
  Base b = ReadBaseComponent(to, false);
  Version v = b.version;
  if (v.kind == VersionKind::none || v.kind == VersionKind::highest) v.kind = VersionKind::next;
  if (v.kind == VersionKind::lowest || v.kind == VersionKind::all)
    PFSBackdoor::ProduceError(PFS::ErrorCode::versionSpecified, Lit("Illegal version specified in Rename"));
  // A link that fails reports its own errno.
  CARD made = AtomicallyRename(src.dir, src.path, destDir, b.base, v, false, false);
  CollectCaseFile(src.dir, DecodeVersionFromName(src.unixName).base);
  // A versioned source gets a case file if the new base has none. An unversioned one gets it only
  // when it became version 1, the first of its base.
  BOOL wanted1 = src.version.kind == VersionKind::none ? made == 1 : CheckCaseFile(destDir, b.base) == nullptr;
  if (wanted1) ZM::Catches(PFS::Error, [&] { VUXFiles::CreateCaseFile(destDir, ReadBaseComponent(to, true).base); });
  return true;
}

BOOL VUXCopy(FileSystemHandle, PATH, UniqueID, PATH, PFS::CreateOptions, PFS::NameConfirmProc) { return false; }

// With an explicit version the path is worked out from the name alone, whether or not the file
// exists. Any other version has to be found on the host, and a missing file raises unknownFile.
ROPE VUXPFSNameToPosixName(FileSystemHandle, PATH name) {
  Version v = PFSNames::ShortName(name).version;
  if (v.kind == VersionKind::numeric) {
    ROPE encoded = EncodeVersionInName(PFSNames::ShortNameRope(name), v.number);
    return VUXFiles::ToLower(PFS::RopeFromPath(
        PFSNames::ReplaceShortName(name, PFSNames::ConstructComponent(encoded, 0, Rope::Size(encoded)))));
  }
  return FindExistingFile(name, PFS::nullUniqueID).path;
}

BOOL VUXCaseSensitive(FileSystemHandle, PATH) { return false; }

// ---- open files ----
OpenFile NewOpenFile(FileSystemHandle h, PATH fullFName, AccessOptions access, VUXFileData *d) {
  OpenFile f = ZM::New<PFS::OpenFileObject>();
  f->fs = h;
  f->fullFName = fullFName;
  f->uniqueID = PFS::nullUniqueID;
  f->mutability = PFS::Mutability::mutable_;
  f->access = access;
  f->state = PFS::FileState::open;
  f->data = d;
  // Unlike any real position, so the first transfer seeks.
  d->position = -1;
  return f;
}

// The empty version gets its name at once and is filled through the descriptor later; VUXClose
// syncs and stamps it, or removes it on an abort.
OpenFile OpenNewVersion(FileSystemHandle h, PATH name, UniqueID wanted, AccessOptions access) {
  Created c = AtomicallyCreate(name, "Store", [](INT, ROPE) {});
  VUXFileData *d = ZM::New<VUXFileData>();
  d->fd = c.fd;
  d->dir = c.dir;
  d->caseFile = c.caseFile;
  // From here on the exact number is used, so that the lookup below finds this version even if
  // another process makes a higher one.
  PATH full = PFSNames::SetVersionNumber(name, {VersionKind::numeric, c.version});
  OpenFile f = NewOpenFile(h, full, access, d);
  Existing e = FindExistingFile(full, PFS::nullUniqueID);
  d->stampPath = e.path;
  // A wanted id is only noted now. VUXClose puts it on the file, since the writes to come would
  // change the time again.
  f->uniqueID = PFS::IsNull(wanted) ? e.uid : wanted;
  f->bytes = StreamBytes(e);
  return f;
}

OpenFile OpenExisting(FileSystemHandle h, PATH name, UniqueID wanted, AccessOptions access) {
  const char *what = access == AccessOptions::write ? "Open (write) failed" : "Open (append) failed";
  Existing e{};
  BOOL missing = ZM::Catches(PFS::Error, [&] { e = FindExistingFile(name, wanted); });
  // Opening an attachment would write into the file it points to, so it is refused.
  if (!missing && e.attachedTo != nullptr)
    PFSBackdoor::ProduceError(PFS::ErrorCode::accessDenied,
                              Join(e.path, Lit(access == AccessOptions::write
                                                   ? " is an attachment and cannot be opened for writing"
                                                   : " is an attachment and cannot be opened for appending")));
  if (missing) ReportFailure("VUXOpen", what, Lit("???"), -PosixErrno::HostErrnoFromErrno(E::kENOENT));
  // An existing version is written in place, so not through another user's
  // link either.
  PosixFSPrivate::RefuseForeignLinks(e.path, "VUXFileImpl.VUXOpen", PFS::RopeFromPath(name));
  // Opened for reading too, since a file open for writing may also be read. A version that still
  // has its create mode has no write bits, so for an ordinary user this fails with EACCES until
  // the mode is changed.
  INT fd = PosixSysCalls::Open(Host(e.path), PosixSysCalls::kReadWrite, 0);
  if (fd < 0) ReportFailure("VUXOpen", what, e.path, fd);
  VUXFileData *d = ZM::New<VUXFileData>();
  // stampPath stays unset, so an abort does not remove the version and the close does not stamp
  // it.
  d->fd = fd;
  OpenFile f = NewOpenFile(h, PFSNames::SetVersionNumber(name, e.version), access, d);
  f->uniqueID = e.uid;
  f->bytes = StreamBytes(e);
  f->fileType = FileTypeOf(e.type);
  return f;
}

OpenFile VUXOpen(FileSystemHandle h, PATH name, UniqueID wanted, AccessOptions access, BOOL, INT,
                 PFS::CreateOptions) {
  switch (access) {
    case AccessOptions::read: {
      Existing e = FindExistingFile(name, wanted);
      // For an attachment the host follows the link, so the client reads the target's data.
      INT fd = PosixSysCalls::Open(Host(e.path), PosixSysCalls::kRead, 0);
      if (fd < 0) ReportFailure("VUXOpen", "Open (read) failed", e.path, fd);
      VUXFileData *d = ZM::New<VUXFileData>();
      d->fd = fd;
      OpenFile f = NewOpenFile(h, PFSNames::SetVersionNumber(name, e.version), access, d);
      f->uniqueID = e.uid;
      f->bytes = StreamBytes(e);
      f->attachedTo = e.attachedTo;
      f->fileType = FileTypeOf(e.type);
      return f;
    }
    case AccessOptions::write: {
      VersionKind k = PFSNames::ShortName(name).version.kind;
      // Writing a name without a version, or with "next", makes a new version. A number, "highest"
      // or "lowest" names an existing file, which is written in place.
      if (k == VersionKind::none || k == VersionKind::next) return OpenNewVersion(h, name, wanted, access);
      return OpenExisting(h, name, wanted, access);
    }
    case AccessOptions::create:
      return OpenNewVersion(h, name, wanted, access);
    case AccessOptions::append:
      return OpenExisting(h, name, wanted, access);
  }
  PFSBackdoor::ProduceError(PFS::ErrorCode::notImplemented, Lit("Unknown access in VUXOpen"));
}

template <class Transfer>
INT TransferAt(OpenFile file, INT filePosition, const char *proc, const char *what, Transfer move) {
  PFSViewPrivate::PositionedTransfer t =
      PFSViewPrivate::TransferAtPosition(FileData(file), filePosition, "LSeek failed", what, move);
  // TransferAtPosition has given up the lock by now, so the error is raised with the open file
  // free for others.
  if (t.failed != nullptr) ReportFailure(proc, t.failed, NameText(file), t.result);
  return t.result;
}

INT VUXRead(FileSystemHandle, OpenFile file, INT filePosition, INT nBytes, void *to, INT toStart) {
  // The counts are signed; a negative one would move the pointer before the buffer or turn into a
  // huge length.
  if (nBytes < 0 || toStart < 0) ZM_RaiseBoundsFault();
  return TransferAt(file, filePosition, "VUXRead", "Read failed", [&](INT fd) {
    return KRTXSysCalls::Read(fd, static_cast<char *>(to) + toStart, nBytes, 0);
  });
}

INT VUXWrite(FileSystemHandle, OpenFile file, INT filePosition, INT nBytes, const void *from, INT fromStart) {
  if (nBytes < 0 || fromStart < 0) ZM_RaiseBoundsFault();
  VUXFileData *d = FileData(file);
  return TransferAt(file, filePosition, "VUXWrite", "Write failed", [&](INT fd) {
    INT w = KRTXSysCalls::Write(fd, static_cast<const char *>(from) + fromStart, nBytes, 0);
    // Runs inside the transfer, and so under the file's lock, which guards unsent.
    PFSViewPrivate::NoteWritten(fd, w, d->unsent);
    return w;
  });
}

// An aborted (or finalized) create removes the version it made, and the
// case file made for it.
void VUXClose(FileSystemHandle, OpenFile file, BOOL abort) {
  VUXFileData *d = FileData(file);
  INT res = 0;
  const char *failed = nullptr;
  {
    ZM::MonitorGuard g(d->lock);
    // Under the lock, so a transfer in progress finishes before the descriptor is closed.
    d->position = -2;
    // A file opened for reading has nothing to sync, and an aborted one is not worth it; in a
    // batch the sync is left to the batch.
    if (file->access != AccessOptions::read && !abort && !PFSViewPrivate::SyncLater(d->fd)) {
      res = KRTXSysCalls::FSync(d->fd);
      if (res < 0 && ErrnoOf(res) != E::kEBADF) failed = "Server full?  FSync failed";
    }
    // Must follow the last write, since each write sets the modification time that serves as the
    // file's id.
    if (failed == nullptr && d->stampPath != nullptr && !abort) FixUID(d->stampPath, file->uniqueID);
    if (failed == nullptr) {
      res = PosixSysCalls::Close(d->fd);
      if (res < 0) failed = "Close failed";
    }
    if (abort && d->stampPath != nullptr) {
      // The name is removed after the descriptor has been closed; the directory is then marked
      // stale so that CollectCaseFile sees the version gone.
      PosixSysCalls::Unlink(Host(d->stampPath));
      VUXFiles::MarkStale(d->dir);
      // The case file made for it goes only when no version of the name is
      // left: another creator may have made one meanwhile.
      if (d->caseFile != nullptr)
        ZM::Catches(PFS::Error, [&] { CollectCaseFile(d->dir, Rope::Substr(d->caseFile, 7)); });
      // A second close must not remove a file that has since taken the same name.
      d->stampPath = nullptr;
    }
  }
  // The failure was only noted above, so that it is raised with the lock released.
  if (failed != nullptr) ReportFailure("VUXClose", failed, NameText(file), res);
}

void VUXStore(FileSystemHandle, PATH name, UniqueID wanted, IO::STREAM stream, PFS::StoreProc proc,
              PFS::CreateOptions) {
  // All the work on the file happens in the writer, before it has its version name, so an error in
  // reading, writing or stamping makes no new version.
  Created c = AtomicallyCreate(name, "Store", [&](INT fd, ROPE temp) {
    Rope::REFTEXT text = RefText::ObtainScratch(8192);
    ZM::Cleanup release([&] { RefText::ReleaseScratch(text); });
    for (;;) {
      // An empty block is the end of the stream.
      INT n = IO::GetBlock(stream, text, 0, text->maxLength);
      if (n == 0) break;
      // The rest of a block written in part is written again (see UXStore).
      for (INT done = 0; done < n;) {
        INT w = KRTXSysCalls::Write(fd, text->text + done, n - done, 0);
        if (w < 0) ReportFailure("Store", "Write failed", PFS::RopeFromPath(name), w);
        // A write that makes no progress would keep this loop going for ever.
        if (w == 0)
          PFSBackdoor::ProduceError(PFS::ErrorCode::inconsistent,
                                    Lit("Invalid assumption about KRTXSysCalls.Write in VUXFileImpl.Store"));
        done += w;
      }
    }
    // Copying the execute permission is an extra: a file-system error in here is dropped and the
    // store goes on with the create mode.
    ZM::Catches(PFS::Error, [&] {
      StatBuf st{};
      INT res = PosixSysCalls::FStat(fd, &st);
      if (res < 0) ReportFailure("DoStore", "Stat failed", temp, res);
      REF src = PFSViewPrivate::OpenFileOfStream(stream);
      // The source stream is not an open file, so there is no mode to copy.
      if (src == nullptr) return;
      ROPE mode = PFS::GetClientProperty(static_cast<OpenFile>(src), Lit("UnixMode"));
      if (mode == nullptr) return;
      CARD m = Convert::CardFromRope(mode, 10) & 0xFFFF;
      // Only the execute bits come from the source: a new version of mode 0440 stored from a file
      // of mode 0755 becomes 0551.
      KRTXSysCalls::FChMod(fd, INT((st.mode & 07777) | (m & 0111)));
    });
    // Last, because the writes above set the time anew. It goes through the descriptor, as the
    // file may have no name yet.
    FixUID(temp, wanted, fd);
  });
  PosixSysCalls::Close(c.fd);
  // The client learns the number given only now, after the version is in place.
  if (proc) proc(PFSNames::SetVersionNumber(name, {VersionKind::numeric, c.version}));
}

// The client is told the version, size and id first and answers with the stream to fill; a null
// stream ends the call without reading.
void VUXRetrieve(FileSystemHandle, PATH name, UniqueID wanted, PFS::RetrieveProc proc, BOOL, INT) {
  Existing e = FindExistingFile(name, wanted);
  IO::STREAM s = proc(PFSNames::SetVersionNumber(name, e.version), StreamBytes(e), e.uid);
  if (s == nullptr) return;
  Rope::REFTEXT text = RefText::ObtainScratch(e.bytes < 8192 ? e.bytes : 8192);
  ZM::Cleanup release([&] { RefText::ReleaseScratch(text); });
  INT fd = PosixSysCalls::Open(Host(e.path), PosixSysCalls::kRead, 0);
  if (fd < 0) ReportFailure("Retrieve", "Open failed", e.path, fd);
  ZM::Cleanup close([&] { PosixSysCalls::Close(fd); });
  for (;;) {
    INT n = KRTXSysCalls::Read(fd, text->text, text->maxLength, 0);
    if (n < 0) ReportFailure("Retrieve", "Read failed", e.path, n);
    text->length = uint16_t(n);
    IO::PutBlock(s, text, 0, n);
    // A short read is taken as the end of the file. With a buffer of 8192 a file of 10000 bytes
    // takes two reads, of 8192 and 1808. A file that ends on a full buffer takes one more read,
    // which gives 0.
    if (n < text->maxLength) break;
  }
}

// An attachment is a symbolic link that is numbered like a version, so it hides lower versions and
// is found by the same lookups.
PATH VUXAttach(FileSystemHandle, PATH newName, PATH attachedTo, BOOL, UniqueID, BOOL) {
  DirNode dir = VUXFiles::FollowDirPath(newName, true);
  ZM::Cleanup unpin([&] { VUXFiles::UnPinDirPath(dir); });
  Base b = ReadBaseComponent(newName, false);
  Version v = b.version;
  if (v.kind == VersionKind::none || v.kind == VersionKind::highest) v.kind = VersionKind::next;
  if (v.kind == VersionKind::lowest || v.kind == VersionKind::all)
    PFSBackdoor::ProduceError(PFS::ErrorCode::versionSpecified, Lit("Illegal version specified in Attach"));
  ROPE target = PFS::PFSNameToUnixName(attachedTo);
  if (target == nullptr)
    PFSBackdoor::ProduceError(PFS::ErrorCode::unknownFile, Join(Lit("Couldn't deduce a unix name for "),
                                                                PFS::RopeFromPath(attachedTo), Lit(" in UXAttach.")));
  // The target's path goes in the place of the temporary file; the failure flag is FALSE because
  // it must not be unlinked.
  CARD made = AtomicallyRename(dir, target, dir, b.base, v, false, true);
  if (CheckCaseFile(dir, b.base) == nullptr) VUXFiles::CreateCaseFile(dir, ReadBaseComponent(newName, true).base);
  return PFSNames::SetVersionNumber(newName, {VersionKind::numeric, made});
}

// The size is asked of the host, since writes may have changed it; the other values are those
// noted in the open file.
PFS::FileInfoRecord VUXGetInfo(FileSystemHandle, OpenFile file) {
  StatBuf st{};
  INT res = PosixSysCalls::FStat(FileData(file)->fd, &st);
  if (res < 0) ReportFailure("VUXGetInfo", "Stat failed", NameText(file), res);
  return {file->fullFName, file->attachedTo, file->uniqueID, st.size, file->mutability, file->fileType};
}

void VUXSetAttributes(FileSystemHandle, OpenFile, PFS::Attributes) { ZM::Raise(SetAttributesNotSupported); }

void VUXSetByteCountAndUniqueID(FileSystemHandle, OpenFile file, INT bytes, UniqueID) {
  // A negative count leaves the length as it is.
  if (bytes < 0) return;
  INT res = KRTXSysCalls::FTruncate(FileData(file)->fd, bytes);
  if (res < 0) ReportFailure("VUXSetByteCountAndUniqueID", "FTruncate failed to change byteCount", NameText(file), res);
}

StatBuf PropertyStat(OpenFile file) {
  StatBuf st{};
  INT res = PosixSysCalls::FStat(FileData(file)->fd, &st);
  if (res < 0) ReportFailure("VUXGetClientProperty", "Stat failed", NameText(file), res);
  return st;
}

ROPE Radix(INT v, INT base) { return Convert::RopeFromCard(CARD(v) & 0xFFFF, base, true); }
BOOL Named(ROPE n, const char *s) { return Rope::Equal(n, Lit(s), true); }

// Answers null for a property the view does not know, where VUXSetClientProperty raises an error.
// Names must match in case.
ROPE VUXGetClientProperty(FileSystemHandle, OpenFile file, ROPE propertyName) {
  StatBuf st = PropertyStat(file);
  if (Named(propertyName, "UnixMode")) return Radix(st.mode, 8);
  if (Named(propertyName, "UnixOwner")) return Radix(st.uid, 10);
  if (Named(propertyName, "UnixGroup")) return Radix(st.gid, 10);
  return nullptr;
}

void VUXSetClientProperty(FileSystemHandle, OpenFile file, ROPE propertyName, ROPE propertyValue) {
  ROPE fileName = NameText(file);
  if (Named(propertyName, "UnixMode")) {
    CARD m = Convert::CardFromRope(propertyValue, 8);
    // The value is read as octal unless it says otherwise, and must fit 16 bits: 0177777, or
    // 65535, is the largest taken.
    if (m >= 65536)
      ProduceError(PFS::ErrorCode::outOfPropertySpace,
                   Join(Lit("UnixMode "), propertyValue, Lit(" is not a 16-bit mode in the VUX view")), fileName,
                   nullptr);
    INT res = KRTXSysCalls::FChMod(FileData(file)->fd, INT(m));
    if (res < 0) ReportFailure("VUXSetClientProperty", "FChMod failed", fileName, res);
    return;
  }
  if (Named(propertyName, "UnixOwner"))
    ProduceError(PFS::ErrorCode::notImplemented, Lit("The UnixOwner cannot be changed in the VUX view"), fileName,
                 nullptr);
  if (Named(propertyName, "UnixGroup"))
    ProduceError(PFS::ErrorCode::notImplemented, Lit("The PosixGroup cannot be changed in the VUX view"), fileName,
                 nullptr);
  ProduceError(PFS::ErrorCode::notImplemented, Join(propertyName, Lit(" is not an implemented property in the VUX view")),
               fileName, nullptr);
}

// Goes through the three properties in alphabetical order until proc answers FALSE.
void VUXEnumerateClientProperties(FileSystemHandle, OpenFile file, PFS::PropProc proc) {
  StatBuf st = PropertyStat(file);
  if (!proc(Lit("UnixGroup"), Radix(st.gid, 10))) return;
  if (!proc(Lit("UnixMode"), Radix(st.mode, 8))) return;
  proc(Lit("UnixOwner"), Radix(st.uid, 10));
}

void Body() {
  BasicTime::Unpacked u;
  u.year = 1970;
  // Months count from 0, so this is January.
  u.month = 0;
  u.day = 1;
  u.hour = 0;
  u.minute = 0;
  u.second = 0;
  u.zone = BasicTime::kGMTZone;
  u.dst = BasicTime::kDSTNo;
  unixEpoch = BasicTime::Pack(u);
  maintenance = ZM::New<PFSClass::MaintenanceProcsRep>();
  maintenance->sweep = &VUXSweep;
  maintenance->validate = &VUXValidate;
  procs = ZM::New<PFSClass::FileSystemProcsRep>();
  procs->del = &VUXDelete;
  procs->enumerateForInfo = &VUXEnumerateForInfo;
  procs->enumerateForNames = &VUXEnumerateForNames;
  procs->fileInfo = &VUXFileInfo;
  procs->lookupName = &VUXLookupName;
  procs->rename = &VUXRename;
  procs->copy = &VUXCopy;
  procs->setAttributes = &VUXSetAttributes;
  procs->setByteCountAndUniqueID = &VUXSetByteCountAndUniqueID;
  procs->setClientProperty = &VUXSetClientProperty;
  procs->getClientProperty = &VUXGetClientProperty;
  procs->enumerateClientProperties = &VUXEnumerateClientProperties;
  procs->read = &VUXRead;
  procs->write = &VUXWrite;
  procs->open = &VUXOpen;
  procs->close = &VUXClose;
  procs->store = &VUXStore;
  procs->retrieve = &VUXRetrieve;
  procs->attach = &VUXAttach;
  procs->getInfo = &VUXGetInfo;
  procs->pfsNameToPosixName = &VUXPFSNameToPosixName;
  procs->caseSensitive = &VUXCaseSensitive;
  PFSClass::ClearCachedServer(Lit("-vux"));
  // Comes last: once the view is registered a handle may be asked for, and it takes the tables
  // filled above.
  PFSClass::Register(Atom::MakeAtom(Lit("VUX")), ZM::ProcOf<&VUXGetHandle>());
}

}  // namespace

// The descriptor of a file of this view; -1 for other files.
INT TakeDescriptor(REF data) {
  // The type test tells this view's open files from those of other views, which share the same
  // untyped field.
  if (!ZM::IsType<VUXFileData>(data)) return -1;
  VUXFileData *d = static_cast<VUXFileData *>(data);
  ZM::MonitorGuard g(d->lock);
  // The taker may move the descriptor's position unseen, so each later transfer of the open file
  // has to seek. The open file keeps the descriptor and still closes it.
  d->position = -2;
  return d->fd;
}

}  // namespace VUXFile

namespace VUXFiles {

// A case file is made empty and read-only; an existing one (or anything
// planted under the name) is left as it is.
INT CreateCaseFile(DirNode dir, ROPE name) {
  ROPE path = ChildPath(dir, Rope::Concat(Rope::FromCString(".~case~"), name));
  INT fd = PosixSysCalls::Open(UXStrings::Create(path), PosixSysCalls::kWrite | PosixSysCalls::kCreate |
                                                             PosixSysCalls::kExclusive, 0100444);
  // Nothing is written; the name itself holds the spelling. A negative result means that no file
  // was made here, which callers use to tell whose case file it is.
  if (fd >= 0) PosixSysCalls::Close(fd);
  // Done after a failure as well: if the name was already there, the listing that lacked it was
  // out of date.
  MarkStale(dir);
  return fd;
}

}  // namespace VUXFiles

namespace VUXFilesBackdoor {
// A null proc brings back the names CreateTempName generates.
void SetTempNameProc(Rope::ROPE (*proc)()) { VUXFile::tempNameProc = proc; }
}  // namespace VUXFilesBackdoor

void ZM_install_VUXFileImpl() { ZM::DeclareProgram("VUXFileImpl", {"VUXFile", "VUXFiles", "VUXFilesBackdoor"}); }
// Body must run before the view is used, as it sets the time base and both procedure tables.
void ZM_run_VUXFileImpl() { VUXFile::Body(); }
