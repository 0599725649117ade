// Zone rules from the host's compiled zone files (the first, 32-bit data
// block of the standard zone-information format).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "BasicSupport.h"
#include "BasicTime.h"
#include "EnvironmentVariables.h"
#include "Real.h"
#include "TimeZone.h"
#include "TimeZoneSettings.h"
#include "ZMDeclare.h"

namespace TimeZoneImpl {

namespace {

constexpr INT kHeaderBytes = 44;
// A zone file is small; anything far larger is not one.
constexpr int64_t kMaxFileBytes = 4 << 20;

struct ZoneType {
  INT offset;     // seconds east of UT
  CARD flagsAbbr; // daylight flag in the top byte, abbreviation index in the low 24 bits
};

// One zone file.
struct ZoneInfo {
  CARD ttisgmtcnt, ttisstdcnt, leapcnt, timecnt, typecnt, charcnt;
  INT *times;          // timecnt transition times (seconds since 1970)
  BYTE *typeIndexes;   // timecnt
  ZoneType *types;     // typecnt
  char *chars;         // charcnt abbreviation characters
  INT *leaps;          // 2 x leapcnt: time, correction
  BYTE *stdWall;       // ttisstdcnt
  BYTE *gmtLocal;      // ttisgmtcnt
  INT remaining;       // bytes after the first data block
  BasicTime::ATOM *names;  // the abbreviation of each type, made when read
  static constexpr const char *kTypeString = "TimeZoneImpl.ZoneInfo";
};

// The type of the traced array of a zone's type names.
struct ZoneNames {
  static constexpr const char *kTypeString = "TimeZoneImpl.ZoneNames";
};

ROPE zoneDirectory = nullptr;
ROPE zoneNameFile = nullptr;
ROPE localTimeFile = nullptr;
ZM::MonitorLock settingsLock;

ROPE Setting(ROPE *slot, const char *dflt) {
  ZM::MonitorGuard g(settingsLock);
  return *slot != nullptr ? *slot : Rope::FromCString(dflt);
}

// The whole file, or nullptr when it cannot be opened, sized or read.
BYTE *ReadWholeFile(ROPE path, INT *length) {
  const char *name = BasicSupport::HostString(path);
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  BYTE *data = nullptr;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes) {
    INT size = INT(st.st_size);
    BYTE *buf = ZM::NewUntraced<BYTE>(size_t(size) + 1);
    INT got = 0;
    while (got < size) {
      ssize_t r = read(fd, buf + got, size_t(size - got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += INT(r);
    }
    if (got == size) {
      data = buf;
      *length = size;
    }
  }
  close(fd);
  return data;
}

// A reader over the file's bytes that fails at the end instead of reading on.
struct Reader {
  const BYTE *p;
  INT len, pos;
  bool ok;
  bool Need(int64_t n) {
    if (!ok || n < 0 || pos + n > len) ok = false;
    return ok;
  }
  CARD Card32() {
    if (!Need(4)) return 0;
    CARD v = (CARD(p[pos]) << 24) | (CARD(p[pos + 1]) << 16) | (CARD(p[pos + 2]) << 8) | p[pos + 3];
    pos += 4;
    return v;
  }
  BYTE Byte() {
    if (!Need(1)) return 0;
    return p[pos++];
  }
};

ZoneInfo *Parse(const BYTE *data, INT length) {
  if (length < kHeaderBytes) return nullptr;
  Reader rd{data, length, 20, true};
  ZoneInfo *z = ZM::New<ZoneInfo>();
  z->ttisgmtcnt = rd.Card32();
  z->ttisstdcnt = rd.Card32();
  z->leapcnt = rd.Card32();
  z->timecnt = rd.Card32();
  z->typecnt = rd.Card32();
  z->charcnt = rd.Card32();
  const uint64_t S = 5ull * z->timecnt + 6ull * z->typecnt + z->charcnt + 8ull * z->leapcnt +
                     z->ttisstdcnt;
  if (uint64_t(kHeaderBytes) + S > uint64_t(length) ||
      uint64_t(length) > uint64_t(kHeaderBytes) + S + 32768)
    return nullptr;
  // Every count is now bounded by the length of the file.
  z->times = ZM::NewUntraced<INT>(z->timecnt + 1);
  for (CARD i = 0; i < z->timecnt; i++) z->times[i] = INT(rd.Card32());
  z->typeIndexes = ZM::NewUntraced<BYTE>(z->timecnt + 1);
  for (CARD i = 0; i < z->timecnt; i++) z->typeIndexes[i] = rd.Byte();
  z->types = ZM::NewUntraced<ZoneType>(z->typecnt + 1);
  for (CARD i = 0; i < z->typecnt; i++) {
    z->types[i].offset = INT(rd.Card32());
    CARD flag = rd.Byte();
    CARD abbr = rd.Byte();
    z->types[i].flagsAbbr = (flag << 24) | abbr;
  }
  z->chars = ZM::NewUntraced<char>(z->charcnt + 1);
  for (CARD i = 0; i < z->charcnt; i++) z->chars[i] = char(rd.Byte());
  z->leaps = ZM::NewUntraced<INT>(2 * size_t(z->leapcnt) + 1);
  for (CARD i = 0; i < 2 * z->leapcnt; i++) z->leaps[i] = INT(rd.Card32());
  z->stdWall = ZM::NewUntraced<BYTE>(z->ttisstdcnt + 1);
  for (CARD i = 0; i < z->ttisstdcnt; i++) z->stdWall[i] = rd.Byte();
  z->gmtLocal = ZM::NewUntraced<BYTE>(z->ttisgmtcnt + 1);
  for (CARD i = 0; i < z->ttisgmtcnt; i++) z->gmtLocal[i] = rd.Byte();
  if (!rd.ok) return nullptr;
  z->remaining = length - rd.pos;
  // The names of the types, made once: rules objects are immutable.
  z->names = static_cast<BasicTime::ATOM *>(
      ZM_NewObject(sizeof(BasicTime::ATOM) * (z->typecnt + 1), ZM::TypeOf<ZoneNames>()));
  for (CARD i = 0; i < z->typecnt; i++) {
    CARD a = z->types[i].flagsAbbr & 0xFFFFFF;
    if (a < z->charcnt) {
      CARD e = a;
      while (e < z->charcnt && z->chars[e] != 0) e++;
      z->names[i] = BootSupport::MakeAtom(z->chars + a, e - a);
    }
  }
  return z;
}

TimeZone::ZoneAnswer ZoneForTime(TimeZone::ZoneInfoRep *rules, int64_t t) {
  const ZoneInfo *z = static_cast<const ZoneInfo *>(rules->data);
  CARD typeIndex = 0;
  if (z->timecnt > 0 && t >= z->times[0]) {
    CARD lo = 0, hi = z->timecnt - 1;  // the last i with times[i] <= t
    while (lo < hi) {
      CARD mid = lo + (hi - lo + 1) / 2;
      if (z->times[mid] <= t)
        lo = mid;
      else
        hi = mid - 1;
    }
    typeIndex = z->typeIndexes[lo];
  }
  if (typeIndex >= z->typecnt) return {BasicTime::kGMTZone, false, nullptr};
  const ZoneType &ty = z->types[typeIndex];
  TimeZone::ZoneAnswer a{0, false, z->names[typeIndex]};
  REAL m = -REAL(ty.offset) / 60.0f;
  if ((ty.flagsAbbr >> 24) != 0) {
    m = m + 60.0f;  // the zone is that of standard time
    a.dst = true;
  }
  while (m > 720.0f) m = m - 1440.0f;
  while (m < -720.0f) m = m + 1440.0f;
  a.zone = Real::Round(m) + 720;
  return a;
}

// The path of a zone name: a leading ":" is dropped, relative names are
// found in the zone directory.
ROPE PathOf(ROPE name) {
  if (Rope::Match(Rope::FromCString(":*"), name)) name = Rope::Substr(name, 1);
  if (!Rope::Match(Rope::FromCString("/*"), name))
    name = Rope::Concat(TimeZoneSettings::ZoneDirectory(), name);
  return name;
}

// The local zone's name from the zone-name file: a line "TZ=name" (leading
// blanks and tabs ignored, the value ends at white space), or a line that
// holds just the name.
ROPE NameFromFile(ROPE path) {
  INT len = 0;
  const BYTE *d = ReadWholeFile(path, &len);
  if (d == nullptr) return nullptr;
  INT i = 0;
  while (i < len) {
    INT e = i;
    while (e < len && d[e] != '\n' && d[e] != '\r') e++;
    INT s = i;
    while (s < e && (d[s] == ' ' || d[s] == '\t')) s++;
    INT vs = -1;
    if (e - s >= 3 && std::memcmp(d + s, "TZ=", 3) == 0) {
      vs = s + 3;
    } else if (s < e && d[s] != '#' && std::memchr(d + s, '=', size_t(e - s)) == nullptr) {
      vs = s;
    }
    if (vs >= 0) {
      INT ve = vs;
      while (ve < e && d[ve] != ' ' && d[ve] != '\t') ve++;
      if (ve == vs) return nullptr;
      Rope::TEXT *t = Rope::NewText(ve - vs);
      std::memcpy(t->text, d + vs, size_t(ve - vs));
      return Rope::AsRope(t);
    }
    i = e + 1;
  }
  return nullptr;
}

TimeZone::Rules FindPath(ROPE path) {
  INT len = 0;
  const BYTE *d = ReadWholeFile(path, &len);
  if (d == nullptr) return nullptr;
  ZoneInfo *z = Parse(d, len);
  if (z == nullptr) return nullptr;
  TimeZone::ZoneInfoRep *r = ZM::New<TimeZone::ZoneInfoRep>();
  r->zoneForTime = &ZoneForTime;
  r->data = z;
  return r;
}

}  // namespace
}  // namespace TimeZoneImpl

namespace TimeZone {

Rules Find(ROPE name) {
  if (Rope::Size(name) == 0) return nullptr;
  return TimeZoneImpl::FindPath(TimeZoneImpl::PathOf(name));
}

void TZSet() {
  using namespace TimeZoneImpl;
  ROPE name = EnvironmentVariables::Get(Rope::FromCString("TZ"));
  if (Rope::Size(name) == 0)
    name = NameFromFile(Setting(&zoneNameFile, TimeZoneSettings::kDefaultZoneNameFile));
  Rules rules = Find(name);
  if (rules == nullptr)
    rules = FindPath(Setting(&localTimeFile, TimeZoneSettings::kDefaultLocalTimeFile));
  if (rules == nullptr) rules = Find(Rope::FromCString("posixrules"));
  SetDefault(rules);
}

}  // namespace TimeZone

namespace TimeZoneSettings {
void SetZoneDirectory(ROPE dir) {
  ZM::MonitorGuard g(TimeZoneImpl::settingsLock);
  TimeZoneImpl::zoneDirectory = dir;
}
void SetZoneNameFile(ROPE path) {
  ZM::MonitorGuard g(TimeZoneImpl::settingsLock);
  TimeZoneImpl::zoneNameFile = path;
}
void SetLocalTimeFile(ROPE path) {
  ZM::MonitorGuard g(TimeZoneImpl::settingsLock);
  TimeZoneImpl::localTimeFile = path;
}
ROPE ZoneDirectory() { return TimeZoneImpl::Setting(&TimeZoneImpl::zoneDirectory, kDefaultZoneDirectory); }
}  // namespace TimeZoneSettings

void ZM_install_TimeZoneImpl() {
  ZM::DeclareProgram("TimeZoneImpl", {"TimeZone", "TimeZoneSettings"});
}
void ZM_run_TimeZoneImpl() { TimeZone::TZSet(); }
