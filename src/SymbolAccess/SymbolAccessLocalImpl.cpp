// The local symbol-access handle: the symbols of this process, read lazily
// one loaded file at a time by running the host's symbol lister on the file
// and relocating what it prints by the file's load bias; SPARC a.out images
// take the loader's own entries.  The address index (a red-black tree of
// lists of symbols with one value) and the name table are read and written
// under the index lock, so a lookup never meets a half-made insertion.

#include <algorithm>
#include <dlfcn.h>
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gc/gc.h>

#include <cstring>
#include <string>
#include <vector>

#include "CardTab.h"
#include "Commander.h"
#include "InstallationComforts.h"
#include "IO.h"
#include "KRTXSysCalls.h"
#include "KRT_Exec.h"
#include "KRT_IL.h"
#include "KRT_ThCrSec.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "RedBlackTree.h"
#include "Rosary.h"
#include "SymTab.h"
#include "SymbolAccessLocalPrivate.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace SymbolAccessLocalPrivate {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

void ListerParser::Feed(const char *text, size_t n) {
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    switch (state_) {
      case State::lineStart:
        if (IsBlank(c) || c == '\n') break;
        if (c >= '0' && c <= '9') {
          number_ = uint64_t(c - '0');
          state_ = State::number;
        } else if (IsLetter(c)) {
          kind_ = c;
          number_ = 0;
          kindJustSet_ = true;
          state_ = State::kind;
        } else {
          state_ = State::skip;
        }
        break;
      case State::number: {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (radix_ == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (radix_ == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d >= 0) number_ = number_ * uint64_t(radix_) + uint64_t(d);
        else if (IsBlank(c)) state_ = State::afterNumber;
        else if (c == '\n') state_ = State::lineStart;
        else state_ = State::skip;
        break;
      }
      case State::afterNumber:
        if (IsLetter(c)) {
          kind_ = c;
          kindJustSet_ = true;
          state_ = State::kind;
        } else if (c == '\n') {
          state_ = State::lineStart;
        } else if (!IsBlank(c)) {
          state_ = State::skip;
        }
        break;
      case State::kind:
        if (c == '*' && kindJustSet_) {
          kindJustSet_ = false;
        } else if (IsBlank(c)) {
          state_ = State::beforeName;
        } else if (c == '\n') {
          state_ = State::lineStart;
        } else {
          state_ = State::skip;
        }
        kindJustSet_ = false;
        break;
      case State::beforeName:
        if (c == '\n') {
          state_ = State::lineStart;
        } else if (!IsBlank(c)) {
          name_.assign(1, c);
          state_ = State::name;
        }
        break;
      case State::name:
        if (IsBlank(c)) {
          deliver_(number_, kind_, name_);
          state_ = State::skip;
        } else if (c == '\n') {
          deliver_(number_, kind_, name_);
          state_ = State::lineStart;
        } else {
          name_.push_back(c);
        }
        break;
      case State::skip:
        if (c == '\n') state_ = State::lineStart;
        break;
    }
  }
}

void ListerParser::End() {
  if (state_ == State::name) deliver_(number_, kind_, name_);
  state_ = State::lineStart;
}

bool KeptKind(CHAR kind) { return kind != 0 && strchr("TtWwNnDdBbRrVv", kind) != nullptr; }

}  // namespace SymbolAccessLocalPrivate

