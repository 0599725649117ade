// 64-bit integer arithmetic.  The host has 64-bit words, so the operations
// are native; only the overflow and error rules are the system's.
#include <atomic>

#include "DSupport.h"
#include "FloatingPointRaise.h"
#include "RealSupport.h"
#include "DRealSupport.h"

namespace {

// Relaxed access is enough because the flag stands alone: no other data is published through it.
std::atomic<INT> testMode{0};
// The top bit is the sign of a DINT, so a magnitude with this bit set does not fit as a positive
// DINT.
constexpr DCARD kTop = DCARD{1} << 63;

// In normal use this simply returns, so callers must be ready to carry on with the wrapped result.
void Overflow() {
  if (testMode.load(std::memory_order_relaxed)) ZM::RaiseSignal(DSupport::D64Overflow);
}

// The subtraction is done unsigned because -INT64_MIN does not exist as a DINT; here it gives
// 2^63. Negated goes the other way under the same rule.
DCARD Magnitude(DINT v) { return v < 0 ? DCARD{0} - static_cast<DCARD>(v) : static_cast<DCARD>(v); }
DINT Negated(DCARD m) { return static_cast<DINT>(DCARD{0} - m); }

DCARD Mul(DCARD a, DCARD b) {
  DCARD r;
  // The builtin stores the product modulo 2^64 even when it reports overflow, so r is valid either
  // way.
  if (__builtin_mul_overflow(a, b, &r)) Overflow();
  return r;
}

// a DIV b; false (and nothing written) when b is 0 and the ZeroDivisor
// SIGNAL was resumed.
bool Div(DCARD a, DCARD b, DCARD *q) {
  // A larger divisor gives 0 without dividing. A zero divisor is never larger than a, so it always
  // reaches the next test, 0 DIV 0 included.
  if (b > a) {
    *q = 0;
    return true;
  }
  if (b == 0) {
    FloatingPointRaise::ZeroDivisor();
    return false;
  }
  *q = a / b;
  return true;
}

// P(x, 0) = 1, P(x, 1) = x, P(x, n) = x P(x x, n / 2) for odd n, P(x x, n / 2)
// for even n.
DCARD Power(DCARD x, uint32_t n) {
  if (n == 0) return 1;
  // Stopping at 1 avoids a squaring that is not part of the result and could report an overflow
  // for a power that fits.
  if (n == 1) return x;
  // For x = 3 and n = 5 this is Power(9, 2), which becomes Power(81, 1) = 81; the odd exponent
  // then adds the factor 3, giving 243.
  DCARD rest = Power(Mul(x, x), n / 2);
  return (n & 1) ? Mul(x, rest) : rest;
}

// false when no result is to be written.
bool CardPower(DCARD base, DCARD exp, DCARD *r) {
  // With an exponent of 2^32 or more, only bases 0 and 1 have a power that fits. Any other base
  // reports overflow and, unlike the other overflows, leaves no wrapped result.
  if (exp >> 32) {
    if (base == 0 || base == 1) {
      *r = base;
      return true;
    }
    Overflow();
    return false;
  }
  *r = Power(base, static_cast<uint32_t>(exp));
  return true;
}

}  // namespace

void ZM_D64SetTestMode(INT mode) { testMode.store(mode != 0 ? 1 : 0, std::memory_order_relaxed); }

