// IEEE 754 double classification and special values.
#include <cfloat>
#include <cmath>
#include <limits>

#include "KRT_Emu.h"

// The host's classification (FP_NAN, FP_INFINITE, FP_ZERO, FP_SUBNORMAL, FP_NORMAL).
int fp_class(double x) { return std::fpclassify(x); }
// 2^-1074, about 4.9e-324, the smallest positive double.
double min_subnormal() { return std::numeric_limits<double>::denorm_min(); }
// Subnormals are spaced 2^-1074 apart, so one step below DBL_MIN is exactly 2^-1022 - 2^-1074,
// with no rounding.
double max_subnormal() { return DBL_MIN - std::numeric_limits<double>::denorm_min(); }
// The smallest positive normal value, 2^-1022, not the most negative double.
double min_normal() { return DBL_MIN; }
double max_normal() { return DBL_MAX; }
double infinity() { return std::numeric_limits<double>::infinity(); }
double quiet_nan() { return std::numeric_limits<double>::quiet_NaN(); }
// Arithmetic on this value raises the invalid exception and gives a quiet NaN, so test it with
// fp_class rather than by computing with it.
double signaling_nan() { return std::numeric_limits<double>::signaling_NaN(); }

namespace {
typedef double (*D1)(double);
}

// Maps 1 to 14 to the address of a math routine, and other numbers to null. The inner casts select
// the double version among overloads. The void pointer loses the signature, so a caller must cast
// back to the right one: 4 takes two doubles, 7 and 11 an int and a double, the rest one double.
void *KRT_EmuHDieee_Dummy(int n) {
  switch (n) {
    case 1: return reinterpret_cast<void *>(static_cast<D1>(&erf));
    case 2: return reinterpret_cast<void *>(static_cast<D1>(&erfc));
    case 3: return reinterpret_cast<void *>(static_cast<D1>(&tgamma));
    case 4: return reinterpret_cast<void *>(static_cast<double (*)(double, double)>(&hypot));
    case 5: return reinterpret_cast<void *>(static_cast<D1>(&j0));
    case 6: return reinterpret_cast<void *>(static_cast<D1>(&j1));
    case 7: return reinterpret_cast<void *>(static_cast<double (*)(int, double)>(&jn));
    case 8: return reinterpret_cast<void *>(static_cast<D1>(&lgamma));
    case 9: return reinterpret_cast<void *>(static_cast<D1>(&y0));
    case 10: return reinterpret_cast<void *>(static_cast<D1>(&y1));
    case 11: return reinterpret_cast<void *>(static_cast<double (*)(int, double)>(&yn));
    case 12: return reinterpret_cast<void *>(static_cast<D1>(&acosh));
    case 13: return reinterpret_cast<void *>(static_cast<D1>(&asinh));
    case 14: return reinterpret_cast<void *>(static_cast<D1>(&atanh));
    default: return nullptr;
  }
}
