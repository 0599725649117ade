// The versioned view's directory cache: nodes, listings in skip lists,
// create modes, pins and lifetimes, under one monitor.
#include "VUXFiles.h"

#include <cstring>

#include "IO.h"
#include "KRT_IO.h"
#include "KRTXSysCalls.h"
#include "PFS.h"
#include "PosixFSPrivate.h"
#include "Random.h"
#include "SysCallsUtils.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

namespace VUXFiles {

namespace {

// Lifetimes are in seconds and shrink only when SweepDirCache runs; without sweeps nothing in the
// cache expires.
constexpr INT kNodeLifetime = 1200, kCreateModeLifetime = 1200, kListingLifetime = 900;
constexpr INT kDefaultCreateMode = 0640;
// Larger numbers are not read as versions by SplitUName; such a name is listed whole, as an
// unversioned one.
constexpr CARD kLargestVersion = 2147483645u;
constexpr INT kTypeDirectory = 4, kTypeLink = 10;

ZM::MonitorLock lock;  // the tree, pins, lifetimes, listings' locks and generations, create modes
DirNode root = nullptr;

ROPE Lit(const char *s) { return Rope::FromCString(s); }
BOOL EndsWithSlash(ROPE r) { return Rope::Size(r) > 0 && Rope::Fetch(r, Rope::Size(r) - 1) == '/'; }
// The file type sits in the top four bits of a 16-bit mode: 0100644 gives 8 (regular), 040755
// gives 4 (directory).
INT UnixType(const PosixSysCalls::StatBuf &st) { return (st.mode >> 12) & 0xF; }
char *Host(ROPE r) { return UXStrings::Create(r); }

// The node starts with one pin, which belongs to the caller, and stale, so that its first listing
// is read from the host.
DirNode NewNode(DirNode parent, ROPE name, ROPE unixPath) {
  DirNode n = ZM::New<DirNodeRep>();
  n->parent = parent;
  n->name = name;
  n->unixPath = unixPath;
  n->stale = true;
  n->pinCount = 1;
  n->ttl = kNodeLifetime;
  return n;
}

// ---- listings ----
BOOL IsDigit(CHAR c) { return c >= '0' && c <= '9'; }

// Kind numeric with number 0 marks a case file, numeric above 0 a version, and none any other
// name.
struct Split {
  ROPE base;
  VersionKind kind;
  CARD number;
};

// Traced for "foo.~12~" (8 characters): d runs back from 6 to the tilde at 4, first is 5, and the
// result is base "foo", number 12. ".~case~Foo" gives base "Foo", number 0.
Split SplitUName(ROPE name) {
  INT n = Rope::Size(name);
  if (n >= 7 && Rope::Equal(Rope::Substr(name, 0, 7), Lit(".~case~"), true))
    return {Rope::Substr(name, 7), VersionKind::numeric, 0};
  // base.~digits~ with digits below 2147483646 and above 0.
  if (n >= 5 && Rope::Fetch(name, n - 1) == '~') {
    INT d = n - 2;
    while (d >= 0 && IsDigit(Rope::Fetch(name, d))) d--;
    INT first = d + 1;
    // Asks for at least one digit with ".~" before it; first >= 2 also keeps the index d - 1 from
    // going below zero.
    if (first <= n - 2 && first >= 2 && Rope::Fetch(name, d) == '~' && Rope::Fetch(name, d - 1) == '.') {
      uint64_t v = 0;
      // Stops as soon as v passes the limit, so a long run of digits cannot overflow the 64 bits.
      for (INT i = first; i <= n - 2 && v <= kLargestVersion; i++) v = v * 10 + CARD(Rope::Fetch(name, i) - '0');
      if (v > 0 && v <= kLargestVersion) return {Rope::Substr(name, 0, d - 1), VersionKind::numeric, CARD(v)};
    }
  }
  // A name like "foo.~0~" also ends here and stays plain; as numeric 0 it would pass for a case
  // file.
  return {name, VersionKind::none, 0};
}

// Case-file entry first, then the unversioned one, then the versions.
INT Rank(VersionKind kind, CARD number) {
  if (kind == VersionKind::none) return 1;
  return number == 0 ? 0 : 2;
}

// Compares without regard to case, so all spellings of a base stand together in the listing.
INT CompareBase(ROPE a, ROPE b) {
  switch (Rope::Compare(a, b, false)) {
    case Rope::Comparison::less: return -1;
    case Rope::Comparison::greater: return 1;
    default: return 0;
  }
}

// <0, 0, >0 as entry x orders before, with or after [base, kind, number].
INT Order(DirEntry x, ROPE base, VersionKind kind, CARD number) {
  INT c = CompareBase(x->base, base);
  if (c != 0) return c;
  INT rx = Rank(x->kind, x->number), r = Rank(kind, number);
  if (rx != r) return rx < r ? -1 : 1;
  if (x->number != number) return x->number < number ? -1 : 1;
  return 0;
}

// Counts the trailing zero bits of a random number, so each further level is about half as likely.
// With r = 12 (binary 1100) k is 2 and the entry gets 3 levels, provided the list has at least 2.
// A zero draw ends at k = 31 and is cut by the two limits.
INT RandomLevels(INT headLevels) {
  CARD r = CARD(Random::ChooseInt(nullptr, 0, 2147483647));
  INT k = 0;
  while (k < 31 && (r & (1u << k)) == 0) k++;
  INT levels = 1 + k;
  if (levels > headLevels + 1) levels = headLevels + 1;
  if (levels > kMaxLevels) levels = kMaxLevels;
  return levels;
}

// The null entry stands for the list head. The address is returned, not the value, so that
// FindOrInsert can store through it.
DirEntry *ForwardOf(DirEntriesRep *list, DirEntry e, INT level) {
  return e == nullptr ? &list->head[level] : &e->forward[level];
}

// The entry of [base, kind, number], or the new one made for it.
DirEntry FindOrInsert(DirEntriesRep *list, ROPE unixName, const Split &s, BOOL *made) {
  // Per level, the last entry that orders before the wanted one; null means the head.
  DirEntry update[kMaxLevels];
  DirEntry x = nullptr;
  for (INT l = list->levels - 1; l >= 0; l--) {
    for (;;) {
      DirEntry next = *ForwardOf(list, x, l);
      if (next == nullptr || Order(next, s.base, s.kind, s.number) >= 0) break;
      x = next;
    }
    update[l] = x;
  }
  DirEntry next = *ForwardOf(list, x, 0);
  // Order ignores the case of the base, so an entry is reused only if its spelling matches exactly
  // as well.
  if (next != nullptr && Order(next, s.base, s.kind, s.number) == 0 &&
      Rope::Equal(next->base, s.base, true)) {
    *made = false;
    return next;
  }
  DirEntry e = ZM::New<DirEntryRep>();
  e->base = s.base;
  e->kind = s.kind;
  e->number = s.number;
  e->unixName = unixName;
  e->levels = RandomLevels(list->levels);
  // Levels the list did not have yet start at the head. This must come before list->levels is
  // raised, or the loop would find nothing to fill.
  for (INT l = list->levels; l < e->levels; l++) update[l] = nullptr;
  if (e->levels > list->levels) list->levels = e->levels;
  for (INT l = 0; l < e->levels; l++) {
    DirEntry *f = ForwardOf(list, update[l], l);
    // The successor has to be saved before the predecessor is changed; the other way round the
    // entry would point to itself and the rest of the level would be lost.
    e->forward[l] = *f;
    *f = e;
  }
  *made = true;
  return e;
}

// The link fields chain entries in the order the host lists them, so a second reading of a
// little-changed directory needs few searches. After a, b a new reading of a, x, b searches for x,
// splices it between them, and then finds b again through x's link.
DirEntry InsertOrUpdate(DirEntriesRep *list, ROPE unixName, INT generation, DirEntry previous) {
  if (previous != nullptr && previous->link != nullptr &&
      Rope::Equal(previous->link->unixName, unixName, true)) {
    // The stamp shows that the name was met in this reading. Names that are gone keep an older
    // number and are passed over by EnumerateDirectory.
    previous->link->generation = generation;
    return previous->link;
  }
  BOOL made = false;
  DirEntry e = FindOrInsert(list, unixName, SplitUName(unixName), &made);
  e->generation = generation;
  if (previous != nullptr) {
    // Only a new entry takes over the rest of the chain; one that was already listed has a link of
    // its own.
    if (made) e->link = previous->link;
    previous->link = e;
  }
  return e;
}

// Answers the first entry whose base is not before start, which may already belong to another
// base; callers must compare the base themselves. Null means there is none.
DirEntry FindFirst(DirEntriesRep *list, ROPE start) {
  if (start == nullptr) return list->head[0];
  DirEntry x = nullptr;
  for (INT l = list->levels - 1; l >= 0; l--) {
    for (;;) {
      DirEntry next = *ForwardOf(list, x, l);
      if (next == nullptr || CompareBase(next->base, start) >= 0) break;
      x = next;
    }
  }
  return *ForwardOf(list, x, 0);
}

struct Collected {
  List::LIST names;  // newest first
  static constexpr const char *kTypeString = "VUXFiles.Collected";
};

INT CollectName(const char *name, REF datum) {
  Collected *c = static_cast<Collected *>(datum);
  c->names = List::Cons(UXStrings::ToRope(name), c->names);
  return 0;
}

// The directory's modification time in nanoseconds.
int64_t DirMTime(DirNode dir) {
  int64_t ns = 0;
  INT res = SysCallsUtils::ConvertKRTERes(
      KRT_IO_StatMTimeNs(Host(dir->unixPath), &ns, SysCallsUtils::abortableMask, KRT_WAKE_FOREVER));
  if (res < 0) ZM::Raise(Error, ErrorArgs{PosixErrno::ErrnoFromRes(res)});
  return ns;
}

// The listing, its generation and the release of the content lock change in one monitor section,
// so a waiting thread sees them together.
void CheckIn(DirNode dir, DirEntriesRep *entries, int64_t mtime, INT generation) {
  ZM::MonitorGuard g(lock);
  dir->entries = entries;
  dir->contentMTime = mtime;
  dir->contentTTL = kListingLifetime;
  dir->stale = false;
  dir->visibleGeneration = generation;
  dir->contentLocked = false;
  dir->contentFree.Broadcast();
}

// One thread at a time reads a directory, outside the monitor; others wait for contentFree. A
// caller that accepts the cache gets an unexpired listing without any host call. Otherwise the
// modification time decides whether the names must be read again.
DirEntriesRep *RefreshDirContent(DirNode dir, BOOL useCache) {
  DirEntriesRep *entries;
  int64_t mtime;
  INT generation;
  BOOL mustRead;
  {
    ZM::MonitorGuard g(lock);
    while (dir->contentLocked) dir->contentFree.Wait(lock);
    entries = dir->entries;
    mtime = dir->contentMTime;
    // The stale mark is not looked at here, so a cached answer may lack names made or removed
    // since the last reading.
    if (useCache && dir->contentTTL != 0) return entries;
    dir->contentLocked = true;
    mustRead = dir->stale || entries == nullptr;
    generation = dir->visibleGeneration;
  }
  // Frees the listing if DirMTime raises. It is dismissed before CheckIn, which does the release
  // itself.
  ZM::Cleanup unlock([&] {
    ZM::MonitorGuard g(lock);
    dir->contentLocked = false;
    dir->contentFree.Broadcast();
  });
  int64_t now = DirMTime(dir);
  mustRead = mustRead || now != mtime;
  // Repeats until the modification time is the same before and after a reading, so that names
  // changed during the enumeration are not missed.
  while (mustRead) {
    if (entries == nullptr) {
      entries = ZM::New<DirEntriesRep>();
      entries->levels = 1;
    }
    {
      ZM::MonitorGuard g(lock);
      generation = ++dir->generation;
    }
    Collected *c = ZM::New<Collected>();
    INT res = PosixDirEnum::EnumDir(Host(dir->unixPath), &CollectName, c);
    if (res < 0) {
      unlock.Dismiss();
      // A directory that cannot be read is checked in without a listing: enumerations find it
      // empty, and the next call without the cache tries again.
      CheckIn(dir, nullptr, 0, generation);
      return nullptr;
    }
    DirEntry previous = nullptr;
    // The names were collected newest first; InsertOrUpdate needs them in the host's order to
    // follow its chain.
    for (List::LIST l = List::Reverse(c->names); l != nullptr; l = l->rest)
      previous = InsertOrUpdate(entries, static_cast<ROPE>(l->first), generation, previous);
    int64_t after = DirMTime(dir);
    mustRead = after != now;
    now = after;
  }
  unlock.Dismiss();
  CheckIn(dir, entries, now, generation);
  return entries;
}

// ---- nodes ----
struct DirLookupResult {
  INT res;
  ROPE path;
  PosixSysCalls::StatBuf st;
};

DirLookupResult DirLookup(DirNode dir, ROPE name) {
  DirLookupResult r{};
  r.path = name == nullptr ? dir->unixPath : ChildPath(dir, name);
  r.res = PosixSysCalls::Stat(Host(r.path), &r.st);
  return r;
}

// Answers null only for a name that does not exist, which GetDirChild may then create. Other
// failures, and files that are no directory, raise unknownFile.
ROPE VerifySubdirectory(DirNode parent, ROPE name) {
  DirLookupResult r = DirLookup(parent, name);
  if (r.res < 0 && PosixErrno::ErrnoFromRes(r.res) == PosixErrno::kENOENT) return nullptr;
  if (r.res < 0 || (UnixType(r.st) != kTypeDirectory && UnixType(r.st) != kTypeLink))
    PFSBackdoor::ProduceError(PFS::ErrorCode::unknownFile, Lit("Child is not a directory"));
  return r.path;
}

DirNode FindDirChild(DirNode parent, ROPE name) {
  for (DirNode c = parent->firstChild; c != nullptr; c = c->nextSibling)
    if (Rope::Equal(c->name, name, true)) return c;
  return nullptr;
}

// The caller holds the monitor and owns the new node's single pin.
DirNode InsertDirChild(DirNode parent, ROPE name, ROPE unixPath) {
  DirNode n = NewNode(parent, name, unixPath);
  n->nextSibling = parent->firstChild;
  parent->firstChild = n;
  return n;
}

// Without a ".~fsmode~" file a directory takes the mode of its parent, and at the top
// kDefaultCreateMode. Each directory on the way caches the result with its own lifetime, so a
// changed mode file may take that long to show. The monitor is free during the host call and the
// recursion.
INT RefreshCreateMode(DirNode dir) {
  if (dir == nullptr) return kDefaultCreateMode;
  {
    ZM::MonitorGuard g(lock);
    if (dir->createModeTTL != 0) return dir->createMode;
  }
  DirLookupResult r = DirLookup(dir, Lit(".~fsmode~"));
  INT mode;
  if (r.res >= 0) {
    mode = GetModeAccessBits(r.st.mode);
  } else if (PosixErrno::ErrnoFromRes(r.res) == PosixErrno::kENOENT) {
    mode = RefreshCreateMode(dir->parent);
  } else {
    ZM::Raise(Error, ErrorArgs{PosixErrno::ErrnoFromRes(r.res)});
  }
  ZM::MonitorGuard g(lock);
  dir->createMode = mode;
  dir->createModeTTL = kCreateModeLifetime;
  return mode;
}

PATH GetAttachment(ROPE path) {
  char *buffer = UXStrings::ObtainScratch(1001);
  ZM::Cleanup release([&] { UXStrings::ReleaseScratch(buffer); });
  INT n = KRTXSysCalls::ReadLink(Host(path), buffer, 1000);
  if (n < 0)
    PosixFSPrivate::ReportFailure(PosixErrno::ErrnoFromRes(n),
                                  Rope::Concat(Lit("VUXDirImpl.GetAttachment: ReadLink failed for "), path));
  // The host does not end a link's text with a zero byte, so the length is passed along.
  return PFS::PathFromRope(UXStrings::ToRope(buffer, n > 1000 ? 1000 : n));
}

// The caller holds the monitor. Children are swept before they are tested, so an expired branch
// goes in one sweep. A node stays while it has a pin, a child or time left: with sweeps of 300
// seconds an unused one is dropped at the fourth.
void SweepInner(DirNode node, INT seconds) {
  DirNode *link = &node->firstChild;
  while (*link != nullptr) {
    DirNode c = *link;
    SweepInner(c, seconds);
    if (c->ttl == 0 && c->firstChild == nullptr && c->pinCount == 0) {
      *link = c->nextSibling;
    } else {
      link = &c->nextSibling;
    }
  }
  auto lower = [&](INT &v) { v = v > seconds ? v - seconds : 0; };
  lower(node->ttl);
  if (node->contentTTL > 0) {
    lower(node->contentTTL);
    // A listing that is being read is left alone; CheckIn gives it a new lifetime. Dropping one
    // also gets rid of the entries of files long gone.
    if (node->contentTTL == 0 && !node->contentLocked) {
      node->entries = nullptr;
      node->contentMTime = 0;
    }
  }
  lower(node->createModeTTL);
}

}  // namespace

ROPE ToLower(ROPE r) {
  return Rope::Translate(r, 0, Rope::MaxLen, [](CHAR c) -> CHAR { return c >= 'A' && c <= 'Z' ? CHAR(c + 32) : c; });
}

ROPE ChildPath(DirNode dir, ROPE name) {
  return EndsWithSlash(dir->unixPath) ? Rope::Concat(dir->unixPath, name)
                                      : Rope::Concat(Rope::Concat(dir->unixPath, Lit("/")), name);
}

// Forces a new reading even where the modification time looks unchanged, but only for callers that
// do not ask for the cached listing.
void MarkStale(DirNode dir) {
  ZM::MonitorGuard g(lock);
  dir->stale = true;
}

// Versions are made without write permission: 0640 becomes 0100440.
INT FixModeForRegularFile(INT mode) { return ((mode & ~0170000) | 0100000) & ~0222; }

// The directory is made set-group-id, so files in it take its group, and the owner has full
// access. Write implies read and read implies search, tested in that order: 0640 becomes 042750.
INT FixModeForDirectory(INT mode) {
  INT m = 042000 | (mode & 07777) | 0700;
  if (m & 020) m |= 040;
  if (m & 040) m |= 010;
  if (m & 02) m |= 04;
  if (m & 04) m |= 01;
  return m;
}

INT GetModeAccessBits(INT mode) { return mode & ~0170000; }
INT UpdateModeAccessBits(INT typeMode, INT accessMode) { return (typeMode & 0170000) | (accessMode & 07777); }

// The root comes back with a pin that the caller has to release.
DirNode GetDirRoot() {
  ZM::MonitorGuard g(lock);
  root->pinCount++;
  return root;
}

void PinDirPath(DirNode node) {
  ZM::MonitorGuard g(lock);
  for (DirNode n = node; n != nullptr; n = n->parent) n->pinCount++;
}

DirNode UnPinDir(DirNode node) {
  ZM::MonitorGuard g(lock);
  node->pinCount--;
  node->ttl = kNodeLifetime;
  return node->parent;
}

// Gives back one pin on the node and on each ancestor, the counterpart of what FollowDirPath and
// PinDirPath take. The lifetime starts afresh, so a directory just used is kept for a while.
void UnPinDirPath(DirNode node) {
  ZM::MonitorGuard g(lock);
  for (DirNode n = node; n != nullptr; n = n->parent) {
    n->pinCount--;
    n->ttl = kNodeLifetime;
  }
}

// A create refuses a directory reached through another user's link: the
// directory made, the new version and its case file would land where the
// link points.
namespace {
void RefuseForeignLinks(DirNode dir, PATH creating) {
  PosixFSPrivate::RefuseForeignLinks(dir->unixPath, "VUXDirImpl.FollowDirPath", PFS::RopeFromPath(creating));
}
}  // namespace

// The child comes back with one new pin. The host is asked first even if the node is cached, so a
// directory removed meanwhile is noticed. A null creating means that a missing directory is an
// error.
ChildResult GetDirChild(DirNode parent, ROPE name, PATH creating) {
  ROPE path = VerifySubdirectory(parent, name);
  if (path != nullptr) {
    ZM::MonitorGuard g(lock);
    DirNode c = FindDirChild(parent, name);
    if (c != nullptr) {
      c->pinCount++;
      return {c, false};
    }
  }
  BOOL created = false;
  if (path == nullptr) {
    if (creating == nullptr) PFSBackdoor::ProduceError(PFS::ErrorCode::unknownFile, Lit("Child is not a directory"));
    RefuseForeignLinks(parent, creating);
    path = CreateSubdirectory(parent, name, GetCreateMode(parent, true));
    created = true;
  }
  ZM::MonitorGuard g(lock);
  return {InsertDirChild(parent, name, path), created};
}

ROPE CreateSubdirectory(DirNode parent, ROPE name, INT mode) {
  ROPE path = ChildPath(parent, name);
  INT m = FixModeForDirectory(mode);
  INT res = PosixSysCalls::MkDir(Host(path), m);
  if (res < 0)
    PosixFSPrivate::ReportFailure(PosixErrno::ErrnoFromRes(res),
                                  Rope::Concat(Lit("VUXDirImpl.CreateSubdirectory: Couldn't create directory "), path));
  // The mode given to mkdir is cut by the process's umask; this sets it in full.
  res = PosixSysCalls::ChMod(Host(path), m);
  if (res < 0)
    PosixFSPrivate::ReportFailure(PosixErrno::ErrnoFromRes(res),
                                  Rope::Concat(Lit("VUXDirImpl.CreateSubdirectory: ChMod failed for "), path));
  MarkStale(parent);
  return path;
}

ROPE GetDirComponent(PATH path, INT i, BOOL lowerCase) {
  if (i >= PFSNames::ComponentCount(path)) return nullptr;
  ROPE text = PFSNames::ComponentRope(PFSNames::Fetch(path, i));
  return lowerCase ? ToLower(text) : text;
}

// Component 0 is the view, so the walk starts at 1. Each step pins the child it enters, so the
// result and all its ancestors hold one pin each, which the caller releases with UnPinDirPath.
DirNode FollowDirPath(PATH path, BOOL createMissing) {
  PATH d = PFSNames::Directory(path);
  DirNode node = GetDirRoot();
  // The cleanup refers to node itself, so a failure halfway releases the pins taken up to that
  // point.
  ZM::Cleanup unpin([&] { UnPinDirPath(node); });
  for (INT i = 1;; i++) {
    ROPE component = GetDirComponent(d, i, true);
    if (Rope::IsEmpty(component)) break;
    ChildResult c = GetDirChild(node, component, createMissing ? path : nullptr);
    // The case file only keeps the spelling of the new directory, so a failure to make it does not
    // stop the walk.
    if (c.created) ZM::Catches(PFS::Error, [&] { CreateCaseFile(node, GetDirComponent(d, i, false)); });
    node = c.node;
  }
  // GetDirChild checks the parent only when it makes a directory; this covers a path that existed
  // already.
  if (createMissing) RefuseForeignLinks(node, path);
  unpin.Dismiss();
  return node;
}

// Entries come in the order of the listing, and proc ends the walk by answering FALSE. The monitor
// is not held while proc runs, so proc may call back into this module.
void EnumerateDirectory(DirNode dir, EntryProc proc, ROPE start, BOOL useCache) {
  DirEntriesRep *entries = RefreshDirContent(dir, useCache);
  if (entries == nullptr) return;
  INT visible;
  {
    ZM::MonitorGuard g(lock);
    visible = dir->visibleGeneration;
  }
  for (DirEntry e = FindFirst(entries, start); e != nullptr; e = e->forward[0])
    if (e->generation >= visible && !proc(e)) return;
}

INT GetCreateMode(DirNode dir, BOOL forDirectory) {
  INT mode = RefreshCreateMode(dir);
  return forDirectory ? FixModeForDirectory(mode) : FixModeForRegularFile(mode);
}

// A failure of LStat is handed back in errno_, not raised. For a link the status is that of its
// target, so size and time describe the file a reader would get.
LookupResult Lookup(DirNode dir, ROPE name) {
  LookupResult r{};
  r.unixPath = ChildPath(dir, name);
  char *c = Host(r.unixPath);
  INT res = KRTXSysCalls::LStat(c, &r.status);
  r.errno_ = PosixErrno::ErrnoFromRes(res);
  if (res >= 0 && UnixType(r.status) == kTypeLink) {
    PosixSysCalls::StatBuf target{};
    if (PosixSysCalls::Stat(c, &target) >= 0) {
      r.status = target;
    } else {
      // The target cannot be reached: the status stays that of the link, and the size of -1 marks
      // it.
      r.status.size = -1;
    }
    r.attachedTo = GetAttachment(r.unixPath);
  }
  return r;
}

void SweepDirCache(DirNode rootNode, INT seconds) {
  ZM::MonitorGuard g(lock);
  SweepInner(rootNode, seconds);
}

}  // namespace VUXFiles

void ZM_install_VUXDirImpl() { ZM::DeclareProgram("VUXDirImpl", {"VUXFiles"}); }

// Has to run before the first GetDirRoot, which uses root unchecked. The pin from NewNode is kept
// for good.
void ZM_run_VUXDirImpl() {
  VUXFiles::root = VUXFiles::NewNode(nullptr, nullptr, Rope::FromCString("/"));
}
