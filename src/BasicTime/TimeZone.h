// Zone rules: what a zone says about one instant.  The default rules are
// used wherever NIL rules are passed; they start as GMT and the time-zone
// module installs the host's local zone.
#pragma once

#include "BasicTime.h"
#include "Rope.h"

namespace TimeZone {

// Zone (biased minutes of standard time), daylight saving, the zone's name.
struct ZoneAnswer {
  INT zone;
  BOOL dst;
  BasicTime::ATOM name;
};

struct ZoneInfoRep;
using ZoneForTimeProc = ZoneAnswer (*)(ZoneInfoRep *rules, int64_t hostSeconds);
// A rules object: the zone-for-time procedure, then words of its own.
struct ZoneInfoRep {
  ZoneForTimeProc zoneForTime;
  REF data;
};
using Rules = ZoneInfoRep *;

// NIL rules mean the default rules.
ZoneAnswer ZoneForTime(Rules rules, int64_t hostSeconds);
// The rules of the named zone file, or NIL when it cannot be read or accepted.
Rules Find(ROPE name);
// NIL restores GMT.
void SetDefault(Rules rules);
Rules GetDefault();
// Determines the local zone again and makes it the default.
void TZSet();

}  // namespace TimeZone
