/*
 * Checks the calendar, network time, periods and host clock against fixed values, and the calendar
 * also against the host library over the whole range. Many cases build a record with Date, pack it
 * to an instant and unpack that again, so a fault in Pack can show up in an unpacking test. The TZ
 * variable and the default zone rules are shared by the whole process; the tests that change them
 * reset them at the end, since others count on GMT.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "BasicTimeExtras.h"
#include "BasicTimeExtras2.h"
#include "BasicTimePackage.h"
#include "TimeZone.h"
#include "AtomPackage.h"
#include "RopePackage.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(BasicTimePackage));

namespace {

using namespace BasicTime;

// Leaves weekday, yearSeconds and yearDay unspecified; Pack reads none of them.
Unpacked Date(INT y, INT mo, INT d, INT h, INT mi, INT s, INT zone, INT dst) {
  Unpacked u;
  u.year = y, u.month = mo, u.day = d, u.hour = h, u.minute = mi, u.second = s;
  u.zone = zone, u.dst = dst;
  return u;
}

TEST(BasicTime, UnpackInGMT) {
  // 731 days after the origin; 731 % 7 = 3, a Thursday.
  Unpacked u = Unpack(63158400);
  EXPECT_EQ(u.year, 1970);
  EXPECT_EQ(u.month, 0);
  EXPECT_EQ(u.day, 1);
  EXPECT_EQ(u.hour, 0);
  EXPECT_EQ(u.weekday, 3);
  EXPECT_EQ(u.yearDay, 0);
  EXPECT_EQ(u.zone, 720);
  EXPECT_EQ(u.dst, kDSTNo);
  // 43260 seconds is 12 hours and 1 minute into the first day, a Monday.
  u = Unpack(firstGMT);
  EXPECT_EQ(u.year, 1968);
  EXPECT_EQ(u.hour, 12);
  EXPECT_EQ(u.minute, 1);
  EXPECT_EQ(u.weekday, 0);
  EXPECT_TRUE(ZM::Catches(TimeError, [] { Unpack(firstGMT - 1); }));
  EXPECT_TRUE(ZM::Catches(TimeError, [] { Unpack(lastGMT + 1); }));
  // Day 24855 is 17 cycles of 1461 days plus 18, so 19 January 2036.
  EXPECT_EQ(Unpack(lastGMT).year, 2036);
}

// Against the host library's calendar over the whole range.
TEST(BasicTime, UnpackAgreesWithHostCalendar) {
  // g is 64 bits wide because the last step passes the top of GMT. The varying part of the step
  // spreads the samples over different times of day.
  for (int64_t g = firstGMT; g <= lastGMT; g += 7654321 + (g % 997)) {
    Unpacked u = Unpack(GMT(g));
    time_t t = time_t(g - kHostEpochOffset);
    struct tm tm;
    gmtime_r(&t, &tm);
    ASSERT_EQ(u.year, tm.tm_year + 1900) << g;
    ASSERT_EQ(u.month, tm.tm_mon);
    ASSERT_EQ(u.day, tm.tm_mday);
    ASSERT_EQ(u.hour, tm.tm_hour);
    ASSERT_EQ(u.minute, tm.tm_min);
    ASSERT_EQ(u.second, tm.tm_sec);
    // The host counts weekdays from Sunday = 0; adding 6 modulo 7 makes Monday 0.
    ASSERT_EQ(u.weekday, (tm.tm_wday + 6) % 7);
    ASSERT_EQ(u.yearDay, tm.tm_yday);
    ASSERT_EQ(Pack(u), GMT(g));
  }
}

TEST(BasicTime, PackCases) {
  struct Case {
    Unpacked u;
    GMT expect;
  } cases[] = {
      {Date(1970, 0, 1, 0, 0, 0, 720, kDSTNo), 63158400},
      {Date(1970, 0, 1, 0, 0, 0, 1200, kDSTNo), 63187200},
      {Date(1970, 0, 1, 0, 0, 0, 1200, kDSTYes), 63183600},
      {Date(1969, 2, 1, 0, 0, 0, 720, kDSTNo), 425 * 86400},
      {Date(1972, 2, 1, 0, 0, 0, 720, kDSTNo), 1521 * 86400},
      // Unspecified zone and dst come from the default zone (GMT here).
      {Date(1970, 0, 1, 0, 0, 0, kUnspecifiedZone, kUnspecifiedDST), 63158400},
  };
  // Zone 1200 is 480 minutes west, so local midnight comes 28800 seconds later than in GMT;
  // daylight time takes 3600 of them back.
  for (const Case &c : cases) EXPECT_EQ(Pack(c.u), c.expect);
  EXPECT_TRUE(ZM::Catches(TimeError, [] { Pack(Date(1967, 11, 31, 0, 0, 0, 720, kDSTNo)); }));
  // The start of 2040 is 2272147200 seconds, too large for a 32-bit GMT.
  EXPECT_TRUE(ZM::Catches(TimeError, [] { Pack(Date(2040, 0, 1, 0, 0, 0, 720, kDSTNo)); }));
}

TEST(BasicTime, UnpackZDaylightRule) {
  GMT july = Pack(Date(1990, 6, 15, 20, 0, 0, 720, kDSTNo));
  // A start day of 366 switches daylight time off, so 20:00 GMT less 480 minutes stays 12:00.
  Unpacked s = UnpackZ(july, {1200, 366, 1});
  EXPECT_EQ(s.dst, kDSTNo);
  EXPECT_EQ(s.hour, 12);
  Unpacked d = UnpackZ(july, {1200, 98, 305});
  EXPECT_EQ(d.dst, kDSTYes);
  EXPECT_EQ(d.hour, 13);
  EXPECT_EQ(d.zone, 1200);
  Unpacked jan = UnpackZ(Pack(Date(1990, 0, 15, 20, 0, 0, 720, kDSTNo)), {1200, 98, 305});
  EXPECT_EQ(jan.dst, kDSTNo);
  // 1990: the last Sunday on or before 7 April is 1 April; switch at 02:00.
  EXPECT_EQ(UnpackZ(Pack(Date(1990, 3, 1, 1, 59, 0, 1200, kDSTNo)), {1200, 98, 305}).dst, kDSTNo);
  // 02:00 standard time is the first instant of daylight time, so it unpacks as 3 o'clock.
  EXPECT_EQ(UnpackZ(Pack(Date(1990, 3, 1, 2, 0, 0, 1200, kDSTNo)), {1200, 98, 305}).hour, 3);
  // Without a zone the daylight days are ignored and the result is plain GMT.
  Unpacked g = UnpackZ(july, {kUnspecifiedZone, 98, 305});
  EXPECT_EQ(g.zone, 720);
  EXPECT_EQ(g.dst, kDSTNo);
  EXPECT_EQ(g.hour, 20);
  EXPECT_TRUE(ZM::Catches(TimeError, [] { UnpackZ(43259, {720, 366, 1}); }));
}

TEST(BasicTime, UpdateNetworkTimeAndPeriods) {
  EXPECT_TRUE(ZM::Catches(TimeError, [] { Update(2147483645, 1); }));
  EXPECT_TRUE(ZM::Catches(TimeError, [] { Update(10, -11); }));
  EXPECT_EQ(Update(10, -10), 0);
  EXPECT_EQ(FromNSTime(2114294400u), 0);
  EXPECT_TRUE(ZM::Catches(TimeError, [] { FromNSTime(2114294399u); }));
  // The difference from the epoch offset is 2180672895, above lastGMT.
  EXPECT_TRUE(ZM::Catches(TimeError, [] { FromRuxoTime(0xFFFFFFFFu); }));
  EXPECT_EQ(ToRuxoTime(5), 2114294405u);
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] { ToNSTime(-1); }));
  EXPECT_EQ(BasicTimeExtras::ECompare({5, 10}, {5, 9}), Rope::Comparison::greater);
  EXPECT_EQ(BasicTimeExtras::ECompare({4, 10}, {5, 9}), Rope::Comparison::less);
  // 3725 = 3600 + 2 * 60 + 5; the sign is kept apart in negative.
  PeriodRec p = UnpackPeriod(-3725);
  EXPECT_EQ(p.hours, 1);
  EXPECT_EQ(p.minutes, 2);
  EXPECT_EQ(p.seconds, 5);
  EXPECT_TRUE(p.negative);
  EXPECT_EQ(PackPeriod(p), -3725);
  EXPECT_TRUE(ZM::Catches(TimeError, [] { PackPeriod({-1, 0, 0, false}); }));
  // 596524 hours are 2147486400 seconds, just over the largest INT.
  EXPECT_TRUE(ZM::Catches(TimeError, [] { PackPeriod({596524, 0, 0, false}); }));
}

TEST(BasicTime, HostTimeConversions) {
  EXPECT_EQ(HostTime::ExtendedGMTFromHostTime({0, 5, {0, 0}}).seconds, 63158400);
  // A microsecond count outside 0..999999 is replaced by 0, not carried into the seconds.
  EXPECT_EQ(HostTime::ExtendedGMTFromHostTime({0, 1000000, {0, 0}}).microseconds, 0);
  // Beyond 2038 the host time does not fit a GMT.
  EXPECT_TRUE(ZM::Catches(TimeError,
                          [] { HostTime::ExtendedGMTFromHostTime({2200000000LL, 0, {0, 0}}); }));
  EXPECT_EQ(HostTime::HostTimeFromExtendedGMT({63158401, 7}).seconds, 1);
  // 5000000001 needs more than 32 bits, so only its low part, 705032705, remains.
  EXPECT_EQ(HostTime::TimeToMicroseconds({5000, 1, {0, 0}}), CARD(5000000001ULL & 0xFFFFFFFFu));
  HostTime::Time t = HostTime::MicrosecondsToTime(3000007u);
  EXPECT_EQ(t.seconds, 3);
  EXPECT_EQ(t.microseconds, 7);
  t = HostTime::SecondsToTime(2.5f);
  EXPECT_EQ(t.seconds, 2);
  EXPECT_EQ(t.microseconds, 500000);
  // The floor of -1.5 is -2, and negative seconds are refused.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] { HostTime::SecondsToTime(-1.5f); }));
  time_t now = time(nullptr);
  GMT n = Now();
  // The two clock readings are taken one after the other, so a second may tick over between them.
  EXPECT_LE(std::llabs(int64_t(n) - kHostEpochOffset - now), 2);
  EXPECT_LE(std::llabs(int64_t(BootTime::Get()) - n), 2);
  // The second call returns the stored value, so the moving clock cannot part them.
  EXPECT_EQ(BootTime::Get(), BootTime::Get());
}

TEST(BasicTime, HostZoneAndPulses) {
  setenv("TZ", "Europe/Berlin", 1);
  ZoneRule berlin = HostTime::GetZoneAndDST();
  // One hour east is -60 minutes west, and -60 + 720 = 660. The two day numbers below are fixed
  // values chosen by the library's daylight flag.
  EXPECT_EQ(berlin.zone, 660);
  EXPECT_EQ(berlin.dstStartDay, 98);
  EXPECT_EQ(berlin.dstEndDay, 305);
  setenv("TZ", "UTC", 1);
  ZoneRule utc = HostTime::GetZoneAndDST();
  EXPECT_EQ(utc.zone, 720);
  EXPECT_EQ(utc.dstStartDay, 366);
  unsetenv("TZ");
  EXPECT_FLOAT_EQ(PulsesToSeconds(2500000u), 2.5f);
  Pulses a = GetClockPulses();
  Pulses b = GetClockPulses();
  // Unsigned subtraction gives the right interval even if the clock wraps between the readings.
  EXPECT_LT(PulsesToMicroseconds(b - a), 1000000u);
}

TEST(BasicTime, DefaultRulesAndUnpackForZone) {
  BasicTimeExtras2::UnpackedWithName w = BasicTimeExtras2::UnpackForZone(63158400, nullptr);
  EXPECT_TRUE(Rope::Equal(BootSupport::AtomName(w.name), Rope::FromCString("GMT")));
  // Static because SetDefault stores the pointer itself.
  static TimeZone::ZoneInfoRep fixed{
      [](TimeZone::ZoneInfoRep *, int64_t) -> TimeZone::ZoneAnswer {
        return {1200, true, BootSupport::MakeAtom("PDT", 3)};
      },
      nullptr};
  TimeZone::SetDefault(&fixed);
  Unpacked u = Unpack(63158400);
  EXPECT_EQ(u.year, 1969);
  // Midnight GMT less 480 minutes is 16:00 on 31 December 1969; daylight time makes it 17:00.
  EXPECT_EQ(u.hour, 17);
  EXPECT_EQ(u.zone, 1200);
  EXPECT_EQ(u.dst, kDSTYes);
  EXPECT_EQ(Pack(u), 63158400);
  // Pack fills the unspecified zone and dst from the default rules.
  u.zone = kUnspecifiedZone;
  u.dst = kUnspecifiedDST;
  // The first estimate, read as GMT, is 63133200. Filling in zone 1200 gives 63162000, and
  // daylight time then takes off 3600.
  EXPECT_EQ(Pack(u), 63158400);
  // Brings back GMT, which the other tests expect.
  TimeZone::SetDefault(nullptr);
  EXPECT_EQ(Unpack(63158400).hour, 0);
}

}  // namespace
