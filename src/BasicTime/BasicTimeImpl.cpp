// The calendar: unpacking instants in a zone, packing calendar records, and
// the default zone rules.
#include <cmath>

#include "BasicTime.h"
#include "BasicTimeExtras.h"
#include "BasicTimeExtras2.h"
#include "HostTime.h"
#include "TimeZone.h"
#include "ZMDeclare.h"

namespace BasicTime {

namespace {

// Days before each month in a leap year.
constexpr INT kMonthTable[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
constexpr INT kLastYear = 2050;

// leapDayNumber counts from 1 and gives a date the same number in every year: 7 April is 91 + 7 =
// 98.
struct Calendar {
  INT year, month, day, hour, weekday, yearDay;
  int64_t daysToYear;  // days from the origin to 1 January of the year
  INT leapDayNumber;   // day of month + days before the month in a leap year
};

// The calendar of local hours H since the origin.
Calendar FromHours(int64_t H) {
  // Division and remainder truncate toward zero, so a negative H would give negative hours and
  // days.
  if (H < 0) ZM_RaiseArithmeticFault();
  Calendar c{};
  int64_t D = H / 24;
  c.hour = INT(H % 24);
  // Each 1461-day cycle opens with its leap year, which suits 1968 to 2050 because 2000 was a leap
  // year too. Day 731 leaves r = 731, then 365 after the leap year, so y = 2 and r = 0: 1 January
  // 1970.
  int64_t cycles = D / 1461, r = D % 1461;
  int64_t y;
  if (r < 366) {
    y = 0;
  } else {
    r -= 366;
    y = 1 + r / 365;
    r %= 365;
  }
  int64_t year = 1968 + 4 * cycles + y;
  if (year > kLastYear) ZM_RaiseBoundsFault();
  c.year = INT(year);
  c.yearDay = INT(r);
  c.daysToYear = D - r;
  // Days after 28 February move up one in common years, so the leap-year
  // table serves every year.
  INT n = INT(r);
  // In a common year 1 March has r = 59, which becomes 60, the table's start of March.
  if (y != 0 && n >= 59) n++;
  INT m = 0;
  while (m < 11 && kMonthTable[m + 1] <= n) m++;
  c.month = m;
  c.day = n - kMonthTable[m] + 1;
  c.leapDayNumber = kMonthTable[m] + c.day;
  c.weekday = INT(D % 7);  // 1968-01-01 was a Monday
  return c;
}

void Fill(Unpacked &u, const Calendar &c, INT minute, INT second, GMT gmt) {
  u.year = c.year;
  u.month = c.month;
  u.day = c.day;
  u.hour = c.hour;
  u.minute = minute;
  u.second = second;
  u.weekday = c.weekday;
  u.yearDay = c.yearDay;
  // The year is the local one but its start is taken in GMT, so the count can pass the year's
  // ends. In a zone east of GMT it is negative for the first local hours of a year.
  u.yearSeconds = INT(int64_t(gmt) - c.daysToYear * 86400);
}

// Whether the local time has reached the given hour of the last Sunday on
// or before day `limit`.
bool AfterSunday(const Calendar &c, INT limit, INT hour) {
  // No day number reaches 394, so a limit of 400 makes the answer false all year.
  if (limit >= 366) limit = 400;
  INT n = c.leapDayNumber;
  if (n < limit - 6) return false;
  if (n > limit) return true;
  if (c.weekday == 6) return c.hour >= hour;
  // The Sunday sought lies in limit - 6 to limit. n - weekday is this week's Monday, so the Sunday
  // has passed once that Monday lies beyond the first day of that window.
  return n - c.weekday > limit - 6;
}

void CheckRange(GMT gmt) {
  if (gmt < firstGMT || gmt > lastGMT) ZM::Raise(TimeError);
}

TimeZone::ZoneAnswer GMTZoneForTime(TimeZone::ZoneInfoRep *, int64_t) {
  return {kGMTZone, false, BootSupport::MakeAtom("GMT", 3)};
}

TimeZone::ZoneInfoRep *gmtRules = nullptr;
TimeZone::ZoneInfoRep *defaultRules = nullptr;
// Guards both rules pointers above.
ZM::MonitorLock lock;

// Takes the lock itself, so SetDefault and GetDefault call it before their own guard. The first
// call also fills an empty default, which is why GetDefault never returns null.
TimeZone::ZoneInfoRep *GMTRules() {
  ZM::MonitorGuard g(lock);
  if (gmtRules == nullptr) {
    gmtRules = ZM::New<TimeZone::ZoneInfoRep>();
    gmtRules->zoneForTime = &GMTZoneForTime;
    if (defaultRules == nullptr) defaultRules = gmtRules;
  }
  return gmtRules;
}

int64_t PackOnce(const Unpacked &u) {
  int64_t y = int64_t(u.year) - 1968;
  // Month indexes a table of 13 entries, so 12 is still accepted.
  if (u.month < 0 || u.month > 12) ZM_RaiseBoundsFault();
  bool leap = y % 4 == 0;
  // The table counts 29 February, so later months in a common year give one day back. 1 March
  // 1969: 365 + 1 + 60 + 1 - 1 - 1 = 425 days.
  int64_t days = 1461 * (y / 4) + 365 * (y % 4) + (y % 4 > 0 ? 1 : 0) + kMonthTable[u.month] +
                 u.day - 1 - ((!leap && u.month > 1) ? 1 : 0);
  int64_t e;
  // An unspecified zone counts as GMT and an unspecified dst as standard time. Less the 780 below,
  // zone 1200 adds 480 minutes in standard time and 420 in daylight time.
  if (u.dst == kDSTYes)
    e = u.zone == kUnspecifiedZone ? 720 : u.zone;
  else
    e = u.zone == kUnspecifiedZone ? 780 : int64_t(u.zone) + 60;
  return ((days * 24 + u.hour) * 60 + u.minute + e - 780) * 60 + u.second;
}

// Checks only that the value fits 32 bits; the narrower limits of firstGMT and lastGMT are left to
// CheckRange.
GMT ToGMT(int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) ZM::Raise(TimeError);
  return GMT(v);
}

}  // namespace

REAL PulsesToSeconds(Pulses p) { return REAL(p) * 1e-6f; }

// Keeps the low 32 bits of the microsecond count, so it wraps about every 71.6 minutes.
Pulses GetClockPulses() { return HostTime::TimeToMicroseconds(HostTime::GetTime()); }

GMT Now() { return ExtendedNow().seconds; }

ExtendedGMT ExtendedNow() { return HostTime::ExtendedGMTFromHostTime(HostTime::GetTime()); }

GMT Update(GMT base, INT period) {
  int64_t s = int64_t(base) + period;
  // The floor is 0, not firstGMT, so a result below 43260 is returned although Unpack refuses it.
  if (s < 0 || s > lastGMT) ZM::Raise(TimeError);
  return GMT(s);
}

CARD ToRuxoTime(GMT gmt) {
  if (gmt < 0) ZM_RaiseArithmeticFault();
  return CARD(gmt) + kNetworkEpochOffset;
}
CARD ToNSTime(GMT gmt) { return ToRuxoTime(gmt); }

GMT FromRuxoTime(CARD t) {
  // Must precede the unsigned subtraction, which would wrap for a smaller t.
  if (t < kNetworkEpochOffset) ZM::Raise(TimeError);
  CARD g = t - kNetworkEpochOffset;
  if (g > CARD(lastGMT)) ZM::Raise(TimeError);
  return GMT(g);
}
GMT FromNSTime(CARD t) { return FromRuxoTime(t); }

Unpacked Unpack(GMT gmt) { return BasicTimeExtras2::UnpackForZone(gmt, nullptr).u; }

Unpacked UnpackZ(GMT gmt, ZoneRule rule) {
  CheckRange(gmt);
  Unpacked u;
  bool specified = rule.zone != kUnspecifiedZone;
  INT zone = specified ? rule.zone : kGMTZone;
  int64_t localMinutes = int64_t(gmt / 60) - (int64_t(zone) - 720);
  if (localMinutes < 0) ZM_RaiseArithmeticFault();
  INT minute = INT(localMinutes % 60);
  Calendar c = FromHours(localMinutes / 60);
  u.dst = kDSTNo;
  // Both switches are tested in standard time, before the daylight hour is added; hour 1 at the
  // end is 2 o'clock daylight time.
  if (specified && AfterSunday(c, rule.dstStartDay, 2) && !AfterSunday(c, rule.dstEndDay, 1)) {
    u.dst = kDSTYes;
    // Recomputed rather than bumping the hour, so that 23 carries into the next day, month or
    // year.
    c = FromHours(localMinutes / 60 + 1);
  }
  u.zone = zone;
  Fill(u, c, minute, gmt % 60, gmt);
  return u;
}

GMT Pack(Unpacked u) {
  if (u.year < 1968) ZM::Raise(TimeError);
  int64_t g = PackOnce(u);
  // Two rounds suffice: the first can settle the zone, the second dst, each by unpacking the
  // current estimate under the default rules. dst comes from those rules even when the caller gave
  // the zone.
  for (int round = 1; round < 3; round++) {
    if (u.zone == kUnspecifiedZone) {
      u.zone = Unpack(ToGMT(g)).zone;
    } else if (u.dst == kUnspecifiedDST) {
      u.dst = Unpack(ToGMT(g)).dst;
    } else {
      break;
    }
    g = PackOnce(u);
  }
  return ToGMT(g);
}

PeriodRec UnpackPeriod(INT s) {
  // Widened before negation, since the lowest INT has no positive counterpart in 32 bits.
  int64_t a = s < 0 ? -int64_t(s) : s;
  return {INT(a / 3600), INT((a / 60) % 60), INT(a % 60), s < 0};
}

INT PackPeriod(PeriodRec p) {
  // Only hours are checked for sign; minutes and seconds beyond 59 simply add up.
  if (p.hours < 0) ZM::Raise(TimeError);
  int64_t s = int64_t(p.hours) * 3600 + int64_t(p.minutes) * 60 + p.seconds;
  if (s > 2147483647) ZM::Raise(TimeError);
  return INT(p.negative ? -s : s);
}

}  // namespace BasicTime