namespace {

using namespace SymbolAccess;
using SymbolAccessLocalPrivate::ListerParser;

ROPE R(const char *s) { return Rope::FromCString(s); }

constexpr uintptr_t kAllAddresses = ~uintptr_t(0);
constexpr INT kMaxNameLength = 32767;
constexpr INT kReadBlock = 16384;

// ---- module state ----
ZM::MonitorLock moduleLock;  // the module caches and the trace stream
ZM::MonitorLock indexLock;   // the address index, the name table and the probe
ProcsRep *localProcs;
Handle localHandle;
CardTab::Ref fileTable;           // file number -> its name (ROPE): read once
RedBlackTree::Table addressIndex;  // lists of the symbols of one value
SymTab::Ref nameTable;            // name -> list of its symbols, newest first
SymbolList probe;                 // the search key, used under indexLock
IO::STREAM traceStream;
List::LIST caches;  // ModuleCacheRep per file with a cache
const char *const kModulePatterns[] = {"ZM_run_*", "ZM_install_*", "_ZM_run_*", "_ZM_install_*"};

struct ModuleCacheRep {
  INT fileNumber;
  uintptr_t base, end;   // the file's extent
  Handle handle;         // the handle it was built for
  Rosary::ROSARY items;  // item i: the module atom of [base + 2i, base + 2i + 2), or NIL
  static constexpr const char *kTypeString = "SymbolAccessLocalImpl.ModuleCacheRep";
};

// ---- tracing ----
void Trace(ROPE format, IO::Value a = {}, IO::Value b = {}, IO::Value c = {}) {
  IO::STREAM s;
  {
    ZM::MonitorGuard g(moduleLock);
    s = traceStream;
  }
  if (s == nullptr) return;
  bool failed = ZM::Catch([&] { IO::PutF(s, format, a, b, c); },
                          [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(1); })
                    .Unwound();
  if (failed) {
    ZM::MonitorGuard g(moduleLock);
    if (traceStream == s) traceStream = nullptr;
  }
}

// ---- the load state ----
// Holds the kernel's load-state lock for its life (ok() when it was taken).
class LoadStateLock {
 public:
  LoadStateLock() : res_(KRT_IL_Lock(1, nullptr, KRT_WAKE_FOREVER)) {}
  ~LoadStateLock() {
    if (res_ == 0) KRT_IL_Unlock();
  }
  LoadStateLock(const LoadStateLock &) = delete;
  LoadStateLock &operator=(const LoadStateLock &) = delete;
  bool ok() const { return res_ >= 0; }

