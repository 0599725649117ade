// Halftone bricks from their text form.

#include "CustomBrick.h"

#include "Convert.h"
#include "IO.h"
#include "ImagerSample.h"
#include "Real.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace CustomBrick {
namespace {

constexpr INT kMaxValues = 1000;

ComplaintSink gSink = nullptr;

// The dialect of the parse running on this thread (NIL: the plain one).
struct Dialect {
  BOOL brickKeyword;     // the word after the toner must be "brick"; no dot-shape names
  ComplaintSink report;  // every complaint goes here too
};
thread_local const Dialect *tDialect = nullptr;

// Problems in a description are noted and the parse goes on.
void Complain(ROPE complaint) {
  ComplaintSink sink = __atomic_load_n(&gSink, __ATOMIC_ACQUIRE);
  if (sink != nullptr) sink(complaint);
  if (tDialect != nullptr && tDialect->report != nullptr) tDialect->report(complaint);
}

IO::CharClass CmdTokenBreak(CHAR c) {
  switch (c) {
    case '\t': case '\n': case '\r': case ' ': case ',': case ';':
      return IO::CharClass::sepr;
    case '[': case ']': case '_':
      return IO::CharClass::break_;
    default:
      return IO::CharClass::other;
  }
}

// The next token, NIL at the end of the text.
ROPE GetCmdToken(IO::STREAM s) {
  ROPE token = nullptr;
  ZM::Catch([&] { token = IO::GetTokenRope(s, &CmdTokenBreak).token; },
            [&](const ZM::Raised &r) { return r.Is(IO::EndOfStream) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return token;
}

bool Is(ROPE token, const char *word) {
  return token != nullptr && Rope::Equal(token, Rope::FromCString(word), false);
}

// The token as a real number, else as a whole number (default base 8, radix
// suffix allowed); 0 with a complaint when it is neither.
REAL RealFromRope(ROPE token) {
  REAL value = 0;
  bool ok = token != nullptr && !ZM::Catches(Convert::Error, [&] { value = Convert::RealFromRope(token); });
  if (!ok && token != nullptr)
    ok = !ZM::Catches(Convert::Error, [&] { value = static_cast<REAL>(Convert::IntFromRope(token, 8)); });
  if (!ok) {
    Complain(Rope::Concat(Rope::FromCString("Number expected: "), token));
    value = 0;
  }
  return value;
}

// value rounded, with a complaint when it was not whole or lies outside
// [lo, hi]; the rounded number is used either way.
INT RealToNum(REAL value, INT lo, INT hi) {
  INT n = 0;
  ZM::Catch([&] { n = Real::Round(value); },
            [&](const ZM::Raised &r) { return r.Is(Real::RangeSignal) ? ZM::UnwindWith(0) : ZM::Reject(); });
  if (static_cast<REAL>(n) != value)
    Complain(IO::PutFR(Rope::FromCString("%g (%g) should be integral."), IO::rope(Rope::FromCString("Value")),
                       IO::real(value)));
  if (n < lo || n > hi)
    Complain(IO::PutFR(Rope::FromCString("Value (%g) should be in range [%g .. %g]"),
                       IO::rope(Rope::FromCString("Value")), IO::int_(lo), IO::int_(hi)));
  return n;
}

INT NumFromToken(ROPE token, INT lo, INT hi) { return RealToNum(RealFromRope(token), lo, hi); }

// A number the runtime takes as a CARDINAL: negative ones fault there.
CARD Cardinal(INT n) {
  if (n < 0) ZM_RaiseArithmeticFault();
  return static_cast<CARD>(n);
}

// One brick, after its opening "[", or NIL when its toner is not wanted.
HalftoneProperties ParseBrick(IO::STREAM s, CARD toners) {
  INT *values = ZM::NewUntraced<INT>(kMaxValues);
  INT count = 0, rows = 0, rowLength = 0;
  ROPE t = GetCmdToken(s);
  if (Is(t, "[")) {
    while (Is(t, "[")) {
      INT inRow = 0;
      for (;;) {
        ROPE v = GetCmdToken(s);
        if (v == nullptr || Is(v, "]")) break;
        INT n = NumFromToken(v, 0, 2147483647);
        if (count >= kMaxValues) ZM_RaiseBoundsFault();
        values[count++] = n;
        inRow++;
      }
      if (rows == 0) rowLength = inRow;
      rows++;
      // A first row without values leaves a brick without values.
      if (rowLength != 0 && count % rowLength != 0) Complain(Rope::FromCString("Malformed array"));
      t = GetCmdToken(s);
    }
  }
  if (Is(t, "]")) {
    t = GetCmdToken(s);
  } else {
    Complain(Rope::FromCString("Malformed array"));
  }
  const INT phase = NumFromToken(t, 0, 65535);
  const INT maxSample = NumFromToken(GetCmdToken(s), 0, 65535);
  INT toner = 0;
  ROPE tonerName = GetCmdToken(s);
  if (Is(tonerName, "black")) {
    toner = 0;
  } else if (Is(tonerName, "cyan")) {
    toner = 1;
  } else if (Is(tonerName, "magenta")) {
    toner = 2;
  } else if (Is(tonerName, "yellow")) {
    toner = 3;
  } else {
    Complain(Rope::Concat(Rope::FromCString("Expected toner name, but found \""),
                          Rope::Concat(tonerName, Rope::FromCString("\""))));
  }
  Atom::ATOM name = nullptr;
  t = GetCmdToken(s);
  if (tDialect != nullptr && tDialect->brickKeyword) {
    if (!Is(t, "brick")) Complain(Rope::FromCString("Missing \"brick\" Keyword"));
  } else if (!Is(t, "brick")) {
    name = Convert::AtomFromRope(Rope::Concat(t, Rope::FromCString("Dot")));
    if (!Is(GetCmdToken(s), "brick")) Complain(Rope::FromCString("Missing \"brick\" Keyword"));
  }

  ImagerBrick::Brick brick = ZM::New<ImagerBrick::BrickRep>();
  brick->maxSample = Cardinal(maxSample);
  brick->phase = static_cast<INT>(Cardinal(phase));
  const INT bits = maxSample <= 255 ? 8 : 32;
  brick->sampleMap = ImagerSample::NewSampleMap({{0, 0}, {rows, rowLength}}, bits);
  if (rows != 0 && rowLength != 0) {
    for (INT k = 0; k < rows; k++)
      for (INT l = 0; l < rowLength; l++) {
        const INT i = k * rowLength + l;
        const INT v = i < count ? values[i] : 0;
        if (v > maxSample) Complain(Rope::FromCString("Brick values should be IN [0..maxSample]"));
        ImagerSample::Put(brick->sampleMap, {k, l}, Cardinal(v), 0);
      }
  }
  if ((toners & (0x8000u >> toner)) == 0) return nullptr;
  HalftoneProperties e = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>();
  e->dotShape = name;
  e->separation = toner;
  e->brick = brick;
  return e;
}

}  // namespace

HalftoneProperties HalftonePropertiesFromRope(ROPE description, CARD toners) {
  IO::STREAM s = IO::RIS(description);
  HalftoneProperties result = nullptr;
  for (ROPE t = GetCmdToken(s); t != nullptr; t = GetCmdToken(s)) {
    if (!Is(t, "[")) continue;
    HalftoneProperties e = ParseBrick(s, toners);
    if (e != nullptr) {
      e->next = result;
      result = e;
    }
  }
  return result;
}

HalftoneProperties HalftonePropertiesFromRopeKeyword(ROPE description, CARD toners, ComplaintSink report) {
  const Dialect dialect{true, report};
  const Dialect *outer = tDialect;
  tDialect = &dialect;
  ZM::Cleanup restore([&] { tDialect = outer; });
  return HalftonePropertiesFromRope(description, toners);
}

void SetComplaintSink(ComplaintSink sink) { __atomic_store_n(&gSink, sink, __ATOMIC_RELEASE); }

}  // namespace CustomBrick

extern "C" void ZM_install_CustomBrickImpl() { ZM::DeclareProgram("CustomBrickImpl", {"CustomBrick"}); }
extern "C" void ZM_run_CustomBrickImpl() {}
