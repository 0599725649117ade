// Abort checks, hashing, moduli and the file procedures of the Imager.

#include "ImagerSys.h"

#include "ImagerSwitches.h"

#include "KRT_Th.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"
#include "PFS.h"
#include "PFSError.h"
#include "PFSNameFormats.h"
#include "PFSNames.h"
#include "PFSPrefixMap.h"
#include "PXIO.h"
#include "Process.h"
#include "ProcessProps.h"
#include "RopeFile.h"
#include "SymTab.h"

namespace ImagerSys {

BOOL checkForAbort = false;

namespace {

uint32_t table[256];
Atom::ATOM translationKey;
Atom::ATOM workingDirectoryKey;
Atom::ATOM ropeClass;

void Start() {
  // A fixed table of well-mixed words: the first four given, the rest from
  // a fixed 64-bit mixing sequence.
  table[0] = 1795321u;
  table[1] = 3455516381u;
  table[2] = 4058152079u;
  table[3] = 353636823u;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 4; i < 256; i++) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    table[i] = static_cast<uint32_t>(z ^ (z >> 31));
  }
  translationKey = Atom::MakeAtom(Rope::FromCString("FileNameTranslation"));
  workingDirectoryKey = Atom::MakeAtom(Rope::FromCString("WorkingDirectory"));
  ropeClass = Atom::MakeAtom(Rope::FromCString("ROPE"));
  ImagerSwitches::Define(5, Atom::MakeAtom(Rope::FromCString("fontdirectory")),
                         Rope::FromCString("Path for imager font lookup (e.g. /imagerfonts/)"),
                         Rope::FromCString("/imagerfonts/"));
  checkForAbort = true;
}
ZM::LazyStart lazyStart{&Start};

inline void Mix(uint32_t &a, uint32_t &b) {
  b += table[a & 0xFF];
  a += table[b & 0xFF];
  b += table[(a >> 8) & 0xFF];
  a += table[(b >> 8) & 0xFF];
  b += table[a >> 24];
  a += table[b >> 24];
  b += table[(a >> 16) & 0xFF];
  a += table[(b >> 16) & 0xFF];
}

inline uint32_t Word(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool IsPrime(CARD m) {
  if (m < 2) return false;
  if (m % 2 == 0) return m == 2;
  for (uint64_t d = 3; d * d <= m; d += 2)
    if (m % d == 0) return false;
  return true;
}

bool IsFlatRope(REF r) {
  return r != nullptr && Rope::IsRope(r) && (static_cast<Rope::ROPE>(r)->header & 0x8000u) == 0;
}

[[noreturn]] void RaiseFileError(const PFS::ErrorDesc &e) {
  ZM::Raise(FileError, FileErrorArgs{e.code, e.explanation});
}
[[noreturn]] void RaiseFileError(const IO::ErrorArgs &e) {
  ZM::Raise(FileError, FileErrorArgs{IO::AtomFromErrorCode(e.ec), e.msg});
}

// The host name of a file name: parsed as a PATH (a syntax fault raises
// PFS.Error); an absolute name that the prefix map translates (the font
// directory "/imagerfonts/" above all) is the host file its file system
// serves it from, any other name is written back in slash syntax.
ROPE HostName(ROPE name) {
  PFSNames::PATH p = PFS::PathFromRope(name);
  ROPE plain = PFS::RopeFromPath(p);
  if (!PFSNames::IsAbsolute(p)) return plain;
  // A name that its file system serves under itself (the root's "-ux:/")
  // stays as it is.
  PFSPrefixMap::TranslationResult t = PFSPrefixMap::TranslateAndGetHints(p);
  if (t.nameWithinFS == nullptr || Rope::Equal(PFS::RopeFromPath(t.nameWithinFS), plain, true)) return plain;
  ROPE host = PFS::PFSNameToUnixName(p);
  return host != nullptr ? host : plain;
}

// Runs open under catch phrases: user-group PFS errors and IO failures give
// NIL when missingIsNil, every other PFS or IO error becomes FileError.
template <class T, class Open>
T OpenGuarded(bool missingIsNil, Open open) {
  T result{};
  PFS::ErrorDesc pfs{};
  IO::ErrorArgs io{};
  ZM::Outcome<void> o = ZM::Catch(
      [&] { result = open(); },
      [&](const ZM::Raised &r) {
        if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) {
          pfs = *e;
          return ZM::UnwindWith(1);
        }
        if (const IO::ErrorArgs *e = r.ArgsOf(IO::Error)) {
          io = *e;
          return ZM::UnwindWith(2);
        }
        return ZM::Reject();
      });
  if (o.Unwound() && o.Code() == 1) {
    if (missingIsNil && pfs.group == PFS::ErrorGroup::user) return T{};
    RaiseFileError(pfs);
  }
  if (o.Unwound() && o.Code() == 2) {
    if (missingIsNil && io.ec == IO::Failure) return T{};
    RaiseFileError(io);
  }
  return result;
}

