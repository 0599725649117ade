// The map file: the shared mapped file in which the interpreter leaves each
// page bitmap, the choice of the bitmap size for a document, the sample map
// over the mapping, and the file helpers of the nub.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "HostDependentSysCalls.h"
#include "HostFiles.h"
#include "ImagerRaster.h"
#include "KRTXSysCalls.h"
#include "PCLNubPrivate.h"
#include "PFS.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"

namespace PCLNub {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

// One mapping serves every job and interpreter.
struct Mapping {
  void *address = nullptr;
  INT bytes = 0;
  ROPE name = nullptr;  // the file mapped
  INT dev = 0, ino = 0;  // and the host file it was then
};
Mapping mapping;

// What is written to grow the file; its contents do not matter.
constexpr INT kGrowBlock = 4 * 4096;
const char growBlock[kGrowBlock] = {};

// The last bytes of every map file this system makes, after the part the
// interpreter uses: a file without them is never written into.
constexpr char kMark[] = "\nmap file of the PCL nub\n";
constexpr INT kMarkBytes = INT(sizeof kMark - 1);
constexpr INT kTypeBits = 0170000, kRegular = 0100000;

// (scan lines, pixels per scan line) of the pv2Media sizes.
const INT kSizes300[11][2] = {{2550, 3296}, {2550, 4192}, {2175, 3136}, {4962, 3520}, {2481, 3520}, {1950, 2496},
                              {2550, 3904}, {2952, 4160}, {5100, 3296}, {5100, 4192}, {2550, 4192}};
const INT kSizesOther[11][2] = {{5100, 6592},  {5100, 8416},  {4350, 6304}, {9920, 7008}, {4962, 7008},
                                {3900, 4960},  {5100, 7808},  {5904, 8352}, {10200, 6592}, {10200, 8416},
                                {5100, 8416}};

REAL NumberOf(DecomposerRegistry::Val v) {
  if (v == nullptr) return 0.0f;
  switch (v->tag) {
    case DecomposerRegistry::ValTag::card: return REAL(v->card);
    case DecomposerRegistry::ValTag::int_: return REAL(v->int_);
    case DecomposerRegistry::ValTag::real: return v->real;
    default: return 0.0f;
  }
}

int64_t NeededBytes(PCLJob job) {
  return 4096 + 4 * int64_t(job->slow) + int64_t(job->slow) * BitsPerLine(job, INT(job->fast)) / 8;
}

void Unmap() {
  if (mapping.address != nullptr) HostDependentSysCalls::MUnMap(mapping.address, mapping.bytes);
  mapping = Mapping{};
}

}  // namespace

INT BitsPerLine(PCLJob job, INT fast) {
  INT bps = job->highlightColor != nullptr ? 2 : 1;
  return ((fast + 31) / 32) * 32 * bps;
}

INT MappedBytes() { return mapping.bytes; }

