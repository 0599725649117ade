// Text forms of whole numbers, booleans, atoms, reals and times.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "BasicTimeExtras2.h"
#include "ConvertExtras.h"
#include "IO.h"
#include "DReal.h"
#include "Real.h"

namespace Convert {

namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char *const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char *const kDays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The index goes out with the error; the formatters in this part pass 0, while FromRope passes the
// position of its stream.
[[noreturn]] void Raise(ErrorKind k, INT index) { ZM::Raise(Error, ErrorArgs{k, index}); }

REFTEXT Put(REFTEXT to, char c) { return RefText::AppendChar(to, c); }
REFTEXT Put(REFTEXT to, const char *s) {
  for (; *s; s++) to = RefText::AppendChar(to, *s);
  return to;
}
// A count of zero or less appends nothing; PutDecimal relies on that when the number already has
// enough digits.
REFTEXT PutN(REFTEXT to, char c, INT n) {
  for (INT i = 0; i < n; i++) to = RefText::AppendChar(to, c);
  return to;
}
// Unsigned decimal digits of v, at least minDigits (zero-padded).
REFTEXT PutDecimal(REFTEXT to, uint64_t v, INT minDigits = 1) {
  // Digits come out lowest first, so they are collected here and copied backwards. A 64-bit value
  // has at most 20 of them.
  char buf[24];
  INT n = 0;
  // The test stands at the end so that zero still yields one digit.
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // For v = 7 and minDigits = 2, n is 1 and one zero goes in front, giving "07". For v = 123 the
  // count is -1 and nothing is added.
  to = PutN(to, '0', minDigits - n);
  while (n > 0) to = RefText::AppendChar(to, buf[--n]);
  return to;
}
// Keeps the last two digits, so 107 gives "07". The argument must not be negative, because the
// cast to unsigned would turn it into a huge number.
REFTEXT Put2(REFTEXT to, INT v) { return PutDecimal(to, uint64_t(v % 100), 2); }

// Takes sign and magnitude apart so that signed and unsigned callers share one digit loop. The
// base is checked before anything is appended: with showRadix it must be 8, 10 or 16, otherwise 2
// to 36. Base 10 gets no suffix letter.
REFTEXT AppendWholeNumber(REFTEXT to, CARD magnitude, INT base, BOOL negative, BOOL showRadix) {
  char suffix = 0;
  if (showRadix) {
    if (base == 8) suffix = 'B';
    else if (base == 16) suffix = 'H';
    else if (base != 10) Raise(invalidBase, 0);
  } else if (base < 2 || base > 36) {
    Raise(invalidBase, 0);
  }
  char buf[40];
  INT n = 0;
  do {
    // With base 16, 255 leaves remainder 15 twice, so the buffer holds "FF" and the result with
    // its radix is "FFH".
    buf[n++] = kDigits[magnitude % CARD(base)];
    magnitude /= CARD(base);
  } while (magnitude != 0);
  if (negative) to = RefText::AppendChar(to, '-');
  while (n > 0) to = RefText::AppendChar(to, buf[--n]);
  if (suffix != 0) to = RefText::AppendChar(to, suffix);
  return to;
}

}  // namespace

REFTEXT AppendInt(REFTEXT to, INT from, INT base, BOOL showRadix) {
  // Negating in unsigned arithmetic gives the most negative INT its true magnitude, 2147483648,
  // where negating the INT itself would overflow.
  CARD mag = from < 0 ? CARD(0) - CARD(from) : CARD(from);
  return AppendWholeNumber(to, mag, base, from < 0, showRadix);
}
REFTEXT AppendCard(REFTEXT to, CARD from, INT base, BOOL showRadix) {
  return AppendWholeNumber(to, from, base, false, showRadix);
}
REFTEXT AppendDCard(REFTEXT to, uint64_t from, INT base, BOOL showRadix) {
  // Values that fit 32 bits go straight to AppendCard, which also ends the recursion below.
  if (from <= 0xFFFFFFFFu) return AppendCard(to, CARD(from), base, showRadix);
  if (base < 2 || base > 36) Raise(invalidBase, 0);
  // Writes all digits but the last, without a suffix; the last digit then carries the suffix, so
  // it appears once. In base 10, 4294967296 is split into 429496729 and 6.
  to = AppendDCard(to, from / uint64_t(base), base, false);
  return AppendCard(to, CARD(from % uint64_t(base)), base, showRadix);
}
namespace {
// Builds a rope in a borrowed scratch text of n characters.
template <class F>
ROPE InScratch(INT n, F &&build) {
  REFTEXT scratch = RefText::ObtainScratch(n);
  // Emptied so that what build appends starts at the front, whatever length the borrowed text came
  // with.
  scratch->length = 0;
  // The append calls return the text to go on with, which need not be the one passed in, so the
  // rope is made from t and not from scratch.
  REFTEXT t = build(scratch);
  ROPE r = Rope::FromRefText(t);
  // The scratch goes back after the rope has been made from it, and just when build ended with
  // that same text.
  if (t == scratch) RefText::ReleaseScratch(scratch);
  return r;
}
}  // namespace