void ZM_DCardCard(DCARD *r, CARD c) { *r = c; }
void ZM_DCardInt(DCARD *r, INT i) {
  if (i < 0) FloatingPointRaise::BoundsFault();
  *r = static_cast<DCARD>(i);
}
void ZM_DCardDIntI(DCARD *r, const DINT *d) {
  if (*d < 0) FloatingPointRaise::BoundsFault();
  *r = static_cast<DCARD>(*d);
}
void ZM_DIntCard(DINT *r, CARD c) { *r = c; }
void ZM_DIntInt(DINT *r, INT i) { *r = i; }
void ZM_DIntDCardI(DINT *r, const DCARD *d) {
  if (*d & kTop) FloatingPointRaise::BoundsFault();
  *r = static_cast<DINT>(*d);
}
CARD ZM_CardDIntI(const DINT *d) {
  // The shift rejects negative values as well, since their upper 32 bits are not zero once taken
  // as unsigned.
  if (static_cast<DCARD>(*d) >> 32) FloatingPointRaise::BoundsFault();
  return static_cast<CARD>(*d);
}
CARD ZM_CardDCardI(const DCARD *d) {
  if (*d >> 32) FloatingPointRaise::BoundsFault();
  return static_cast<CARD>(*d);
}
INT ZM_IntDIntI(const DINT *d) {
  if (*d < INT32_MIN || *d > INT32_MAX) FloatingPointRaise::BoundsFault();
  return static_cast<INT>(*d);
}
INT ZM_IntDCardI(const DCARD *d) {
  if (*d > static_cast<DCARD>(INT32_MAX)) FloatingPointRaise::BoundsFault();
  return static_cast<INT>(*d);
}

void ZM_DFloatDCardI(DREAL *r, const DCARD *d) {
  // Both 32-bit halves convert exactly and scaling by 2^32 is exact, so the addition is the only
  // step that rounds.
  DREAL high = DRealSupport::FScale(DRealSupport::CardToDReal(static_cast<CARD>(*d >> 32)), 32);
  *r = high + DRealSupport::CardToDReal(static_cast<CARD>(*d));
}
void ZM_DFloatDIntI(DREAL *r, const DINT *d) {
  // Converting the magnitude and negating afterwards also covers INT64_MIN, whose magnitude 2^63
  // is exact in a DREAL.
  DCARD m = Magnitude(*d);
  ZM_DFloatDCardI(r, &m);
  if (*d < 0) *r = -*r;
}
REAL ZM_FloatDCardI(const DCARD *d) {
  REAL high = RealSupport::FScale(RealSupport::CardToReal(static_cast<CARD>(*d >> 32)), 32);
  return high + RealSupport::CardToReal(static_cast<CARD>(*d));
}
REAL ZM_FloatDIntI(const DINT *d) {
  DCARD m = Magnitude(*d);
  REAL r = ZM_FloatDCardI(&m);
  return *d < 0 ? RealSupport::Neg(RealSupport::Abs(r)) : r;
}

void ZM_DCardAddI(DCARD *r, const DCARD *a, const DCARD *b) {
  DCARD s;
  if (__builtin_add_overflow(*a, *b, &s)) Overflow();
  *r = s;
}
void ZM_DCardSubI(DCARD *r, const DCARD *a, const DCARD *b) {
  // An unsigned difference wraps exactly when b is larger than a.
  if (*b > *a) Overflow();
  *r = *a - *b;
}
void ZM_DCardMulI(DCARD *r, const DCARD *a, const DCARD *b) { *r = Mul(*a, *b); }
void ZM_DCardDivI(DCARD *r, const DCARD *a, const DCARD *b) {
  DCARD q;
  if (Div(*a, *b, &q)) *r = q;
}
void ZM_DCardModI(DCARD *r, const DCARD *a, const DCARD *b) {
  DCARD q;
  // The remainder follows from the quotient: when b exceeds a, q is 0 and a itself remains. If Div
  // reports a zero divisor, *r keeps its old value.
  if (Div(*a, *b, &q)) *r = *a - q * *b;
}
void ZM_DCardPwrI(DCARD *r, const DCARD *base, const DCARD *exp) {
  DCARD v;
  if (CardPower(*base, *exp, &v)) *r = v;
}
BOOL ZM_DCardGtI(const DCARD *a, const DCARD *b) { return *a > *b; }
BOOL ZM_DCardGeI(const DCARD *a, const DCARD *b) { return *a >= *b; }
BOOL ZM_DEqI(const DCARD *a, const DCARD *b) { return *a == *b; }
void ZM_DCardMinI(DCARD *r, const DCARD *a, const DCARD *b) { *r = *a > *b ? *b : *a; }
void ZM_DCardMaxI(DCARD *r, const DCARD *a, const DCARD *b) { *r = *a > *b ? *a : *b; }

