// The values of an executing master: Any, a tagged value (numbers travel in
// it unboxed), its type codes, the conversions operators take their operands
// through, and equality.
#pragma once

#include "Atom.h"
#include "ImagerError.h"
#include "Morva.h"
#include "Rope.h"

namespace IPInterpreter {

enum class NumberTag : CARD { unset = 0, int_ = 1, real = 2, rational = 3 };

// Three words: the tag, the value (an INT, a REAL or a numerator) and the
// denominator of a rational (0 for the other tags).  A value, never shared.
struct Number {
  NumberTag tag = NumberTag::unset;
  union {
    INT integer;
    REAL real;
  } value = {0};
  INT denominator = 0;

  static Number Int(INT i) { Number n; n.tag = NumberTag::int_; n.value.integer = i; return n; }
  static Number Real(REAL r) { Number n; n.tag = NumberTag::real; n.value.real = r; return n; }
  static Number Rational(INT num, INT den) {
    Number n; n.tag = NumberTag::rational; n.value.integer = num; n.denominator = den; return n;
  }
};

struct VectorRep;
using Vector = VectorRep *;
struct OperatorRep;
using Operator = OperatorRep *;

// What an Any holds; nil reads as the unset number everywhere.
enum class Kind : uint8_t {
  nil, number, rope, vector, op, transformation, pixelArray, color, trajectory, outline, font,
  clipper, other,
};

struct Any {
  Kind kind = Kind::nil;
  Number number;     // kind number
  REF ref = nullptr; // every other kind

  static Any Of(Number n) { Any a; a.kind = Kind::number; a.number = n; return a; }
  static Any Of(ROPE r) { Any a; a.kind = Kind::rope; a.ref = r; return a; }
  static Any Of(Vector v) { Any a; a.kind = Kind::vector; a.ref = v; return a; }
  static Any Of(Operator o) { Any a; a.kind = Kind::op; a.ref = o; return a; }
  // An Imager object (transformation .. clipper) or any other REF.
  static Any Object(Kind k, REF r) { Any a; a.kind = k; a.ref = r; return a; }
};

using Identifier = ROPE;  // a flat text

enum TypeCode : INT {
  number = 1, identifier = 2, vector = 3, operator_ = 4, transformation = 5, pixelArray = 6,
  color = 7, trajectory = 8, outline = 9, font = 10, clipper = 11,
};
// "number" .. "clipper"; "unknownType" outside 1 .. 11.
const char *NameOfTypeCode(INT code);

// An Interpress CARDINAL: 0 .. 16777215.
constexpr INT kMaxCardinal = 16777215;

// A number whose tag is none of the four.
inline ZM::Error InternalError{"IPInterpreter.InternalError"};

// Master errors are Imager.Error with the code, the explanation and the
// properties; master warnings are the resumable Imager.Warning, and the
// conversion goes on with its default when a handler resumes.
[[noreturn]] void MasterError(ImagerError::ErrorCode code, ROPE explanation,
                              Atom::PropList props = nullptr);
void MasterWarning(ImagerError::ErrorCode code, ROPE explanation);

CARD CardinalFromReal(REAL r);
CARD CardinalFromNum(Number n);
CARD CardinalFromAny(const Any &x);
INT IntegerFromReal(REAL r);
INT IntegerFromNum(Number n);
INT IntegerFromAny(const Any &x);
REAL RealFromNum(Number n);
REAL RealFromAny(const Any &x);
Number NumberFromAny(const Any &x);
Identifier IdentifierFromAny(const Any &x);
Vector VectorFromAny(const Any &x);
Operator OperatorFromAny(const Any &x);
BOOL Eq(const Any &a, const Any &b);
BOOL EqName(const Any &a, const Any &b);
INT Type(const Any &x);
// The wrong-type master error: "Wrong type (expected %g, found %g)" with the
// properties wanted, found and culprit (a REF to a copy of the Any).
[[noreturn]] void TypeError(INT wanted, const Any &culprit);

}  // namespace IPInterpreter

extern "C" void ZM_install_IPTypesImpl();
extern "C" void ZM_run_IPTypesImpl();
