// IPInterpreter's values: type codes, the conversions of operands and
// equality.
#include <cmath>

#include "IO.h"
#include "IPInterpreter.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPInterpreter {
namespace {

using ImagerError::ErrorCode;

// Indexed by type code, so the order must follow the codes Type returns; slot 0 is the name for a
// code outside 1 to 11.
constexpr const char *kTypeNames[12] = {
    "unknownType", "number", "identifier", "vector", "operator", "transformation",
    "pixelArray", "color", "trajectory", "outline", "font", "clipper",
};

Atom::ATOM A(const char *name) { return Atom::MakeAtom(Rope::FromCString(name)); }

// Boxes the INT on the heap, since a property list holds its values as references.
REF RefInt(INT i) {
  INT *r = ZM::New<INT>();
  *r = i;
  return r;
}

// A handler may resume this warning, so control can come back here; callers then go on to return
// 0.
void UnsetWarning() { MasterWarning(ErrorCode::nullValue, Rope::FromCString("Used an uninitialized value")); }

[[noreturn]] void NotCardinal(Atom::PropList props = nullptr) {
  MasterError(ErrorCode::notCardinal, Rope::FromCString("Number is not a Cardinal"), props);
}
[[noreturn]] void NotInteger() {
  MasterError(ErrorCode::notInteger, Rope::FromCString("Number is not an Integer"));
}

// A zero denominator gives an infinity or NaN here, which the range tests of CardinalFromReal and
// IntegerFromReal turn into an error.
REAL RationalValue(const Number &n) {
  return static_cast<REAL>(n.value.integer) / static_cast<REAL>(n.denominator);
}

}  // namespace

const char *NameOfTypeCode(INT code) {
  return code >= 1 && code <= 11 ? kTypeNames[code] : kTypeNames[0];
}

INT Type(const Any &x) {
  switch (x.kind) {
    case Kind::nil:
    case Kind::number: return number;
    case Kind::rope:
      // A null or flat rope is an identifier, while a node reports as clipper; the null test comes
      // first so that IsNode is not asked about null.
      return x.ref == nullptr || !Rope::IsNode(static_cast<ROPE>(x.ref)) ? identifier : clipper;
    case Kind::vector: return vector;
    case Kind::op: return operator_;
    case Kind::transformation: return transformation;
    case Kind::pixelArray: return pixelArray;
    case Kind::color: return color;
    case Kind::trajectory: return trajectory;
    case Kind::outline: return outline;
    case Kind::font: return font;
    case Kind::clipper:
    case Kind::other: return clipper;
  }
  return clipper;
}

void TypeError(INT wanted, const Any &culprit) {
  INT found = Type(culprit);
  ROPE message = IO::PutFR(Rope::FromCString("Wrong type (expected %g, found %g)"),
                           IO::atom(A(NameOfTypeCode(wanted))), IO::atom(A(NameOfTypeCode(found))));
  // The culprit is copied to the heap because the caller's value may be gone by the time a handler
  // reads the list.
  Any *copy = ZM::New<Any>(culprit);
  Atom::PropList props = Atom::PutPropOnList(nullptr, A("wanted"), RefInt(wanted));
  props = Atom::PutPropOnList(props, A("found"), RefInt(found));
  props = Atom::PutPropOnList(props, A("culprit"), copy);
  MasterError(ErrorCode::wrongType, message, props);
}

// The range test comes before the cast because converting a float outside INT's range is
// undefined, and NaN fails it too. Casting back finds fractions: 3.5 becomes 3, 3.0 differs from
// 3.5, and NotCardinal raises.
CARD CardinalFromReal(REAL r) {
  if (r >= 0.0f && r <= 16777215.0f) {
    auto i = static_cast<INT>(r);
    if (static_cast<REAL>(i) == r) return static_cast<CARD>(i);
  }
  NotCardinal();
}

INT IntegerFromReal(REAL r) {
  // The upper test is strict since 2^31 is a float but does not fit an INT, while -2^31 does and
  // is let through.
  if (r >= -2147483648.0f && r < 2147483648.0f) {
    auto i = static_cast<INT>(r);
    if (static_cast<REAL>(i) == r) return i;
  }
  NotInteger();
}

// An int out of range carries itself as "culprit"; a real or rational raises without properties.
// The rational 6/3 divides to 2.0 and gives 2, while 7/2 gives 3.5 and raises.
CARD CardinalFromNum(Number n) {
  switch (n.tag) {
    case NumberTag::unset: UnsetWarning(); return 0;
    case NumberTag::int_:
      if (n.value.integer >= 0 && n.value.integer <= kMaxCardinal) return static_cast<CARD>(n.value.integer);
      NotCardinal(Atom::PutPropOnList(nullptr, A("culprit"), ZM::New<Number>(n)));
    case NumberTag::real: return CardinalFromReal(n.value.real);
    case NumberTag::rational: return CardinalFromReal(RationalValue(n));
  }
  ZM::Raise(InternalError);
}

