#pragma once

#include "BasicTime.h"
#include "TimeZone.h"

namespace BasicTimeExtras2 {
using ZoneInfoRep = TimeZone::ZoneInfoRep;
struct UnpackedWithName {
  BasicTime::Unpacked u;
  BasicTime::ATOM name;
};
// NIL rules mean the default rules.
UnpackedWithName UnpackForZone(BasicTime::GMT gmt, TimeZone::Rules rules);
}  // namespace BasicTimeExtras2