 private:
  KRT_Res res_;
};

// A file's segments in the file's own order (the list holds them newest first).
std::vector<KRT_IL_LoadedSegment *> SegmentsOf(KRT_IL_LoadedFile *f) {
  std::vector<KRT_IL_LoadedSegment *> v;
  for (KRT_IL_LoadedSegment *s = f->segments; s != nullptr; s = s->next) v.push_back(s);
  std::reverse(v.begin(), v.end());
  return v;
}

// Calls visit(file, segment) for each segment, files from the last loaded to
// the first (reverse) or the other way; true from visit stops the walk.
// (A stack trace looks up every frame's address this way: a file's segments
// are gathered on the stack, and only a file of many segments allocates.)
template <class Visit>
void WalkSegments(bool reverse, Visit &&visit) {
  KRT_IL_LoadedFile *f = reverse ? KRT_IL_GetLastLoadedFile() : KRT_IL_GetFirstLoadedFile();
  for (; f != nullptr; f = reverse ? f->older : f->newer) {
    constexpr size_t kFew = 64;
    KRT_IL_LoadedSegment *few[kFew];
    size_t n = 0;
    KRT_IL_LoadedSegment *s = f->segments;
    for (; s != nullptr && n < kFew; s = s->next) few[n++] = s;
    if (s != nullptr) {
      for (KRT_IL_LoadedSegment *t : SegmentsOf(f))
        if (visit(f, t)) return;
      continue;
    }
    while (n > 0)
      if (visit(f, few[--n])) return;
  }
}

bool Contains(KRT_IL_LoadedSegment *s, uintptr_t a) { return a >= s->address && a - s->address < s->length; }

INT FormatNumber(KRT_IL_LoadedFile *f) {
  if (f->readerID == 0) return 0;
  if (f->readerID == KRT_ILRdr_idSunADotOut) return 1;
  if (f->readerID == KRT_ILRdr_idDLOpenSunELF) return 8;
  return -1;
}
const char *FormatName(INT n) {
  static const char *const names[] = {"none", "sunADotOut", "bsdADotOut", "elf", "coff", "xcoff", "rose",
                                      "dlopenSunADotOut", "dlopenSunELF"};
  return n >= 0 && n <= 8 ? names[n] : "unknown";
}

std::string DataSourceName(KRT_IL_LoadedFile *f) {
  char *n = f->dataSource ? KRT_DataSource_GetCopyOfName(f->dataSource) : nullptr;
  return n != nullptr ? std::string(n) : std::string();
}

// The host object that maps an address: its path and load bias.
struct HostObject {
  bool found = false;
  std::string path;
  uintptr_t bias = 0;
};
struct FindObjectDatum {
  uintptr_t address;
  uintptr_t page;  // the page size: a load segment is mapped in whole pages
  HostObject object;
};
int FindObjectProc(struct dl_phdr_info *info, size_t, void *datum) {
  auto *d = static_cast<FindObjectDatum *>(datum);
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + p.p_vaddr;
    uintptr_t end = (start + p.p_memsz + d->page - 1) & ~(d->page - 1);
    start &= ~(d->page - 1);
    if (d->address >= start && d->address < end) {
      d->object.found = true;
      d->object.bias = info->dlpi_addr;
      d->object.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}
HostObject FindHostObject(uintptr_t address) {
  FindObjectDatum d{address, uintptr_t(sysconf(_SC_PAGESIZE)), HostObject{}};
  // The host linker's lock is held during the walk: no collection may stop
  // this thread meanwhile (the collector's root scan takes the same lock).
  GC_disable();
  KRT_ThCrSec_EnterLib(nullptr);
  dl_iterate_phdr(&FindObjectProc, &d);
  KRT_ThCrSec_ExitLib(nullptr);
  GC_enable();
  HostObject o = d.object;
  if (o.found && o.path.empty()) {  // the program itself
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) o.path.assign(buf, size_t(n));
  }
  return o;
}

// The name a loaded file is known by: the host object's path where the host
// maps one (the loader names the libraries mapped at start by placeholders),
// else the loader's data-source name.
struct FileSource {
  std::string name;    // printed name
  std::string lister;  // the file the lister reads ("" none)
  uintptr_t bias = 0;
};
FileSource SourceOf(KRT_IL_LoadedFile *f) {
  FileSource src;
  src.name = DataSourceName(f);
  if (FormatNumber(f) != 8) return src;
  std::vector<KRT_IL_LoadedSegment *> segs = SegmentsOf(f);
  if (segs.empty()) return src;
  HostObject o = FindHostObject(segs.front()->address);
  if (!o.found) return src;
  // The host object must map every segment of the file: the loader's file of
  // anonymous mappings starts with the program's own zero-filled tail, and
  // the program's symbols read for it too would be entered twice.
  for (size_t i = 1; i < segs.size(); i++) {
    HostObject other = FindHostObject(segs[i]->address);
    if (!other.found || other.bias != o.bias || other.path != o.path) return src;
  }
  src.bias = o.bias;
  bool fdCopy = o.path.rfind("/proc/self/fd/", 0) == 0;
  if (!fdCopy && !o.path.empty()) {
    src.lister = o.path;
    if (src.name.empty() || src.name.find('/') == std::string::npos || f == KRT_IL_GetExportLoadedFile())
      src.name = o.path;
  } else if (!src.name.empty()) {
    src.lister = src.name;  // a private copy of a file mapped twice: its own file
  }
  return src;
}

ROPE NameRope(const std::string &s) {
  if (s.size() > size_t(kMaxNameLength)) return R(s.substr(0, size_t(kMaxNameLength)).c_str());
  return R(s.c_str());
}

// ---- the indexes ----
Rope::Comparison Compare(RedBlackTree::Key key, RedBlackTree::UserData data) {
  uintptr_t a = static_cast<SymbolList>(key)->first->value, b = static_cast<SymbolList>(data)->first->value;
  return a < b ? Rope::Comparison::less : a == b ? Rope::Comparison::equal : Rope::Comparison::greater;
}
RedBlackTree::Key KeyOf(RedBlackTree::UserData data) { return data; }

SymbolList Cell(SymbolEntry e, SymbolList rest = nullptr) {
  SymbolList c = ZM::New<SymbolCell>();
  c->first = e;
  c->rest = rest;
  return c;
}

// Caller holds indexLock.
void Insert1Locked(SymbolEntry e) {
  probe->first->value = e->value;
  RedBlackTree::Node n = RedBlackTree::LookupNode(addressIndex, probe);
  if (n != nullptr) {
    n->data = Cell(e, static_cast<SymbolList>(n->data));
  } else {
    SymbolList c = Cell(e);
    RedBlackTree::Insert(addressIndex, c, c);
  }
  if (Rope::Size(e->name) == 0) return;
  SymTab::Update(nameTable, e->name, [&](BOOL found, REF val) -> SymTab::UpdateResult {
    return {SymTab::UpdateOperation::store, Cell(e, found ? static_cast<SymbolList>(val) : nullptr)};
  });
}

struct Lookup {
  bool ok;  // an equal-or-smaller and a greater node, of one file
  uintptr_t lo, hi;
};
// The bracket lookup within [a, a + b); caller holds indexLock.
Lookup BracketLocked(uintptr_t address, uintptr_t a, uintptr_t b) {
  probe->first->value = address;
  RedBlackTree::Lookup3Result r = RedBlackTree::Lookup3(addressIndex, probe);
  auto first = [](REF d) { return static_cast<SymbolList>(d)->first; };
  uintptr_t limit = b > kAllAddresses - a ? kAllAddresses : a + b;
  Lookup out{false, a, limit};
  REF below = r.data != nullptr ? r.data : r.leftData;
  if (below != nullptr) out.lo = first(below)->value;
  if (r.rightData != nullptr && first(r.rightData)->value < limit) out.hi = first(r.rightData)->value;
  out.ok = below != nullptr && r.rightData != nullptr && first(below)->fileNumber == first(r.rightData)->fileNumber;
  return out;
}
SymbolList DirectLocked(uintptr_t address) {
  probe->first->value = address;
  return static_cast<SymbolList>(RedBlackTree::Lookup(addressIndex, probe));
}

// ---- reading a file's symbols ----
ROPE ReadViaLister(INT fileNumber, INT format, const FileSource &src, bool dynamic, INT *count) {
  Trace(R(" GetSymbolsViaNM[%g, %g, \"%g\"]\n"), IO::int_(fileNumber), IO::atom(Atom::MakeAtom(R(FormatName(format)))),
        IO::rope(R(src.lister.c_str())));

  const char *program = "/usr/bin/nm";
  char *argv[5];
  int k = 0;
  argv[k++] = const_cast<char *>(program);
  argv[k++] = const_cast<char *>("-p");
  if (dynamic) argv[k++] = const_cast<char *>("-D");
  argv[k++] = const_cast<char *>(src.lister.c_str());
  argv[k] = nullptr;
  KRT_Exec_Handle *h = KRT_Exec_Execve(nullptr, program, nullptr, "/dev/null", nullptr, 1, "/dev/null", argv);
  if (h == nullptr) return R("exec failed.");
  Trace(R("Starting %g -p %g ... \n"), IO::rope(R(program)), IO::rope(R(src.lister.c_str())));
  KRTXSysCallsExtras2::ExecFDs fds = KRTXSysCallsExtras2::FDsFromExecHandle(h);
  if (fds.out < 0) return R("no output descriptor.");
  // Entries in the lister's order; inserted in the reverse of it.
  std::vector<std::pair<uintptr_t, std::pair<CHAR, std::string>>> entries;
  auto deliver = [&](uint64_t number, CHAR kind, const std::string &name) {
    if (SymbolAccessLocalPrivate::KeptKind(kind)) entries.push_back({uintptr_t(number), {kind, name}});
  };
  ListerParser parser(16, deliver);  // holds a reference to deliver
  ROPE msg = nullptr;
  {
    ZM::Cleanup close([&] { PosixSysCalls::Close(fds.out); });
    char *buf = ZM::NewUntraced<char>(kReadBlock);
    for (;;) {
      INT n = PosixSysCalls::Read(fds.out, buf, kReadBlock);
      if (n == 0) break;
      if (n < 0) {
        Process::CheckForAbort();
        msg = IO::PutFR1(R("read failed: %g"), IO::atom(PosixErrno::AtomFromErrno(PosixErrno::ErrnoFromRes(n))));
        break;
      }
      parser.Feed(buf, size_t(n));
    }
    parser.End();
  }
  if (msg == nullptr) {
    int status = 0;
    KRT_Res res = KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER);
    if (res != 0 || status != 0)
      msg = IO::PutFR(R("res=%g, status=0x%08X"), IO::int_(INT(res)), IO::card(CARD(status)));
  }
  Trace(R("FindBase[%g, %g] = 0x%016x\n"), IO::int_(fileNumber), IO::rope(R(src.lister.c_str())),
        IO::dcard(uint64_t(src.bias)));
  ZM::MonitorGuard g(indexLock);
  for (size_t i = entries.size(); i-- > 0;) {
    SymbolEntry e = ZM::New<SymbolEntryRep>();
    e->value = entries[i].first + src.bias;
    e->kind = entries[i].second.first;
    e->name = NameRope(entries[i].second.second);
    e->fileNumber = fileNumber;
    Insert1Locked(e);
  }
  *count = INT(entries.size());
  return msg;
}