void ChooseBitmapSize(PCLJob job) {
  ImagerDevice::Device device = job->context != nullptr ? ImagerRaster::GetDevice(job->context) : nullptr;
  if (device != nullptr && device->parm != nullptr) {
    job->fast = CARD(device->parm->fSize);
    job->slow = CARD(device->parm->sSize);
  }
  DecomposerRegistry::ValSeq media = nullptr;
  DecomposerRegistry::DecomposerJob d = job->document;
  if (d != nullptr && d->procs != nullptr && d->procs->getAttr)
    media = d->procs->getAttr(d, Atom::MakeAtom(R("Media")));
  if (job->pv2Media) {
    INT h = INT(std::lround(job->bounds[3])), w = INT(std::lround(job->bounds[2]));
    INT big = h > w ? h : w, small = h > w ? w : h;
    INT best = h + w;
    const INT(*table)[2] = job->resolution == 300 ? kSizes300 : kSizesOther;
    for (INT i = 0; i < 11; i++) {
      INT a = table[i][0], b = table[i][1];
      INT larger = a > b ? a : b, smaller = a > b ? b : a;
      INT distance = std::abs(big - larger) + std::abs(small - smaller);
      if (distance < best) {
        best = distance;
        job->slow = CARD(a);
        job->fast = CARD(b);
      }
    }
  } else if (media != nullptr && media->count > 0) {
    NoteLine(job, R("Processing media for map size."));
    CARD slow = 0, fast = 0;
    REAL mmPerPixel = 25.4f / REAL(job->resolution);
    for (CARD i = 0; i < media->count; i++) {
      DecomposerRegistry::Val v = media->elements[i];
      if (v == nullptr || v->tag != DecomposerRegistry::ValTag::seq || v->seq == nullptr || v->seq->count <= 1)
        continue;
      REAL a = NumberOf(v->seq->elements[0]), b = NumberOf(v->seq->elements[1]);
      // The page is drawn on the medium snapped to half inches; so is its
      // bitmap, which would else miss the medium's edge (216 x 279 mm for
      // Letter leaves four scan lines of it uncovered).
      InchTweak(a, b);
      BOOL swapped = job->allPortrait && a > b;
      if (swapped) std::swap(a, b);
      int64_t pixels = std::lround(b / mmPerPixel);
      pixels = (pixels + 31) / 32 * 32;
      int64_t scans = std::lround(a / mmPerPixel);
      if (pixels < 0 || pixels > INT_MAX / 2) pixels = 0;
      if (scans < 0 || scans > INT_MAX / 2) scans = 0;
      IO::STREAM s = IO::ROS();
      IO::PutF(s, R("Media %g: %gw: %g, "), IO::card(i), IO::rope(R(swapped ? "*" : " ")), IO::real(a));
      IO::PutF(s, R("h: %g, "), IO::real(b));
      IO::PutF(s, R("scans: %g, fastpixels: %g"), IO::int_(INT(scans)), IO::int_(INT(pixels)));
      NoteLine(job, IO::RopeFromROS(s));
      if (CARD(scans) > slow) slow = CARD(scans);
      if (CARD(pixels) > fast) fast = CARD(pixels);
    }
    job->slow = slow;
    job->fast = fast;
  }
}

