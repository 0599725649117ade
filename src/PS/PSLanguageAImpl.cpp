// The object layer of the level 1 interpreter: error names and the raiser,
// type tests and the literal/executable conversions, the operand stack,
// numbers, comparison and the text forms of numbers, and the cache commands.

#include <cstring>

#include "IO.h"
#include "LangBasics.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "Real.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PSTypes {

// The code indexes the table directly, so the macro lists must stay in the order of the ErrorCode
// values. CARD is unsigned, so one comparison catches every code outside the table, and the answer
// is then null.
const char *ErrorName(CARD code) {
  static const char *const kNames[kErrorCount] = {
      PS_ERRORS_DICTFULL_TO_UNDEFINEDFILENAME(PS_ERROR_NAME) PS_ERRORS_UNDEFINEDRESULT_TO_VMERROR(PS_ERROR_NAME)
  };
  return code < kErrorCount ? kNames[code] : nullptr;
}

}  // namespace PSTypes

namespace PSInternalErrors {
void CommonError(PSTypes::ErrorCode code) { ZM::Raise(PSTypes::Error, code); }
void CommonInvalidFont() { CommonError(PSTypes::invalidfont); }
}  // namespace PSInternalErrors

namespace PSDebug {
namespace {
Spy warningSpy;
}
Spy GetWarningSpy() { return warningSpy; }
// Answers the spy that was installed before, so a caller can put it back afterwards.
Spy SetWarningSpy(Spy spy) {
  Spy previous = warningSpy;
  warningSpy = spy;
  return previous;
}
void NoteEvent(ROPE where, ROPE what) {
  // The local copy makes the test and the call use the same spy, even if the spy itself calls
  // SetWarningSpy.
  Spy s = warningSpy;
  if (s) s(where, what);
}
}  // namespace PSDebug

