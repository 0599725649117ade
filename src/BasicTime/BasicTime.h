// Time: instants as seconds since 1 January 1968 00:00:00 GMT, a wrapping
// microsecond clock for intervals (pulses), the calendar form of an instant
// in a time zone, and conversions between them.
#pragma once

#include "Morva.h"
#include "BootSupport.h"

namespace BasicTime {

using ATOM = BootSupport::ATOM;

// Seconds since 1968-01-01 00:00:00 GMT (host seconds since 1970 + 63158400).
using GMT = INT;
constexpr GMT firstGMT = 43260;       // any zone of up to 12 hours still lies in 1968
constexpr GMT lastGMT = 2147483645;
constexpr INT kHostEpochOffset = 63158400;  // the 731 days of 1968 and 1969
constexpr CARD kNetworkEpochOffset = 2114294400u;  // 24471 days from 1901 to 1968

struct ExtendedGMT {
  GMT seconds;
  INT microseconds;  // 0..999999
};

using Pulses = CARD;  // microseconds, wrapping

// Values outside the representable range.
inline ZM::Error TimeError{"BasicTime.TimeError"};
// Declared by the interface; never raised here.
inline ZM::Error TimeParametersNotKnown{"BasicTime.TimeParametersNotKnown"};
inline ZM::Error OutOfRange{"BasicTime.OutOfRange"};

// Unspecified values of the unpacked fields.
enum : INT {
  kUnspecifiedYear = 0, kUnspecifiedMonth = 12, kUnspecifiedDay = 0, kUnspecifiedHour = 24,
  kUnspecifiedMinute = 60, kUnspecifiedSecond = 60, kUnspecifiedZone = 1441,
  kUnspecifiedDST = 2, kUnspecifiedWeekday = 7, kUnspecifiedYearSeconds = 2147483647,
  kUnspecifiedYearDay = 366,
};
enum : INT { kDSTYes = 0, kDSTNo = 1 };
constexpr INT kGMTZone = 720;  // zone values are minutes west of GMT + 720

struct Unpacked {
  INT year = kUnspecifiedYear;        // 1968..2050
  INT month = kUnspecifiedMonth;      // 0 = January
  INT day = kUnspecifiedDay;          // 1..31
  INT hour = kUnspecifiedHour;
  INT minute = kUnspecifiedMinute;
  INT second = kUnspecifiedSecond;
  INT zone = kUnspecifiedZone;        // standard time's minutes west of GMT, + 720
  INT dst = kUnspecifiedDST;          // 0 yes, 1 no
  INT weekday = kUnspecifiedWeekday;  // 0 = Monday
  INT yearSeconds = kUnspecifiedYearSeconds;  // from 00:00 GMT of 1 January
  INT yearDay = kUnspecifiedYearDay;  // 0-based, local date
};

// Daylight-saving rule for UnpackZ: day numbers in the leap-year numbering
// (98 is 7 April, 305 is 31 October); a start of 366 or more means none.
struct ZoneRule {
  INT zone;
  INT dstStartDay;
  INT dstEndDay;
};

struct PeriodRec {
  INT hours, minutes, seconds;
  BOOL negative;
};

Pulses GetClockPulses();
inline CARD PulsesToMicroseconds(Pulses p) { return p; }
REAL PulsesToSeconds(Pulses p);
inline Pulses MicrosecondsToPulses(CARD us) { return us; }

GMT Now();
ExtendedGMT ExtendedNow();
inline INT Period(GMT from, GMT to) { return INT(uint32_t(to) - uint32_t(from)); }
GMT Update(GMT base, INT period);
CARD ToRuxoTime(GMT gmt);
CARD ToNSTime(GMT gmt);
GMT FromRuxoTime(CARD t);
GMT FromNSTime(CARD t);
Unpacked Unpack(GMT gmt);
Unpacked UnpackZ(GMT gmt, ZoneRule zoneRule);
GMT Pack(Unpacked unpacked);
PeriodRec UnpackPeriod(INT seconds);
INT PackPeriod(PeriodRec period);

}  // namespace BasicTime

void ZM_install_BasicTimeImpl();
void ZM_run_BasicTimeImpl();