namespace {

// Writes all of the bytes at the position; FALSE when the host would not.
BOOL WriteAt(INT fd, INT at, const char *bytes, INT count) {
  if (PosixSysCalls::LSeek(fd, at, 0) < 0) return false;
  for (INT done = 0; done < count;) {
    INT n = PosixSysCalls::Write(fd, bytes + done, count - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

BOOL HasMark(INT fd, INT size) {
  char tail[kMarkBytes];
  if (size < kMarkBytes || PosixSysCalls::LSeek(fd, size - kMarkBytes, 0) < 0) return false;
  INT got = 0;
  while (got < kMarkBytes) {
    INT n = PosixSysCalls::Read(fd, tail + got, kMarkBytes - got);
    if (n <= 0) return false;
    got += n;
  }
  return std::memcmp(tail, kMark, kMarkBytes) == 0;
}

// Opens the map file for growing and mapping: a new file is made (owner
// only); an existing one must be a plain file of this user that nobody
// else may write, under its own name (never through a link, which another
// user may have planted where the map file goes) and with the mark of a
// map file.  *why says what refused the file, *created whether it is new.
INT OpenMapFile(ROPE name, PosixSysCalls::StatBuf &st, ROPE &why, BOOL &created) {
  constexpr INT kFlags = PosixSysCalls::kReadWrite | PosixSysCalls::kNoFollow;
  char *c = CString(name);
  // Nor through a directory link of another user (the open follows those).
  std::string dir = c;
  dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/') + 1);
  INT fd = -1;
  auto refuse = [&](const char *what) {
    why = IO::PutFR(R("the map file %g %g"), IO::rope(name), IO::rope(R(what)));
    if (fd >= 0) PosixSysCalls::Close(fd);
    return -1;
  };
  if (!HostFiles::ForeignLink(dir).empty()) return refuse("goes through a link of another user");
  fd = PosixSysCalls::Open(c, kFlags | PosixSysCalls::kCreate | PosixSysCalls::kExclusive, 0600);
  created = fd >= 0;
  if (fd < 0 && PosixErrno::ErrnoFromRes(fd) == PosixErrno::kEEXIST) fd = PosixSysCalls::Open(c, kFlags, 0);
  if (fd < 0) return PosixErrno::ErrnoFromRes(fd) == PosixErrno::kELOOP ? refuse("is a symbolic link") : fd;
  if (PosixSysCalls::FStat(fd, &st) < 0) {
    PosixSysCalls::Close(fd);
    return -1;
  }
  if ((st.mode & kTypeBits) != kRegular) return refuse("is not a plain file");
  if (st.uid != PosixSysCalls::GetEUID()) return refuse("belongs to another user");
  if ((st.mode & 022) != 0) return refuse("may be written by others");
  if (st.nlink != 1) return refuse("has other names");
  if (!created && !HasMark(fd, st.size)) return refuse("is not a map file of this system");
  return fd;
}

// TRUE while the file mapped is still the one under its name.
BOOL StillMapped(ROPE name) {
  PosixSysCalls::StatBuf st{};
  return KRTXSysCalls::LStat(CString(name), &st) >= 0 && (st.mode & kTypeBits) == kRegular &&
         st.dev == mapping.dev && st.ino == mapping.ino;
}

}  // namespace

BOOL AcquireMapFile(PCLJob job) {
  int64_t needed = NeededBytes(job);
  BOOL sameFile = mapping.name != nullptr && Rope::Equal(mapping.name, job->mapName) && StillMapped(job->mapName);
  // A mapping of another file is of no use: the interpreter writes the file
  // the request names.
  if (!(sameFile && mapping.bytes >= needed)) {
    Unmap();
    BOOL ok = false;
    INT fd = -1;
    ROPE refused = nullptr;
    BOOL created = false;
    PosixSysCalls::StatBuf st{};
    if (needed <= INT_MAX - kMarkBytes && !Rope::IsEmpty(job->mapName))
      fd = OpenMapFile(job->mapName, st, refused, created);
    if (fd >= 0) {
      // The bytes in use end where the mark begins; growing writes blocks
      // over the old mark and a new mark after them.
      int64_t size = created ? 0 : int64_t(st.size) - kMarkBytes;
      ok = true;
      if (size < needed) {
        for (int64_t at = size; ok && at < needed; at += kGrowBlock)
          ok = WriteAt(fd, INT(at), growBlock, INT(std::min<int64_t>(kGrowBlock, needed - at)));
        ok = ok && WriteAt(fd, INT(needed), kMark, kMarkBytes);
      }
      if (ok) {
        HostDependentSysCalls::MapResult m = HostDependentSysCalls::MMap(nullptr, INT(needed), 1 | 2, 1, fd, 0);
        if (m.result >= 0 && m.address != nullptr) {
          mapping.address = m.address;
          mapping.bytes = INT(needed);
          mapping.name = job->mapName;
          mapping.dev = st.dev;
          mapping.ino = st.ino;
        } else {
          ok = false;
        }
      }
      PosixSysCalls::Close(fd);
    }
    if (refused != nullptr) {
      // Refused for good: the job ends with this reason, once.
      job->cannotStart = IO::PutFR(R("AcquireMapFile failed: %g"), IO::rope(refused));
      return false;
    }
    if (!ok) {
      Feedback(job, DecomposerRegistry::kError, R("AcquireMapFile failed"));
      return false;
    }
  }
  NoteLine(job, IO::PutFR(R("AcquireMapFile, f: %g, s: %g"), IO::int_(BitsPerLine(job, INT(job->fast))),
                          IO::card(job->slow)));
  return true;
}

ImagerSample::SampleMap PageSampleMap(PCLJob job, INT fast, INT slow) {
  INT bps = job->highlightColor != nullptr ? 2 : 1;
  INT bitsPerLine = BitsPerLine(job, fast);
  INT words = INT(int64_t(slow) * bitsPerLine / 32);
  RasterOp::BitAddress base{static_cast<RasterOp::Word *>(mapping.address), 0};
  job->sampleMap = ImagerSample::UnsafeNewSampleMap(SFBox{{0, 0}, {slow, fast}}, bps, bitsPerLine, base, nullptr,
                                                    words, job->sampleMap);
  return job->sampleMap;
}

IO::STREAM InputFile(ROPE name) {
  IO::STREAM s = nullptr;
  ZM::Catch([&] { s = PFS::StreamOpen(PFS::PathFromRope(name)); },
            [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return s;
}

IO::STREAM OutputFile(ROPE name) {
  ZM::Catch([&] { PFS::Delete(PFS::PathFromRope(name)); },
            [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return PFS::StreamOpen(PFS::PathFromRope(name), PFS::AccessOptions::create);
}

}  // namespace PCLNub