bool IsFileStream(IO::STREAM s) { return s != nullptr && ZM::IsType<PXIO::StreamData>(s->streamData); }

}  // namespace

void ReallyCheckForAbort() { Process::CheckForAbort(); }

void PollWorkNow() {
  workLeft = kWorkPerPoll;
  KRT_Th_SafePoint();
  CheckForAbort();
  for (WorkCheck *c = WorkCheck::innermost; c != nullptr; c = c->outer_) c->proc_(c->data_);
}

CARD RawHash(const void *base, INT start, INT count, CARD modulus) {
  if (start < 0 || count < 0) ZM_RaiseArithmeticFault();
  lazyStart.Ensure();
  const uint8_t *p = static_cast<const uint8_t *>(base) + start;
  uint32_t c = 0, b = 0;
  INT n = count;
  while (n >= 8) {
    c += Word(p);
    b += Word(p + 4);
    Mix(c, b);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    if (n >= 4) {
      c += Word(p);
      p += 4;
      n -= 4;
    }
    if (n > 0) {
      uint32_t w = 0;
      for (INT i = 0; i < n; i++) w |= uint32_t(p[i]) << (24 - 8 * i);
      b += w;
    }
    Mix(c, b);
  }
  return modulus == 0 ? b : b % modulus;
}

CARD GoodModulus(CARD n) {
  if (n < 2) return 2;
  bool up = n < 2147483420u;
  CARD m = up ? n : 2147483519u;
  if (m % 2 == 0) m += 1;
  while (!IsPrime(m)) m = up ? m + 2 : m - 2;
  return m;
}

ROPE TranslateName(ROPE name) {
  lazyStart.Ensure();
  REF t = ProcessProps::GetProp(translationKey);
  if (t != nullptr && ZM::IsType<SymTab::SymTabRep>(t)) {
    SymTab::FetchResult f = SymTab::Fetch(static_cast<SymTab::Ref>(t), name);
    if (f.found && IsFlatRope(f.val)) return static_cast<ROPE>(f.val);
  }
  return name;
}

IO::STREAM OpenInputFile(ROPE name) {
  ROPE n = TranslateName(name);
  return OpenGuarded<IO::STREAM>(true, [&] { return PXIO::CreateFileStream(HostName(n), 0); });
}

// A file system create: the new content replaces the name only when the
// stream closes (the old file kept under the name with "~"), and a failed
// rename then is the close's error.
IO::STREAM OpenOutputFile(ROPE name) {
  ROPE n = TranslateName(name);
  return OpenGuarded<IO::STREAM>(false, [&] {
    return PFS::StreamOpen(PFS::PathFromRope(n), PFS::AccessOptions::create, PFS::nullUniqueID, false, 0, {}, {},
                           {4096, 2});
  });
}

ROPE RopeFromFile(ROPE name) {
  ROPE n = TranslateName(name);
  return OpenGuarded<ROPE>(true, [&] {
    IO::STREAM s = PXIO::CreateFileStream(HostName(n), 0);
    ROPE r = IO::GetRope(s, Rope::MaxLen, false);
    IO::Close(s, false);
    return r;
  });
}

