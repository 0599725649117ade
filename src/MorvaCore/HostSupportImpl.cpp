// Host facts and single-precision conversions.
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "HostSupport.h"

namespace {

// The value as an INT: truncation of an integral double, saturated.
INT Saturate(double t) {
  if (std::isnan(t) || t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return (INT)0x80000000u;
  return (INT)t;
}

bool SignBit(CARD bits) { return (bits >> 31) != 0; }

}  // namespace

CARD ZM_GetPageSize() { return (CARD)sysconf(_SC_PAGESIZE); }

uint8_t *ZM_getquernhostid(uint8_t *buf) {
  if (!buf) return nullptr;
  for (int i = 0; i < 6; i++) buf[i] = (uint8_t)i;
  return buf;
}

CARD ZM_REAL32_from_double(CARD hi, CARD lo) {
  uint64_t w = (uint64_t)hi << 32 | lo;
  double d;
  std::memcpy(&d, &w, 8);
  return ZM_BitsOfREAL((float)d);
}

DREAL ZM_double_from_REAL32(CARD bits) { return (double)ZM_REALOfBits(bits); }

INT ZM_REAL32_Fix(CARD bits) { return Saturate(std::trunc((double)ZM_REALOfBits(bits))); }

// |x| + 0.5 is exact in double for every float, so a value just below a half
// does not round up.
INT ZM_REAL32_Round(CARD bits) {
  double x = (double)ZM_REALOfBits(bits);
  if (std::isnan(x)) return 2147483647;
  double m = std::fabs(x);
  double t = std::trunc(m + 0.5);
  if (t - m == 0.5 && std::fmod(t, 2.0) != 0.0) t -= 1.0;
  return Saturate(SignBit(bits) ? -t : t);
}

INT ZM_REAL32_Ceiling(CARD bits) {
  double x = (double)ZM_REALOfBits(bits);
  double t = std::trunc(x);
  if (!SignBit(bits) && x != 0.0 && t != x) t += 1.0;
  return Saturate(t);
}

INT ZM_REAL32_Floor(CARD bits) {
  double x = (double)ZM_REALOfBits(bits);
  double t = std::trunc(x);
  if (SignBit(bits) && t != x) t -= 1.0;
  return Saturate(t);
}

INT ZM_RealCompare(CARD a, CARD b) {
  float x = ZM_REALOfBits(a), y = ZM_REALOfBits(b);
  if (x < y) return 0;
  if (x > y) return 2;
  return 1;
}