KRT_Res CollectFileEntry(KRT_ILSym_Entry *e, void *datum) {
  auto *d = static_cast<std::pair<KRT_IL_LoadedFile *, std::vector<KRT_ILSym_Entry *>> *>(datum);
  if (KRT_ILSym_File(e) != d->first || !(e->info & KRT_ILSym_defined)) return 0;
  uint32_t kind = KRT_ILSym_Kind(e->info);
  if (kind == KRT_ILSym_segName || kind == KRT_ILSym_fileName || kind == KRT_ILSym_moduleName) return 0;
  d->second.push_back(e);
  return 0;
}
CHAR SegmentInitial(KRT_ILSym_Entry *e) {
  const char *n = e->segment != nullptr ? e->segment->name : nullptr;
  if (n == nullptr || n[0] == '\0') return '?';
  return (n[0] >= 'a' && n[0] <= 'z') ? CHAR(n[0] - 'a' + 'A') : CHAR(n[0]);
}

// The loader's own entries of one file (SPARC a.out images).
ROPE ReadViaLoader(KRT_IL_LoadedFile *f) {
  std::pair<KRT_IL_LoadedFile *, std::vector<KRT_ILSym_Entry *>> d{f, {}};
  KRT_ILSym_GetEntriesByPattern("*", 1, &CollectFileEntry, &d);
  ZM::MonitorGuard g(indexLock);
  for (KRT_ILSym_Entry *x : d.second) {
    SymbolEntry e = ZM::New<SymbolEntryRep>();
    e->value = x->address;
    e->kind = SegmentInitial(x);
    e->name = NameRope(x->name != nullptr ? x->name : "");
    e->fileNumber = f->seqNum;
    Insert1Locked(e);
  }
  return nullptr;
}

