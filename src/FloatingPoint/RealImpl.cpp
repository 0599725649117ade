// REAL conversions and decimal pairs; the Ieee procedures, which are not
// implemented.
#include <atomic>

#include "FloatingPointPackage.h"
#include "FloatingPointRaise.h"
#include "Real.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

using namespace FloatingPointBits;

namespace {

// Entries 1..20 hold the REALs nearest to 10^1 .. 10^20; entry 0 is unused.
REAL powersOfTen[21];

void Start() {
  powersOfTen[0] = 0.0f;
  DREAL p = 1.0;
  for (int i = 1; i <= 20; i++) {
    p *= 10.0;  // exact in double up to 10^22
    powersOfTen[i] = static_cast<REAL>(p);
  }
}
ZM::LazyStart moduleStart{&Start};

const REAL *Table() {
  moduleStart.Ensure();
  return powersOfTen;
}

// Infinities and NaNs raise RangeSignal; a resumed signal lets the
// saturating conversion go on.
void CheckFinite(REAL x) {
  if (ExpField(x) == 255) FloatingPointRaise::RealRange(0x20);
}

}  // namespace

void ZM_install_RealImpl() { ZM::DeclareProgram("RealImpl", {"Real", "Ieee"}); }
void ZM_run_RealImpl() { Table(); }

namespace Real {

REAL FScale(REAL x, INT n) {
  int64_t e = ExpField(x);
  if (e >= 1 && e <= 254 && e + n >= 1 && e + n <= 254) return WithExpField(x, static_cast<uint32_t>(e + n));
  if (x == 0.0f) return x;
  // Step by step.  Once the value is infinite, zero or a NaN no further step
  // changes it, so the loops stop there (a huge n costs no time).
  auto settled = [](REAL v) { return v == 0.0f || v != v || v - v != 0.0f; };
  while (n >= 8 && !settled(x)) { x *= 256.0f; n -= 8; }
  while (n > 0 && !settled(x)) { x += x; n -= 1; }
  while (n <= -8 && !settled(x)) { x /= 256.0f; n += 8; }
  while (n < 0 && !settled(x)) { x /= 2.0f; n += 1; }
  return x;
}

INT Fix(REAL x) {
  CheckFinite(x);
  return SatTrunc(x);
}
INT Round(REAL x) {
  CheckFinite(x);
  return RoundHalfAway(x);
}
INT Ceiling(REAL x) {
  CheckFinite(x);
  return CeilingToInt(x);
}
INT Floor(REAL x) {
  CheckFinite(x);
  return FloorToInt(x);
}

REAL PairToReal(INT fr, INT exp10) {
  const REAL *t = Table();
  REAL r = static_cast<REAL>(fr);
  // An infinite, zero or NaN r stays what it is: the loops stop there.
  while (exp10 > 20 && r != 0.0f && r - r == 0.0f) { r *= t[20]; exp10 -= 20; }
  while (exp10 < -20 && r != 0.0f && r - r == 0.0f) { r /= t[20]; exp10 += 20; }
  if (exp10 > 20 || exp10 < -20) return r;
  if (exp10 > 0) return r * t[exp10];
  if (exp10 < 0) return r / t[-exp10];
  return r;
}

Pair RealToPair(REAL r, INT precision) {
  const REAL *t = Table();
  // Above 20 (compared unsigned, so negative precisions too) counts as 20;
  // an INT holds 9 digits for certain, so more are not produced; below 1
  // counts as 1.
  uint32_t p = static_cast<uint32_t>(precision);
  if (p > 20) p = 20;
  if (p > 9) p = 9;
  if (p < 1) p = 1;
  REAL limit = t[p];
  uint32_t b = Bits(r);
  if (ExpField(r) == 255) {
    if ((b & 0x7FFFFF) == 0) return {Infinity, (b >> 31) ? INT32_MIN : INT32_MAX, INT32_MAX};
    return {NaN, static_cast<INT>(b & 0x7FFFFF), 0};
  }
  REAL a = RealOf(b & 0x7FFFFFFFu);
  if (a == 0.0f) return {Zero, 0, 0};
  INT exp10 = 0;
  while (a < limit) { a *= 10.0f; exp10 -= 1; }
  while (a >= limit) { a /= 10.0f; exp10 += 1; }
  INT fr = Round(a);
  return {Normal, (b >> 31) ? -fr : fr, exp10};
}

}  // namespace Real

namespace Ieee {

Unpacked Unpack(REAL) { FloatingPointRaise::UnnamedError(); }
REAL Pack(Unpacked) { FloatingPointRaise::UnnamedError(); }
Extended CVExtended(Unpacked) { FloatingPointRaise::UnnamedError(); }

}  // namespace Ieee