ROPE RopeFromInt(INT from, INT base, BOOL showRadix) {
  return InScratch(100, [&](REFTEXT t) { return AppendInt(t, from, base, showRadix); });
}
ROPE RopeFromCard(CARD from, INT base, BOOL showRadix) {
  return InScratch(100, [&](REFTEXT t) { return AppendCard(t, from, base, showRadix); });
}

// With quote, a single quote goes in front and none behind, which is the form CharFromLiteral
// reads. The escapes are written whether quote is set or not.
REFTEXT AppendChar(REFTEXT to, CHAR from, BOOL quote) {
  if (quote) to = RefText::AppendChar(to, '\'');
  // A plain char may be signed; codes from 128 up would then be negative and give wrong octal
  // digits in the shifts below.
  unsigned char u = static_cast<unsigned char>(from);
  switch (u) {
    case '"': case '\'': case '\\':
      to = RefText::AppendChar(to, '\\');
      return RefText::AppendChar(to, from);
    case 8: return Put(to, "\\b");
    case 9: return Put(to, "\\t");
    case 10: return Put(to, "\\n");
    case 12: return Put(to, "\\f");
    default: break;
  }
  // Printable ASCII goes out as it is. The quotes and the backslash lie in this range too, but the
  // switch has already dealt with them.
  if (u >= 32 && u <= 126) return RefText::AppendChar(to, from);
  // Everything else becomes a backslash and exactly three octal digits, the count ParseEscapeCode
  // expects. Code 200 is 3 x 64 + 1 x 8 + 0 and gives \310.
  to = RefText::AppendChar(to, '\\');
  to = RefText::AppendChar(to, char('0' + (u >> 6)));
  to = RefText::AppendChar(to, char('0' + ((u >> 3) & 7)));
  return RefText::AppendChar(to, char('0' + (u & 7)));
}
ROPE RopeFromChar(CHAR from, BOOL quote) {
  // The longest form has five characters: the quote, the backslash and three octal digits.
  return InScratch(5, [&](REFTEXT t) { return AppendChar(t, from, quote); });
}
REFTEXT AppendRope(REFTEXT to, ROPE from, BOOL quote) {
  if (quote) to = RefText::AppendChar(to, '"');
  INT n = Rope::Size(from);
  // Each character is escaped but not quoted, since the double quotes surround the whole rope. A
  // double quote inside comes out with a backslash, so it can't be taken for the end.
  for (INT i = 0; i < n; i++) to = AppendChar(to, Rope::Fetch(from, i), false);
  if (quote) to = RefText::AppendChar(to, '"');
  return to;
}
ROPE RopeFromRope(ROPE from, BOOL quote) {
  return InScratch(Rope::Size(from) + 10, [&](REFTEXT t) { return AppendRope(t, from, quote); });
}
REFTEXT AppendAtom(REFTEXT to, Atom::ATOM from, BOOL quote) {
  // RopeFromAtom finishes before anything is appended, so an unprintable atom raises with the text
  // still unchanged.
  return RefText::AppendRope(to, RopeFromAtom(from, quote));
}

REFTEXT AppendBool(REFTEXT to, BOOL from) { return Put(to, from ? "TRUE" : "FALSE"); }
ROPE RopeFromBool(BOOL from) { return Rope::FromCString(from ? "TRUE" : "FALSE"); }

