// Parsing text into whole numbers, reals, literals, booleans and atoms.
// Characters are read one at a time with Rope::Fetch; numbers accumulate in
// integers with an overflow test before every step.
#include <cstdint>
#include <cstring>

#include "Convert.h"
#include "IO.h"
#include "PreDebug.h"
#include "Real.h"

namespace Convert {

namespace {

constexpr CARD kCardMax = 0xFFFFFFFFu;

[[noreturn]] void Raise(ErrorKind k, INT index) { ZM::Raise(Error, ErrorArgs{k, index}); }

// The cast keeps codes from 128 up from counting as negative and so as blank. Control characters
// such as tab and newline do count.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
// The digit value of 0..9, a..z (either case); 99 for anything else.
CARD DigitValue(char c) {
  if (c >= '0' && c <= '9') return CARD(c - '0');
  c = Lower(c);
  if (c >= 'a' && c <= 'z') return CARD(c - 'a' + 10);
  // Larger than the highest base accepted, 36, so the callers' test against the base rejects it
  // along with digits that are too big.
  return 99;
}

// value x base^scale for the scale written after the suffix letter at i.
CARD ParseScaleFactor(CARD base, CARD value, ROPE r, INT i) {
  INT size = Rope::Size(r);
  CARD scale = 0;
  // Starts behind the suffix letter. With no digits there the scale stays 0 and the value is
  // unchanged, so "17B" is simply 15; "5D2" gives 500. A blank ends the scale, and what follows it
  // is not read.
  for (i = i + 1; i < size; i++) {
    char c = Rope::Fetch(r, i);
    if (Blank(c)) break;
    if (c < '0' || c > '9') Raise(syntax, i);
    // Below this bound, scale x 10 + 9 is at most 4294967289 and still fits 32 bits.
    if (scale >= 429496729u) Raise(overflow, i);
    scale = scale * 10 + CARD(c - '0');
  }
  // Zero stays zero however large the scale: no need to step through it.
  for (CARD k = 0; k < scale && value != 0; k++) {
    // Tested before multiplying, since an unsigned product would wrap unnoticed. It also keeps the
    // loop short: a nonzero value overflows after a few steps, however large the scale.
    if (value > kCardMax / base) Raise(overflow, size - 1);
    value *= base;
  }
  return value;
}

// One literal of digits below base ended by the suffix letter; a blank after
// the digits ends a decimal literal and is an error in the others, which
// also need their suffix.
CARD ParseLiteral(ROPE r, INT start, CARD base, char suffix) {
  INT size = Rope::Size(r);
  CARD value = 0;
  bool digits = false;
  for (INT i = start < 0 ? 0 : start; i < size; i++) {
    char c = Rope::Fetch(r, i);
    if (Blank(c)) {
      // Blanks in front of the first digit are skipped.
      if (!digits) continue;
      if (base == 10) return value;
      Raise(syntax, i);
    }
    // Has to come before the digit test, which would reject the suffix letter. A suffix with no
    // digit before it falls through to that test and raises syntax.
    if (Lower(c) == suffix && digits) return ParseScaleFactor(base, value, r, i);
    CARD d = (c >= '0' && c <= '9') || (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') ? DigitValue(c) : 99;
    if (d >= base) Raise(syntax, i);
    // Dividing first keeps the test itself from overflowing. In base 10, with value 429496729, a
    // digit 5 passes and gives 4294967295, while a digit 6 makes the quotient 429496728 and
    // raises.
    if (value > (kCardMax - d) / base) Raise(overflow, i);
    value = value * base + d;
    digits = true;
  }
  // The end of the rope was reached without a suffix. That completes a decimal literal that has
  // digits; an octal or hex one raises here even if digits were read.
  if (!digits || base != 10) Raise(empty, size - 1);
  return value;
}

// The index of the last b, d or h at or after start, or -1.
INT FindRadixIndex(ROPE r, INT start) {
  INT found = -1;
  INT size = Rope::Size(r);
  for (INT i = start < 0 ? 0 : start; i < size; i++) {
    char c = Lower(Rope::Fetch(r, i));
    // The last match counts because b and d are hex digits as well: in "1BH" the H decides, and
    // the B is a digit.
    if (c == 'b' || c == 'd' || c == 'h') found = i;
  }
  return found;
}
CARD RadixBase(ROPE r, INT at) {
  // No radix letter means decimal.
  if (at < 0) return 10;
  switch (Lower(Rope::Fetch(r, at))) {
    case 'b': return 8;
    case 'h': return 16;
    default: return 10;
  }
}

// The sign is kept apart from the magnitude, so the full 32-bit range can be read before the
// caller applies its own limits.
struct Number {
  CARD magnitude;
  bool negative;
};

// Reads digits in the default base and falls back on the literal parsers when that fails. Leading
// blanks are skipped, and a blank after the digits ends the number.
Number NumberFromRope(ROPE r, INT defaultBase, bool isSigned) {
  if (defaultBase < 2 || defaultBase > 36) Raise(invalidBase, 0);
  CARD base = CARD(defaultBase);
  INT size = Rope::Size(r);
  Number n{0, false};
  bool digits = false, sign = false;
  INT numberStart = 0;
  for (INT i = 0; i < size; i++) {
    char c = Rope::Fetch(r, i);
    if (Blank(c)) {
      if (digits) break;
      continue;
    }
    if (c == '+' || c == '-') {
      // One sign is allowed, ahead of the digits, and a minus just for signed callers.
      if (digits || sign || (c == '-' && !isSigned)) Raise(syntax, i);
      sign = true;
      n.negative = c == '-';
      // The literal parsers take no sign, so a second reading has to begin behind it.
      numberStart = i + 1;
      continue;
    }
    CARD d = DigitValue(c);
    if (d == 99) Raise(syntax, i);
    // With default base 10, "17B" reaches B with value 11, which is no decimal digit. The text is
    // then read again from numberStart as a literal and yields octal 17, which is 15. In base 16
    // the same B is a digit, and the result is 379.
    if (d >= base || n.magnitude > (kCardMax - d) / base) {
      // Not a plain number of this base: a radix suffix may decide.
      n.magnitude = CardFromWholeNumberLiteral(r, numberStart);
      return n;
    }
    n.magnitude = n.magnitude * base + d;
    digits = true;
  }
  // Also reached by a sign with nothing behind it.
  if (!digits) Raise(empty, size);
  return n;
}

}  // namespace

CARD CardFromDecimalLiteral(ROPE r, INT start) { return ParseLiteral(r, start, 10, 'd'); }
CARD CardFromOctalLiteral(ROPE r, INT start) { return ParseLiteral(r, start, 8, 'b'); }
CARD CardFromHexLiteral(ROPE r, INT start) { return ParseLiteral(r, start, 16, 'h'); }

CARD CardFromWholeNumberLiteral(ROPE r, INT start) {
  // The radix letter is looked up first and fixes the parser; that parser then reads the text
  // again from start and checks every character.
  switch (RadixBase(r, FindRadixIndex(r, start))) {
    case 8: return CardFromOctalLiteral(r, start);
    case 16: return CardFromHexLiteral(r, start);
    default: return CardFromDecimalLiteral(r, start);
  }
}

// The 64-bit counterpart of the literal parsers. It finds the radix letter first, reads the digits
// up to it, then applies the scale behind it. Unlike the decimal parser above, it does not accept
// a blank after the digits.
uint64_t DCardFromWholeNumberLiteral(ROPE r, INT start) {
  INT size = Rope::Size(r);
  INT radixAt = FindRadixIndex(r, start);
  uint64_t base = RadixBase(r, radixAt);
  INT end = radixAt < 0 ? size : radixAt;
  INT i = start < 0 ? 0 : start;
  while (i < size && Blank(Rope::Fetch(r, i))) i++;
  if (i >= size) Raise(syntax, i);
  // A radix letter with no digits in front of it.
  if (i >= end) Raise(empty, i);
  uint64_t value = 0;
  for (; i < end; i++) {
    char c = Rope::Fetch(r, i);
    // Hex letters get their value here in every base, and the test against base then sorts them
    // out: "1F" has no suffix, so base is 10 and 15 raises syntax.
    CARD d = (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f') ? DigitValue(c) : 99;
    if (d >= base) Raise(syntax, i);
    if (value > (UINT64_MAX - d) / base) Raise(overflow, i);
    value = value * base + d;
  }
  if (radixAt >= 0 && radixAt + 1 < size) {
    // The scale is a literal of its own. "1H2" has value 1, base 16 and scale 2, which makes 256.
    CARD scale = CardFromWholeNumberLiteral(r, radixAt + 1);
    for (CARD k = 0; k < scale && value != 0; k++) {
      if (value > UINT64_MAX / base) Raise(overflow, size - 1);
      value *= base;
    }
  }
  return value;
}

int64_t DIntFromRope(ROPE r) {
  INT size = Rope::Size(r);
  INT i = 0;
  while (i < size && Blank(Rope::Fetch(r, i))) i++;
  if (i >= size) Raise(syntax, size);
  bool negative = false;
  char c = Rope::Fetch(r, i);
  if (c == '+' || c == '-') {
    negative = c == '-';
    i++;
  }
  uint64_t m = DCardFromWholeNumberLiteral(r, i);
  // The negative range reaches one further than the positive one, to 2^63.
  const uint64_t limit = uint64_t(INT64_MAX) + (negative ? 1 : 0);
  if (m > limit) Raise(overflow, size);
  // The subtraction is done unsigned, because -2^63 has no positive counterpart in int64_t.
  return negative ? int64_t(0 - m) : int64_t(m);
}

INT IntFromRope(ROPE r, INT defaultBase) {
  Number n = NumberFromRope(r, defaultBase, true);
  if (n.negative) {
    // Magnitude 2147483648 is valid with a minus sign alone. Subtracting from zero as a CARD gives
    // the right bit pattern without signed overflow.
    if (n.magnitude > 2147483648u) Raise(overflow, 0);
    return INT(CARD(0) - n.magnitude);
  }
  if (n.magnitude > 2147483647u) Raise(overflow, 0);
  return INT(n.magnitude);
}

// With false, NumberFromRope raises syntax on a minus sign; a plus sign is accepted.
CARD CardFromRope(ROPE r, INT defaultBase) { return NumberFromRope(r, defaultBase, false).magnitude; }

REAL RealFromRope(ROPE r) {
  INT size = Rope::Size(r);
  INT i = 0;
  while (i < size && Blank(Rope::Fetch(r, i))) i++;
  // Nothing but blanks: RealFromLiteral finds no digits and raises empty.
  if (i >= size) return RealFromLiteral(r, 0);
  char c = Rope::Fetch(r, i);
  bool negative = false;
  INT start = i;
  if (c == '+' || c == '-') {
    negative = c == '-';
    // The literal begins behind the sign. Blanks between the sign and the digits pass, because
    // RealFromLiteral skips leading blanks.
    start = i + 1;
  } else if (!((c >= '0' && c <= '9') || c == '.')) {
    Raise(syntax, i);
  }
  REAL v = RealFromLiteral(r, start);
  if (negative) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Flips the sign bit alone, so "-0" keeps its minus sign.
    bits ^= 0x80000000u;
    std::memcpy(&v, &bits, sizeof bits);
  }
  return v;
}

REAL RealFromLiteral(ROPE r, INT start) {
  INT size = Rope::Size(r);
  if (start < 0) start = 0;
  // The states are: 0 nothing read, 1 whole digits, 2 a leading point, 3 a point with digits on at
  // least one side, 4 the letter e, 5 the exponent's sign, 6 exponent digits. A number may end in
  // 1, 3 or 6.
  INT state = 0;
  INT mantissa = 0, exp10 = 0, significant = 0;
  INT exponent = 0, exponentDigits = 0;
  bool exponentNegative = false, bad = false;
  auto mDigit = [&](char c, bool fraction) {
    // Each digit behind the point lowers the exponent, even a zero that is then skipped: "0.05"
    // gives mantissa 5 and exp10 -2.
    if (fraction) exp10--;
    if (c == '0' && significant == 0) return;
    significant++;
    // Nine digits fit an INT, even when rounding turns 999999999 into 1000000000.
    if (significant <= 9) {
      mantissa = mantissa * 10 + (c - '0');
    } else {
      // A digit beyond the ninth is left out of the mantissa, and the exponent makes up for its
      // place. The tenth alone decides the rounding: 1234567896 becomes 123456790 x 10^1.
      exp10++;
      if (significant == 10 && c >= '6') mantissa++;
    }
  };
  INT i = start;
  for (; i < size && !bad; i++) {
    char c = Rope::Fetch(r, i);
    bool digit = c >= '0' && c <= '9';
    bool e = c == 'e' || c == 'E';
    bool stop = false;
    if (Blank(c)) {
      if (state == 0) continue;
      // A blank after a complete number ends it, and the rest of the rope is not looked at. After
      // "1e" or a lone point it is an error.
      if (state == 1 || state == 3 || state == 6) stop = true;
      else bad = true;
    } else if (digit) {
      switch (state) {
        case 0: mDigit(c, false); state = 1; break;
        case 1: mDigit(c, false); break;
        case 2: mDigit(c, true); state = 3; break;
        case 3: mDigit(c, true); break;
        default:
          // Leading zeros of the exponent are not counted, so 1e0005 is fine. A fourth counted
          // digit raises overflow, which also keeps exponent below 1000.
          if (c != '0' || exponentDigits != 0) {
            if (++exponentDigits > 3) Raise(overflow, i - start + 1);
            exponent = exponent * 10 + (c - '0');
          }
          state = 6;
      }
    } else if (c == '.') {
      if (state == 0) state = 2;
      else if (state == 1) state = 3;
      else bad = true;
    } else if (e) {
      if (state == 1 || state == 3) state = 4;
      else bad = true;
    } else if (c == '+' || c == '-') {
      if (state == 4) {
        exponentNegative = c == '-';
        state = 5;
      } else {
        bad = true;
      }
    } else {
      bad = true;
    }
    if (stop) break;
  }
  if (bad) Raise(syntax, start);
  if (state == 0) Raise(empty, start);
  // The text ended in the middle of a number, as in "1e", "1e+" or a single point.
  if (state != 1 && state != 3 && state != 6) Raise(syntax, start);
  return Real::PairToReal(mantissa, exp10 + (exponentNegative ? -exponent : exponent));
}

namespace {

// The escape after a backslash at i - 1: [character, next index].
struct Escape {
  char c;
  INT next;
};
// Takes the index behind the backslash and returns the index behind the escape, so the caller can
// go on from there. Letters count in either case, and l and n both mean code 10.
Escape ParseEscapeCode(ROPE r, INT i) {
  INT size = Rope::Size(r);
  if (i >= size) Raise(syntax, i);
  char c = Rope::Fetch(r, i);
  switch (Lower(c)) {
    case '"': return {34, i + 1};
    case '\'': return {39, i + 1};
    case '\\': return {92, i + 1};
    case 'b': return {8, i + 1};
    case 'f': return {12, i + 1};
    case 'l':
    case 'n': return {10, i + 1};
    case 'r': return {13, i + 1};
    case 't': return {9, i + 1};
    default: break;
  }
  // A first digit of at most 3 keeps three octal digits within 255. Exactly three are required:
  // \101 is 65, while \10 at the end of the rope raises syntax.
  if (c < '0' || c > '3') Raise(syntax, i);
  CARD code = CARD(c - '0');
  for (INT k = 1; k < 3; k++) {
    if (i + k >= size) Raise(syntax, i + k);
    char d = Rope::Fetch(r, i + k);
    if (d < '0' || d > '7') Raise(syntax, i + k);
    code = code * 8 + CARD(d - '0');
  }
  return {char(code), i + 3};
}

}  // namespace

ROPE RopeFromLiteral(ROPE r, INT start) {
  INT size = Rope::Size(r);
  if (start < 0 || start >= size || Rope::Fetch(r, start) != '"') Raise(syntax, start < 0 ? 0 : start);
  // Room enough from the start: each character, escape or doubled quote yields one character, so
  // the result can't be longer than the literal.
  Rope::REFTEXT t = RefText::New(size - start);
  INT i = start + 1;
  for (;;) {
    if (i >= size) Raise(syntax, i);
    char c = Rope::Fetch(r, i);
    // Handled ahead of the quote test, so the quote in \" does not end the literal.
    if (c == '\\') {
      Escape e = ParseEscapeCode(r, i + 1);
      t = RefText::AppendChar(t, e.c);
      i = e.next;
    } else if (c == '"') {
      // The closing quote has to be the last character, apart from one L in either case behind it.
      // Anything else after it raises syntax.
      if (i == size - 1) break;
      char n = Rope::Fetch(r, i + 1);
      // Two quotes in a row stand for one, and i moves past both, so the second is not taken for
      // the end.
      if (n == '"') {
        t = RefText::AppendChar(t, '"');
        i += 2;
      } else if ((n == 'L' || n == 'l') && i + 1 == size - 1) {
        break;
      } else {
        Raise(syntax, i + 1);
      }
    } else {
      t = RefText::AppendChar(t, c);
      i++;
    }
  }
  return Rope::FromRefText(t);
}

// Reads two forms: a single quote followed by a character or an escape, and octal digits ended by
// C, so that 'A and 101C both give 65.
CHAR CharFromLiteral(ROPE r, INT start) {
  INT size = Rope::Size(r);
  if (start < 0) start = 0;
  if (start >= size) Raise(syntax, start);
  char c = Rope::Fetch(r, start);
  if (c == '\'') {
    if (start + 1 >= size) Raise(syntax, start + 1);
    char v = Rope::Fetch(r, start + 1);
    if (v == '\\') return ParseEscapeCode(r, start + 2).c;
    return v;
  }
  // Demands a digit first, so a lone C is not taken for code 0.
  if (c < '0' || c > '7') Raise(syntax, start);
  CARD code = 0;
  for (INT i = start; i < size; i++) {
    char d = Rope::Fetch(r, i);
    if (d == 'c' || d == 'C') return char(code);
    if (d < '0' || d > '7') Raise(syntax, i);
    code = code * 8 + CARD(d - '0');
    // Tested after every digit, so code stays small however many digits follow.
    if (code > 255) Raise(overflow, i);
  }
  Raise(syntax, size);
}

namespace {

bool MatchPrefix(ROPE r, const char *keyword) {
  INT size = Rope::Size(r);
  INT len = INT(std::strlen(keyword));
  // Compares up to the shorter of the two lengths. Abbreviations such as "T" or "ye" therefore
  // match, as does a longer rope that starts with the keyword.
  for (INT i = 0; i < size && i < len; i++)
    if (Lower(Rope::Fetch(r, i)) != keyword[i]) return false;
  return true;
}

// Indexed by ErrorKind, so the order must follow the values of that type. Both conversions between
// kinds and atoms use this table, and its length appears in them as 5 and 6.
const char *const kKindNames[6] = {"syntax", "overflow", "empty", "invalidBase", "unprintableAtom",
                                   "invalidNetFormat"};

}  // namespace

BOOL BoolFromRope(ROPE r) {
  if (MatchPrefix(r, "true")) return true;
  if (MatchPrefix(r, "false")) return false;
  if (MatchPrefix(r, "yes")) return true;
  if (MatchPrefix(r, "no")) return false;
  Raise(syntax, 0);
}

Atom::ATOM AtomFromRope(ROPE r) {
  INT size = Rope::Size(r);
  if (size == 0) Raise(syntax, 0);
  // Drops the $ that RopeFromAtom puts in front when quoting, so a quoted atom reads back as the
  // same name.
  INT start = Rope::Fetch(r, 0) == '$' ? 1 : 0;
  return Atom::MakeAtom(r, start, size - start);
}

Atom::ATOM AtomFromErrorType(ErrorKind kind) {
  // The cast makes a negative kind large, so one comparison guards both ends of the table.
  if (CARD(kind) > 5) return nullptr;
  return Atom::MakeAtom(Rope::FromCString(kKindNames[kind]));
}

ErrorKind ErrorTypeFromAtom(Atom::ATOM atom) {
  for (CARD k = 0; k < 6; k++)
    if (atom != nullptr && atom == Atom::MakeAtom(Rope::FromCString(kKindNames[k]))) return ErrorKind(k);
  // A value outside the table marks an atom that names no kind; AtomFromErrorType turns it into
  // nil.
  return ErrorKind(255);
}

Arpa::Address ArpaAddressFromRope(ROPE r) {
  INT size = Rope::Size(r);
  // An empty rope is address 0 and not an error.
  if (size == 0) return 0;
  INT i = 0, end = size;
  // Brackets are removed as a pair. With one of them missing, the other is met as an ordinary
  // character and raises syntax.
  if (size >= 2 && Rope::Fetch(r, 0) == '[' && Rope::Fetch(r, size - 1) == ']') {
    i = 1;
    end = size - 1;
  }
  Arpa::Address a = 0;
  for (int k = 0; k < 4; k++) {
    if (k > 0) {
      if (i >= end || Rope::Fetch(r, i) != '.') Raise(syntax, i);
      i++;
    }
    if (i >= end || Rope::Fetch(r, i) < '0' || Rope::Fetch(r, i) > '9') Raise(syntax, i);
    CARD v = 0;
    for (; i < end; i++) {
      char c = Rope::Fetch(r, i);
      if (c < '0' || c > '9') break;
      v = v * 10 + CARD(c - '0');
      // Checked after every digit, so v can't grow past 2559 before it raises.
      if (v >= 256) Raise(syntax, i);
    }
    // The first field ends up in the highest byte; AppendArpaAddress writes the bytes in the same
    // order, from bit 24 down.
    a = (a << 8) | v;
  }
  if (i != end) Raise(syntax, i);
  return a;
}

REFTEXT AppendArpaAddress(REFTEXT to, Arpa::Address address) {
  for (int k = 3; k >= 0; k--) {
    to = AppendCard(to, (address >> (8 * k)) & 0xFF, 10, false);
    if (k > 0) to = RefText::AppendChar(to, '.');
  }
  return to;
}

ROPE RopeFromArpaAddress(Arpa::Address address) {
  // The longest text has 17 characters: twelve digits, three points and two brackets.
  REFTEXT t = RefText::New(20);
  t = RefText::AppendChar(t, '[');
  t = AppendArpaAddress(t, address);
  t = RefText::AppendChar(t, ']');
  return Rope::FromRefText(t);
}

namespace {

// The kinds of a Quern number field, in the order a character may raise
// them.
enum FieldType { fEmpty = 0, fAny = 1, fOctal = 2, fDecimal = 3, fHex = 4, fOther = 5 };

// A field's type can rise but not fall, so one hex letter settles it whatever digits come after.
FieldType Raised(FieldType t, FieldType to) { return t < to ? to : t; }

FieldType GetQuernFieldType(ROPE f) {
  INT n = Rope::Size(f);
  if (n == 0) return fEmpty;
  char c = Rope::Fetch(f, 0);
  if (n == 1 && c == '*') return fAny;
  // The first character must be a digit, so a hex number that begins with a letter needs a zero in
  // front; FmtQuern writes one.
  FieldType t = (c >= '0' && c <= '7') ? fOctal : (c == '8' || c == '9') ? fDecimal : fOther;
  if (n == 1) return t;
  for (INT i = 1; i < n - 1; i++) {
    char m = Lower(Rope::Fetch(f, i));
    if (m >= '0' && m <= '7') continue;
    // A dash marks a decimal number written in groups, such as 1-234.
    if (m == '8' || m == '9' || m == '-') t = Raised(t, fDecimal);
    else if (m >= 'a' && m <= 'f') t = Raised(t, fHex);
    else t = fOther;
  }
  char last = Lower(Rope::Fetch(f, n - 1));
  // Without a suffix a number of several digits is at least decimal, so "17" is seventeen and
  // "17B" is fifteen.
  if ((last >= '0' && last <= '9') || last == 'd') return Raised(t, fDecimal);
  if (last == 'a' || last == 'c' || last == 'e' || last == 'f' || last == 'h') return Raised(t, fHex);
  // B closes an octal number if all before it are octal digits; otherwise it is itself a hex
  // digit. "18B" is hex 18B, which is 395.
  if (last == 'b') return t == fOctal ? fOctal : Raised(t, fHex);
  return fOther;
}

bool Numeric(FieldType t) { return t == fOctal || t == fDecimal || t == fHex; }

// The field's value modulo 2^48.
uint64_t CvtQuern(ROPE f, FieldType t) {
  uint64_t base = t == fOctal ? 8 : t == fHex ? 16 : 10;
  char suffix = t == fOctal ? 'b' : t == fHex ? 'h' : 'd';
  INT n = Rope::Size(f);
  // Removes a suffix that belongs to the type, since b and d would otherwise be read as the digits
  // 11 and 13. In "18B" the type is hex and its suffix h, so the B stays.
  if (n > 0 && Lower(Rope::Fetch(f, n - 1)) == suffix) n--;
  uint64_t v = 0;
  for (INT i = 0; i < n; i++) {
    CARD d = DigitValue(Rope::Fetch(f, i));
    // Passes over the dashes between groups, for which DigitValue returns 99.
    if (d > 15) continue;
    v = (v * base + d) & 0xFFFFFFFFFFFFull;
  }
  return v;
}

Quern::Host HostFromValue(uint64_t v) {
  Quern::Host h{};
  // The highest byte comes first, the same order in which HostValue puts the bytes together again.
  for (int k = 0; k < 6; k++) h.bytes[k] = uint8_t(v >> (8 * (5 - k)));
  return h;
}
// All 48 bits set stands for any host, the value AppendQuernHost writes as a star.
Quern::Host AnyHost() { return HostFromValue(0xFFFFFFFFFFFFull); }

bool IsMe(ROPE f) { return Rope::Size(f) == 2 && Rope::Fetch(f, 0) == 'M' && Rope::Fetch(f, 1) == 'E'; }

CARD NetOf(ROPE f) {
  FieldType t = GetQuernFieldType(f);
  if (t == fEmpty) Raise(empty, 0);
  if (t == fAny) return kQuernAnyNet;
  if (!Numeric(t)) Raise(syntax, 0);
  return CARD(CvtQuern(f, t));
}
Quern::Host HostOf(ROPE f, bool emptyIsThisHost) {
  // Must precede the type test, which puts ME under fOther and would lead to a syntax error.
  if (IsMe(f)) return Quern::GetThisHost();
  FieldType t = GetQuernFieldType(f);
  if (t == fEmpty) {
    // An empty host means this machine when it is read alone, but is an error inside a full
    // address.
    if (emptyIsThisHost) return Quern::GetThisHost();
    Raise(syntax, 0);
  }
  if (t == fAny) return AnyHost();
  if (!Numeric(t)) Raise(syntax, 0);
  return HostFromValue(CvtQuern(f, t));
}
CARD SocketOf(ROPE f) {
  FieldType t = GetQuernFieldType(f);
  // An empty field is socket 0, matching the way AppendQuernAddress leaves a zero socket out. A
  // star is not numeric and raises syntax.
  if (t == fEmpty) return 0;
  if (!Numeric(t)) Raise(syntax, 0);
  return CARD(CvtQuern(f, t) & 0xFFFF);
}

}  // namespace

CARD QuernNetFromRope(ROPE r) { return NetOf(r); }
Quern::Host QuernHostFromRope(ROPE r) { return HostOf(r, true); }
CARD QuernSocketFromRope(ROPE r) { return SocketOf(r); }

QuernAddress QuernAddressFromRope(ROPE r) {
  INT size = Rope::Size(r);
  char sep = '#';
  // One point anywhere makes points the separator for the whole rope; a # in it then counts as
  // part of a field.
  for (INT i = 0; i < size; i++)
    if (Rope::Fetch(r, i) == '.') sep = '.';
  ROPE fields[3] = {nullptr, nullptr, nullptr};
  INT count = 0, from = 0;
  // Runs one step past the end so that the last field is closed too. There is thus at least one
  // field, and a fourth raises syntax.
  for (INT i = 0; i <= size; i++) {
    if (i < size && Rope::Fetch(r, i) != sep) continue;
    if (count == 3) Raise(syntax, 0);
    fields[count++] = Rope::Substr(r, from, i - from);
    from = i + 1;
  }
  ROPE net = nullptr, host = nullptr, socket = nullptr;
  bool haveNet = true;
  if (count == 1) {
    host = fields[0];
    haveNet = false;
  } else if (count == 2) {
    bool firstOther = GetQuernFieldType(fields[0]) == fOther, secondOther = GetQuernFieldType(fields[1]) == fOther;
    // With two fields exactly one must be non-numeric, and that one must be ME; its place tells
    // whether the other is the socket or the net.
    if (firstOther == secondOther) Raise(syntax, 0);
    if (firstOther) {
      if (!IsMe(fields[0])) Raise(syntax, 0);
      host = fields[0];
      socket = fields[1];
      haveNet = false;
    } else {
      if (!IsMe(fields[1])) Raise(syntax, 0);
      net = fields[0];
      host = fields[1];
    }
  } else {
    net = fields[0];
    host = fields[1];
    socket = fields[2];
  }
  if (!haveNet) Raise(empty, 0);  // there is no default network
  QuernAddress a{};
  a.net = NetOf(net);
  a.host = HostOf(host, false);
  a.socket = SocketOf(socket);
  return a;
}

namespace {

REFTEXT FmtQuern(REFTEXT to, uint64_t v, QuernFormat format) {
  static const char kHex[] = "0123456789ABCDEF";
  char buf[40];
  INT n = 0;
  if (format == QuernFormat::octal) {
    // The buffer is filled from the right, so the suffix goes in first and comes out last.
    buf[n++] = 'B';
    do {
      buf[n++] = kHex[v % 8];
      v /= 8;
    } while (v != 0);
  } else if (format == QuernFormat::hex) {
    buf[n++] = 'H';
    char last;
    do {
      last = kHex[v % 16];
      buf[n++] = last;
      v /= 16;
    } while (v != 0 || (last >= 'A' && last <= 'F'));
  } else {
    INT digits = 0;
    bool dash = false;
    do {
      // A dash is due after every third digit, counted from the right: 1234567 gives 1-234-567.
      if (digits > 0 && digits % 3 == 0) {
        buf[n++] = '-';
        dash = true;
      }
      buf[n++] = kHex[v % 10];
      v /= 10;
      digits++;
    } while (v != 0 || !dash);
  }
  while (n > 0) to = RefText::AppendChar(to, buf[--n]);
  return to;
}

uint64_t HostValue(const Quern::Host &h) {
  uint64_t v = 0;
  for (int k = 0; k < 6; k++) v = (v << 8) | h.bytes[k];
  return v;
}

template <class F>
ROPE QuernRope(INT n, F &&build) {
  REFTEXT t = build(RefText::New(n));
  return Rope::FromRefText(t);
}

}  // namespace

REFTEXT AppendQuernNet(REFTEXT to, CARD net, QuernFormat format) {
  if (net == kQuernAnyNet) return RefText::AppendChar(to, '*');
  return FmtQuern(to, net, format);
}
REFTEXT AppendQuernHost(REFTEXT to, Quern::Host host, QuernFormat format) {
  uint64_t v = HostValue(host);
  if (v == 0xFFFFFFFFFFFFull) return RefText::AppendChar(to, '*');
  return FmtQuern(to, v, format);
}
REFTEXT AppendQuernSocket(REFTEXT to, CARD socket, QuernFormat format) {
  return FmtQuern(to, socket & 0xFFFF, format);
}
REFTEXT AppendQuernAddress(REFTEXT to, QuernAddress a, QuernFormat format) {
  to = AppendQuernNet(to, a.net, format);
  to = RefText::AppendChar(to, '.');
  to = AppendQuernHost(to, a.host, format);
  to = RefText::AppendChar(to, '.');
  // A zero socket is left out but the point before it stays, so the text still has three fields
  // when QuernAddressFromRope splits it.
  if ((a.socket & 0xFFFF) != 0) to = AppendQuernSocket(to, a.socket, format);
  return to;
}
ROPE RopeFromQuernNet(CARD net, QuernFormat f) {
  return QuernRope(20, [&](REFTEXT t) { return AppendQuernNet(t, net, f); });
}
ROPE RopeFromQuernHost(Quern::Host host, QuernFormat f) {
  return QuernRope(20, [&](REFTEXT t) { return AppendQuernHost(t, host, f); });
}
ROPE RopeFromQuernSocket(CARD socket, QuernFormat f) {
  return QuernRope(20, [&](REFTEXT t) { return AppendQuernSocket(t, socket, f); });
}
ROPE RopeFromQuernAddress(QuernAddress a, QuernFormat f) {
  return QuernRope(40, [&](REFTEXT t) { return AppendQuernAddress(t, a, f); });
}

}  // namespace Convert


// An uncaught Convert.Error is reported under its name.
void ZM_run_IOConvertImpl() { PreDebug::RegisterErrorExplainer(&Convert::Error, nullptr, "Convert.Error"); }
