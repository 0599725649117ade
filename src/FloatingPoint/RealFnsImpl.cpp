// Elementary functions in single precision.  Every operation below is one
// IEEE single-precision operation that rounds once (the build keeps the
// compiler from fusing them); the constants are part of the results.
#include <atomic>

#include "FloatingPointPackage.h"
#include "FloatingPointRaise.h"
#include "Real.h"
#include "RealFns.h"
#include "RealSupport.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

using namespace FloatingPointBits;

namespace {

// Evaluates elementary functions from one table of single-precision constants and square-root
// seeds, which Start fills and the functions reach through C(). Exp, Ln, the circular functions
// and ArcTan first reduce the argument to a small range, evaluate a short series or fraction
// there, and then undo the reduction. Others are built on these, so a failure deep inside, such as
// Ln of a negative number, surfaces through them. Domain failures leave through Fail, which does
// not return. The rational approximation at the end works on exact 64-bit integers instead.
// Regrouping a floating-point expression can change the last bits of a result.
struct Constants {
  REAL ln2, invLn2, pi, twoPi, halfPi, threeHalfPi, eighthPi, threeEighthPi, quarterPi,
      threeQuarterPi, degToRad, radToDeg, invTwoPi, inv360, fourOverPi, twoOverPi, small,
      cotEighth, cotEighthSq1, two, tanEighth3, tanEighth3Sq1, inv9, inv8, inv7, inv6, inv5, inv4,
      inv3, half, octantTiny, twoPiHigh, twoPiLow, lnSqrtTwoPi;
  INT jnDirectLimit;
  // Square-root seeds, indexed by the lowest exponent bit and the four
  // highest fraction bits: entry i approximates the root of the middle of
  // its interval of [0.5, 2).
  REAL seed[32];
};

// Start alone writes this table; other code reads it through C(), which makes sure that Start has
// run.
Constants k;

// The first 16 entries serve even exponent fields, the interval [0.5, 1), and the last 16 odd
// ones, [1, 2).
constexpr REAL kSeeds[32] = {
    0.7178211f, 0.7392845f, 0.76013756f, 0.78043175f, 0.80020905f, 0.81951904f, 0.83836746f,
    0.8568115f, 0.8748627f, 0.8925514f,  0.90989304f, 0.9269104f,  0.9436188f,  0.96004105f,
    0.97618103f, 0.9920616f, 1.0151558f, 1.0455055f,  1.0749931f,  1.1036987f,  1.1316681f,
    1.1589661f, 1.1856308f, 1.2117157f,  1.2372475f,  1.2622566f,  1.2867813f,  1.310852f,
    1.3344803f, 1.3576965f, 1.380539f,   1.4029922f};

[[noreturn]] void Fail() { FloatingPointRaise::Error(FloatingPointCommon::FunctionFailure); }

REAL Abs(REAL x) { return RealOf(Bits(x) & 0x7FFFFFFFu); }
// Halving by the exponent field: exact for the normal values it is used on.
REAL Halve(REAL x) { return RealOf(Bits(x) - 0x00800000u); }
bool Finite(REAL x) { return ExpField(x) != 255; }

// The table is a parameter because Start itself takes a root before the table is complete; going
// through C() there would re-enter the start.
REAL SqRtWith(const Constants &c, REAL x) {
  // Catches -0 as well, which gives +0.
  if (x == 0.0f) return 0.0f;
  if (x < 0.0f) Fail();
  // +infinity and NaNs are their own roots (the halving by the exponent
  // field would make finite numbers of them).
  if (!Finite(x)) return x;
  // A subnormal is scaled by 2^26 into the normal range and the root divided by 2^13, the root of
  // that factor.
  if (ExpField(x) == 0) return SqRtWith(c, x * 67108864.0f) / 8192.0f;
  uint32_t b = Bits(x);
  // For x = 9 the field is 130 and the top fraction bits are 0010, so entry 2, 0.76013756, is
  // taken; its exponent field becomes 126 + 65 - 63 = 128, which makes the first guess 3.04055.
  REAL s = c.seed[((b >> 23) & 1) * 16 + ((b >> 19) & 0xF)];
  REAL y = WithExpField(s, ExpField(s) + (ExpField(x) >> 1) - 63);
  // Newton steps, each roughly squaring the relative error: for 9 the guess 3.04055 becomes about
  // 3.00027 and then 3 to single precision.
  y = Halve(y + x / y);
  y = Halve(y + x / y);
  return y;
}

// The seeds must be stored before octantTiny is computed, since SqRtWith reads them, and derived
// constants must follow those they use. The quotients are formed at run time in REAL, and their
// rounding is part of the results.
void Start() {
  Constants &c = k;
  for (int i = 0; i < 32; i++) c.seed[i] = kSeeds[i];
  c.ln2 = 0.693147182f;
  c.invLn2 = 1.0f / c.ln2;
  c.pi = 3.14159274f;
  c.twoPi = c.pi * 2.0f;
  c.halfPi = c.pi / 2.0f;
  c.threeHalfPi = 3.0f * c.halfPi;
  c.eighthPi = c.pi / 8.0f;
  c.threeEighthPi = c.threeHalfPi / 4.0f;
  c.quarterPi = c.pi / 4.0f;
  c.threeQuarterPi = 3.0f * (c.pi / 4.0f);
  c.degToRad = c.pi / 180.0f;
  c.radToDeg = 180.0f / c.pi;
  c.invTwoPi = 1.0f / c.twoPi;
  c.inv360 = 1.0f / 360.0f;
  c.fourOverPi = 4.0f / c.pi;
  c.twoOverPi = 2.0f / c.pi;
  c.small = Real::FScale(1.0f, -12);
  c.cotEighth = 1.0f / 0.414213568f;
  c.cotEighthSq1 = c.cotEighth * c.cotEighth + 1.0f;
  c.two = 1.0f * 1.0f + 1.0f;
  c.tanEighth3 = 1.0f / 2.41421366f;
  c.tanEighth3Sq1 = c.tanEighth3 * c.tanEighth3 + 1.0f;
  // The divisors are factorials, from 9! = 362880 down to 2!, the coefficients of the sine and
  // cosine series.
  c.inv9 = 1.0f / 362880.0f;
  c.inv8 = 1.0f / 40320.0f;
  c.inv7 = 1.0f / 5040.0f;
  c.inv6 = 1.0f / 720.0f;
  c.inv5 = 1.0f / 120.0f;
  c.inv4 = 1.0f / 24.0f;
  c.inv3 = 1.0f / 6.0f;
  c.half = 1.0f / 2.0f;
  // The gap between 1 and the REAL just below it is 2^-24, so this is about 2^-12; up to there a *
  // a / 2 is too small to move a cosine away from 1.
  c.octantTiny = SqRtWith(c, 1.0f - RealOf(Bits(1.0f) - 1));
  // 6.28125 is 201/32 and has only 8 significant bits, so its product with a whole n up to 65536
  // is exact; twoPiLow carries the rest of the turn.
  c.twoPiHigh = 6.28125f;
  c.twoPiLow = c.twoPi - 6.28125f;
  c.lnSqrtTwoPi = 0.918938518f;
  c.jnDirectLimit = 8;
}
ZM::LazyStart moduleStart{&Start};

const Constants &C() {
  moduleStart.Ensure();
  return k;
}

// Sums the series up to a^9 for a between 0 and about pi/4. The leading a is added last, so that
// the small correction is rounded into it only once.
REAL SinFirstOctant(const Constants &c, REAL a) {
  if (a <= c.octantTiny) return a;
  REAL z = a * a;
  return ((((c.inv9 * z - c.inv7) * z + c.inv5) * z - c.inv3) * z) * a + a;
}

REAL CosFirstOctant(const Constants &c, REAL a) {
  if (a <= c.octantTiny) return 1.0f;
  REAL z = a * a;
  return (((c.inv8 * z - c.inv6) * z + c.inv4) * z - c.half) * z + 1.0f;
}

// Takes off whole turns in two parts, which keeps low bits that one rounded product would lose: a
// = 10 gives n = 1 and 10 - 6.28125 - 0.0019353 = 3.71681.
REAL GetWithinTwoPI(const Constants &c, REAL a) {
  REAL n = static_cast<REAL>(RealSupport::Fix(a * c.invTwoPi));
  return a - n * c.twoPiHigh - n * c.twoPiLow;
}

// Truncation keeps the sign of the argument: -400 gives n = -1 and so -40.
REAL GetWithin360(const Constants &c, REAL a) {
  REAL n = static_cast<REAL>(RealSupport::Fix(a * c.inv360));
  return a - n * 360.0f;
}

// sin and cos of |x|.
void SinCosAbs(const Constants &c, REAL x, REAL *sinA, REAL *cosA) {
  REAL a = Abs(x);
  if (a > c.twoPi) a = GetWithinTwoPI(c, a);
  // Folds the angle into the first octant: for a = 2 the octant is 2, so the sine is CF(0.4292) =
  // 0.9093 and the cosine -SF(0.4292) = -0.4161.
  INT octant = RealSupport::Fix(a * c.fourOverPi);
  auto SF = [&](REAL v) { return SinFirstOctant(c, v); };
  auto CF = [&](REAL v) { return CosFirstOctant(c, v); };
  switch (octant) {
    case 0: *sinA = SF(a); *cosA = CF(a); break;
    case 1: *sinA = CF(c.halfPi - a); *cosA = SF(c.halfPi - a); break;
    case 2: *sinA = CF(a - c.halfPi); *cosA = -SF(a - c.halfPi); break;
    case 3: *sinA = SF(c.pi - a); *cosA = -CF(c.pi - a); break;
    case 4: *sinA = -SF(a - c.pi); *cosA = -CF(a - c.pi); break;
    case 5: *sinA = -CF(c.threeHalfPi - a); *cosA = -SF(c.threeHalfPi - a); break;
    case 6: *sinA = -CF(a - c.threeHalfPi); *cosA = SF(a - c.threeHalfPi); break;
    case 7: *sinA = -SF(c.twoPi - a); *cosA = CF(c.twoPi - a); break;
    // An octant outside 0 to 7 is answered like a whole turn.
    default: *sinA = 0.0f; *cosA = 1.0f; break;
  }
}

// The common part of Tan and CoTan: num / den approximates tan of the
// argument reduced by n quarter turns.
void TanParts(REAL x, INT *n, REAL *num, REAL *den) {
  const Constants &c = C();
  *n = Real::Round(x * c.twoOverPi);
  REAL fn = static_cast<REAL>(*n);
  // Subtracts n quarter turns in two parts; 1.5703125 is 201/128, short enough for exact products
  // with moderate n. For x = 2, n is 1 and r is 0.4292.
  REAL r = x - fn * 1.5703125f - fn * 0.000483826792f;
  // Below 2^-12 the cubic term of the tangent is lost in rounding, so r stands for its own
  // tangent.
  if (Abs(r) < c.small) {
    *num = r;
    *den = 1.0f;
  } else {
    REAL z = r * r;
    *num = r + r * z * (-0.0958017707f);
    *den = (z * 0.00971685816f + (-0.42913577f)) * z + 1.0f;
  }
}

}  // namespace