ROPE RopeFromAtom(Atom::ATOM from, BOOL quote) {
  // The nil atom has no name to fetch, so it gets a fixed text, with or without quote.
  if (from == nullptr) return Rope::FromCString("<NIL>");
  ROPE name = Atom::GetPName(from);
  if (!quote) return name;
  INT n = Rope::Size(name);
  for (INT i = 0; i < n; i++) {
    CHAR c = Rope::Fetch(name, i);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'), digit = c >= '0' && c <= '9';
    // A quoted name must consist of ASCII letters and digits and start with a letter: Foo1 becomes
    // $Foo1, while 1Foo and a-b raise. Unquoted names are returned above without this test.
    if (!(letter || digit) || (i == 0 && digit)) Raise(unprintableAtom, 0);
  }
  if (n == 0) Raise(unprintableAtom, 0);
  return Rope::Concat(Rope::FromCString("$"), name);
}

// Writes r with p places after the point. The value is taken as a whole number f times a power of
// ten x, cut down to p places in decimal, then laid out digit by digit. A negative p counts as 0.
REFTEXT AppendF(REFTEXT to, REAL r, INT p) {
  if (p < 0) p = 0;
  Real::Pair pair = Real::RealToPair(r, 9);
  if (pair.type == Real::Zero) {
    to = Put(to, '0');
    if (p > 0) to = PutN(Put(to, '.'), '0', p);
    return to;
  }
  if (pair.type == Real::Infinity) return Put(to, r < 0 ? "-Inf" : "+Inf");
  if (pair.type == Real::NaN) return PutN(Put(to, "*."), '*', p);
  // Anything below half a unit of the last place shows as zero, without a minus sign. For p = 2
  // the bound is 5 x 10^-3, so -0.004 gives "0.00".
  if (std::abs(r) < Real::PairToReal(5, -p - 1)) {
    to = Put(to, '0');
    if (p > 0) to = PutN(Put(to, '.'), '0', p);
    return to;
  }
  if (pair.fr < 0) to = Put(to, '-');
  int64_t f = pair.fr < 0 ? -int64_t(pair.fr) : int64_t(pair.fr);
  INT x = pair.exp10;
  // Drop the digits beyond p places, rounding half away from zero on the
  // digits as they were (a carry from a lower digit is not counted twice).
  bool roundedUp = false;
  // Each round drops one digit. For f = 12446, x = -4 and p = 2, the 6 rounds 1244 up to 1245; the
  // 5 now at the end came from that carry, so it is dropped without rounding and 124 remains,
  // shown as 1.24.
  while (p + x < 0) {
    INT d = INT(f % 10);
    f /= 10;
    x++;
    bool up = d > 5 || (d == 5 && !roundedUp);
    if (up) f++;
    // A zero produced by a carry keeps the mark alive. 1.24498 at two places goes through 12450
    // and 1245, and the 5 still must not round up again.
    roundedUp = up || (d == 0 && roundedUp);
  }
  // Digits of f x 10^(x + p): the value scaled to p decimals.
  char buf[64];
  INT n = 0;
  // The buffer is filled from the last decimal backwards. When the value has fewer decimals than
  // p, zeros come first: f = 15, x = -1, p = 3 needs two of them and ends as 1.500.
  for (INT i = 0; i < p + x; i++) buf[n++] = '0';
  do {
    buf[n++] = char('0' + f % 10);
    f /= 10;
  } while (f != 0);
  while (n < p + 1) buf[n++] = '0';
  // Index p holds the units digit, so the point follows it. The padding to p + 1 digits makes sure
  // that digit exists: 5 x 10^-2 at two places gives 0.05.
  for (INT i = n - 1; i >= 0; i--) {
    to = Put(to, buf[i]);
    if (i == p && p > 0) to = Put(to, '.');
  }
  return to;
}

