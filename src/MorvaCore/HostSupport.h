// Host facts and the single-precision REAL entries that modules call rather
// than doing them inline.  REALs travel as their 32 bits.
#pragma once

#include "MorvaTypes.h"

CARD ZM_GetPageSize();
// Fills six bytes with the fixed host identifier 0, 1, 2, 3, 4, 5; NIL gives NIL.
uint8_t *ZM_getquernhostid(uint8_t *buf);

// A double given as its two words, high first, to single precision (nearest).
CARD ZM_REAL32_from_double(CARD hi, CARD lo);
DREAL ZM_double_from_REAL32(CARD bits);
// Results outside INT saturate; a NaN gives 2147483647.
INT ZM_REAL32_Fix(CARD bits);      // toward zero
INT ZM_REAL32_Round(CARD bits);    // nearest, ties to even
INT ZM_REAL32_Ceiling(CARD bits);
INT ZM_REAL32_Floor(CARD bits);
// 0 when a < b, 2 when a > b, 1 otherwise (equal, or either is a NaN).
INT ZM_RealCompare(CARD a, CARD b);

inline CARD ZM_BitsOfREAL(REAL r) { return __builtin_bit_cast(CARD, r); }
inline REAL ZM_REALOfBits(CARD b) { return __builtin_bit_cast(REAL, b); }
