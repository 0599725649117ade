// The host clock.  Host seconds are 64-bit; an instant outside the range of
// GMT is a TimeError, never a wrapped value.
#include <sys/time.h>

#include <cmath>
#include <ctime>

#include "HostTime.h"
#include "Real.h"
#include "ZMDeclare.h"

namespace HostTime {

using BasicTime::ExtendedGMT;

ExtendedGMT ExtendedGMTFromHostTime(Time t) {
  int64_t s = t.seconds + BasicTime::kHostEpochOffset;
  if (s < INT32_MIN || s > INT32_MAX) ZM::Raise(BasicTime::TimeError);
  INT us = (t.microseconds < 0 || t.microseconds > 999999) ? 0 : t.microseconds;
  return {INT(s), us};
}

Time HostTimeFromExtendedGMT(ExtendedGMT e) {
  return {int64_t(e.seconds) - BasicTime::kHostEpochOffset, e.microseconds, {0, 0}};
}

Time GetTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  INT us = (tv.tv_usec < 0 || tv.tv_usec > 999999) ? 0 : INT(tv.tv_usec);
  return {int64_t(tv.tv_sec), us, {0, 0}};
}

CARD TimeToMicroseconds(Time t) {
  return CARD(uint64_t(t.seconds) * 1000000u + uint64_t(uint32_t(t.microseconds)));
}

Time MicrosecondsToTime(CARD us) { return {int64_t(us / 1000000u), INT(us % 1000000u), {0, 0}}; }

REAL TimeToSeconds(Time t) { return REAL(t.seconds) + REAL(t.microseconds) * 1e-6f; }

Time SecondsToTime(REAL r) {
  INT seconds = Real::Floor(r);
  if (seconds < 0) ZM_RaiseArithmeticFault();
  int64_t s = seconds;
  INT us = Real::Round((r - REAL(seconds)) * 1000000.0f);
  if (us < 0) ZM_RaiseArithmeticFault();
  if (us >= 1000000) {  // a fraction that rounds up to a whole second carries
    s += 1;
    us -= 1000000;
  }
  return {s, us, {0, 0}};
}

BasicTime::ZoneRule GetZoneAndDST() {
  // The host keeps no zone in its clock: take the library's view of the
  // local zone (its standard offset and whether it has daylight saving).
  tzset();
  INT west = INT(timezone / 60);
  BasicTime::ZoneRule r;
  r.zone = west + 720;
  if (daylight) {
    r.dstStartDay = 98;
    r.dstEndDay = 305;
  } else {
    r.dstStartDay = 366;
    r.dstEndDay = 1;
  }
  return r;
}

}  // namespace HostTime

void ZM_install_HostTimePosixImpl() { ZM::DeclareProgram("HostTimePosixImpl", {"HostTime"}); }
void ZM_run_HostTimePosixImpl() {}