// Writes p significant digits, one of them before the point, and then a signed exponent. Zero,
// infinity and NaN go to AppendF with one decimal.
REFTEXT AppendE(REFTEXT to, REAL r, INT p) {
  if (p < 1) p = 1;
  Real::Pair pair = Real::RealToPair(r, p);
  if (pair.type != Real::Normal) return AppendF(to, r, 1);
  if (r < 0) to = Put(to, '-');
  char buf[16];
  INT n = 0;
  CARD f = pair.fr < 0 ? CARD(0) - CARD(pair.fr) : CARD(pair.fr);
  do {
    buf[n++] = char('0' + f % 10);
    f /= 10;
  } while (f != 0);
  to = Put(to, buf[--n]);
  to = Put(to, '.');
  while (n > 0) to = Put(to, buf[--n]);
  // Moving the point behind the first of p digits raises the exponent by p - 1. For 1234 with p =
  // 4 the pair is 1234 x 10^0, so e is 3 and the text is 1.234e+3.
  INT e = pair.exp10 + p - 1;
  to = Put(to, e >= 0 ? "e+" : "e-");
  return PutDecimal(to, uint64_t(e >= 0 ? e : -e));
}

// Chooses the shorter form: plain decimals when p digits can show the value, an exponent when it
// is too large or too small for that. Trailing zeros are dropped first to learn how many decimals
// are needed.
REFTEXT AppendG(REFTEXT to, REAL r, INT p) {
  if (p < 1) p = 1;
  Real::Pair pair = Real::RealToPair(r, p);
  if (pair.type != Real::Normal) return AppendF(to, r, 1);
  INT f = pair.fr, x = pair.exp10;
  if (f < 0) {
    to = Put(to, '-');
    // The minus sign is already out, so r must be positive from here on; AppendF or AppendE would
    // otherwise write a second one.
    r = -r;
    f = -f;
  }
  // The p digits stop short of the units place: 12345 with p = 3 is 123 x 10^2 and is written as
  // 1.23e+4.
  if (x > 0) return AppendE(to, r, p);
  // n counts the digits left after the zeros are stripped. 2500000 x 10^-7 becomes 25 x 10^-2 with
  // n = 2, and AppendF then writes 0.25.
  INT n = p;
  while (f != 0 && f % 10 == 0) {
    f /= 10;
    n--;
    x++;
  }
  if (x >= 0) return AppendF(to, r, 1);
  // More decimals than p would be needed, so the exponent form is used. At least two digits are
  // asked for, which leaves one behind the point.
  if (-x > p) return AppendE(to, r, n > 2 ? n : 2);
  return AppendF(to, r, -x);
}

REFTEXT AppendDReal(REFTEXT to, DREAL d, INT p, BOOL) {
  if (p < 1) p = 1;
  // Eighteen decimal digits always fit a signed 64-bit whole number; nineteen may not.
  if (p > 18) p = 18;
  DReal::Pair pair = DReal::RealToPair(d, p);
  if (pair.type == DReal::Zero) return Put(to, "0.0");
  if (pair.type == DReal::Infinity) return Put(to, d < 0 ? "-Inf" : "+Inf");
  if (pair.type == DReal::NaN) return Put(to, "NaN");
  if (pair.fr < 0) to = Put(to, '-');
  uint64_t f = pair.fr < 0 ? uint64_t(0) - uint64_t(pair.fr) : uint64_t(pair.fr);
  to = Put(to, "0.");
  to = PutDecimal(to, f, p);
  to = Put(to, 'e');
  // All p digits stand behind "0.", so the exponent grows by p. 12.5 with p = 3 is 125 x 10^-1 and
  // comes out as 0.125e2.
  INT e = pair.exp10 + p;
  if (e < 0) to = Put(to, '-');
  return PutDecimal(to, uint64_t(e < 0 ? -e : e));
}