// Reads the symbols of f once (the file table remembers it, also after a
// failure); the load-state lock is held.  NIL when read before or read well.
ROPE ReadFile(KRT_IL_LoadedFile *f) {
  if (CardTab::Fetch(fileTable, CARD(f->seqNum)).found) return nullptr;
  FileSource src = SourceOf(f);
  INT format = FormatNumber(f);
  ROPE msg = nullptr;
  ZM::Cleanup mark([&] { CardTab::Store(fileTable, CARD(f->seqNum), R(src.name.c_str())); });
  if (format == 1) {
    msg = ReadViaLoader(f);
  } else if (format == 8 && !src.lister.empty()) {
    INT count = 0;
    msg = ReadViaLister(f->seqNum, format, src, false, &count);
    // A stripped shared object keeps only its dynamic symbols.
    if (msg == nullptr && count == 0) msg = ReadViaLister(f->seqNum, format, src, true, &count);
  } else {
    msg = R("(unsupported symbol format)");
  }
  return msg;
}

// ---- the local procedures ----
UNameInfo LocalUName(Handle) {
  PosixSysCalls::UNameRecord u{};
  PosixSysCalls::UName(&u);
  auto r = [](const char *s) { return R(s != nullptr ? s : ""); };
  return {r(u.sysname), r(u.nodename), r(u.release), r(u.version), r(u.machine), R("local")};
}

Brackets LocalGetAddressBrackets(Handle, uintptr_t address) {
  Lookup l;
  {
    ZM::MonitorGuard g(indexLock);
    l = BracketLocked(address, 0, kAllAddresses);
  }
  if (l.ok) return {l.lo, l.hi, nullptr};
  LoadStateLock ls;
  if (!ls.ok()) return {l.lo, l.hi, R("Could not lock load state")};
  ROPE msg = nullptr;
  WalkSegments(true, [&](KRT_IL_LoadedFile *f, KRT_IL_LoadedSegment *s) {
    if (!Contains(s, address)) return false;
    msg = ReadFile(f);
    ZM::MonitorGuard g(indexLock);
    l = BracketLocked(address, s->address, s->length);
    return true;
  });
  return {l.lo, l.hi, msg};
}