ROPE RopeFromStream(IO::STREAM stream) {
  lazyStart.Ensure();
  ROPE rope = nullptr;
  bool read = false;
  bool failed = ZM::Catches(IO::Error, [&] {
    if (IO::GetInfo(stream).klass == ropeClass) {
      IO::SetIndex(stream, 0);
      rope = IO::GetRope(stream, Rope::MaxLen, false);
      read = true;
    } else if (IsFileStream(stream)) {
      // The file is read again by its name.
      IO::STREAM again =
          PXIO::CreateFileStream(PXIO::GetName(PXIO::OpenFileFromStream(stream)), 0);
      rope = IO::GetRope(again, Rope::MaxLen, false);
      IO::Close(again, false);
      read = true;
    }
  });
  // Neither a rope stream nor a file stream: a rope read lazily from it.
  if (failed || !read) return RopeFile::FromStream(stream, 0, Rope::MaxLen, false);
  IO::Close(stream, false);
  return rope;
}

ROPE StreamFileName(IO::STREAM stream) {
  if (!IsFileStream(stream)) return nullptr;
  return PXIO::ExpandName(PXIO::GetName(PXIO::OpenFileFromStream(stream)));
}

BasicTime::GMT StreamCreateDate(IO::STREAM stream) {
  if (!IsFileStream(stream)) return nullDate;
  BasicTime::GMT t = nullDate;
  if (ZM::Catches(IO::Error, [&] { t = PXIO::GetCreateTime(PXIO::OpenFileFromStream(stream)); }))
    return nullDate;
  return t;
}

}  // namespace ImagerSys

namespace ImagerSysExtras {

ROPE HostFileName(ROPE name) {
  ROPE n = ImagerSys::TranslateName(name);
  ROPE host = nullptr;
  if (ZM::Catches(PFS::Error, [&] { host = ImagerSys::HostName(n); })) return nullptr;
  return host;
}

void DoInWDir(Action action, ROPE wDir) {
  if (wDir == nullptr) {
    action();
    return;
  }
  ImagerSys::lazyStart.Ensure();
  ROPE dir = ImagerSys::OpenGuarded<ROPE>(false, [&] { return ImagerSys::HostName(wDir); });
  INT n = Rope::Size(dir);
  if (n == 0 || Rope::Fetch(dir, n - 1) != '/') dir = Rope::Concat(dir, Rope::FromCString("/"));
  Atom::PropList props = Atom::PutPropOnList(nullptr, ImagerSys::workingDirectoryKey, dir);
  ProcessProps::AddPropList(props, [&] { action(); });
}

ROPE Protect(Action action) {
  ROPE why = nullptr;
  ZM::Catch(
      [&] { action(); },
      [&](const ZM::Raised &r) {
        if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) why = e->explanation;
        else if (const IO::ErrorArgs *e = r.ArgsOf(IO::Error)) why = e->msg;
        else if (const ImagerSys::FileErrorArgs *e = r.ArgsOf(ImagerSys::FileError)) why = e->explanation;
        else return ZM::Reject();
        return ZM::UnwindWith(1);
      });
  return why;
}

FileInfo GetInfo(ROPE name) {
  ROPE host = ImagerSys::OpenGuarded<ROPE>(false, [&] {
    return ImagerSys::HostName(ImagerSys::TranslateName(name));
  });
  FileInfo info{-1, ImagerSys::nullDate, ImagerSys::nullDate};
  ZM::Catches(IO::Error, [&] {
    IO::STREAM s = PXIO::CreateFileStream(host, 0);
    INT bytes = IO::GetLength(s);
    BasicTime::GMT t = PXIO::GetCreateTime(PXIO::OpenFileFromStream(s));
    IO::Close(s, false);
    info = {bytes, t, t};
  });
  return info;
}

}  // namespace ImagerSysExtras

void ZM_install_ImagerSysImpl() { ZM::DeclareProgram("ImagerSysImpl", {"ImagerSys", "ImagerSysExtras"}); }
void ZM_run_ImagerSysImpl() { ImagerSys::lazyStart.Ensure(); }