INT IntegerFromNum(Number n) {
  switch (n.tag) {
    case NumberTag::unset: UnsetWarning(); return 0;
    case NumberTag::int_: return n.value.integer;
    case NumberTag::real: return IntegerFromReal(n.value.real);
    case NumberTag::rational: return IntegerFromReal(RationalValue(n));
  }
  ZM::Raise(InternalError);
}

REAL RealFromNum(Number n) {
  switch (n.tag) {
    case NumberTag::unset: UnsetWarning(); return 0.0f;
    case NumberTag::int_: return static_cast<REAL>(n.value.integer);
    case NumberTag::real: return n.value.real;
    case NumberTag::rational: return RationalValue(n);
  }
  ZM::Raise(InternalError);
}

// An in-range int is answered at once; other numbers, an int too large included, go to
// CardinalFromNum so that the errors come from one place. nil is passed on as an unset number,
// which warns and gives 0.
CARD CardinalFromAny(const Any &x) {
  if (x.kind == Kind::nil) return CardinalFromNum(Number{});
  if (x.kind != Kind::number) TypeError(number, x);
  if (x.number.tag == NumberTag::int_ && x.number.value.integer >= 0 &&
      x.number.value.integer <= kMaxCardinal)
    return static_cast<CARD>(x.number.value.integer);
  return CardinalFromNum(x.number);
}

INT IntegerFromAny(const Any &x) {
  if (x.kind == Kind::nil) return IntegerFromNum(Number{});
  if (x.kind != Kind::number) TypeError(number, x);
  if (x.number.tag == NumberTag::int_) return x.number.value.integer;
  return IntegerFromNum(x.number);
}

REAL RealFromAny(const Any &x) {
  if (x.kind == Kind::nil) return RealFromNum(Number{});
  if (x.kind != Kind::number) TypeError(number, x);
  if (x.number.tag == NumberTag::int_) return static_cast<REAL>(x.number.value.integer);
  if (x.number.tag == NumberTag::real) return x.number.value.real;
  return RealFromNum(x.number);
}

// Hands an unset number on without a warning; that comes when the result is converted.
Number NumberFromAny(const Any &x) {
  if (x.kind == Kind::nil) return Number{};
  if (x.kind != Kind::number)
    MasterError(ErrorCode::wrongType, Rope::FromCString("Wrong type (expected Number)"));
  return x.number;
}

Identifier IdentifierFromAny(const Any &x) {
  if (Type(x) != identifier || x.kind != Kind::rope) TypeError(identifier, x);
  return static_cast<ROPE>(x.ref);
}

Vector VectorFromAny(const Any &x) {
  if (x.kind != Kind::vector) TypeError(vector, x);
  return static_cast<Vector>(x.ref);
}

Operator OperatorFromAny(const Any &x) {
  if (x.kind != Kind::op) TypeError(operator_, x);
  return static_cast<Operator>(x.ref);
}

// Numbers compare by value as reals, so 1 equals the rational 2/2; identifiers compare without
// regard to case; other kinds are equal only when they are the same object.
BOOL Eq(const Any &a, const Any &b) {
  bool aNum = a.kind == Kind::nil || a.kind == Kind::number;
  bool bNum = b.kind == Kind::nil || b.kind == Kind::number;
  if (aNum) {
    if (!bNum) return false;
    // Answered before RealFromNum, which would warn twice.
    if (a.kind == Kind::nil && b.kind == Kind::nil) return true;  // the one unset number
    Number na = a.kind == Kind::nil ? Number{} : a.number;
    Number nb = b.kind == Kind::nil ? Number{} : b.number;
    return RealFromNum(na) == RealFromNum(nb);
  }
  if (a.kind == b.kind && a.ref == b.ref) return true;
  if (Type(a) == identifier && a.kind == Kind::rope) {
    return Type(b) == identifier && b.kind == Kind::rope &&
           Rope::Equal(static_cast<ROPE>(a.ref), static_cast<ROPE>(b.ref), false);
  }
  return false;
}

// Goes one level into vectors: EqVector compares elements with Eq, so vectors nested inside them
// must be the same object.
BOOL EqName(const Any &a, const Any &b) {
  if (Eq(a, b)) return true;
  return a.kind == Kind::vector && b.kind == Kind::vector &&
         EqVector(static_cast<Vector>(a.ref), static_cast<Vector>(b.ref));
}

}  // namespace IPInterpreter

extern "C" void ZM_install_IPTypesImpl() { ZM::DeclareProgram("IPTypesImpl", {"IPInterpreter"}); }
extern "C" void ZM_run_IPTypesImpl() {}
