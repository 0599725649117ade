// Printing values: default forms (Put and its kin) and formatted printing
// with percent directives (PutF and its kin), whose letters are looked up in
// a table of conversion procedures: a stream's own table under "SetPFCode",
// else the default one.
#include <cmath>

#include "BasicTime.h"
#include "Convert.h"
#include "DReal.h"
#include "IO.h"
#include "Real.h"
#include "ZMMonitor.h"

namespace {
extern ZM::LazyStart moduleStart;  // the module's start, at the end of this file
}  // namespace

namespace IO {

using IOUtils::FormatRef;
using IOUtils::PFProcsRecord;
using IOUtils::PFProcsRecordRep;

namespace {

constexpr INT kScratchLength = 64;

// PrintRef copies refPrinter out under this lock and calls it only after the lock is released.
ZM::MonitorLock printLock;  // guards defaultTable and its entries, and refPrinter
PFProcsRecord defaultTable = nullptr;
IOUtils::PrintRefAnyProc refPrinter = nullptr;
// The key is null until StartModule has run, so each function here that looks up, stores or
// removes a stream's table goes through moduleStart.Ensure() first; SetPFProcs gets that from its
// call of TableOf.
Atom::ATOM pfKey = nullptr;

[[noreturn]] void Fail(ErrorCode ec, STREAM s) { RaiseError(ec, s); }

// Gives null both when the stream holds nothing under the key and when what it holds is not a
// table. The type test has to come before the cast, because the property list hands back a plain
// REF.
PFProcsRecord TableOf(STREAM s) {
  moduleStart.Ensure();
  REF r = IOUtils::LookupData(s, pfKey);
  if (r != nullptr && ZM::IsType<PFProcsRecordRep>(r)) return static_cast<PFProcsRecord>(r);
  return nullptr;
}
// Hands out the shared record itself and not a copy, so a later change of a default letter is seen
// by those already holding the pointer.
PFProcsRecord DefaultTable() {
  moduleStart.Ensure();
  ZM::MonitorGuard g(printLock);
  return defaultTable;
}

// A table without an error procedure falls back to the pound signs. The procedure may also raise,
// as PFErrorError does, and then the statements after the call of Report do not run.
void Report(PFProcsRecord table, ErrorCode code, STREAM s) {
  IOUtils::PFErrorProc p = table->error != nullptr ? table->error : &IOUtils::PFErrorPrintPounds;
  p(code, s);
}

// Past the end this yields NUL, which is neither digit nor letter, so the scanning loops stop
// there without a bounds test of their own.
CHAR At(ROPE r, INT i) { return i < Rope::Size(r) ? Rope::Fetch(r, i) : CHAR(0); }
bool IsLetter(CHAR c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(CHAR c) { return c >= '0' && c <= '9'; }

// A refAny is re-tagged by the type of its referent.
Value Retag(Value v) {
  // Nil references keep the kind refAny and are later printed by PrintRef as an address.
  if (v.kind != ValueKind::refAny || v.refAny == nullptr) return v;
  REF r = v.refAny;
  // The small kinds are copied out of the referent into a fresh Value. The wide, text, atom and
  // rope kinds below keep the reference and change only the tag.
  if (ZM::IsType<BOOL>(r)) return boolean(*static_cast<BOOL *>(r));
  if (ZM::IsType<CHAR>(r)) return character(*static_cast<CHAR *>(r));
  if (ZM::IsType<CARD>(r)) return card(*static_cast<CARD *>(r));
  if (ZM::IsType<INT>(r)) return int_(*static_cast<INT *>(r));
  if (ZM::IsType<REAL>(r)) return real(*static_cast<REAL *>(r));
  Value w;
  w.refAny = r;
  if (ZM::IsType<DREAL>(r)) w.kind = ValueKind::dreal;
  else if (ZM::IsType<int64_t>(r)) w.kind = ValueKind::dint;
  else if (ZM::IsType<uint64_t>(r)) w.kind = ValueKind::dcard;
  else if (ZM::IsType<Rope::TEXT>(r)) w.kind = ValueKind::text;
  else if (ZM::IsType<Atom::AtomRec>(r)) w.kind = ValueKind::atom;
  else if (ZM::IsType<Rope::RopeRep>(r)) w.kind = ValueKind::rope;
  else w.kind = ValueKind::refAny;
  return w;
}

// Negating the smallest int64 directly would overflow. For x = -9223372036854775808, -1 - x is
// 9223372036854775807, which fits, and the 1 is added in unsigned arithmetic to give
// 9223372036854775808.
uint64_t NegateDIntToDCard(int64_t x) { return uint64_t(-1 - x) + 1; }
// Writes the sign by hand and the magnitude as unsigned, so the whole int64 range goes through
// AppendDCard. The text is reassigned at each step because an append hands back the text to go on
// with.
REFTEXT AppendDInt(REFTEXT t, int64_t x, INT base, BOOL showRadix) {
  if (x >= 0) return Convert::AppendDCard(t, uint64_t(x), base, showRadix);
  t = RefText::AppendChar(t, '-');
  return Convert::AppendDCard(t, NegateDIntToDCard(x), base, showRadix);
}

// The g form of the numeric and time kinds; false for the others.
bool AppendNatural(REFTEXT &t, const Value &v) {
  // The result goes back through the reference parameter, so a caller must go on using its own
  // variable after the call and release that one.
  switch (v.kind) {
    case ValueKind::cardinal: t = Convert::AppendCard(t, v.cardinal, 10, true); return true;
    case ValueKind::integer: t = Convert::AppendInt(t, v.integer, 10, true); return true;
    case ValueKind::dint: t = AppendDInt(t, *v.dint, 10, true); return true;
    case ValueKind::dcard: t = Convert::AppendDCard(t, *v.dcard, 10, true); return true;
    case ValueKind::real: t = Convert::AppendG(t, v.real, 7); return true;
    case ValueKind::dreal: t = Convert::AppendDReal(t, *v.dreal, 15, false); return true;
    case ValueKind::time:
      t = Convert::AppendTime(t, v.time, Convert::years, Convert::seconds, false, true, true);
      return true;
    default: return false;
  }
}

// The printer is called with the lock released, since it may itself print references and so come
// back here for the same lock.
void PrintRef(STREAM s, REF ref) {
  IOUtils::PrintRefAnyProc p;
  {
    ZM::MonitorGuard g(printLock);
    p = refPrinter;
  }
  if (p != nullptr) {
    p(s, ref, 4, 32, false);
    return;
  }
  // With no registered printer the address is written in octal with its radix letter, so a nil
  // reference comes out as [REF: 0B].
  REFTEXT t = RefText::ObtainScratch(kScratchLength);
  t->length = 0;
  // Addresses are 64 bits wide on this host.
  t = Convert::AppendDCard(t, uint64_t(reinterpret_cast<uintptr_t>(ref)), 8, true);
  PutRope(s, Rope::FromCString("[REF: "));
  PutBlock(s, t, 0, t->length);
  PutChar(s, ']');
  RefText::ReleaseScratch(t);
}

// The scratch text is obtained on the first value that needs digits and reused for the later ones.
// The caller starts it as null and releases it if it is set afterwards, so printing only ropes or
// characters takes no buffer.
void InnerPut1(STREAM s, const Value &v, REFTEXT &scratch) {
  switch (v.kind) {
    case ValueKind::null: return;
    case ValueKind::atom: PutRope(s, Convert::RopeFromAtom(v.atom, false)); return;
    case ValueKind::boolean: PutRope(s, Convert::RopeFromBool(v.boolean)); return;
    case ValueKind::character: PutChar(s, v.character); return;
    case ValueKind::refAny: PrintRef(s, v.refAny); return;
    case ValueKind::rope: PutRope(s, v.rope); return;
    case ValueKind::text:
      if (v.text != nullptr) PutText(s, v.text);
      return;
    default: break;
  }
  if (scratch == nullptr) scratch = RefText::ObtainScratch(kScratchLength);
  // Emptied for each value, or the digits of the previous value would be printed again.
  scratch->length = 0;
  AppendNatural(scratch, v);
  PutBlock(s, scratch, 0, scratch->length);
}

// ---- width and justification ----
void PrintText(ROPE r, REFTEXT t, FormatRef f, STREAM s, bool visible) {
  // The index stands just after the percent sign, and the layout read from there is an optional 0
  // or -, then the width. The content is t when it is not null, else r. A scratch text passed as t
  // belongs to this function from here on: it releases it both at the normal end and on a syntax
  // failure, so callers must not touch it again.
  INT i = f.index;
  CHAR c = At(f.format, i);
  bool zero = false, left = false;
  if (c == '0') {
    zero = true;
    i++;
  } else if (c == '-') {
    left = true;
    i++;
  }
  INT width = 0;
  while (IsDigit(At(f.format, i))) {
    INT d = At(f.format, i++) - '0';
    width = width >= (2147483647 - d) / 10 ? 2147483647 : width * 10 + d;  // no wrap-around
  }
  // PFInternal skips whatever stands between the percent sign and the letter, so stray characters
  // are caught here: in %+d the scan stops at '+', which is neither a point nor a letter. A point
  // is accepted, but the digits after it have no effect in this function.
  c = Rope::Lower(At(f.format, i));
  if (!(c == '.' || (c >= 'a' && c <= 'z'))) {
    // Fail does not return, so the scratch text has to go back first.
    if (t != nullptr) RefText::ReleaseScratch(t);
    Fail(PFFormatSyntaxError, s);
  }
  INT length = t != nullptr ? INT(t->length) : Rope::Size(r);
  // Content wider than the field is never cut: 12345 under %2d has a count of 0 and prints whole.
  INT count = width >= length ? width - length : 0;
  // The fill goes in front of the finished text, sign included, so -12 under %05d gives 00-12.
  if (!left)
    for (INT k = 0; k < count; k++) PutChar(s, zero ? '0' : ' ');
  if (visible) {
    for (INT k = 0; k < length; k++) {
      CHAR ch = t != nullptr ? t->text[k] : Rope::Fetch(r, k);
      // Codes 0 to 31 become a caret and the character 64 places higher: 1 prints as ^A and 0 as
      // ^@. The cast to uint8_t keeps bytes from 128 up from looking negative and being taken for
      // control characters.
      if (CARD(uint8_t(ch)) < 32) {
        PutChar(s, '^');
        PutChar(s, CHAR(ch + 64));
      } else {
        PutChar(s, ch);
      }
    }
  } else if (t != nullptr) {
    PutBlock(s, t, 0, t->length);
  } else {
    PutRope(s, r);
  }
  if (left)
    for (INT k = 0; k < count; k++) PutChar(s, ' ');
  if (t != nullptr) RefText::ReleaseScratch(t);
}

// A width or precision of -1 means that none was written, which differs from a written 0. At most
// one of the two flags is set, as only one flag character is read.
struct Parsed {
  bool leftJustify, zeroFill;
  INT width, precision;
};
// Returns -1 if there is no digit at i, else the number, with i moved past it.
INT ParseNumber(ROPE f, INT &i) {
  INT v = -1;
  while (IsDigit(At(f, i))) {
    INT d = At(f, i) - '0';
    // On this exit i is left among the digits, so the caller cannot go on parsing from it.
    if (v >= (2147483647 - d) / 10) return 2147483647;
    v = (v < 0 ? 0 : v) * 10 + d;
    i++;
  }
  return v;
}
Parsed ParseFormat(FormatRef f) {
  Parsed p{false, false, -1, -1};
  INT i = f.index;
  CHAR c = At(f.format, i);
  if (c == '0') {
    p.zeroFill = true;
    i++;
  } else if (c == '-') {
    p.leftJustify = true;
    i++;
  }
  p.width = ParseNumber(f.format, i);
  // After an overlong width the position is not past the number, so the precision stays at -1 and
  // is not searched for.
  if (p.width == 2147483647) return p;
  if (At(f.format, i) == '.') {
    i++;
    p.precision = ParseNumber(f.format, i);
  }
  return p;
}

// The length is cleared because the appends that follow add at the current end of the text.
REFTEXT Scratch() {
  REFTEXT t = RefText::ObtainScratch(kScratchLength);
  t->length = 0;
  return t;
}

// ---- the letters ----
void StringRoutine(STREAM s, Value v, FormatRef f, CHAR c) {
  // The letters a, c, g, h and s share this routine, and only h asks for control characters in
  // caret form.
  bool visible = c == 'h';
  switch (v.kind) {
    case ValueKind::null: PrintText(nullptr, nullptr, f, s, visible); return;
    case ValueKind::atom: PrintText(Convert::RopeFromAtom(v.atom, false), nullptr, f, s, visible); return;
    case ValueKind::boolean: PrintText(Convert::RopeFromBool(v.boolean), nullptr, f, s, visible); return;
    case ValueKind::character: {
      REFTEXT t = Scratch();
      t = RefText::AppendChar(t, v.character);
      PrintText(nullptr, t, f, s, visible);
      return;
    }
    case ValueKind::refAny: {
      // PFInternal has already retagged references with a known referent, so what arrives here is
      // nil or of some other type. It is printed to a rope first because PrintText must know the
      // length before it can pad.
      STREAM ros = ROS();
      Put1(ros, v);
      PrintText(RopeFromROS(ros, true), nullptr, f, s, visible);
      return;
    }
    case ValueKind::rope: PrintText(v.rope, nullptr, f, s, visible); return;
    case ValueKind::text:
      if (v.text == nullptr) PrintText(nullptr, nullptr, f, s, visible);
      else PrintText(Rope::AsRope(v.text), nullptr, f, s, visible);
      return;
    default: {
      REFTEXT t = Scratch();
      AppendNatural(t, v);
      PrintText(nullptr, t, f, s, visible);
      return;
    }
  }
}

REFTEXT DoDReal(REFTEXT t, DREAL d, INT base, STREAM s) {
  // Works on the magnitude and adds the sign afterwards, which lets the digits be written in any
  // base as an unsigned number.
  DREAL mag = d < 0 ? -d : d;
  // DReal.Round fails beyond the 64-bit range, on infinities and NaNs.
  if (!(mag < 9223372036854775808.0)) {
    RefText::ReleaseScratch(t);
    Fail(PFUnprintableValue, s);
  }
  int64_t r = DReal::Round(mag);
  // The sign depends on the rounded value: -0.4 rounds to 0 and prints as 0, without a minus.
  if (d < 0 && r != 0) t = RefText::AppendChar(t, '-');
  return Convert::AppendDCard(t, uint64_t(r), base, false);
}

void FixnumRoutine(STREAM s, Value v, FormatRef f, CHAR c) {
  INT base = c == 'b' ? 8 : c == 'x' ? 16 : 10;
  REFTEXT t = Scratch();
  switch (v.kind) {
    case ValueKind::boolean: t = Convert::AppendCard(t, v.boolean ? 1 : 0, base, false); break;
    case ValueKind::character: t = Convert::AppendCard(t, CARD(uint8_t(v.character)), base, false); break;
    case ValueKind::cardinal: t = Convert::AppendCard(t, v.cardinal, base, false); break;
    case ValueKind::integer: t = Convert::AppendInt(t, v.integer, base, false); break;
    case ValueKind::dint: t = AppendDInt(t, *v.dint, base, false); break;
    case ValueKind::dcard: t = Convert::AppendDCard(t, *v.dcard, base, false); break;
    case ValueKind::real:
      // Below 2^31 the largest REAL is 2147483520, so rounding cannot leave the INT range. Larger
      // finite values, such as -3e9, go through DoDReal in 64 bits, and infinities and NaNs are
      // refused there.
      if (std::isfinite(v.real) && std::fabs(v.real) < 2147483648.0f)
        t = Convert::AppendInt(t, Real::Round(v.real), base, false);
      else
        t = DoDReal(t, DREAL(v.real), base, s);
      break;
    case ValueKind::dreal: t = DoDReal(t, *v.dreal, base, s); break;
    default:
      RefText::ReleaseScratch(t);
      Fail(PFWrongValueKind, s);
  }
  PrintText(nullptr, t, f, s, false);
}

void FlonumRoutine(STREAM s, Value v, FormatRef f, CHAR c) {
  Parsed p = ParseFormat(f);
  if (v.kind != ValueKind::real) {
    // A value that is not a REAL fills the field with exclamation marks instead of reporting an
    // error: %5f of an integer gives !!!!!, and plain %f, whose width is -1, prints nothing.
    for (INT i = 0; i < p.width; i++) PutChar(s, '!');
    return;
  }
  // Without a precision two digits are used, and more than nine are cut to nine.
  INT precision = p.precision < 0 ? 2 : p.precision > 9 ? 9 : p.precision;
  REFTEXT t = Scratch();
  t = c == 'e' ? Convert::AppendE(t, v.real, precision) : Convert::AppendF(t, v.real, precision);
  // A missing width is -1, so the padding comes out negative and both loops are passed over.
  INT pad = p.width - INT(t->length);
  if (pad > 0 && !p.leftJustify)
    for (INT i = 0; i < pad; i++) PutChar(s, ' ');
  PutBlock(s, t, 0, t->length);
  if (pad > 0 && p.leftJustify)
    for (INT i = 0; i < pad; i++) PutChar(s, ' ');
  RefText::ReleaseScratch(t);
}

void LooksRoutine(STREAM s, Value v, FormatRef f, CHAR c) {
  if (v.kind != ValueKind::rope) Fail(PFWrongValueKind, s);
  // Only tables set on the backing streams themselves count here, never the default. A backing
  // stream with a mere copy of the default table has this same routine under l, so the search then
  // goes on below that stream. If nobody takes the looks they are dropped without an error.
  for (STREAM b = s->backingStream; b != nullptr; b = b->backingStream) {
    PFProcsRecord table = TableOf(b);
    if (table != nullptr && table->codes['l' - 'a'] != nullptr) {
      // Text already written to s must reach the streams below before the looks change, or it
      // could take on the new looks.
      Flush(s);
      table->codes['l' - 'a'](b, v, f, c);
      return;
    }
  }
}

void PutEscape(STREAM s, CHAR ch) {
  // Going through uint8_t gives bytes above 127 their value from 128 to 255, which the octal
  // arithmetic below depends on.
  CARD c = uint8_t(ch);
  if (c >= 32 && c <= 126) {
    if (ch == '\\' || ch == '"') PutChar(s, '\\');
    PutChar(s, ch);
    return;
  }
  PutChar(s, '\\');
  switch (c) {
    case 10: PutChar(s, 'n'); return;
    case 9: PutChar(s, 't'); return;
    case 8: PutChar(s, 'b'); return;
    case 12: PutChar(s, 'f'); return;
    default:
      // Other codes become exactly three octal digits: 200 splits into 3, 1 and 0 and prints as
      // \310, while 13 prints as \015. The fixed length keeps a following digit from being read as
      // part of the escape.
      PutChar(s, CHAR('0' + (c >> 6)));
      PutChar(s, CHAR('0' + ((c >> 3) & 7)));
      PutChar(s, CHAR('0' + (c & 7)));
  }
}

void RopeLiteralRoutine(STREAM s, Value v, FormatRef, CHAR) {
  if (v.kind == ValueKind::character) {
    PutEscape(s, v.character);
  } else if (v.kind == ValueKind::rope) {
    Rope::Map(v.rope, 0, Rope::MaxLen, [&](CHAR ch) {
      // Returning false tells Rope::Map to carry on to the next character.
      PutEscape(s, ch);
      return BOOL(false);
    });
  } else {
    Fail(PFWrongValueKind, s);
  }
}

// A REAL rounded to an INT; PFUnprintableValue when it cannot be.
INT RoundReal(REAL r, STREAM s) {
  // The finite test is needed besides the range test, because comparing a NaN with the bound
  // yields false and would let it through.
  if (!std::isfinite(r) || std::fabs(r) >= 2147483648.0f) Fail(PFUnprintableValue, s);
  return Real::Round(r);
}

void TimeIntervalRoutine(STREAM s, Value v, FormatRef f, CHAR) {
  INT seconds;
  switch (v.kind) {
    case ValueKind::cardinal:
      // A larger cardinal would turn negative as an INT; 3000000000 is reported as unprintable
      // instead.
      if (v.cardinal > 2147483647u) Fail(PFUnprintableValue, s);
      seconds = INT(v.cardinal);
      break;
    case ValueKind::integer: seconds = v.integer; break;
    case ValueKind::real: seconds = RoundReal(v.real, s); break;
    default: Fail(PFWrongValueKind, s);
  }
  BasicTime::PeriodRec p = BasicTime::UnpackPeriod(seconds);
  STREAM tos = TOS(RefText::ObtainScratch(kScratchLength));
  // The sign is written apart from the parts of the period, so -61 seconds gives -00:01:01.
  if (p.negative) PutChar(tos, '-');
  // The width 2 is a minimum, so 360000 seconds prints as 100:00:00. This is a nested PutF on a
  // stream of its own, which does not disturb the directive in progress on s.
  PutF(tos, Rope::FromCString("%02g:%02g:%02g"), int_(p.hours), int_(p.minutes), int_(p.seconds));
  // The text is taken out before the stream is closed, and PrintText then releases it.
  REFTEXT t = TextFromTOS(tos);
  Close(tos, false);
  PrintText(nullptr, t, f, s, false);
}

void TimeRoutine(STREAM s, Value v, FormatRef f, CHAR c) {
  INT n;
  switch (v.kind) {
    // This -1 is only a filler, as the test for negative numbers below leaves out the time kind.
    case ValueKind::time: n = -1; break;
    case ValueKind::cardinal:
      if (v.cardinal > 2147483647u) Fail(PFUnprintableValue, s);
      n = INT(v.cardinal);
      break;
    case ValueKind::integer: n = v.integer; break;
    case ValueKind::real: n = RoundReal(v.real, s); break;
    default: Fail(PFWrongValueKind, s);
  }
  // A number is an offset forward from firstGMT, so a negative one names no time.
  if (v.kind != ValueKind::time && n < 0) Fail(PFUnprintableValue, s);
  // For a number this first value is a placeholder, replaced by the result of Update in the block
  // below.
  BasicTime::GMT time = v.time;
  REFTEXT t = Scratch();
  // Times beyond the representable range are a fault of the value.
  bool bad = ZM::Catches(BasicTime::TimeError, [&] {
    if (v.kind != ValueKind::time) time = BasicTime::Update(BasicTime::firstGMT, n);
    t = c == 't' ? Convert::AppendTime(t, time, Convert::years, Convert::seconds, false, true, true)
                 : Convert::AppendTimeRFC822(t, time, true, false, false);
  });
  if (bad) {
    // The block assigns t through its capture, so the text released here is the current one even
    // if an append replaced it before the error.
    RefText::ReleaseScratch(t);
    Fail(PFUnprintableValue, s);
  }
  PrintText(nullptr, t, f, s, false);
}

// ---- the driver ----
INT PFInternal(STREAM s, ROPE format, INT pos, Value v, PFProcsRecord table) {
  // One call writes literal text up to the next directive, applies v to that directive and returns
  // the position after it. A null v asks instead for the rest of the format. Values and directives
  // are thus matched by calling this once for each value and passing the position along.
  INT end = Rope::Size(format);
  if (end == 0) {
    // An empty format acts as %g for each value, so three integers 1, 2, 3 print as 123. The
    // position is reset because the caller still holds the empty format but passes back the 2
    // returned for the previous value.
    if (v.kind == ValueKind::null) return pos;
    format = Rope::FromCString("%g");
    pos = 0;
    end = 2;
  }
  for (;;) {
    if (pos < end) {
      INT a = Rope::SkipTo(format, pos, Rope::FromCString("%"));
      if (a > pos) {
        PutRope(s, format, pos, a - pos);
        pos = a;
      }
    }
    if (pos >= end) {
      // A value with no directive left is an error: "plain" with one integer gives plain#####.
      // With a null value, reaching the end is the normal finish.
      if (v.kind != ValueKind::null) Report(table, PFFormatSyntaxError, s);
      return pos;
    }
    INT i = pos + 1;
    CHAR letter = 0;
    bool doubled = false;
    for (;; i++) {
      if (i >= end) {
        Report(table, PFFormatSyntaxError, s);
        return end;
      }
      CHAR c = Rope::Fetch(format, i);
      if (IsLetter(c)) {
        letter = c;
        i++;
        break;
      }
      if (c == '%') {
        // Only a percent sign right after the first one is a literal. In a%5%b the second stands
        // later, so it ends the faulty directive, and the scan resumes after it with b.
        if (i == pos + 1) {
          doubled = true;
          break;
        }
        Report(table, PFFormatSyntaxError, s);
        return i + 1;
      }
    }
    if (doubled) {
      PutChar(s, '%');
      pos = i + 1;
      // A literal percent sign uses up no value, so the search goes on for v.
      continue;
    }
    // In the finishing call this means too few values, and the text after the directive is not
    // written: "%d and %d items" with 1 gives "1 and #####". For a null inside a PutFL list the
    // next value resumes at the returned position.
    if (v.kind == ValueKind::null) {
      Report(table, PFFormatSyntaxError, s);
      return i;
    }
    // The letter has passed IsLetter, so in lower case it indexes the table from 0 for a to 25 for
    // z. This also makes %D the same as %d.
    letter = Rope::Lower(letter);
    v = Retag(v);
    IOUtils::PFCodeProc proc = table->codes[letter - 'a'];
    if (proc == nullptr) {
      Report(table, PFCantBindConversionProc, s);
      return i;
    }
    FormatRef f{format, pos + 1};
    // Errors in the range of conversion faults are turned into a code and reported through the
    // table. Others, such as a closed stream, are rejected here and reach the caller of PutF.
    intptr_t code = ZM::Catch(
        [&] {
          proc(s, v, f, letter);
          return 0;
        },
        [&](const ZM::Raised &r) {
          if (const ErrorArgs *a = r.ArgsOf(Error))
            if (a->ec >= PFCantBindConversionProc && a->ec <= PFUnprintableValue) return ZM::UnwindWith(a->ec);
          return ZM::Reject();
        }).Code();
    // Reporting happens outside the catch, so an error raised by the error procedure itself goes
    // straight to the caller and is not reported twice.
    if (code != 0) Report(table, ErrorCode(code), s);
    return i;
  }
}

PFProcsRecord TableFor(STREAM s) {
  PFProcsRecord t = TableOf(s);
  return t != nullptr ? t : DefaultTable();
}

void PutFValues(STREAM s, ROPE format, const Value *vals, INT n, bool skipNull) {
  // The table is looked up once for the whole call, so a letter procedure that sets another table
  // on the stream affects only later calls.
  PFProcsRecord table = TableFor(s);
  INT pos = 0;
  for (INT k = 0; k < n; k++) {
    // PutF fills its unused parameters with nulls, so they are passed over there. The list forms
    // keep them, and each null then meets a directive and counts as a fault.
    if (skipNull && vals[k].kind == ValueKind::null) continue;
    pos = PFInternal(s, format, pos, vals[k], table);
  }
  // The closing call writes the text after the last used directive, and reports any directive left
  // without a value.
  PFInternal(s, format, pos, Value{}, table);
}

PFProcsRecord Create() {
  // Letters not assigned below stay null, and PFInternal reports their use as
  // PFCantBindConversionProc.
  PFProcsRecord t = ZM::New<PFProcsRecordRep>();
  for (char c : {'a', 'c', 'g', 'h', 's'}) t->codes[c - 'a'] = &StringRoutine;
  for (char c : {'b', 'd', 'x'}) t->codes[c - 'a'] = &FixnumRoutine;
  for (char c : {'e', 'f'}) t->codes[c - 'a'] = &FlonumRoutine;
  t->codes['l' - 'a'] = &LooksRoutine;
  t->codes['q' - 'a'] = &RopeLiteralRoutine;
  t->codes['r' - 'a'] = &TimeIntervalRoutine;
  t->codes['t' - 'a'] = &TimeRoutine;
  t->codes['u' - 'a'] = &TimeRoutine;
  t->error = &IOUtils::PFErrorPrintPounds;
  return t;
}

}  // namespace

// The 64-bit kinds live in a cell of their own that the Value points to, which is why the printing
// code dereferences them.
Value dint(int64_t d) {
  Value v;
  v.kind = ValueKind::dint;
  v.dint = ZM::New<int64_t>(d);
  return v;
}
Value dcard(uint64_t d) {
  Value v;
  v.kind = ValueKind::dcard;
  v.dcard = ZM::New<uint64_t>(d);
  return v;
}
Value dreal(DREAL d) {
  Value v;
  v.kind = ValueKind::dreal;
  v.dreal = ZM::New<DREAL>(d);
  return v;
}

void Put(STREAM stream, Value v1, Value v2, Value v3) {
  REFTEXT scratch = nullptr;
  InnerPut1(stream, v1, scratch);
  InnerPut1(stream, v2, scratch);
  InnerPut1(stream, v3, scratch);
  if (scratch != nullptr) RefText::ReleaseScratch(scratch);
}
void Put1(STREAM stream, Value v) { Put(stream, v); }
ROPE PutR(Value v1, Value v2, Value v3) {
  STREAM s = ROS();
  Put(s, v1, v2, v3);
  return RopeFromROS(s, true);
}
ROPE PutR1(Value v) { return PutR(v); }
void PutL(STREAM stream, std::initializer_list<Value> list) {
  REFTEXT scratch = nullptr;
  for (const Value &v : list) InnerPut1(stream, v, scratch);
  if (scratch != nullptr) RefText::ReleaseScratch(scratch);
}
ROPE PutLR(std::initializer_list<Value> list) {
  STREAM s = ROS();
  PutL(s, list);
  return RopeFromROS(s, true);
}

void PutF(STREAM stream, ROPE format, Value v1, Value v2, Value v3) {
  Value vals[3] = {v1, v2, v3};
  PutFValues(stream, format, vals, 3, true);
}
void PutF1(STREAM stream, ROPE format, Value v) { PutFValues(stream, format, &v, 1, true); }
ROPE PutFR(ROPE format, Value v1, Value v2, Value v3) {
  STREAM s = ROS();
  PutF(s, format, v1, v2, v3);
  return RopeFromROS(s, true);
}
ROPE PutFR1(ROPE format, Value v) {
  STREAM s = ROS();
  PutF1(s, format, v);
  return RopeFromROS(s, true);
}
void PutFL(STREAM stream, ROPE format, const Value *list, INT count) {
  PutFValues(stream, format, list, count, false);
}
void PutFL(STREAM stream, ROPE format, std::initializer_list<Value> list) {
  PutFValues(stream, format, list.begin(), INT(list.size()), false);
}
ROPE PutFLR(ROPE format, std::initializer_list<Value> list) {
  STREAM s = ROS();
  PutFL(s, format, list);
  return RopeFromROS(s, true);
}

}  // namespace IO

namespace IOUtils {

using namespace IO;

namespace {
// Upper and lower case share one slot; -1 tells the callers that c is no letter.
INT LetterIndex(CHAR c) {
  CHAR l = Rope::Lower(c);
  return (l >= 'a' && l <= 'z') ? INT(l - 'a') : -1;
}
}  // namespace

// The result is a new record, so changing its letters leaves both the stream and the default
// alone. A null stream, or one without a table of its own, gives a copy of the default.
PFProcsRecord CopyPFProcs(STREAM stream) {
  PFProcsRecord from = stream != nullptr ? TableOf(stream) : nullptr;
  if (from == nullptr) from = DefaultTable();
  PFProcsRecord t = ZM::New<PFProcsRecordRep>();
  *t = *from;
  return t;
}

PFProcsRecord SetPFProcs(STREAM stream, PFProcsRecord pfProcs) {
  // The old table must be fetched before the property changes. It is null if the stream was using
  // the default.
  PFProcsRecord old = TableOf(stream);
  // Passing null takes the stream's own table away, and printing falls back to the default.
  if (pfProcs == nullptr) RemoveData(stream, pfKey);
  else StoreData(stream, pfKey, pfProcs);
  return old;
}

PFCodeProc SetPFCodeProc(PFProcsRecord pfProcs, CHAR c, PFCodeProc codeProc) {
  // The record is checked before the letter, so a null record with a bad letter raises
  // PFInvalidPFProcs.
  if (pfProcs == nullptr) RaiseError(PFInvalidPFProcs, nullptr);
  INT i = LetterIndex(c);
  if (i < 0) RaiseError(PFInvalidCode, nullptr);
  PFCodeProc old = pfProcs->codes[i];
  pfProcs->codes[i] = codeProc;
  return old;
}

PFErrorProc SetPFErrorProc(PFProcsRecord pfProcs, PFErrorProc errorProc) {
  if (pfProcs == nullptr) RaiseError(PFInvalidPFProcs, nullptr);
  PFErrorProc old = pfProcs->error;
  pfProcs->error = errorProc;
  return old;
}

PFCodeProc SetDefaultPFCodeProc(CHAR c, PFCodeProc codeProc) {
  INT i = LetterIndex(c);
  PFCodeProc old = nullptr;
  if (i >= 0) {
    ZM::MonitorGuard g(printLock);
    old = defaultTable->codes[i];
    defaultTable->codes[i] = codeProc;
  }
  // Raised after the guard's block has ended, so the error does not travel with printLock held.
  if (i < 0) RaiseError(PFInvalidCode, nullptr);
  return old;
}

PFErrorProc SetDefaultPFErrorProc(PFErrorProc errorProc) {
  ZM::MonitorGuard g(printLock);
  PFErrorProc old = defaultTable->error;
  defaultTable->error = errorProc;
  return old;
}

void PFErrorPrintPounds(ErrorCode, STREAM stream) { PutRope(stream, Rope::FromCString("#####")); }
void PFErrorNoop(ErrorCode, STREAM) {}
// With this as error procedure a fault in a directive ends the printing call and reaches its
// caller as an IO error.
void PFErrorError(ErrorCode code, STREAM stream) { RaiseError(code, stream); }

// Registering null brings back the octal address form of PrintRef.
void RegisterPrintRefAny(PrintRefAnyProc proc) {
  ZM::MonitorGuard g(printLock);
  refPrinter = proc;
}

}  // namespace IOUtils

namespace {
// The module's start work, once (its run step, or a test's second run).
void StartModule() {
  using namespace IO;
  pfKey = Atom::MakeAtom(Rope::FromCString("SetPFCode"));
  defaultTable = Create();
}
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

// Does no further work if an earlier print has already started the module through TableOf or
// DefaultTable.
void ZM_run_IOPrintImpl() { moduleStart.Ensure(); }
