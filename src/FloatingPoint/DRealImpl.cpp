// DREAL conversions through quadruple precision: adding 2^112 to a
// magnitude below 2^64 leaves it, rounded to a whole number with ties to
// even, in the low 64 bits of the sum.
#include <atomic>
#include <cstring>

#include "DReal.h"
#include "DRealSupport.h"
#include "FloatingPointPackage.h"
#include "FloatingPointRaise.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

struct Constants {
  EXTENDED one, ten, magic;
};
Constants k;

unsigned __int128 Bits128(EXTENDED e) {
  unsigned __int128 b;
  std::memcpy(&b, &e, sizeof b);
  return b;
}
EXTENDED FromBits128(unsigned __int128 b) {
  EXTENDED e;
  std::memcpy(&e, &b, sizeof e);
  return e;
}

void Start() {
  DREAL one = 1.0, ten = 10.0;
  ZM_ExtendedFromDReal(&one, &k.one);
  ZM_ExtendedFromDReal(&ten, &k.ten);
  // m := 2m - 1 from 9 reaches 2^112 + 1, the first value whose lowest word
  // is 1; clearing that word leaves 2^112.
  EXTENDED m = 9.0;
  while (static_cast<uint32_t>(Bits128(m)) != 1) m = (m + m) - k.one;
  k.magic = FromBits128(Bits128(m) & ~static_cast<unsigned __int128>(0xFFFFFFFFu));
}
ZM::LazyStart moduleStart{&Start};

const Constants &K() {
  moduleStart.Ensure();
  return k;
}

EXTENDED TenToThe(INT n) {
  const Constants &c = K();
  if (n == 0) return c.one;
  if (n == 1) return c.ten;
  EXTENDED h = TenToThe(n / 2);
  EXTENDED sq = h * h;
  return (n & 1) ? c.ten * sq : sq;
}

// |d| rounded to a whole number, ties to even, when it fits 64 bits.
DCARD RoundedMagnitude(DREAL d) {
  const Constants &c = K();
  EXTENDED x;
  DREAL a = d < 0 ? -d : d;
  ZM_ExtendedFromDReal(&a, &x);
  EXTENDED s = x + c.magic;
  unsigned __int128 sb = Bits128(s), mb = Bits128(c.magic);
  if ((sb >> 64) != (mb >> 64)) FloatingPointRaise::BoundsFault();
  DCARD r = static_cast<DCARD>(sb);
  if (r > (d < 0 ? DCARD{1} << 63 : (DCARD{1} << 63) - 1)) FloatingPointRaise::BoundsFault();
  return r;
}

DINT Signed(DCARD r, bool neg) {
  return neg ? static_cast<DINT>(DCARD{0} - r) : static_cast<DINT>(r);
}

}  // namespace

void ZM_install_DRealImpl() { ZM::DeclareProgram("DRealImpl", {"DReal"}); }
void ZM_run_DRealImpl() { K(); }

namespace DReal {

DREAL FScale(DREAL d, INT n) { return DRealSupport::FScale(d, n); }

DINT Round(DREAL d) { return Signed(RoundedMagnitude(d), d < 0); }

DINT Fix(DREAL d) {
  DCARD r = RoundedMagnitude(d);
  DREAL a = d < 0 ? -d : d;
  if (static_cast<DREAL>(r) > a) r -= 1;
  return Signed(r, d < 0);
}

DINT Ceiling(DREAL d) {
  DINT r = Round(d);
  return d > static_cast<DREAL>(r) ? static_cast<DINT>(static_cast<DCARD>(r) + 1) : r;
}

DINT Floor(DREAL d) {
  DINT r = Round(d);
  return d < static_cast<DREAL>(r) ? static_cast<DINT>(static_cast<DCARD>(r) - 1) : r;
}

Pair RealToPair(DREAL d, INT precision) {
  switch (DRealSupport::Classify(d)) {
    case 0: return {Zero, 0, 0};
    case 3: return {Infinity, d < 0 ? INT64_MIN : 0, INT32_MAX};
    case 5: return {NaN, static_cast<DINT>(FloatingPointBits::Bits(d)), 0};
    default: break;
  }
  if (precision < 1) FloatingPointRaise::ArithmeticFault();
  // A DINT holds 18 digits for certain; more are not produced.
  if (precision > 18) precision = 18;
  const Constants &c = K();
  EXTENDED low = TenToThe(precision - 1), high = low * c.ten, x;
  DREAL a = d < 0 ? -d : d;
  ZM_ExtendedFromDReal(&a, &x);
  INT exp10 = 0;
  if (!(x < high)) {
    do {
      x = x / c.ten;
      exp10 += 1;
    } while (!(x < high));
  }
  while (x < low) {
    x = x * c.ten;
    exp10 -= 1;
  }
  DCARD fr = static_cast<DCARD>(Bits128(x + c.magic));
  return {Normal, Signed(fr, d < 0), exp10};
}

}  // namespace DReal