namespace {

// The zone's name (NIL when it has none) and its offset in minutes west.
struct ZoneName {
  const char *name;
  INT offset;
};
ZoneName AtomForZone(INT zone, bool daylight, bool rfc822) {
  if (zone == BasicTime::kUnspecifiedZone) return {nullptr, 0};
  // Zone numbers are minutes west plus 720, so 1020 stands for 300 minutes west and offsets to the
  // east are negative.
  ZoneName z{nullptr, zone - 720};
  if (daylight) {
    switch (zone) {
      // In the RFC 822 form this stays unnamed, and with an offset of -60 AppendZone writes +0100.
      case 720: z.name = rfc822 ? nullptr : "BST"; break;
      case 1020: z.name = "EDT"; break;
      case 1080: z.name = "CDT"; break;
      case 1140: z.name = "MDT"; break;
      case 1200: z.name = "PDT"; break;
      default: break;
    }
    // Daylight time runs an hour ahead, so the offset is 60 less: zone 1020 gives 240 instead of
    // 300. The name tests below work on this shifted offset.
    z.offset = zone - 780;
  }
  if (z.name == nullptr && !rfc822) {
    if (z.offset == 0) z.name = "GMT";
    else if (z.offset == -540) z.name = "JST";
    else if (z.offset == -60) z.name = "MET";
  }
  if (z.name == nullptr) {
    switch (z.offset) {
      // Reached in the RFC 822 form alone, since the block above has already named offset 0 GMT
      // otherwise.
      case 0: z.name = "UT"; break;
      case 300: z.name = "EST"; break;
      case 360: z.name = "CST"; break;
      case 420: z.name = "MST"; break;
      case 480: z.name = "PST"; break;
      default: break;
    }
  }
  return z;
}

bool SameName(const char *name, ROPE host) {
  return Rope::Equal(Rope::FromCString(name), host);
}

REFTEXT AppendZone(REFTEXT to, INT zone, bool daylight, bool rfc822, ROPE hostName) {
  if (zone == BasicTime::kUnspecifiedZone) return to;
  ZoneName z = AtomForZone(zone, daylight, rfc822);
  // When the caller's zone name differs from the table's, the table name is given up and the
  // numeric offset is written. UT is exempt from this.
  if (hostName != nullptr && z.name != nullptr && !SameName(z.name, hostName) &&
      std::string_view(z.name) != "UT")
    z.name = nullptr;
  if (z.name != nullptr) return Put(to, z.name);
  INT mag = z.offset < 0 ? -z.offset : z.offset;
  // The stored offset counts west, the written one east, so the sign is turned round: -330 gives
  // +0530.
  to = Put(to, z.offset <= 0 ? '+' : '-');
  to = PutDecimal(to, uint64_t(mag / 60), 2);
  to = PutDecimal(to, uint64_t(mag % 60), 2);
  if (!rfc822 && hostName != nullptr) {
    to = Put(to, " (");
    to = RefText::AppendRope(to, hostName);
    to = Put(to, ')');
  }
  return to;
}

ROPE NameOf(BasicTime::ATOM a) { return a == nullptr ? nullptr : Atom::GetPName(a); }

}  // namespace

REFTEXT AppendUnpackedTime(REFTEXT to, const BasicTime::Unpacked &u, TimePrecision start, TimePrecision end,
                           BOOL includeDayOfWeek, BOOL useAMPM, BOOL includeZone) {
  // A part is written when it lies between start and end in the order of TimePrecision. Each
  // separator is written just when a later part follows.
  auto shown = [&](TimePrecision p) { return start <= p && p <= end; };
  bool anyPart = shown(years) || shown(months) || shown(days) || shown(hours);
  if (includeDayOfWeek) {
    // Weekday and month index the name tables, so both are checked before use; a value outside
    // raises TimeError.
    if (u.weekday < 0 || u.weekday > 6) ZM::Raise(BasicTime::TimeError);
    to = Put(to, kDays[u.weekday]);
    if (anyPart) to = Put(to, ", ");
  }
  if (shown(months)) {
    if (u.month < 0 || u.month > 11) ZM::Raise(BasicTime::TimeError);
    to = Put(to, kMonths[u.month]);
    if (shown(days) || shown(years) || shown(hours)) to = Put(to, ' ');
  }
  if (shown(days)) {
    // A negative day counts as 0, because the cast to unsigned would print a huge number. Year and
    // hour are treated alike.
    to = PutDecimal(to, uint64_t(u.day < 0 ? 0 : u.day));
    if (shown(years) || shown(hours)) to = Put(to, ", ");
  }
  if (shown(years)) {
    to = PutDecimal(to, uint64_t(u.year < 0 ? 0 : u.year));
    if (shown(hours)) to = Put(to, ' ');
  }
  // Minutes, seconds, am/pm and zone hang on the hour; without it none of them is written.
  if (!shown(hours)) return to;
  INT h = u.hour;
  if (useAMPM && h > 12) h -= 12;
  to = PutDecimal(to, uint64_t(h < 0 ? 0 : h));
  if (shown(minutes)) to = PutDecimal(Put(to, ':'), uint64_t(u.minute), 2);
  if (shown(seconds)) to = PutDecimal(Put(to, ':'), uint64_t(u.second), 2);
  // Tests u.hour and not h, which may have been reduced by 12: hour 15 shows as 3 and must still
  // say pm.
  if (useAMPM) to = Put(to, u.hour < 12 ? " am" : " pm");
  if (includeZone && u.zone != BasicTime::kUnspecifiedZone) {
    ROPE name = nullptr;
    BasicTimeExtras2::UnpackedWithName w = BasicTimeExtras2::UnpackForZone(BasicTime::Pack(u), nullptr);
    // Packing and unpacking again yields a zone name, but it belongs to this time only if zone and
    // daylight setting came back the same.
    if (w.u.zone == u.zone && w.u.dst == u.dst) name = NameOf(w.name);
    to = Put(to, ' ');
    to = AppendZone(to, u.zone, u.dst == BasicTime::kDSTYes, false, name);
  }
  return to;
}