void ZM_DIntNegI(DINT *r, const DINT *a) {
  // INT64_MIN alone has no positive counterpart; when the hook returns, it stays as it is.
  if (*a == INT64_MIN) Overflow();
  *r = Negated(static_cast<DCARD>(*a));
}
void ZM_DIntAddI(DINT *r, const DINT *a, const DINT *b) {
  // The sum is formed unsigned, where wrapping is defined. Overflow is possible only for operands
  // of the same sign, and shows as a result of the other sign.
  DINT s = static_cast<DINT>(static_cast<DCARD>(*a) + static_cast<DCARD>(*b));
  if ((*a < 0) == (*b < 0) && (s < 0) != (*a < 0)) Overflow();
  *r = s;
}
void ZM_DIntSubI(DINT *r, const DINT *a, const DINT *b) {
  DINT s = static_cast<DINT>(static_cast<DCARD>(*a) - static_cast<DCARD>(*b));
  // A difference can overflow only when the signs differ, and then the result has lost the sign of
  // a.
  if ((*a < 0) != (*b < 0) && (s < 0) != (*a < 0)) Overflow();
  *r = s;
}
void ZM_DIntMulI(DINT *r, const DINT *a, const DINT *b) {
  // The work is done on magnitudes; the result is negative when exactly one operand is.
  DCARD m = Mul(Magnitude(*a), Magnitude(*b));
  if (m & kTop) Overflow();
  *r = ((*a < 0) != (*b < 0)) ? Negated(m) : static_cast<DINT>(m);
}
void ZM_DIntDivI(DINT *r, const DINT *a, const DINT *b) {
  DCARD q;
  // Dividing magnitudes is what truncates toward zero: -7 DIV 2 becomes 7 / 2 = 3 and then -3.
  if (!Div(Magnitude(*a), Magnitude(*b), &q)) return;
  if (q & kTop) Overflow();
  *r = ((*a < 0) != (*b < 0)) ? Negated(q) : static_cast<DINT>(q);
}
void ZM_DIntModI(DINT *r, const DINT *a, const DINT *b) {
  DCARD ma = Magnitude(*a), mb = Magnitude(*b), q;
  if (!Div(ma, mb, &q)) return;
  // m is the remainder of the magnitudes. With mixed signs a non-zero m is turned into mb - m: -7
  // MOD 3 has m = 1 and gives 2, and 7 MOD -3 gives -2. A zero m must stay 0, or the result would
  // be as large as b.
  DCARD m = ma - q * mb;
  if (*b < 0) {
    if (*a < 0) *r = Negated(m);
    else *r = m == 0 ? 0 : Negated(mb - m);
  } else {
    if (*a < 0) *r = m == 0 ? 0 : static_cast<DINT>(mb - m);
    else *r = static_cast<DINT>(m);
  }
}
void ZM_DIntPwrI(DINT *r, const DINT *base, const DINT *exp) {
  if (*exp < 0) Overflow();
  DCARD e = static_cast<DCARD>(*exp), v;
  // The power is taken of the magnitude, and the sign is added afterwards for a negative base with
  // an odd exponent: -2 to the third is 8, then -8.
  if (!CardPower(Magnitude(*base), e, &v)) return;
  if (v & kTop) Overflow();
  *r = (*base < 0 && (e & 1)) ? Negated(v) : static_cast<DINT>(v);
}
BOOL ZM_DIntGtI(const DINT *a, const DINT *b) { return *a > *b; }
BOOL ZM_DIntGeI(const DINT *a, const DINT *b) { return *a >= *b; }
// Unlike ZM_DIntNegI, this does not call the overflow hook for INT64_MIN.
void ZM_DIntAbsI(DINT *r, const DINT *a) { *r = static_cast<DINT>(Magnitude(*a)); }
void ZM_DIntMinI(DINT *r, const DINT *a, const DINT *b) { *r = *a > *b ? *b : *a; }
void ZM_DIntMaxI(DINT *r, const DINT *a, const DINT *b) { *r = *a > *b ? *a : *b; }