namespace BasicTimeExtras {
Rope::Comparison ECompare(BasicTime::ExtendedGMT a, BasicTime::ExtendedGMT b) {
  if (a.seconds != b.seconds)
    return a.seconds < b.seconds ? Rope::Comparison::less : Rope::Comparison::greater;
  if (a.microseconds != b.microseconds)
    return a.microseconds < b.microseconds ? Rope::Comparison::less : Rope::Comparison::greater;
  return Rope::Comparison::equal;
}
}  // namespace BasicTimeExtras

namespace BasicTimeExtras2 {
UnpackedWithName UnpackForZone(BasicTime::GMT gmt, TimeZone::Rules rules) {
  using namespace BasicTime;
  CheckRange(gmt);
  TimeZone::ZoneAnswer a = TimeZone::ZoneForTime(rules, int64_t(gmt) - kHostEpochOffset);
  // Rules must name a zone; the arithmetic below has no reading for an unspecified one.
  if (a.zone == kUnspecifiedZone) ZM_RaiseUnnamedError();
  int64_t localMinutes = int64_t(gmt / 60) - a.zone + 720;
  if (localMinutes < 0) ZM_RaiseArithmeticFault();
  Calendar c = FromHours(localMinutes / 60 + (a.dst ? 1 : 0));
  UnpackedWithName r;
  r.u.zone = a.zone;
  r.u.dst = a.dst ? kDSTYes : kDSTNo;
  Fill(r.u, c, INT(localMinutes % 60), gmt % 60, gmt);
  r.name = a.name;
  return r;
}
}  // namespace BasicTimeExtras2

namespace TimeZone {

ZoneAnswer ZoneForTime(Rules rules, int64_t hostSeconds) {
  if (rules == nullptr) rules = GetDefault();
  return rules->zoneForTime(rules, hostSeconds);
}

void SetDefault(Rules rules) {
  TimeZone::ZoneInfoRep *gmt = BasicTime::GMTRules();
  ZM::MonitorGuard g(BasicTime::lock);
  // Keeps the pointer, so the rules object must live as long as it is the default.
  BasicTime::defaultRules = rules != nullptr ? rules : gmt;
}

Rules GetDefault() {
  BasicTime::GMTRules();
  ZM::MonitorGuard g(BasicTime::lock);
  return BasicTime::defaultRules;
}

}  // namespace TimeZone

void ZM_install_BasicTimeImpl() {
  ZM::DeclareProgram("BasicTimeImpl",
                     {"BasicTime", "BasicTimeExtras", "BasicTimeExtras2", "TimeZone"});
}
void ZM_run_BasicTimeImpl() { BasicTime::GMTRules(); }