SegmentInfo LocalGetSegmentForAddress(Handle, uintptr_t address) {
  LoadStateLock ls;
  if (!ls.ok()) return nullptr;
  SegmentInfo out = nullptr;
  WalkSegments(false, [&](KRT_IL_LoadedFile *f, KRT_IL_LoadedSegment *s) {
    if (!Contains(s, address)) return false;
    out = ZM::New<SegmentInfoRep>();
    out->name = Atom::MakeAtom(R(s->name != nullptr ? s->name : ""));
    out->start = s->address;
    out->size = s->length;
    out->fileNumber = f->seqNum;
    return true;
  });
  return out;
}

SymbolsResult LocalGetSymbolsForAddress(Handle, uintptr_t address) {
  {
    ZM::MonitorGuard g(indexLock);
    if (SymbolList l = DirectLocked(address)) return {l, nullptr};
  }
  LoadStateLock ls;
  if (!ls.ok()) return {nullptr, R("Could not lock load state")};
  SymbolsResult out{nullptr, nullptr};
  WalkSegments(true, [&](KRT_IL_LoadedFile *f, KRT_IL_LoadedSegment *s) {
    if (!Contains(s, address)) return false;
    out.msg = ReadFile(f);
    ZM::MonitorGuard g(indexLock);
    out.symbols = DirectLocked(address);
    return true;
  });
  return out;
}

// Whether name (or, for a C++ name, its plain form) matches the pattern.
bool NameMatches(ROPE pattern, const std::string &prefix, SymbolEntry e) {
  if (Rope::Match(pattern, e->name, true)) return true;
  if (Rope::Size(e->name) < 2 || Rope::Fetch(e->name, 0) != '_' || Rope::Fetch(e->name, 1) != 'Z') return false;
  if (!prefix.empty() && Rope::Find(e->name, R(prefix.c_str())) < 0) return false;
  return Rope::Match(pattern, PlainName(e), true);
}

SymbolsResult LocalFindMatchingSymbols(Handle, ROPE pattern) {
  LoadStateLock ls;
  if (!ls.ok()) return {nullptr, R("Could not lock load state")};
  ROPE msg = nullptr;
  KRT_IL_LoadedFile *last = nullptr;
  WalkSegments(true, [&](KRT_IL_LoadedFile *f, KRT_IL_LoadedSegment *) {
    if (f == last) return false;
    last = f;
    bool unread = !CardTab::Fetch(fileTable, CARD(f->seqNum)).found;
    ROPE m = unread ? ReadFile(f) : nullptr;
    if (m != nullptr) {
      ROPE name = static_cast<ROPE>(CardTab::Fetch(fileTable, CARD(f->seqNum)).val);
      msg = Rope::Concat(msg, IO::PutFR(R(msg == nullptr ? "Warning: %g %g" : "\nWarning: %g %g"), IO::rope(name),
                                         IO::rope(m)));
    }
    return false;
  });
  SymbolList result = nullptr;
  auto take = [&](REF val) {
    for (SymbolList l = static_cast<SymbolList>(val); l != nullptr; l = l->rest) result = Cell(l->first, result);
  };
  ZM::MonitorGuard g(indexLock);
  if (Rope::Find(pattern, R("*")) < 0) {
    SymTab::FetchResult fr = SymTab::Fetch(nameTable, pattern);
    if (fr.found) take(fr.val);
    return {result, msg};
  }
  std::string prefix;
  for (INT i = 0; i < Rope::Size(pattern) && Rope::Fetch(pattern, i) != '*'; i++) prefix.push_back(Rope::Fetch(pattern, i));
  SymTab::Pairs(nameTable, [&](ROPE, REF val) -> BOOL {
    SymbolList l = static_cast<SymbolList>(val);
    if (l != nullptr && NameMatches(pattern, prefix, l->first)) take(val);
    return false;
  });
  return {result, msg};
}

KRT_Res CollectAny(KRT_ILSym_Entry *e, void *datum) {
  static_cast<std::vector<KRT_ILSym_Entry *> *>(datum)->push_back(e);
  return 0;
}

SymbolList LocalLookupExternalName(Handle, ROPE name) {
  LoadStateLock ls;
  if (!ls.ok()) return nullptr;
  std::vector<KRT_ILSym_Entry *> found;
  std::string cname;
  for (INT i = 0; i < Rope::Size(name); i++) cname.push_back(Rope::Fetch(name, i));
  KRT_ILSym_GetEntriesByPattern(cname.c_str(), 1, &CollectAny, &found);
  SymbolList out = nullptr;
  for (KRT_ILSym_Entry *x : found) {
    SymbolEntry e = ZM::New<SymbolEntryRep>();
    e->value = x->address;
    e->kind = SegmentInitial(x);
    e->name = NameRope(x->name != nullptr ? x->name : "");
    KRT_IL_LoadedFile *f = KRT_ILSym_File(x);
    e->fileNumber = f != nullptr ? f->seqNum : 0;
    out = Cell(e, out);
  }
  return out;
}

