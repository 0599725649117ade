// IPMaster's vocabulary and writer: the operator tables, the imager variable
// names, the checks of identifiers, names, strings and versions, and the
// primitives that append tokens to a stream.
#include <cmath>
#include <cstdint>

#include "IPMaster.h"
#include "IPReal.h"
#include "ImagerError.h"
#include "Real.h"
#include "RuntimeError.h"
#include "SymTab.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPMaster {
namespace {

using ImagerError::ErrorCode;

// A row's position in the table is the number of its Op; ev is the value that stands in a master.
struct OpRow {
  const char *name;
  uint16_t ev;
};
// The functions below index this table by Op, so the rows of IPMasterOps.def must keep the order
// of the Ops. Row 0 is Op::nil with an empty name.
constexpr OpRow kOps[kOpCount] = {
    {"", 0},
#define IP_OP(n, id, name, ev) {name, ev},
#include "IPMasterOps.def"
#undef IP_OP
};

// Entry (value of Op 0) is 0, then every Op in order enters its value.
struct ReverseMap {
  // One byte holds an Op's number, so kOpCount must not pass 256.
  uint8_t op[kEncodingValues];
};
// Values no operator uses stay 0 and so read back as Op::nil. Two operators with the same value
// would leave the later one in the map.
constexpr ReverseMap MakeReverseMap() {
  ReverseMap m{};
  for (INT i = 1; i < kOpCount; ++i) m.op[kOps[i].ev] = static_cast<uint8_t>(i);
  return m;
}
constexpr ReverseMap kOpOfValue = MakeReverseMap();

// Indexed by ImagerVariable, so the order here must follow that type.
constexpr const char *kImagerVariableNames[kImagerVariableCount] = {
    "DCScpx", "DCScpy", "correctMX", "correctMY", "T", "priorityImportant", "mediumXSize",
    "mediumYSize", "fieldXMin", "fieldYMin", "fieldXMax", "fieldYMax", "font", "color", "noImage",
    "strokeWidth", "strokeEnd", "underlineStart", "amplifySpace", "correctPass", "correctShrink",
    "correctTX", "correctTY", "strokeJoint", "clipper",
};

// The names, case ignored, to their Ops (REF INT values).
SymTab::Ref opFromRope;

// Row 0 goes in too, so the empty name is found and yields Op::nil. Names that differ only in case
// collide and raise the bug error.
void Start() {
  SymTab::Ref table = SymTab::Create(120, false);
  for (INT i = 0; i < kOpCount; ++i) {
    INT *op = ZM::New<INT>();
    *op = i;
    if (!SymTab::Insert(table, Rope::FromCString(kOps[i].name), op))
      ImagerError::RaiseError(ErrorCode::bug, "Duplicate name in opFromRope table.");
  }
  // The table is stored after it is complete, so a failure while filling it does not leave a
  // partial one behind.
  opFromRope = table;
}
// OpFromRope and the module's run procedure both call Ensure, so a lookup does not depend on the
// module having been run.
ZM::LazyStart start{&Start};

[[noreturn]] void Fail(ErrorCode code, const char *explanation) {
  ImagerError::RaiseError(code, explanation);
}

// The range start .. start + len of a rope, clamped to it; a start beyond
// the rope is an arithmetic fault.
struct Range {
  INT start;
  INT len;
};
// In a rope of 5, start 2 with length 100 gives 2 and 3. The length is compared with size - start
// because start + len could overflow; a negative length counts as 0.
Range Clamp(ROPE rope, INT start, INT len) {
  INT size = Rope::Length(rope);
  if (start < 0 || start > size) ZM_RaiseArithmeticFault();
  if (len < 0) len = 0;
  if (len > size - start) len = size - start;
  return {start, len};
}

bool IsLetter(CHAR c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(CHAR c) { return c >= '0' && c <= '9'; }

}  // namespace

// The cast to unsigned turns a negative Op into a large number, so one comparison guards both
// ends.
CARD EncodingValueFromOp(Op op) {
  auto i = static_cast<CARD>(op);
  if (i >= static_cast<CARD>(kOpCount)) ZM_RaiseBoundsFault();
  return kOps[i].ev;
}

// A value in range without an operator gives Op::nil; one beyond the range is a fault.
Op OpFromEncodingValue(CARD ev) {
  if (ev >= static_cast<CARD>(kEncodingValues)) ZM_RaiseBoundsFault();
  return static_cast<Op>(kOpOfValue.op[ev]);
}

ROPE RopeFromOp(Op op) {
  auto i = static_cast<CARD>(op);
  if (i >= static_cast<CARD>(kOpCount)) ZM_RaiseBoundsFault();
  return Rope::FromCString(kOps[i].name);
}

// An unknown name is no error: it gives Op::nil, as the empty name does.
Op OpFromRope(ROPE name) {
  start.Ensure();
  SymTab::FetchResult r = SymTab::Fetch(opFromRope, name);
  if (!r.found) return Op::nil;
  if (r.val == nullptr) Fail(ErrorCode::bug, "Bogus value in opFromRope table.");
  return static_cast<Op>(*static_cast<INT *>(r.val));
}

ROPE RopeFromImagerVariable(ImagerVariable v) {
  auto i = static_cast<CARD>(v);
  if (i >= static_cast<CARD>(kImagerVariableCount)) ZM_RaiseBoundsFault();
  return Rope::FromCString(kImagerVariableNames[i]);
}

// A range with n delimiters has n + 1 parts, empty ones included: "a//bc/" gives "a", "", "bc" and
// "". The action gets positions in base, not copies, and its TRUE ends the walk and becomes the
// result.
BOOL MapParts(ROPE base, INT start, INT len, CHAR delimiter, PartAction action) {
  Range r = Clamp(base, start, len);
  INT partStart = r.start, i = r.start;
  BOOL stopped = false;
  Rope::Map(base, r.start, r.len, [&](CHAR c) -> BOOL {
    if (c == delimiter) {
      if (action(base, partStart, i - partStart)) return stopped = true;
      // Here i still stands on the delimiter, since it is advanced at the end of each step; the
      // next part begins one further on.
      partStart = i + 1;
    }
    ++i;
    return false;
  });
  // After a stop the last part must not be handed to the action.
  if (stopped) return true;
  return action(base, partStart, r.start + r.len - partStart);
}

// A letter comes first, then letters, digits and hyphens. The state stays empty when the first
// character is refused, which is how the message below tells a bad beginning from a bad later
// character.
void ValidateIdentifier(ROPE rope, INT start, INT len) {
  Range r = Clamp(rope, start, len);
  enum { empty, begun } state = empty;
  BOOL stopped = Rope::Map(rope, r.start, r.len, [&](CHAR c) -> BOOL {
    if (state == empty) {
      if (!IsLetter(c)) return true;
      state = begun;
      return false;
    }
    return !(IsLetter(c) || IsDigit(c) || c == '-');
  });
  if (stopped)
    Fail(ErrorCode::invalidIdentifier, state == empty ? "Identifier begins with an illegal character."
                                                      : "Identifier contains an illegal character.");
  // No stop and still empty means that the range had no characters.
  if (state == empty) Fail(ErrorCode::invalidIdentifier, "Identifier is empty.");
}

// An empty part, as in "a//b" or "/a", fails as an empty identifier.
void ValidateName(ROPE rope, INT start, INT len) {
  MapParts(rope, start, len, '/', [](ROPE base, INT s, INT n) -> BOOL {
    ValidateIdentifier(base, s, n);
    return false;
  });
}

// States 0 and 3 lie between characters of one and of two bytes; 1 and 2 follow the first and
// second 255 of an escape; 4 is inside a pair. The bytes ff ff 00 A B ff 00 C go 1, 2, 3, 4, 3, 1,
// 0, 0 and pass.
void ValidateString(ROPE rope, INT start, INT len) {
  Range r = Clamp(rope, start, len);
  INT state = 0;
  BOOL stopped = Rope::Map(rope, r.start, r.len, [&](CHAR ch) -> BOOL {
    auto c = static_cast<uint8_t>(ch);
    switch (state) {
      case 0: state = c == 255 ? 1 : 0; return false;
      // After one 255 any other byte completes the escape and returns to single bytes.
      case 1: state = c == 255 ? 2 : 0; return false;
      case 2:
        // Two 255s must be followed by 0, which begins the two-byte characters.
        if (c != 0) return true;
        state = 3;
        return false;
      // A 255 where a pair would begin is an escape, the way out of two-byte characters.
      case 3: state = c == 255 ? 1 : 4; return false;
      case 4:
        // A 255 as the second byte of a pair is refused.
        if (c == 255) return true;
        state = 3;
        return false;
      default: Fail(ErrorCode::bug, "Undefined state in ValidateString.");
    }
  });
  if (stopped) Fail(ErrorCode::invalidString, "String contains an invalid escape sequence.");
  // Any other state means that the range was cut inside an escape or a pair.
  if (state != 0 && state != 3)
    Fail(ErrorCode::invalidString, "String ends in the middle of an escape sequence.");
}

// Parts are checked as they come and counted afterwards, so the empty version is reported as an
// empty part, not as a missing dot.
void ValidateVersion(ROPE rope, INT start, INT len) {
  INT parts = 0;
  MapParts(rope, start, len, '.', [&](ROPE base, INT s, INT n) -> BOOL {
    ++parts;
    if (Rope::Map(base, s, n, [](CHAR c) -> BOOL { return !IsDigit(c); }))
      Fail(ErrorCode::invalidVersion, "Version number contains an illegal character.");
    if (n == 0) Fail(ErrorCode::invalidVersion, "Version number part is empty.");
    return false;
  });
  if (parts == 1) Fail(ErrorCode::invalidVersion, "Version number has no dot.");
  if (parts > 2) Fail(ErrorCode::invalidVersion, "Version number has too many parts.");
}

// Validation runs first, so the digits need no check when they are converted. Leading zeros are
// harmless: "0012" gives 12.
Version VersionFromRope(ROPE rope, INT start, INT len) {
  ValidateVersion(rope, start, len);
  CARD value[2] = {0, 0};
  INT parts = 0;
  MapParts(rope, start, len, '.', [&](ROPE base, INT s, INT n) -> BOOL {
    if (parts >= 2) Fail(ErrorCode::bug, "ValidateVersion failed.");
    uint64_t v = 0;
    // Stopping once v passes 65535 keeps it at 655359 or less, so a part of any length cannot
    // overflow.
    Rope::Map(base, s, n, [&](CHAR c) -> BOOL {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      return v > 65535;  // the rest cannot bring it back
    });
    if (v > 65535) Fail(ErrorCode::invalidVersion, "Version number part is too big.");
    value[parts++] = static_cast<CARD>(v);
    return false;
  });
  if (parts != 2) Fail(ErrorCode::bug, "ValidateVersion failed.");
  return {value[0], value[1]};
}

// The writer.

void PutShortNumber(IO::STREAM s, INT biased) {
  // The caller has already added 4000. The limit of 32767 keeps the top bit of the first byte
  // clear, which is how the reader knows a short number.
  if (biased < 0 || biased > 32767) ZM_RaiseBoundsFault();
  IO::PutChar(s, static_cast<CHAR>(biased >> 8));
  IO::PutChar(s, static_cast<CHAR>(biased & 0xFF));
}

void PutShortOp(IO::STREAM s, CARD ev) {
  if (ev >= 32) ZM_RaiseBoundsFault();
  IO::PutChar(s, static_cast<CHAR>(0x80 + ev));
}

void PutLongOp(IO::STREAM s, CARD ev) {
  if (ev >= static_cast<CARD>(kEncodingValues)) ZM_RaiseBoundsFault();
  IO::PutChar(s, static_cast<CHAR>(0xA0 + ev / 256));
  IO::PutChar(s, static_cast<CHAR>(ev % 256));
}

void PutShortSequence(IO::STREAM s, CARD type, INT length) {
  if (type >= 32 || length < 0 || length > 255) ZM_RaiseBoundsFault();
  IO::PutChar(s, static_cast<CHAR>(0xC0 + type));
  IO::PutChar(s, static_cast<CHAR>(length));
}

// The length has three bytes, hence the limit of 16777215. A negative length is an arithmetic
// fault here, but a bounds fault in PutShortSequence.
void PutLongSequence(IO::STREAM s, CARD type, INT length) {
  if (length < 0) ZM_RaiseArithmeticFault();
  if (type >= 32 || length > 16777215) ZM_RaiseBoundsFault();
  IO::PutChar(s, static_cast<CHAR>(0xE0 + type));
  IO::PutChar(s, static_cast<CHAR>(length >> 16));
  IO::PutChar(s, static_cast<CHAR>((length >> 8) & 0xFF));
  IO::PutChar(s, static_cast<CHAR>(length & 0xFF));
}

INT BytesInInt(INT n) {
  // The complement measures a negative number by the same limits: -128 becomes 127 and needs one
  // byte, -129 becomes 128 and needs two.
  uint32_t m = n >= 0 ? static_cast<uint32_t>(n) : ~static_cast<uint32_t>(n);
  if (m < 128) return 1;
  if (m < 32768) return 2;
  if (m < 8388608) return 3;
  return 4;
}

// Writes the low count bytes, highest first. A count below BytesInInt(n) would drop leading bytes;
// a larger one repeats the sign.
void PutIntBytes(IO::STREAM s, INT n, INT count) {
  if (count < 0 || count > 4) ZM_RaiseBoundsFault();
  auto u = static_cast<uint32_t>(n);
  for (INT i = count - 1; i >= 0; --i) IO::PutChar(s, static_cast<CHAR>((u >> (8 * i)) & 0xFF));
}

void PutByte(IO::STREAM s, CARD byte) {
  if (byte > 255) ZM_RaiseBoundsFault();
  IO::PutChar(s, static_cast<CHAR>(byte));
}

// Values below 32 fit the one-byte form: SHOW is 96, while MAKEVEC, value 283, is a1 1b.
void PutOp(IO::STREAM s, Op op) {
  CARD ev = EncodingValueFromOp(op);
  if (ev >= 32)
    PutLongOp(s, ev);
  else
    PutShortOp(s, ev);
}

void PutSequence(IO::STREAM s, CARD type, INT length) {
  if (length > 255)
    PutLongSequence(s, type, length);
  else
    PutShortSequence(s, type, length);
}

// 28767 is the last short number, 7f ff; 28768 becomes the sequence c2 02 70 60.
void PutInt(IO::STREAM s, INT n) {
  if (n >= -4000 && n <= 28767) {
    PutShortNumber(s, n + 4000);
    return;
  }
  INT count = BytesInInt(n);
  PutShortSequence(s, sequenceInteger, count);
  PutIntBytes(s, n, count);
}

// Both numbers take the width of the wider one, so the data divide in the middle: 1/300 is 00 01
// and 01 2c.
void PutRational(IO::STREAM s, INT numerator, INT denominator) {
  INT a = BytesInInt(numerator), b = BytesInInt(denominator);
  INT count = a > b ? a : b;
  PutShortSequence(s, sequenceRational, 2 * count);
  PutIntBytes(s, numerator, count);
  PutIntBytes(s, denominator, count);
}

// The forms are tried in order: a long integer for large sizes, an integer, a close rational, an
// exact binary fraction, and last a rounded one. Non-finite numbers are refused before anything is
// written.
void PutReal(IO::STREAM s, REAL r) {
  if (!std::isfinite(r))
    ImagerError::RaiseError(ErrorCode::unimplemented, "PutReal of a non-finite number");
  constexpr REAL kTwo31 = 2147483648.0f;
  // Dividing by 256 changes the exponent alone, so no digits are lost, and each division is made
  // good by a zero byte. 1e10 becomes 39062500 with k = 1, written as 02 54 0b e4 00.
  if (std::fabs(r) > kTwo31) {
    INT k = 0;
    while (std::fabs(r) > kTwo31) {
      r /= 256.0f;
      ++k;
    }
    PutSequence(s, sequenceInteger, k + 4);
    PutIntBytes(s, Real::Round(r), 4);
    for (INT i = 0; i < k; ++i) IO::PutChar(s, 0);
    return;
  }
  INT n = Real::Round(r);
  if (static_cast<REAL>(n) == r) {
    PutInt(s, n);
    return;
  }
  IPReal::Rational q = IPReal::RationalFromReal(r);
  // The rational is taken if it lies within a hundred-thousandth of r, relative to r. The test of
  // the denominator comes first to avoid a division by zero.
  if (q.denominator != 0 &&
      std::fabs(static_cast<REAL>(q.numerator) / static_cast<REAL>(q.denominator) - r) <=
          1.0e-5f * std::fabs(r)) {
    if (q.denominator == 1)
      PutInt(s, q.numerator);
    else
      PutRational(s, q.numerator, q.denominator);
    return;
  }
  REAL den = 2.0f;
  for (INT i = 1; i <= 30; ++i, den *= 2.0f) {
    REAL scaled = r * den;
    if (std::fabs(scaled) <= kTwo31) {
      INT m = Real::Round(scaled);
      // Scaling by a power of two is exact here, so equality means that m / den is r itself; the
      // first hit has the smallest such denominator.
      if (static_cast<REAL>(m) == scaled) {
        PutRational(s, m, static_cast<INT>(den));
        return;
      }
    }
  }
  // The denominator is the largest INT, since 2^31 itself would not fit.
  PutRational(s, Real::Round(r * kTwo31), 2147483647);
}

// The length goes out before the characters, so it is first cut to what the rope holds: start 2
// and length 3 of "abcdef" write c1 03 and "cde". A negative length writes an empty sequence.
void PutSequenceRope(IO::STREAM s, CARD type, ROPE rope, INT start, INT len) {
  INT available = Rope::Length(rope) - start;
  if (start < 0 || available < 0) ZM_RaiseArithmeticFault();
  INT n = len < 0 ? 0 : (len > available ? available : len);
  PutSequence(s, type, n);
  INT written = 0;
  Rope::Map(rope, start, n, [&](CHAR c) -> BOOL {
    IO::PutChar(s, c);
    ++written;
    return false;
  });
  // The header has already promised n characters, so a short walk would make the reader take later
  // tokens for data.
  if (written != n) Fail(ErrorCode::bug, "Bug in PutSequenceRope.");
}

// Unlike PutSequenceRope, a negative length is a fault here, not an empty sequence.
void PutSequenceText(IO::STREAM s, CARD type, const Rope::TEXT *text, INT start, INT len) {
  INT length = text == nullptr ? 0 : static_cast<INT>(text->length);
  if (start < 0 || start > length) ZM_RaiseArithmeticFault();
  INT n = len < length - start ? len : length - start;
  if (n < 0) ZM_RaiseArithmeticFault();
  PutSequence(s, type, n);
  // With n above 0 the text cannot be null, so PutBlock never receives a null one.
  if (n > 0) IO::PutBlock(s, const_cast<Rope::TEXT *>(text), start, n);
}

// The check comes first, so a refused identifier leaves the stream as it was.
void PutIdentifier(IO::STREAM s, ROPE rope, INT start, INT len) {
  ValidateIdentifier(rope, start, len);
  PutSequenceRope(s, sequenceIdentifier, rope, start, len);
}

void PutString(IO::STREAM s, ROPE rope, INT start, INT len) {
  ValidateString(rope, start, len);
  PutSequenceRope(s, sequenceString, rope, start, len);
}

// A name becomes its identifiers, their count and MAKEVEC: "a/b" is c5 01 61, c5 01 62, 0f a2, a1
// 1b. Each part is checked just before it is written, so a bad later part leaves the earlier ones
// in the stream.
void PutName(IO::STREAM s, ROPE rope, INT start, INT len) {
  INT count = 0;
  MapParts(rope, start, len, '/', [&](ROPE base, INT partStart, INT partLen) -> BOOL {
    PutIdentifier(s, base, partStart, partLen);
    ++count;
    return false;
  });
  PutInt(s, count);
  PutOp(s, Op::MAKEVEC);
}

}  // namespace IPMaster

extern "C" void ZM_install_IPMasterImpl() { ZM::DeclareProgram("IPMasterImpl", {"IPMaster"}); }
extern "C" void ZM_run_IPMasterImpl() { IPMaster::start.Ensure(); }