REFTEXT AppendTime(REFTEXT to, BasicTime::GMT from, TimePrecision start, TimePrecision end, BOOL includeDayOfWeek,
                   BOOL useAMPM, BOOL includeZone) {
  return AppendUnpackedTime(to, BasicTime::Unpack(from), start, end, includeDayOfWeek, useAMPM, includeZone);
}

REFTEXT AppendTimeRFC822(REFTEXT to, BasicTime::GMT from, BOOL includeSeconds, BOOL includeDayOfWeek,
                         BOOL useUT) {
  BasicTime::Unpacked u;
  ROPE name = nullptr;
  if (useUT) {
    u = BasicTime::UnpackZ(from, BasicTime::ZoneRule{BasicTime::kUnspecifiedZone, 366, 366});
  } else {
    BasicTimeExtras2::UnpackedWithName w = BasicTimeExtras2::UnpackForZone(from, nullptr);
    u = w.u;
    name = NameOf(w.name);
  }
  if (includeDayOfWeek) {
    // Start 0 and length 3 take the first three letters of the full name, as with the month below.
    to = RefText::AppendRope(to, Rope::FromCString(kDays[u.weekday]), 0, 3);
    to = Put(to, ", ");
  }
  to = Put2(to, u.day);
  to = Put(to, ' ');
  to = RefText::AppendRope(to, Rope::FromCString(kMonths[u.month]), 0, 3);
  to = Put(to, ' ');
  to = Put2(to, u.year % 100);
  to = Put(to, ' ');
  to = Put2(to, u.hour);
  to = Put2(Put(to, ':'), u.minute);
  if (includeSeconds) to = Put2(Put(to, ':'), u.second);
  to = Put(to, ' ');
  return AppendZone(to, u.zone, u.dst == BasicTime::kDSTYes, true, name);
}

ROPE FtoRope(REAL from, INT p) {
  return InScratch(26, [&](REFTEXT t) { return AppendF(t, from, p); });
}
ROPE EtoRope(REAL from, INT p) {
  return InScratch(26, [&](REFTEXT t) { return AppendE(t, from, p); });
}
ROPE GtoRope(REAL from, INT p) {
  return InScratch(26, [&](REFTEXT t) { return AppendG(t, from, p); });
}
REFTEXT AppendReal(REFTEXT to, REAL from, INT p, BOOL useE) {
  return useE ? AppendE(to, from, p) : AppendG(to, from, p);
}
ROPE RopeFromReal(REAL from, INT p, BOOL useE) {
  return InScratch(100, [&](REFTEXT t) { return AppendReal(t, from, p, useE); });
}
ROPE RopeFromDReal(DREAL from, INT p, BOOL useE) {
  return InScratch(100, [&](REFTEXT t) { return AppendDReal(t, from, p, useE); });
}
ROPE RopeFromTime(BasicTime::GMT from, TimePrecision start, TimePrecision end, BOOL dow, BOOL ampm, BOOL zone) {
  return InScratch(100, [&](REFTEXT t) { return AppendTime(t, from, start, end, dow, ampm, zone); });
}
ROPE RopeFromUnpackedTime(const BasicTime::Unpacked &from, TimePrecision start, TimePrecision end, BOOL dow,
                          BOOL ampm, BOOL zone) {
  return InScratch(100, [&](REFTEXT t) { return AppendUnpackedTime(t, from, start, end, dow, ampm, zone); });
}
ROPE RopeFromTimeRFC822(BasicTime::GMT from, BOOL seconds, BOOL dow, BOOL useUT) {
  return InScratch(100, [&](REFTEXT t) { return AppendTimeRFC822(t, from, seconds, dow, useUT); });
}