FileInfo LocalGetFileInfo(Handle, INT fileNumber) {
  LoadStateLock ls;
  if (!ls.ok()) return nullptr;
  for (KRT_IL_LoadedFile *f = KRT_IL_GetFirstLoadedFile(); f != nullptr; f = f->newer) {
    if (f->seqNum != fileNumber) continue;
    std::vector<KRT_IL_LoadedSegment *> segs = SegmentsOf(f);
    if (segs.empty()) continue;
    FileInfo fi = ZM::New<FileInfoRep>();
    fi->fileNumber = fileNumber;
    fi->format = Atom::MakeAtom(R(FormatName(FormatNumber(f))));
    CardTab::FetchResult known = CardTab::Fetch(fileTable, CARD(fileNumber));
    fi->name = known.found ? static_cast<ROPE>(known.val) : R(SourceOf(f).name.c_str());
    fi->base = segs.front()->address;
    return fi;
  }
  return nullptr;
}

const void *LocalGetInterfaceSlot(Handle, ROPE interfaceName, ROPE procName) {
  // Without an installation (a test) nothing is bound: no interface is found.
  const void *p = nullptr;
  ZM::Catch([&] { p = InstallationBasicComforts::BasicProcFromNamedInterface(interfaceName, procName); },
            [](const ZM::Raised &r) { return r.Is(RuntimeError::LinkageFault) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return p;
}

FetchWordResult LocalFetchWord(Handle, uintptr_t address) {
  if (address % sizeof(uintptr_t) != 0) return {false, 0};
  uintptr_t word = 0;
  struct iovec local{&word, sizeof word}, remote{reinterpret_cast<void *>(address), sizeof word};
  // A read of the own process through the kernel: an unmapped page answers
  // an error instead of a fault.
  if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != ssize_t(sizeof word)) return {false, 0};
  return {true, word};
}

// ---- module lookup ----
ModuleCacheRep *CacheFor(Handle h, uintptr_t address) {
  for (List::LIST l = caches; l != nullptr; l = l->rest) {
    auto *c = static_cast<ModuleCacheRep *>(l->first);
    if (c->handle == h && address >= c->base && address < c->end) return c;
  }
  return nullptr;
}

INT CacheIndex(ModuleCacheRep *c, uintptr_t address) {
  uintptr_t i = (address - c->base) / 2;
  INT size = Rosary::Size(c->items);
  return i >= uintptr_t(size) ? size - 1 : INT(i);
}

void UpdateCache(Handle h, INT fileNumber, uintptr_t low, uintptr_t hi, Atom::ATOM atom) {
  if (low > hi) return;
  uintptr_t base = kAllAddresses, end = 0;
  {
    LoadStateLock ls;
    if (!ls.ok()) return;
    for (KRT_IL_LoadedFile *f = KRT_IL_GetFirstLoadedFile(); f != nullptr; f = f->newer) {
      if (f->seqNum != fileNumber) continue;
      for (KRT_IL_LoadedSegment *s = f->segments; s != nullptr; s = s->next) {
        if (s->address < base) base = s->address;
        if (s->address + s->length > end) end = s->address + s->length;
      }
    }
  }
  if (base >= end) return;
  ZM::MonitorGuard g(moduleLock);
  ModuleCacheRep *c = nullptr;
  for (List::LIST l = caches; l != nullptr; l = l->rest) {
    auto *x = static_cast<ModuleCacheRep *>(l->first);
    if (x->fileNumber == fileNumber) c = x;
  }
  if (c == nullptr || c->handle != h) {
    if (c == nullptr) {
      c = ZM::New<ModuleCacheRep>();
      caches = List::Cons(c, caches);
    }
    c->fileNumber = fileNumber;
    c->handle = h;
    c->base = base;
    c->end = end;
    uintptr_t items = (end - base + 1) / 2;
    c->items = Rosary::FromItem(nullptr, items > 2147483647u ? 2147483647 : INT(items));
  }
  if (low < c->base) low = c->base;
  if (hi >= c->end) hi = c->end - 1;
  if (low > hi) return;
  INT from = CacheIndex(c, low);
  uintptr_t toRaw = (hi - c->base) / 2 + 1;
  INT size = Rosary::Size(c->items);
  INT to = toRaw > uintptr_t(size) ? size : INT(toRaw);
  if (to <= from) return;
  c->items = Rosary::CatSegments({c->items, 0, from}, {Rosary::FromItem(atom, to - from), 0, to - from},
                                 {c->items, to, 2147483647});
}

ROPE LocalGetModuleForAddress(Handle h, uintptr_t address) {
  {
    ZM::MonitorGuard g(moduleLock);
    if (ModuleCacheRep *c = CacheFor(h, address)) {
      REF item = Rosary::Fetch(c->items, CacheIndex(c, address));
      if (item != nullptr) return Atom::GetPName(static_cast<Atom::ATOM>(item));
    }
  }
  SegmentInfo seg = GetSegmentForAddress(h, address);
  if (seg == nullptr || address == 0) return nullptr;
  uintptr_t low = address, cursor = address, end = seg->start + seg->size;
  while (cursor < end) {
    Brackets b = GetAddressBrackets(h, cursor);
    if (b.lo < low) low = b.lo;
    SymbolsResult syms = GetSymbolsForAddress(h, b.lo);
    for (SymbolList l = syms.symbols; l != nullptr; l = l->rest) {
      ROPE name = PlainName(l->first);
      for (const char *p : kModulePatterns) {
        ROPE pat = R(p);
        INT fixed = Rope::Size(pat) - 1;
        if (Rope::Size(name) < Rope::Size(pat) || !Rope::Match(pat, name, true)) continue;
        ROPE module = Rope::Flatten(Rope::Substr(name, fixed));
        Atom::ATOM atom = Atom::MakeAtom(module);
        UpdateCache(h, seg->fileNumber, low, b.hi, atom);
        return Atom::GetPName(atom);
      }
    }
    if (b.hi == 0 || b.hi <= cursor) return nullptr;
    cursor = b.hi;
  }
  return nullptr;
}

// ---- start ----
Commander::CommandResult TraceCommand(Commander::CommanderHandle cmd) {
  ZM::MonitorGuard g(moduleLock);
  traceStream = cmd->out;
  return {};
}

void Start() {
  localProcs = ZM::New<ProcsRep>();
  *localProcs = ProcsRep{&LocalUName,         &LocalGetAddressBrackets, &LocalGetSegmentForAddress,
                         &LocalGetSymbolsForAddress, &LocalFindMatchingSymbols, &LocalLookupExternalName,
                         &LocalGetModuleForAddress,  &LocalGetFileInfo,        &LocalGetInterfaceSlot,
                         &LocalFetchWord};
  localHandle = ZM::New<HandleRep>();
  localHandle->procs = localProcs;
  fileTable = CardTab::Create(17);
  addressIndex = RedBlackTree::Create(&KeyOf, &Compare);
  nameTable = SymTab::Create(17, true);
  probe = Cell(ZM::New<SymbolEntryRep>());
  Commander::Register(R("SymbolAccessLocalImpl.Trace"), ZM::ProcOf<&TraceCommand>(), nullptr, nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

namespace SymbolAccess {
Handle Local() {
  start.Ensure();
  return localHandle;
}
}  // namespace SymbolAccess

namespace SymbolAccessLocalPrivate {
void Insert(SymbolAccess::SymbolEntry e) {
  start.Ensure();
  ZM::MonitorGuard g(indexLock);
  Insert1Locked(e);
}
void SetTraceStream(IO::STREAM s) {
  start.Ensure();
  ZM::MonitorGuard g(moduleLock);
  traceStream = s;
}
void MarkFileRead(INT fileNumber, ROPE name) {
  start.Ensure();
  CardTab::Store(fileTable, CARD(fileNumber), name);
}
}  // namespace SymbolAccessLocalPrivate

extern "C" void ZM_install_SymbolAccessLocalImpl() {
  ZM::DeclareProgram("SymbolAccessLocalImpl", {"SymbolAccess", "SymbolAccessLocalPrivate"});
}
extern "C" void ZM_run_SymbolAccessLocalImpl() { start.Ensure(); }
