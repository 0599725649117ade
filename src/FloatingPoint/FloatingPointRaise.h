// The package's raises, all in one place, and the bit-level helpers its
// modules share.
#pragma once

#include <bit>
#include <cstdint>

#include "FloatingPointCommon.h"
#include "HostSupport.h"

namespace FloatingPointRaise {

[[noreturn]] void Error(CARD code);          // FloatingPointCommon.Error
[[noreturn]] void ArithmeticFault();         // RuntimeError.ArithmeticFault
[[noreturn]] void BoundsFault();             // RuntimeError.BoundsFault
[[noreturn]] void UnnamedError();            // RuntimeError.UnnamedError
// RuntimeError.ZeroDivisor, a SIGNAL: returns when a handler resumes it.
void ZeroDivisor();
// Real.RangeSignal with the flag set; returns when resumed.
void RealRange(CARD flags);

}  // namespace FloatingPointRaise

namespace FloatingPointBits {

inline uint32_t Bits(REAL x) { return std::bit_cast<uint32_t>(x); }
inline REAL RealOf(uint32_t b) { return std::bit_cast<REAL>(b); }
inline uint64_t Bits(DREAL x) { return std::bit_cast<uint64_t>(x); }
inline DREAL DRealOf(uint64_t b) { return std::bit_cast<DREAL>(b); }
inline uint32_t ExpField(REAL x) { return (Bits(x) >> 23) & 0xFF; }
inline REAL WithExpField(REAL x, uint32_t e) {
  return RealOf((Bits(x) & 0x807FFFFFu) | ((e & 0xFF) << 23));
}

// Truncation toward zero, saturating: a NaN and values from +2^31 up give
// 2147483647, values below -2^31 give -2147483648 (the host support entry;
// no out-of-range cast is ever executed).
inline INT SatTrunc(REAL x) { return ZM_REAL32_Fix(Bits(x)); }
inline INT SatTrunc(DREAL x) {
  if (x != x || x >= 2147483648.0) return INT32_MAX;
  if (x <= -2147483649.0) return INT32_MIN;
  return static_cast<INT>(x);
}
inline INT Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<INT>(v);
}

// The runtime's REAL-to-INT rounding: |x| + 0.5 in single precision,
// truncated, with the sign of x; halves go away from zero and, because the
// addition rounds, 0.49999997 gives 1.  The sign is applied before the
// result saturates, so -2^31 gives -2147483648.  From 2^23 up every REAL is
// whole and is its own rounding (the addition would tie there and carry odd
// values to the next even one).
inline INT RoundHalfAway(REAL x) {
  if (x != x) return INT32_MAX;
  REAL a = std::bit_cast<REAL>(Bits(x) & 0x7FFFFFFFu);
  REAL t = a >= 8388608.0f ? a : a + 0.5f;
  int64_t m = t >= 4294967296.0f ? int64_t{1} << 32 : static_cast<int64_t>(t);
  return Saturate((Bits(x) >> 31) ? -m : m);
}
// Truncates and adds 1 when x is positive and not whole; saturating.
inline INT CeilingToInt(REAL x) { return ZM_REAL32_Ceiling(Bits(x)); }
// Truncates and subtracts 1 when x is negative and not whole; saturating.
inline INT FloorToInt(REAL x) { return ZM_REAL32_Floor(Bits(x)); }

}  // namespace FloatingPointBits
