// Text forms of numbers, booleans, atoms, reals and times, appended to a
// REF TEXT (each Append answers the text to use from then on: `to` itself
// or a larger copy).
#pragma once

#include "Atom.h"
#include "BasicTime.h"
#include "Communication.h"
#include "Morva.h"
#include "RefText.h"
#include "Rope.h"

namespace Arpa {
// An IPv4 address, most significant byte first; 0 is the null address.
using Address = CARD;
}  // namespace Arpa

namespace Convert {

using Rope::REFTEXT;
using Rope::ROPE;

enum ErrorKind : CARD {
  syntax = 0, overflow = 1, empty = 2, invalidBase = 3, unprintableAtom = 4, invalidNetFormat = 5,
};
struct ErrorArgs {
  ErrorKind reason;
  INT index;
};
inline ZM::ErrorOf<ErrorArgs> Error{"Convert.Error"};

// Parsers.  Each raises Error [kind, index of the offending character] for a
// malformed text and nothing else.  Characters at or below ' ' are blanks.
//
// A whole number in defaultBase (2..36), or in the base its radix suffix
// names (B octal, D decimal, H hexadecimal, then an optional decimal scale:
// "12D3" = 12000).  Blanks before and after; the text after a blank that
// ends the number is ignored.
INT IntFromRope(ROPE r, INT defaultBase = 10);
CARD CardFromRope(ROPE r, INT defaultBase = 10);
int64_t DIntFromRope(ROPE r);
// One literal starting at start: octal needs its B, hexadecimal its H.
CARD CardFromDecimalLiteral(ROPE r, INT start = 0);
CARD CardFromOctalLiteral(ROPE r, INT start = 0);
CARD CardFromHexLiteral(ROPE r, INT start = 0);
// The radix is the last of the letters b, d, h at or after start (d if none).
CARD CardFromWholeNumberLiteral(ROPE r, INT start = 0);
uint64_t DCardFromWholeNumberLiteral(ROPE r, INT start = 0);
REAL RealFromRope(ROPE r);
REAL RealFromLiteral(ROPE r, INT start = 0);
// A quoted literal: "..." (a trailing L allowed), with backslash escapes and
// "" standing for one double quote.
ROPE RopeFromLiteral(ROPE r, INT start = 0);
// 'x, '\n, '\101 or an octal code ended by C ("101C").
CHAR CharFromLiteral(ROPE r, INT start = 0);
// A prefix of "true", "false", "yes" or "no", in either case.
BOOL BoolFromRope(ROPE r);
// The rest after an optional '$'.
Atom::ATOM AtomFromRope(ROPE r);
// The atom named after an error kind (NIL outside 0..5), and back (255 for
// any other atom).
Atom::ATOM AtomFromErrorType(ErrorKind kind);
ErrorKind ErrorTypeFromAtom(Atom::ATOM atom);

// Four decimal bytes separated by '.', optionally in brackets; the empty
// text is the null address.
Arpa::Address ArpaAddressFromRope(ROPE r);
// "[10.0.0.1]" and (without brackets) "10.0.0.1".
ROPE RopeFromArpaAddress(Arpa::Address address);
REFTEXT AppendArpaAddress(REFTEXT to, Arpa::Address address);

// Quern addresses: a 32-bit network, a 48-bit host and a 16-bit socket
// number; all-ones networks and hosts are "*" (any).  Numbers are octal
// (suffix B), decimal (groups may be separated by '-', optional suffix D) or
// hexadecimal (suffix H, or a..f among the digits); high bits beyond the
// field are dropped.  The address separator is '.', else '#'.
struct QuernAddress {
  CARD net;
  Quern::Host host;
  CARD socket;
};
constexpr CARD kQuernAnyNet = 0xFFFFFFFFu;
CARD QuernNetFromRope(ROPE r);          // empty: Error [empty]
Quern::Host QuernHostFromRope(ROPE r);  // empty or "ME": this host
CARD QuernSocketFromRope(ROPE r);       // empty: 0
QuernAddress QuernAddressFromRope(ROPE r);
// Octal with B; hexadecimal with H (a leading 0 before a letter: "0FFH");
// decimal in groups of three joined by '-', at least four digits ("0-005").
enum class QuernFormat : CARD { octal = 0, hex = 1, decimalGroups = 2 };
REFTEXT AppendQuernNet(REFTEXT to, CARD net, QuernFormat format);
REFTEXT AppendQuernHost(REFTEXT to, Quern::Host host, QuernFormat format);
REFTEXT AppendQuernSocket(REFTEXT to, CARD socket, QuernFormat format);
// net.host. and the socket when it is not 0.
REFTEXT AppendQuernAddress(REFTEXT to, QuernAddress address, QuernFormat format);
ROPE RopeFromQuernNet(CARD net, QuernFormat format);
ROPE RopeFromQuernHost(Quern::Host host, QuernFormat format);
ROPE RopeFromQuernSocket(CARD socket, QuernFormat format);
ROPE RopeFromQuernAddress(QuernAddress address, QuernFormat format);

// Digits above 9 are upper-case letters.  showRadix: base 8 gets the suffix
// B, 16 the suffix H, 10 none; other bases raise invalidBase (as does any
// base outside 2..36).
REFTEXT AppendInt(REFTEXT to, INT from, INT base = 10, BOOL showRadix = true);
REFTEXT AppendCard(REFTEXT to, CARD from, INT base = 10, BOOL showRadix = true);
REFTEXT AppendDCard(REFTEXT to, uint64_t from, INT base = 10, BOOL showRadix = true);
ROPE RopeFromInt(INT from, INT base = 10, BOOL showRadix = true);
ROPE RopeFromCard(CARD from, INT base = 10, BOOL showRadix = true);
REFTEXT AppendBool(REFTEXT to, BOOL from);
ROPE RopeFromBool(BOOL from);
// The print name ("<NIL>" for NIL); with quote "$" first, and the name must
// be an identifier (else unprintableAtom).
ROPE RopeFromAtom(Atom::ATOM from, BOOL quote = false);
REFTEXT AppendAtom(REFTEXT to, Atom::ATOM from, BOOL quote = false);
// Characters 32..126 as they are, except that the double quote, apostrophe
// and backslash get a backslash; 8, 9, 10, 12 as \b \t \n \f; others as a
// backslash and three octal digits.  With quote, an apostrophe first.
REFTEXT AppendChar(REFTEXT to, CHAR from, BOOL quote = false);
ROPE RopeFromChar(CHAR from, BOOL quote = false);
// Each character as AppendChar; with quote, in double quotes.
REFTEXT AppendRope(REFTEXT to, ROPE from, BOOL quote = true);
ROPE RopeFromRope(ROPE from, BOOL quote = true);

// Fixed point with precision digits after the point; exponential with
// precision significant digits; the general form with at most precision
// significant digits; the double form "0.<digits>e<exp>".
REFTEXT AppendF(REFTEXT to, REAL from, INT precision);
REFTEXT AppendE(REFTEXT to, REAL from, INT precision);
REFTEXT AppendG(REFTEXT to, REAL from, INT precision);
REFTEXT AppendDReal(REFTEXT to, DREAL from, INT precision, BOOL useE = false);

// The same as new ropes; AppendReal and RopeFromReal give the E form when
// useE, else the G form.
ROPE FtoRope(REAL from, INT precision);
ROPE EtoRope(REAL from, INT precision);
ROPE GtoRope(REAL from, INT precision);
REFTEXT AppendReal(REFTEXT to, REAL from, INT precision = 7, BOOL useE = false);
ROPE RopeFromReal(REAL from, INT precision = 7, BOOL useE = false);
ROPE RopeFromDReal(DREAL from, INT precision = 15, BOOL useE = false);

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

ROPE RopeFromTime(BasicTime::GMT from, TimePrecision start = years, TimePrecision end = seconds,
                  BOOL includeDayOfWeek = false, BOOL useAMPM = true, BOOL includeZone = true);
ROPE RopeFromUnpackedTime(const BasicTime::Unpacked &from, TimePrecision start = years,
                          TimePrecision end = seconds, BOOL includeDayOfWeek = false, BOOL useAMPM = true,
                          BOOL includeZone = true);
ROPE RopeFromTimeRFC822(BasicTime::GMT from, BOOL includeSeconds = true, BOOL includeDayOfWeek = false,
                        BOOL useUT = false);

// Free-form date and time text (IO::GetUnpackedTime): Error [syntax] for
// text that is none, Error [overflow] for a time outside the representable
// range, with the index where the fault was found.
BasicTime::GMT TimeFromRope(ROPE r);
BasicTime::Unpacked UnpackedTimeFromRope(ROPE r);

}  // namespace Convert
