// 64-bit integer arithmetic for module code: DCARD (unsigned) and DINT
// (two's complement).  Entries with a 64-bit result take the result
// reference first and 64-bit operands by reference.
//
// Overflow goes to a hook that raises the SIGNAL D64Overflow in test mode and
// does nothing otherwise; either way the result then wraps modulo 2^64.
// Conversions that do not fit raise RuntimeError.BoundsFault; division by
// zero raises the SIGNAL RuntimeError.ZeroDivisor and writes no result.
#pragma once

#include "FloatingPointCommon.h"

namespace DSupport {
inline ZM::Signal D64Overflow{"DSupport.D64Overflow"};
}

void ZM_D64SetTestMode(INT mode);

void ZM_DCardCard(DCARD *r, CARD c);
void ZM_DCardInt(DCARD *r, INT i);
void ZM_DCardDIntI(DCARD *r, const DINT *d);
void ZM_DIntCard(DINT *r, CARD c);
void ZM_DIntInt(DINT *r, INT i);
void ZM_DIntDCardI(DINT *r, const DCARD *d);
CARD ZM_CardDIntI(const DINT *d);
CARD ZM_CardDCardI(const DCARD *d);
INT ZM_IntDIntI(const DINT *d);
INT ZM_IntDCardI(const DCARD *d);
void ZM_DFloatDCardI(DREAL *r, const DCARD *d);
void ZM_DFloatDIntI(DREAL *r, const DINT *d);
REAL ZM_FloatDCardI(const DCARD *d);
REAL ZM_FloatDIntI(const DINT *d);

void ZM_DCardAddI(DCARD *r, const DCARD *a, const DCARD *b);
void ZM_DCardSubI(DCARD *r, const DCARD *a, const DCARD *b);
void ZM_DCardMulI(DCARD *r, const DCARD *a, const DCARD *b);
void ZM_DCardDivI(DCARD *r, const DCARD *a, const DCARD *b);
void ZM_DCardModI(DCARD *r, const DCARD *a, const DCARD *b);
void ZM_DCardPwrI(DCARD *r, const DCARD *base, const DCARD *exp);
BOOL ZM_DCardGtI(const DCARD *a, const DCARD *b);
BOOL ZM_DCardGeI(const DCARD *a, const DCARD *b);
BOOL ZM_DEqI(const DCARD *a, const DCARD *b);  // DCARD and DINT alike
void ZM_DCardMinI(DCARD *r, const DCARD *a, const DCARD *b);
void ZM_DCardMaxI(DCARD *r, const DCARD *a, const DCARD *b);

void ZM_DIntNegI(DINT *r, const DINT *a);
void ZM_DIntAddI(DINT *r, const DINT *a, const DINT *b);
void ZM_DIntSubI(DINT *r, const DINT *a, const DINT *b);
void ZM_DIntMulI(DINT *r, const DINT *a, const DINT *b);
void ZM_DIntDivI(DINT *r, const DINT *a, const DINT *b);  // truncates toward zero
void ZM_DIntModI(DINT *r, const DINT *a, const DINT *b);  // floors: the sign of b
void ZM_DIntPwrI(DINT *r, const DINT *base, const DINT *exp);
BOOL ZM_DIntGtI(const DINT *a, const DINT *b);
BOOL ZM_DIntGeI(const DINT *a, const DINT *b);
void ZM_DIntAbsI(DINT *r, const DINT *a);  // the most negative value stays
void ZM_DIntMinI(DINT *r, const DINT *a, const DINT *b);
void ZM_DIntMaxI(DINT *r, const DINT *a, const DINT *b);