void ZM_install_RealFnsImpl() { ZM::DeclareProgram("RealFnsImpl", {"RealFns"}); }
void ZM_run_RealFnsImpl() { C(); }

namespace RealFns {

REAL Exp(REAL x) {
  const Constants &c = C();
  REAL ax = Abs(x);
  // Near 0 the series is cut where the next term no longer counts: at 0.0003, x * x / 2 is 4.5E-8,
  // under half a unit in the last place of 1.
  if (ax < 0.0003f) return 1.0f + x;
  if (ax < 0.003f) return 1.0f + x + x * x * 0.5f;
  REAL y = x * c.invLn2;
  // A result too small gives 0 while one too large raises. The limits also keep n + 127 within 0
  // to 254, so the scale built below is never an infinity or a NaN.
  if (y < -127.0f) return 0.0f;
  if (y > 127.0f) Fail();
  INT n = RealSupport::Fix(y);
  REAL g = (y - static_cast<REAL>(n)) * c.ln2;
  REAL g2 = g * g;
  // Continued fraction for e^g as (h + g) / (h - g). For x = 1: n = 1, g = 0.30685, h = 2.01567,
  // the quotient is 1.35914, and doubling it gives 2.71828.
  REAL h = 2.0f + g2 / (6.0f + g2 / (10.0f + g2 / 14.0f));
  REAL scale = RealOf(static_cast<uint32_t>(n + 127) << 23);
  return (h + g) / (h - g) * scale;
}

REAL Ln(REAL x) {
  const Constants &c = C();
  // Written as a negation so that a NaN fails along with zero and negative arguments.
  if (!(x > 0.0f)) Fail();
  if (!Finite(x)) return x;  // +infinity
  // A subnormal has no exponent field to read: scale it into the normals.
  if (ExpField(x) == 0) return Ln(x * 16777216.0f) - 24.0f * c.ln2;
  REAL r = x - 1.0f;
  REAL ar = Abs(r);
  if (ar <= 0.0003f) return r;
  if (ar <= 0.003f) return r - 0.5f * r * r;
  INT e = static_cast<INT>(ExpField(x));
  // Keeps the fraction and sets the exponent so that m lies in [0.5, 1) and x = m * 2^(e - 126). A
  // power of two gives m = 0.5 and needs no series.
  REAL m = WithExpField(x, 126);
  if (m == 0.5f) return c.ln2 * static_cast<REAL>(e - 127);
  REAL t = 1.0f - m;
  REAL s = static_cast<REAL>(e - 126) * c.ln2;
  REAL p = t;
  s = s - p / 1.0f;
  // Subtracts t^j / j until a term no longer changes the sum; t is below 0.5, so the terms at
  // least halve and the loop ends. For x = 3, t is 0.25 and the sum goes from 1.38629 by 1.13629
  // towards 1.09861.
  for (INT j = 2;; j++) {
    p = p * t;
    REAL next = s - p / static_cast<REAL>(j);
    if (next == s) return s;
    s = next;
  }
}

REAL Log(REAL base, REAL arg) { return Ln(arg) / Ln(base); }

REAL Power(REAL base, REAL exponent) {
  // Handled first because Ln fails on 0; a negative exponent gives 0 here too. A negative base
  // fails in Ln, even when the exponent is whole.
  if (base == 0.0f) return exponent == 0.0f ? 1.0f : 0.0f;
  return Exp(exponent * Ln(base));
}

REAL Root(REAL index, REAL arg) { return Exp(Ln(arg) / index); }

REAL SqRt(REAL x) { return SqRtWith(C(), x); }

REAL Sin(REAL x) {
  REAL s, co;
  SinCosAbs(C(), x, &s, &co);
  // SinCosAbs sees only |x|; the sine is odd and gets its sign back here, while the cosine is even
  // and needs none.
  return x < 0.0f ? -s : s;
}

REAL Cos(REAL x) {
  REAL s, co;
  SinCosAbs(C(), x, &s, &co);
  return co;
}

REAL SinDeg(REAL x) {
  const Constants &c = C();
  // Reduces while still in degrees, where a whole turn is exactly 360, before the rounded
  // conversion to radians.
  if (Abs(x) > 360.0f) x = GetWithin360(c, x);
  return Sin(x * c.degToRad);
}

REAL CosDeg(REAL x) {
  const Constants &c = C();
  REAL a = Abs(x);
  if (a > 360.0f) a = GetWithin360(c, a);
  return Cos(a * c.degToRad);
}

REAL TanDeg(REAL x) {
  const Constants &c = C();
  if (Abs(x) > 360.0f) x = GetWithin360(c, x);
  return SinDeg(x) / CosDeg(x);
}

REAL Tan(REAL x) {
  INT n;
  REAL num, den;
  TanParts(x, &n, &num, &den);
  // After an odd number of quarter turns the tangent is -1 / tan r: for x = 2 that is -1 / 0.45766
  // = -2.185.
  return (n & 1) ? -den / num : num / den;
}

REAL CoTan(REAL x) {
  INT n;
  REAL num, den;
  TanParts(x, &n, &num, &den);
  // The reciprocal of Tan's cases. CoTan(0) divides 1 by 0 and gives infinity, with no Error
  // raised.
  return (n & 1) ? -num / den : den / num;
}

REAL CoTanDeg(REAL x) {
  const Constants &c = C();
  if (Abs(x) > 360.0f) x = GetWithin360(c, x);
  return CoTan(x * c.degToRad);
}

REAL ArcTan(REAL y, REAL x) {
  const Constants &c = C();
  // Settles a vanishing x before the division y / x; when both are tiny the angle is 0 by
  // convention.
  if (Abs(x) <= 5.0E-11f) {
    if (Abs(y) <= 5.0E-11f) return 0.0f;
    return y >= 0.0f ? c.halfPi : -c.halfPi;
  }
  REAL mult, offset;
  // The core below is the angle of |y / x|; mult and offset move it to its quadrant. For y = 1, x
  // = -1 the core is pi/4 and the result -pi/4 + pi = 3pi/4.
  if (x >= 0.0f) {
    mult = y >= 0.0f ? 1.0f : -1.0f;
    offset = 0.0f;
  } else if (y >= 0.0f) {
    mult = -1.0f;
    offset = c.pi;
  } else {
    mult = 1.0f;
    offset = -c.pi;
  }
  REAL t = Abs(y / x);
  REAL u, v;
  // The limits are the tangents of pi/16, 3pi/16, 5pi/16 and 7pi/16. In each band u is the tangent
  // of the angle less v, so |u| stays within about 0.199 and the short polynomial suffices. At t =
  // 1, u is 0 and v is pi/4.
  if (t < 0.198912367f) {
    u = t;
    v = 0.0f;
  } else if (t < 0.668178618f) {
    u = c.cotEighth - c.cotEighthSq1 / (c.cotEighth + t);
    v = c.eighthPi;
  } else if (t < 1.49660575f) {
    u = 1.0f - c.two / (1.0f + t);
    v = c.pi / 4.0f;
  } else if (t < 5.02733946f) {
    u = c.tanEighth3 - c.tanEighth3Sq1 / (c.tanEighth3 + t);
    v = c.threeEighthPi;
  } else {
    u = -1.0f / t;
    v = c.halfPi;
  }
  REAL w = u * u;
  REAL core =
      u * (1.0f + w * (-0.333331734f + w * (0.199795276f + w * (-0.134450644f)))) + v;
  return mult * core + offset;
}

REAL ArcTanDeg(REAL y, REAL x) { return ArcTan(y, x) * C().radToDeg; }

REAL ArcSin(REAL x) {
  const Constants &c = C();
  REAL b = Abs(x);
  if (b < c.small) return x;
  // 1 - b * b would cancel near 1, so from 0.5 up it is formed as 2d - d * d with d = 1 - b, which
  // is exact there. For b above 1, q is negative and SqRt fails.
  REAL q = b < 0.5f ? 1.0f - b * b : 2.0f * (1.0f - b) - (1.0f - b) * (1.0f - b);
  return ArcTan(x, SqRt(q));
}

REAL ArcSinDeg(REAL x) { return ArcSin(x) * C().radToDeg; }

REAL ArcCos(REAL x) {
  const Constants &c = C();
  // The half-angle formula below would divide by 0 here. Other finite arguments outside [-1, 1]
  // make the quotient negative, and SqRt raises.
  if (x == -1.0f) return c.pi;
  return 2.0f * ArcTan(SqRt((1.0f - x) / (1.0f + x)), 1.0f);
}

REAL ArcCosDeg(REAL x) { return ArcCos(x) * C().radToDeg; }

REAL SinH(REAL x) {
  REAL e = Exp(x);
  return (e - 1.0f / e) / 2.0f;
}

REAL CosH(REAL x) {
  REAL e = Exp(x);
  return (e + 1.0f / e) / 2.0f;
}

REAL TanH(REAL x) {
  // Beyond 20 the result differs from 1 by less than a REAL can show, and Exp is kept away from
  // its overflow limit.
  if (Abs(x) > 20.0f) return x < 0.0f ? -1.0f : 1.0f;
  REAL e = Exp(x), f = 1.0f / e;
  return (e - f) / (e + f);
}

REAL CotH(REAL x) {
  if (Abs(x) > 20.0f) return x < 0.0f ? -1.0f : 1.0f;
  REAL e = Exp(x), f = 1.0f / e;
  return (e + f) / (e - f);
}

REAL InvSinH(REAL x) { return Ln(x + SqRt(x * x + 1.0f)); }

REAL InvCosH(REAL x) {
  if (x < 1.0f) Fail();
  return Ln(x + SqRt(x * x - 1.0f));
}

REAL InvTanH(REAL x) {
  if (Abs(x) >= 1.0f) Fail();
  return 0.5f * Ln((1.0f + x) / (1.0f - x));
}

REAL InvCotH(REAL x) {
  if (Abs(x) <= 1.0f) Fail();
  return 0.5f * Ln((x + 1.0f) / (x - 1.0f));
}

REAL LnGamma(REAL x) {
  const Constants &c = C();
  if (x <= 0.0f) Fail();
  REAL corr = 0.0f;
  if (x < 8.0f) {
    // Raises x to at least 8, where the asymptotic formula is accurate, and takes out the factors
    // afterwards: for 5, p = 5 * 6 * 7 = 210 and ln 5040 - ln 210 = ln 24.
    REAL p = 1.0f;
    while (x < 8.0f) {
      p = p * x;
      x = x + 1.0f;
    }
    corr = Ln(p);
  }
  return (x - 0.5f) * Ln(x) - x + c.lnSqrtTwoPi + (-0.00276247202f / (x * x) + 0.0833332762f) / x -
         corr;
}

REAL Gamma(REAL x) { return Exp(LnGamma(x)); }

REAL J0(REAL x) {
  const Constants &c = C();
  REAL a = Abs(x);
  // Below 8 a quotient of polynomials in x * x is used, which gives exactly 1 at 0; from 8 up, a
  // damped cosine with its phase shifted by pi/4.
  if (a < 8.0f) {
    REAL y = a * a;
    return (((((-184.905243f * y + 77392.3281f) * y + -11214424.0f) * y + 651619648.0f) * y +
             -13362590720.0f) * y + 57568489472.0f) /
           (((((y + 267.853271f) * y + 59272.6484f) * y + 9494681.0f) * y + 1029532992.0f) * y +
            57568489472.0f);
  }
  REAL z = 8.0f / a, y = z * z;
  REAL p = ((-1.65711697E-6f * y + 2.70871642E-5f) * y + -0.00109857775f) * y + 1.0f;
  REAL q = (((5.76476509E-7f * y + -6.79631967E-6f) * y + 0.000143026278f) * y + -0.0156249991f) * z;
  REAL g = a - c.pi / 4.0f;
  return SqRt(2.0f / (c.pi * a)) * (p * Cos(g) - q * Sin(g));
}

REAL J1(REAL x) {
  const Constants &c = C();
  // J1 is odd, so both branches work on |x| and multiply by this sign.
  REAL sign = x < 0.0f ? -1.0f : 1.0f;
  REAL a = Abs(x);
  if (a < 8.0f) {
    REAL y = a * a;
    return sign * a *
           ((((6.54300165f * y + -1988.18604f) * y + 197861.5f) * y + -7064813.0f) * y +
            67062592.0f) /
           ((((y + 176.621719f) * y + 26685.0801f) * y + 2635953.75f) * y + 134125248.0f);
  }
  REAL z = 8.0f / a, y = z * z;
  REAL p = ((1.97967529E-6f * y + -3.48678004E-5f) * y + 0.00183099147f) * y + 1.0f;
  REAL q = (((-6.72220665E-7f * y + 8.31922989E-6f) * y + -0.000200243492f) * y + 0.046875f) * z;
  REAL g = a - c.threeQuarterPi;
  return sign * SqRt(2.0f / (c.pi * a)) * (p * Cos(g) - q * Sin(g));
}

REAL Jn(INT n, REAL x) {
  const Constants &c = C();
  // Negating in unsigned arithmetic also handles the lowest INT, whose magnitude 2^31 does not fit
  // an INT. A negative odd order changes the sign of the result.
  uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  REAL sign = (n < 0 && (m & 1)) ? -1.0f : 1.0f;
  if (n == 0) return J0(x);
  if (m == 1) return sign * J1(x);
  // The order is at least 2 in magnitude here, so the value at 0 is 0; returning now also keeps 0
  // away from Ln.
  if (x == 0.0f) return 0.0f;
  REAL e = x * 0.5f, f = e * e, cm = static_cast<REAL>(m);
  REAL g;
  if (m > static_cast<uint32_t>(c.jnDirectLimit)) {
    g = Exp(cm * Ln(e) - LnGamma(static_cast<REAL>(int64_t{m} + 1)));
  } else if (m < 2) {
    g = e;
  } else {
    // Builds the leading term (x/2)^m / m! factor by factor; larger orders form it through
    // logarithms above.
    g = e * (e / 2.0f);
    for (uint32_t j = 3; j <= m; j++) g = g * (e / static_cast<REAL>(j));
  }
  REAL h = 1.0f;
  REAL l = -g * (f / (h * (cm + h)));
  REAL s = g + l;
  // Adds series terms until one leaves the sum unchanged. For n = 2, x = 2 the sums run 0.5,
  // 0.33333, 0.35417, 0.35278 towards 0.35283.
  while (s != g) {
    // A sum that overflowed never settles (a NaN differs from everything):
    // the value is beyond single precision.
    if (!Finite(s)) Fail();
    h = h + 1.0f;
    l = -l * (f / (h * (cm + h)));
    g = s;
    s = s + l;
  }
  return g * sign;
}

namespace {

// p is the component held to the limit. For values below 1 the caller expands the reciprocal, so p
// is then the denominator and the two are swapped on return.
struct Expansion {
  int64_t p, q, pp, qp;  // the convergent p / q and the one before, pp / qp
};

int64_t NonNegative(int64_t v) {
  if (v < 0) FloatingPointRaise::ArithmeticFault();
  return v;
}

// Continued-fraction steps on the remainder r / h while the bound on p
// allows, then the best semiconvergent.
void Expand(Expansion &x, int64_t h, int64_t r, int64_t limit, bool aAtLeastOne) {
  while (r != 0) {
    int64_t A = NonNegative(h / r);
    int64_t r2 = NonNegative(h - A * r);
    // H is the largest multiplier that keeps H * p + pp within the limit. If it equals A, the full
    // step is still taken, by the semiconvergent branch, and nothing further would fit.
    int64_t H = NonNegative((limit - x.pp) / x.p);
    if (H > A) {
      int64_t np = A * x.p + x.pp, nq = A * x.q + x.qp;
      x.pp = x.p;
      x.p = np;
      x.qp = x.q;
      x.q = nq;
      h = r;
      r = r2;
      continue;
    }
    bool semi;
    // A semiconvergent beats the current convergent when H exceeds half of A, and a tie is decided
    // by the remainders. For pi with limit 100, 22/7 is followed by A = 15 and H = 4, so 22/7
    // stays.
    if (2 * H < A) semi = false;
    else if (2 * H > A) semi = true;
    else {
      uint64_t K = static_cast<uint64_t>(aAtLeastOne ? x.qp : x.pp);
      uint64_t L = static_cast<uint64_t>(aAtLeastOne ? x.q : x.p);
      semi = K * static_cast<uint64_t>(r) > L * static_cast<uint64_t>(r2);
    }
    if (semi) {
      x.p = H * x.p + x.pp;
      x.q = H * x.q + x.qp;
    }
    return;
  }
}

}  // namespace

Rational RationalFromReal(REAL x, INT limit) {
  if (limit <= 0) return {0, 1};
  INT sign = x < 0.0f ? -1 : 1;
  REAL a = Abs(x);
  if (!(a < 1.0f)) {
    if (a >= 2147483648.0f) return {sign * limit, 1};
    INT ip = Real::Fix(a);
    if (ip >= limit) return {sign * limit, 1};
    // From 1 up a REAL has at most 23 fraction bits, so m / 2^23 is the fractional part exactly.
    int64_t m = Real::Fix(Real::FScale(a - static_cast<REAL>(ip), 23));
    Expansion e{ip, 1, 1, 0};
    Expand(e, int64_t{1} << 23, m, limit, true);
    return {static_cast<INT>(sign * e.p), static_cast<INT>(e.q)};
  }
  if (a <= 0x1p-32f) return {0, 1};
  if (a <= 0x1p-31f) {
    // 0.5 / a reaches the limit when a is at most about half of 1 / limit, and then 0 is the
    // nearer answer. The cut at 2^-32 above keeps the quotient below 2^31.
    INT kq = Real::Fix(0.5f / a);
    return kq >= limit ? Rational{0, 1} : Rational{sign, limit};
  }
  // Writes a exactly as M / 2^s with a 24-bit M. For 0.75, s is 24 and M is 12582912; the
  // reciprocal expands to 4/3, returned as 3/4.
  INT s = 150 - static_cast<INT>(ExpField(a));
  int64_t M = Real::Fix(Real::FScale(a, s));
  uint64_t whole = uint64_t{1} << s;
  int64_t w = static_cast<int64_t>(whole / static_cast<uint64_t>(M));
  int64_t r = static_cast<int64_t>(whole % static_cast<uint64_t>(M));
  if (w >= limit) return w >= 2 * int64_t{limit} ? Rational{0, 1} : Rational{sign, limit};
  Expansion e{w, 1, 1, 0};
  Expand(e, M, r, limit, false);
  return {static_cast<INT>(sign * e.q), static_cast<INT>(e.p)};
}

// Zero and the subnormals have exponent field 0, so distance 0 accepts just these.
BOOL AlmostZero(REAL x, INT distance) { return static_cast<INT>(ExpField(x)) <= distance; }

BOOL AlmostEqual(REAL a, REAL b, INT distance) {
  if (!Finite(a) || !Finite(b)) return false;
  // Comes before the sign test so that +0 and -0 count as equal.
  if (a == b) return true;
  if ((Bits(a) ^ Bits(b)) >> 31) return false;
  if (distance == 126) return true;
  INT ea = static_cast<INT>(ExpField(a)), eb = static_cast<INT>(ExpField(b));
  if (ea - eb > 1 || eb - ea > 1) return false;
  // Subnormals all share field 0; multiplying both values by 2^24 gives nonzero ones real
  // exponents to compare.
  if (ea == 0 || eb == 0) {
    a = a * 16777216.0f;
    b = b * 16777216.0f;
    ea = static_cast<INT>(ExpField(a));
    eb = static_cast<INT>(ExpField(b));
  }
  REAL d = b - a;
  // The difference may be at most 2^(limit - 127). With a = 1, b = 1.125 and distance 123 the
  // limit is 124, the field of 0.125; its fraction is 0, so they agree, while 1.1875 would not.
  int64_t limit = int64_t{ea > eb ? ea : eb} + distance - 126;
  int64_t ed = ExpField(d);
  if (ed < limit) return true;
  if (ed > limit) return false;
  return (Bits(d) & 0x7FFFFF) == 0;
}

}  // namespace RealFns
