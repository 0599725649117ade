// The host clock (the only place that reads it) and conversions of host times.
#pragma once

#include "BasicTime.h"

namespace HostTime {

struct Time {
  int64_t seconds;  // since 1970
  INT microseconds;
  INT zero[2];
};

// TimeError when the host time lies outside the range of GMT.
BasicTime::ExtendedGMT ExtendedGMTFromHostTime(Time t);
Time HostTimeFromExtendedGMT(BasicTime::ExtendedGMT e);
Time GetTime();
CARD TimeToMicroseconds(Time t);  // wraps
Time MicrosecondsToTime(CARD us);
REAL TimeToSeconds(Time t);
Time SecondsToTime(REAL r);
BasicTime::ZoneRule GetZoneAndDST();

}  // namespace HostTime

void ZM_install_HostTimePosixImpl();
void ZM_run_HostTimePosixImpl();