namespace PSInterpreter {

using namespace PSPrelude;


// ---- objects ----

const char *TypeName(CARD code) {
  // Indexed by type code, so the order here must follow the type constants. Two neighbouring codes
  // share "operatortype", so the text alone cannot tell them apart.
  static const char *const kTypeNames[kTypeCount] = {
      "nulltype",     "integertype", "realtype", "booleantype", "nametype",
      "operatortype", "operatortype", "marktype", "savetype",   "fonttype",
      "filetype",     "arraytype",   "packedarraytype", "stringtype", "dicttype",
  };
  return code < kTypeCount ? kTypeNames[code] : nullptr;
}

PSObject NameFromType(Root root, CARD code) {
  const char *t = TypeName(code);
  // InternalError must not return here, because the next line would hand a null pointer to strlen.
  if (t == nullptr) InternalError();
  return NameFromChars(root, t, static_cast<CARD>(std::strlen(t)));
}

namespace {
// The copy step of CvLit and CvX: the same payload with the other
// executable bit.  An operator with value is never copied.
PSObject InnerCopy(PSObject o, bool exec) {
  if (TypeOf(o) == operPlusType || TypeOf(o) >= kTypeCount) InternalError();
  // Only the header of the by-value parameter changes. The result still refers to the same body
  // through the same window, and the caller's object keeps its old bit.
  o.header = exec ? (o.header | kExecBit) : (o.header & ~kExecBit);
  return o;
}
void CheckRequest(CARD access) {
  if (access > 3) InternalError();
}
}  // namespace

// The bit is tested first so that InnerCopy runs only for a real change. An operator with value
// that is already literal therefore passes through instead of reaching InternalError.
PSObject CvLit(PSObject o) { return IsExec(o) ? InnerCopy(o, false) : o; }
PSObject CvX(PSObject o) { return IsExec(o) ? o : InnerCopy(o, true); }

INT IntFromObject(PSObject o) {
  if (TypeOf(o) != integerType) TypeCheck();
  return IntValue(o);
}

// An integer is widened to single precision, so large values may be rounded: 16777217 comes back
// as 16777216.0.
REAL RealFromObject(PSObject o) {
  CARD t = TypeOf(o);
  if (t == realType) return RealValue(o);
  if (t != integerType) TypeCheck();
  return static_cast<REAL>(IntValue(o));
}

bool BoolFromObject(PSObject o) {
  if (TypeOf(o) != booleanType) TypeCheck();
  return BoolValue(o);
}

namespace {
PSObject Windowed(PSObject o, CARD type, CARD access) {
  CheckRequest(access);
  // Type is tested before access, so an object of the wrong type raises typecheck whatever its
  // access. Access levels are ordered, and a request of 0 tests the type alone.
  if (TypeOf(o) != type) TypeCheck();
  if (Access(o) < access) AccessCheck();
  return o;
}
}  // namespace

PSObject ArrayFromObject(PSObject o, CARD access) { return Windowed(o, arrayType, access); }
PSObject PackedArrayFromObject(PSObject o, CARD access) { return Windowed(o, packedArrayType, access); }
PSObject StringFromObject(PSObject o, CARD access) { return Windowed(o, stringType, access); }

PSObject DictFromObject(PSObject o, CARD access) {
  CheckRequest(access);
  if (TypeOf(o) != dictType) TypeCheck();
  // A dictionary's access comes from DictAccess, not from the window word that arrays and strings
  // use.
  if (DictAccess(o) < access) AccessCheck();
  return o;
}

PSObject FileFromObject(PSObject o, CARD access) {
  CheckRequest(access);
  if (TypeOf(o) != fileType) TypeCheck();
  CARD code = o.word;
  // File codes are not an ordered scale. Request 1 accepts codes 1 and 2, while requests 2 and 3
  // need exactly that code, so a file with code 3 fails request 1. Request 0 accepts any file.
  bool granted = access == 0 || (access == 1 && (code == 1 || code == 2)) || (access >= 2 && code == access);
  if (!granted) AccessCheck();
  return o;
}

// ---- the operand stack ----

void PushObjectHard(Root root, PSObject o) {
  // The limit is tested before the store, so an overflow leaves the stack as it was.
  if (root->opCount >= root->opLimit) CommonError(stackoverflow);
  root->opItems[root->opCount++] = o;
}

PSObject PopObjectHard(Root root) {
  if (root->opCount == 0) CommonError(stackunderflow);
  return root->opItems[--root->opCount];
}

void PushLevel(Root root, CARD level) { Push(root, MakeObject(MakeHeader(saveType), level)); }

CARD PopLevel(Root root) {
  PSObject o = Pop(root);
  // The object has already been popped when typecheck is raised.
  if (TypeOf(o) != saveType) TypeCheck();
  return o.word;
}

PSObject PopProc(Root root) {
  PSObject o = Pop(root);
  CARD t = TypeOf(o);
  if (t != arrayType && t != packedArrayType) TypeCheck();
  // Any access above noAccess is enough, so an execute-only procedure passes. The executable bit
  // is not tested, and a literal array is accepted too.
  if (Access(o) == noAccess) AccessCheck();
  return o;
}

void PopMark(Root root) {
  if (TypeOf(Pop(root)) != markType) TypeCheck();
}

void Copy(Root root, INT n) {
  // A negative n becomes a huge CARD and ends in stackunderflow, so no separate sign test is
  // needed.
  CARD k = static_cast<CARD>(n);
  CARD c = root->opCount;
  if (k > c) CommonError(stackunderflow);
  // Comparing the room left, rather than c + k with the limit, keeps the sum from wrapping.
  if (root->opLimit - c < k) CommonError(stackoverflow);
  PSObject *s = root->opItems;
  // Each new slot takes the object k places below it. With a b c on the stack and n = 2, the
  // result is a b c b c.
  for (CARD i = c; i < c + k; i++) s[i] = s[i - k];
  root->opCount = c + k;
}

void Roll(Root root, INT n, INT j) {
  CARD k = static_cast<CARD>(n);
  CARD c = root->opCount;
  // This comes before the early return so that a negative n, huge as a CARD, raises stackunderflow
  // instead of passing as a roll of nothing.
  if (c < k) CommonError(stackunderflow);
  if (n <= 1) return;
  // Reduces j to 0..n-1, because C++ remainders keep the sign of j. For n = 3, j = 7 gives 1, and
  // j = -1 gives -1 and then 2.
  int64_t r = static_cast<int64_t>(j) % n;
  if (r < 0) r += n;
  if (r == 0) return;
  OperandStack::Rotate(root->opItems, c, k, static_cast<CARD>(r));
}

// ---- numbers ----

REAL Ceiling(REAL x) { return static_cast<REAL>(Real::Ceiling(x)); }
REAL Floor(REAL x) { return static_cast<REAL>(Real::Floor(x)); }
REAL Round(REAL x) { return static_cast<REAL>(Real::Round(x)); }
REAL Truncate(REAL x) { return static_cast<REAL>(Real::Fix(x)); }

namespace {
constexpr CARD kRandA = 1103515245u;
constexpr CARD kRandC = 907633129u;
constexpr INT kRandSplit = 1239850519;  // M - C + 1

// Creates the cell on first use, so Rand, SRand and RRand may be called in any order.
INT &SeedCell(Root root) {
  if (root->seed == nullptr) root->seed = ZM::NewUntraced<INT>();
  return *root->seed;
}
}  // namespace

INT Rand(Root root) {
  INT &s = SeedCell(root);
  // The product is formed in unsigned arithmetic, where wrapping is defined, and then read as
  // signed. From seed 2 it is 2207030490, which reads as -2087936806.
  INT x = static_cast<INT>(kRandA * static_cast<CARD>(s));
  CARD next = static_cast<CARD>(x) + kRandC;
  // From kRandSplit upward, adding kRandC would pass 2147483647, so 2^31 is taken off. Seed 1
  // gives 1103515245, below the split, and the next seed is simply 2011148374.
  if (x >= kRandSplit) next -= 0x80000000u;
  s = static_cast<INT>(next);
  // A negative seed is stored as it is, and only the answer is shifted by 2^31. From seed 2 the
  // cell holds -1180303677 while the caller gets 967179971, so RRand may differ from the number
  // Rand returned.
  return s > 0 ? s : static_cast<INT>(next + 0x80000000u);
}

void SRand(Root root, INT seed) { SeedCell(root) = seed; }
INT RRand(Root root) { return SeedCell(root); }

namespace {
// The characters of a name's text or a string's window; the string must be
// readable.
const uint8_t *ReadableChars(const PSObject &o, CARD &n) {
  // Names return before the access test, which applies only to strings. The pointer goes straight
  // into the shared text, not to a copy.
  if (TypeOf(o) == nameType) {
    const PSObject &t = NameRecord(o)->text;
    n = Length(t);
    return StringBytes(t);
  }
  if (Access(o) < readOnly) AccessCheck();
  n = Length(o);
  return StringBytes(o);
}
bool SameChars(const PSObject &a, const PSObject &b) {
  CARD na, nb;
  // Both operands are fetched before the lengths are compared, so an unreadable string raises
  // invalid access even when the lengths already differ.
  const uint8_t *pa = ReadableChars(a, na);
  const uint8_t *pb = ReadableChars(b, nb);
  return na == nb && (na == 0 || std::memcmp(pa, pb, na) == 0);
}
}  // namespace

bool Eq(PSObject a, PSObject b) {
  // This shortcut precedes the access tests, so an unreadable string compared with itself answers
  // true instead of raising.
  if (Same(a, b)) return true;
  CARD ta = TypeOf(a), tb = TypeOf(b);
  switch (ta) {
    case nullType:
      return tb == nullType;
    case integerType:
      if (tb == integerType) return IntValue(a) == IntValue(b);
      // Mixed comparison happens in single precision, so integer 16777217 equals real 16777216.0.
      return tb == realType && static_cast<REAL>(IntValue(a)) == RealValue(b);
    case realType:
      if (tb == realType) return RealValue(a) == RealValue(b);
      return tb == integerType && static_cast<REAL>(IntValue(b)) == RealValue(a);
    case booleanType:
      return tb == booleanType && BoolValue(a) == BoolValue(b);
    case nameType:
      if (tb == nameType) {
        if (a.ref == b.ref) return true;
        // Differing hashes settle most unequal pairs without reading the characters.
        return NameRecord(a)->hash == NameRecord(b)->hash && SameChars(a, b);
      }
      return tb == stringType && SameChars(a, b);
    case operatorType:
    case operPlusType:
    case fontType:
    case dictType:
    case fileType:
      return tb == ta && a.ref == b.ref;
    case arrayType:
    case packedArrayType:
      // Arrays are equal when they are the same window on the same body. Two arrays with equal
      // elements in different bodies are not equal.
      return tb == ta && a.ref == b.ref && Start(a) == Start(b) && Length(a) == Length(b);
    case stringType:
      return (tb == stringType || tb == nameType) && SameChars(a, b);
    default:  // mark and save: only the very same object
      return false;
  }
}

// Answers 0 for less, 1 for equal and 2 for greater.
CARD Compare(PSObject a, PSObject b) {
  CARD ta = TypeOf(a), tb = TypeOf(b);
  if (ta == stringType && tb == stringType) {
    // StringCompare does not test access itself, so it must be done here.
    if (Access(a) < readOnly || Access(b) < readOnly) AccessCheck();
    return StringCompare(a, b);
  }
  if (ta == integerType && tb == integerType) {
    // Integers are compared directly, because as REAL values 16777216 and 16777217 would come out
    // equal.
    INT x = IntValue(a), y = IntValue(b);
    return x < y ? 0 : (x == y ? 1 : 2);
  }
  if ((ta != integerType && ta != realType) || (tb != integerType && tb != realType)) TypeCheck();
  REAL x = RealFromObject(a), y = RealFromObject(b);
  if (x < y) return 0;
  if (x == y) return 1;
  if (x > y) return 2;
  // Unordered: a NaN, made by arithmetic on infinities.
  CommonError(undefinedresult);
}

CHAR CharFromInt(INT v) {
  // The cast turns negative values into large ones, so one test covers both ends: -1 becomes
  // 4294967295.
  if (static_cast<CARD>(v) > 255) RangeCheck();
  return static_cast<CHAR>(v);
}

INT IntFromReal(REAL x) {
  if (!(x - x == 0.0f)) RangeCheck();  // infinite or NaN
  if (x > 2147483648.0f || x < -2147483648.0f) RangeCheck();
  // The largest INT, 2147483647, rounds to this value as a REAL, so it is accepted and brought
  // back to the largest INT. It must not reach Fix, as 2^31 does not fit an INT.
  if (x == 2147483648.0f) return 2147483647;
  if (x == -2147483648.0f) return INT32_MIN;
  return Real::Fix(x);
}

namespace {
// Stores n characters into the interval [0, n) of the string (rangecheck
// when it is shorter) and answers the interval.
PSObject StringFromChars(Root root, PSObject string, const char *chars, CARD n) {
  // The interval raises rangecheck before anything is saved or written. It shares the string's
  // body, so the characters land in the caller's string.
  PSObject d = StringGetInterval(string, 0, static_cast<INT>(n));
  StringBody *body = StringBodyOf(d);
  // The old bytes must be recorded before they are overwritten, or a restore could not bring them
  // back. Empty text skips both steps.
  if (n != 0 && SavedLevel(body->header) < root->saveLevel) StringSave(root, body);
  if (n != 0) std::memcpy(StringBytes(d), chars, n);
  return d;
}
}  // namespace

PSObject StringFromText(Root root, PSObject string, const Rope::TEXT *text, CARD start, CARD count) {
  CARD len = text->length;
  if (start > len) start = len;
  // Clamps without adding start and count, which could wrap. With length 10, start 8 and count 5,
  // two characters remain.
  if (count > len - start) count = len - start;
  return StringFromChars(root, string, text->text + start, count);
}

PSObject StringFromInt(Root root, PSObject string, INT v, INT radix) {
  if (radix < 2 || radix > 36) RangeCheck();
  char digits[40];
  CARD at = sizeof digits;
  bool negative = radix == 10 && v < 0;
  // Negating as unsigned also works for the smallest INT, which has no positive counterpart. In
  // other radices the bit pattern is printed, so -1 in radix 16 gives FFFFFFFF.
  CARD u = negative ? 0u - static_cast<CARD>(v) : static_cast<CARD>(v);
  // Digits are filled from the end backwards, and the body runs at least once so that 0 gives "0".
  // Radix 2 needs at most 32 of the 40 places.
  do {
    CARD d = u % static_cast<CARD>(radix);
    digits[--at] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    u /= static_cast<CARD>(radix);
  } while (u != 0);
  if (negative) digits[--at] = '-';
  return StringFromChars(root, string, digits + at, static_cast<CARD>(sizeof digits - at));
}

Rope::REFTEXT AppendReal(Rope::REFTEXT text, REAL x, INT p) {
  auto put = [&](const char *s) {
    for (; *s != 0; s++) text = RefText::AppendChar(text, *s);
  };
  CARD bits = RealBits(x);
  // An exponent field of all ones covers both infinities and NaN, which share one text without a
  // sign.
  if ((bits & 0x7F800000u) == 0x7F800000u) {
    put("Infinity.0");
    return text;
  }
  if (x < 0.0f) put("-");
  // The sign bit is cleared because the minus has been written already. Negative zero fails the x
  // < 0 test and prints as "0.0".
  Real::Pair pair = Real::RealToPair(RealValue(MakeObject(0, bits & 0x7FFFFFFFu)), p);
  CARD m = static_cast<CARD>(pair.fr);
  INT e = pair.exp10;
  if (pair.type == Real::Zero || m == 0) {
    put("0.0");
    return text;
  }
  // Trailing zeros move into the exponent, leaving the value unchanged: 1200 with e = 0 becomes 12
  // with e = 2.
  while (m % 10 == 0) {
    m /= 10;
    e++;
  }
  char digits[48];
  char raw[16];
  INT n = 0;
  for (CARD v = m; v != 0; v /= 10) raw[n++] = static_cast<char>('0' + v % 10);
  // E is the decimal exponent of the leading digit. For 12.5, m = 125 and e = -1, so E = -1 + 3 -
  // 1 = 1.
  INT E = e + n - 1;
  INT d = 0;
  // Small fractions get leading zeros instead of an exponent. For 0.05, E = -2 adds two zeros, the
  // digits are "005", and the text becomes 0.05.
  if (E >= -4 && E < 0) {
    for (INT i = 0; i < -E; i++) digits[d++] = '0';
    E = 0;
  }
  for (INT i = n - 1; i >= 0; i--) digits[d++] = raw[i];
  INT next = 1;
  char one[2] = {digits[0], 0};
  put(one);
  // Below p the number is written out in full, padded with zeros: 1200 has E = 3 and prints as
  // 1200.0. With p = 6, one million has E = 6 and becomes 1e+06.
  if (E > 0 && E < p) {
    for (INT i = 0; i < E; i++) {
      char c[2] = {next < d ? digits[next] : '0', 0};
      next++;
      put(c);
    }
    E = 0;
  }
  if (next < d) {
    put(".");
    for (; next < d; next++) {
      char c[2] = {digits[next], 0};
      put(c);
    }
  } else if (E == 0) {
    put(".0");
  }
  if (E != 0) {
    char c[6] = {'e', E > 0 ? '+' : '-', 0, 0, 0, 0};
    INT a = E > 0 ? E : -E;
    c[2] = static_cast<char>('0' + (a / 10) % 10);
    c[3] = static_cast<char>('0' + a % 10);
    put(c);
  }
  return text;
}

PSObject StringFromReal(Root root, PSObject string, REAL x) {
  Rope::REFTEXT t = root->scratchText;
  t->length = 0;
  t = AppendReal(t, x, 6);
  // Appending may answer a different text object, so the result is stored back for the next call
  // to reuse.
  root->scratchText = t;
  return StringFromChars(root, string, t->text, t->length);
}

PSObject StringFromName(Root root, PSObject string, PSObject name) {
  return StringCopy(root, string, NameRecord(name)->text);
}

Rope::REFTEXT TextFromChars(const char *chars) { return LangBasics::TextFromChars(chars); }

}  // namespace PSInterpreter

extern "C" void ZM_install_PSLanguageAImpl() {
  ZM::DeclareProgram("PSLanguageAImpl", {"PSInterpreter", "PSTypes", "PSInternalErrors", "PSDebug"});
}
extern "C" void ZM_run_PSLanguageAImpl() {
  LangBasics::RegisterCacheCommands("PS.");
}
