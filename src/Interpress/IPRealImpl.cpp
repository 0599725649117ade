// IPReal: roundings of REALs without leaving REAL, and rational pairs.
#include "IPReal.h"

#include <cmath>
#include <cstdint>

#include "RealFns.h"
#include "ZMDeclare.h"

namespace IPReal {
namespace {

// The significand width found the way REAL arithmetic shows it: halvings of
// 0.5 until 1 - a rounds back to 1.
constexpr INT MantissaBits() {
  INT count = 0;
  REAL a = 0.5f;
  while (1.0f - a != 1.0f) {
    a *= 0.5f;
    ++count;
  }
  return count;
}
static_assert(MantissaBits() == kMantissaBits, "REAL is IEEE single precision");

// Truncation toward zero; values with no fraction to drop (not finite, or of
// magnitude 2^31 and above, which the INT conversion cannot hold) stay as
// they are.
REAL TruncOf(REAL x) {
  if (!(std::fabs(x) < 2147483648.0f)) return x;
  return static_cast<REAL>(static_cast<INT>(x));
}

}  // namespace

REAL Floor(REAL x) {
  REAL z = TruncOf(x);
  return z > x ? z - 1.0f : z;
}
REAL Ceiling(REAL x) {
  REAL z = TruncOf(x);
  return z < x ? z + 1.0f : z;
}
REAL Trunc(REAL x) { return TruncOf(x); }
REAL Round(REAL x) { return Floor(x + 0.5f); }
REAL Mod(REAL a, REAL b) { return a - b * Floor(a / b); }
REAL Rem(REAL a, REAL b) { return a - b * Trunc(a / b); }

Rational RationalFromReal(REAL r) {
  if (!std::isfinite(r)) return {0, 0};
  const REAL max = static_cast<REAL>(kMaxConvertible);
  REAL x = std::fabs(r);
  REAL pn = 1.0f, pd = 0.0f;
  REAL a0 = Trunc(x);
  REAL f = x - a0;
  REAL n = a0, d = 1.0f;
  // Convergents grow at least as fast as Fibonacci numbers, so the limit
  // ends the loop within about 46 terms; the count only guards that.
  for (int terms = 0; terms < 64; ++terms) {
    if (RealFns::AlmostEqual(n, x * d, 3 - kMantissaBits)) break;
    REAL g = 1.0f / f;
    REAL h = Trunc(g);
    REAL nn = h * n + pn, nd = h * d + pd;
    if (!(nn <= max && nd <= max)) break;  // a NaN or infinity ends it too
    pn = n;
    pd = d;
    n = nn;
    d = nd;
    f = g - h;
  }
  // n and d are whole REALs of at most kMaxConvertible here, except a first
  // term beyond it (|r| above 2^31 - 256), which is held at the limit.
  INT num = n > max ? kMaxConvertible : static_cast<INT>(n);
  INT den = static_cast<INT>(d);
  return {r < 0.0f ? -num : num, den};
}

Rational ShortRationalFromReal(REAL r) {
  if (!std::isfinite(r)) return {0, 0};
  REAL x = std::fabs(r);
  auto floorN = [](REAL v) -> int64_t {
    return v >= 2147483648.0f ? int64_t{INT32_MAX} : static_cast<int64_t>(v);
  };
  int64_t pn = 1, pd = 0;
  int64_t a0 = floorN(x);
  REAL f = x - static_cast<REAL>(a0);
  int64_t n = a0, d = 1;
  for (int terms = 0; f != 0.0f && terms < 64; ++terms) {
    REAL g = 1.0f / f;
    if (!std::isfinite(g)) break;
    int64_t h = floorN(g);
    int64_t nn = h * n + pn;
    if (nn > 32767) break;
    int64_t nd = h * d + pd;
    if (nd > 65535) break;
    pn = n;
    pd = d;
    n = nn;
    d = nd;
    f = g - static_cast<REAL>(h);
  }
  INT num = static_cast<INT>(n);
  return {r < 0.0f ? -num : num, static_cast<INT>(d)};
}

}  // namespace IPReal

extern "C" void ZM_install_IPRealImpl() { ZM::DeclareProgram("IPRealImpl", {"IPReal"}); }
extern "C" void ZM_run_IPRealImpl() {}
