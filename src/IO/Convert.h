// Text forms of numbers, booleans, atoms, reals and times, appended to a
// REF TEXT (each Append answers the text to use from then on: `to` itself
// or a larger copy).
#pragma once

#include "Atom.h"
#include "BasicTime.h"
#include "Morva.h"
#include "RefText.h"
#include "Rope.h"

namespace Convert {

using Rope::REFTEXT;
using Rope::ROPE;

enum ErrorKind : CARD {
  syntax = 0, overflow = 1, empty = 2, invalidBase = 3, unprintableAtom = 4,
};
struct ErrorArgs {
  ErrorKind reason;
  INT index;
};
inline ZM::ErrorOf<ErrorArgs> Error{"Convert.Error"};

// Digits above 9 are upper-case letters.  showRadix: base 8 gets the suffix
// B, 16 the suffix H, 10 none; other bases raise invalidBase (as does any
// base outside 2..36).
REFTEXT AppendInt(REFTEXT to, INT from, INT base = 10, BOOL showRadix = true);
REFTEXT AppendCard(REFTEXT to, CARD from, INT base = 10, BOOL showRadix = true);
REFTEXT AppendDCard(REFTEXT to, uint64_t from, INT base = 10, BOOL showRadix = true);
REFTEXT AppendBool(REFTEXT to, BOOL from);
ROPE RopeFromBool(BOOL from);
// The print name ("<NIL>" for NIL); with quote "$" first, and the name must
// be an identifier (else unprintableAtom).
ROPE RopeFromAtom(Atom::ATOM from, BOOL quote = false);

// Fixed point with precision digits after the point; exponential with
// precision significant digits; the general form with at most precision
// significant digits; the double form "0.<digits>e<exp>".
REFTEXT AppendF(REFTEXT to, REAL from, INT precision);
REFTEXT AppendE(REFTEXT to, REAL from, INT precision);
REFTEXT AppendG(REFTEXT to, REAL from, INT precision);
REFTEXT AppendDReal(REFTEXT to, DREAL from, INT precision, BOOL useE = false);

enum TimePrecision : INT { years = 0, months = 1, days = 2, hours = 3, minutes = 4, seconds = 5 };
// The calendar form: "January 5, 1999 1:45:07 pm PST" for years..seconds.
REFTEXT AppendTime(REFTEXT to, BasicTime::GMT from, TimePrecision start = years, TimePrecision end = seconds,
                   BOOL includeDayOfWeek = false, BOOL useAMPM = true, BOOL includeZone = true);
REFTEXT AppendUnpackedTime(REFTEXT to, const BasicTime::Unpacked &from, TimePrecision start = years,
                           TimePrecision end = seconds, BOOL includeDayOfWeek = false, BOOL useAMPM = true,
                           BOOL includeZone = true);
// "05 Jan 99 13:45:07 PST".
REFTEXT AppendTimeRFC822(REFTEXT to, BasicTime::GMT from, BOOL includeSeconds = true,
                         BOOL includeDayOfWeek = false, BOOL useUT = false);

}  // namespace Convert