namespace {

// Runs read on a rope input stream over r; the stream errors of the date
// reader become Convert errors at the stream's index.
template <class F>
void FromRope(ROPE r, bool overflowToo, F &&read) {
  IO::STREAM s = IO::RIS(r);
  ErrorKind kind = syntax;
  INT index = 0;
  // The handler sees the error while the stream still stands where reading stopped, so the index
  // is taken there. Errors it does not translate are rejected and travel on unchanged.
  ZM::Outcome<void> o = ZM::Catch([&] { read(s); }, [&](const ZM::Raised &raised) {
    if (const IO::ErrorArgs *a = raised.ArgsOf(IO::Error)) {
      if (a->ec == IO::SyntaxError) kind = syntax;
      else if (a->ec == IO::NumberOverflow && overflowToo) kind = overflow;
      else return ZM::Reject();
      index = IO::GetIndex(s);
      return ZM::UnwindWith(0);
    }
    return ZM::Reject();
  });
  // Raised after Catch has returned, so the new error does not pass through the handler above.
  if (o.Unwound()) Raise(kind, index);
}

}  // namespace

BasicTime::GMT TimeFromRope(ROPE r) {
  BasicTime::GMT t = 0;
  FromRope(r, true, [&](IO::STREAM s) { t = IO::GetTime(s); });
  return t;
}

BasicTime::Unpacked UnpackedTimeFromRope(ROPE r) {
  BasicTime::Unpacked u;
  // With false, a number overflow is not translated and leaves as the IO error it was, unlike in
  // TimeFromRope.
  FromRope(r, false, [&](IO::STREAM s) { u = IO::GetUnpackedTime(s); });
  return u;
}

}  // namespace Convert

namespace ConvertExtras {

using namespace Convert;

REFTEXT AppendFileDate(REFTEXT to, BasicTime::GMT from, BOOL gmt) {
  BasicTime::Unpacked u;
  const char *name = "GMT";
  bool local = false;
  if (!gmt) {
    BasicTimeExtras2::UnpackedWithName w = BasicTimeExtras2::UnpackForZone(from, nullptr);
    ZoneName z = AtomForZone(w.u.zone, w.u.dst == BasicTime::kDSTYes, false);
    // Local time is used if the table's name for the zone agrees with the name the unpacking gave,
    // and is not MET. In all other cases the date is written in GMT.
    if (z.name != nullptr && w.name != nullptr && SameName(z.name, Atom::GetPName(w.name)) &&
        std::string_view(z.name) != "MET") {
      u = w.u;
      name = z.name;
      local = true;
    }
  }
  // name still holds GMT here, so the fields have to be unpacked afresh to agree with it.
  if (!local) u = BasicTime::UnpackZ(from, BasicTime::ZoneRule{BasicTime::kUnspecifiedZone, 366, 366});
  to = Put2(to, u.day);
  to = Put(to, '-');
  to = RefText::AppendRope(to, Rope::FromCString(kMonths[u.month]), 0, 3);
  to = Put(to, '-');
  to = PutDecimal(to, uint64_t(u.year), 4);
  to = Put(to, ' ');
  to = Put2(to, u.hour);
  to = Put2(Put(to, ':'), u.minute);
  to = Put2(Put(to, ':'), u.second);
  to = Put(to, ' ');
  return Put(to, name);
}

ROPE RopeFromFileDate(BasicTime::GMT from, BOOL gmt) {
  return InScratch(64, [&](REFTEXT t) { return AppendFileDate(t, from, gmt); });
}

}  // namespace ConvertExtras
