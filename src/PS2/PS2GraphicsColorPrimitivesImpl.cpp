// The colour operators of the language: colour spaces and the colour
// setters and getters, transfer functions, black generation and undercolour
// removal, halftones and screens.  Values go to the graphics state; the
// colour operators of a space come from PS2ColorOps.

#include "LangBasics.h"
#include "PS2GraphicsColorPrivate.h"
#include "PS2GraphicsSupport.h"
#include "ImagerTransformation.h"

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "PS2ColorOps.h"
#include "PS2GraphicsState.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2GraphicsColorPrivate {

using namespace PS2Prelude;
using PG::GraphicsHandle;

namespace {

// FromSpace starts at depth 0 and adds one for each base, underlying or alternative space, so the
// ninth step down raises limitcheck. This also ends the recursion for a space array that contains
// itself.
constexpr INT kMaxSpaceDepth = 8;

// Made once by Start and then handed out by reference, so each change to DeviceGray installs the
// same ColorValue. Code that holds one must not write to it, or the initial colour changes for
// everybody.
ColorValue initialGray, initialRGB, initialCMYK;
PS2Object emptyProc;

// The position in this table is the family number that ColorSpaceFromName returns and that the
// code compares with the PG constants, so the order here must stay that of the constants.
const char *const kFamilyNames[8] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "CIEBasedABC",
                                     "CIEBasedA",  "Pattern",   "Indexed",    "Separation"};

constexpr auto Text = &LangBasics::TextFromChars;

// The noreturn mark lets functions such as ColorSpaceFromName end in Fail without a return value.
[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }

// Components not given are zero. That is black for gray and RGB but no ink for CMYK, which is why
// Start passes a fourth component of 1 there.
ColorValue NewValue(INT family, REAL a = 0, REAL b = 0, REAL c = 0, REAL d = 0) {
  ColorValue v = ZM::New<PG::ColorValueRep>();
  v->family = family;
  v->components[0] = a;
  v->components[1] = b;
  v->components[2] = c;
  v->components[3] = d;
  return v;
}

REAL Clamp(REAL x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

// An integer operand is widened, so a procedure may leave 1 where 1.0 is meant; anything that is
// not a number raises a type error.
REAL NumberOf(PS2Object o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) PI::TypeCheck();
  return RealValue(o);
}

// Runs proc on value on root: one number back.
REAL RunOn(PS2Root root, PS2Object proc, REAL value) {
  PI::PushReal(root, value);
  PI::Execute(root, proc, false);
  // One object is taken from the top of the operand stack; whatever else the procedure left stays
  // there.
  return NumberOf(PI::Pop(root));
}

// FromSpace reads the initial values, so this has to run before it; ColorOpFromSpace ensures that
// through start.
void Start() {
  initialGray = NewValue(PG::kDeviceGray);
  initialRGB = NewValue(PG::kDeviceRGB);
  initialCMYK = NewValue(PG::kDeviceCMYK, 0, 0, 0, 1);
  emptyProc = PI::CvX(PI::EmptyArray(vmGlobal));
  // Gives the graphics state the function that runs a transfer procedure, so that it can call back
  // into the interpreter.
  PS2GraphicsState::SetExecuteTransferProc(&ExecuteTransfer);
}
ZM::LazyStart start{&Start};

}  // namespace

// ---- transfers ----

REAL ExecuteTransfer(REAL value, PSProcValue t) {
  // A nil procedure is the identity, and the value goes back as it came, without the clamp applied
  // to a procedure's result.
  if (IsNil(t.proc)) return value;
  // A procedure can run only on an interpreter root, so a transfer with a procedure and no root is
  // an internal failure, not a PostScript error.
  if (t.root == nullptr) PI::InternalFailure();
  // A procedure that leaves 1.2 gives 1.0, and one that leaves -0.1 gives 0.
  return Clamp(RunOn(t.root, t.proc, value));
}

// Here the root, not the procedure, decides whether anything runs, so a caller must test for a nil
// procedure itself. The result is not clamped: CurrentCMYKColor does that after its own
// arithmetic.
REAL CalculateBlackGeneration(REAL value, PSProcValue t) {
  if (t.root == nullptr) return 0.0f;
  return RunOn(t.root, t.proc, value);
}
// A negative result is passed on as it is; the caller subtracts it, so it adds ink instead of
// removing it.
REAL CalculateUnderColorRemoval(REAL value, PSProcValue t) { return CalculateBlackGeneration(value, t); }

// ---- colour spaces ----

INT ColorSpaceFromName(PS2Object name) {
  // The search compares text, and a name outside the table raises undefined.
  for (INT f = 0; f < 8; f++)
    if (PI::EqText(name, Text(kFamilyNames[f]))) return f;
  Fail(undefined);
}

// A bare name such as /DeviceGray becomes [/DeviceGray], so the code after this deals with arrays
// alone. An array operand is returned itself, not copied.
PS2Object BuildColorSpaceData(PS2Root root, PS2Object operand) {
  if (TypeOf(operand) == nameType) {
    PS2Object a = PI::ArrayCreate(root, 1);
    PI::ArrayPut(root, a, 0, operand);
    return a;
  }
  if (TypeOf(operand) != arrayType) Fail(typecheck);
  return operand;
}

namespace {

// Reading through this turns a space array that is too short into a rangecheck: [/Indexed
// /DeviceRGB] fails when element 2 is asked for.
PS2Object Element(PS2Object array, CARD i) {
  if (i >= Length(array)) Fail(rangecheck);
  return PI::ArrayGet(array, i);
}

// An empty array is a rangecheck here, and a first element that is not a name a typecheck.
INT FamilyOf(PS2Object array) {
  PS2Object n = Element(array, 0);
  if (TypeOf(n) != nameType) Fail(typecheck);
  return ColorSpaceFromName(n);
}

// The default branch stands for CMYK, so this may be called with the three device families and no
// others.
ImagerColor::ColorOperator DeviceOperator(PS2Root root, INT family) {
  switch (family) {
    case PG::kDeviceGray: return PS2ColorOps::NewColorOperatorPSGray(root, 0, {});
    case PG::kDeviceRGB: return PS2ColorOps::NewColorOperatorPSRGB(root, 0, {});
    default: return PS2ColorOps::NewColorOperatorPSCMYK(root, 0, {});
  }
}

// Returns the initial colour of the space with its operator. Nested spaces are built by the same
// function, but the callers below keep just their operator and drop the initial colour.
SpaceResult FromSpace(PS2Root root, PS2Object space, INT depth) {
  if (depth > kMaxSpaceDepth) Fail(limitcheck);
  INT family = FamilyOf(space);
  switch (family) {
    case PG::kDeviceGray: return {initialGray, DeviceOperator(root, family)};
    case PG::kDeviceRGB: return {initialRGB, DeviceOperator(root, family)};
    case PG::kDeviceCMYK: return {initialCMYK, DeviceOperator(root, family)};
    case PG::kCIEBasedABC:
    // The two CIE families differ here only in the abc flag; both need a dictionary in element 1
    // that can at least be read.
    case PG::kCIEBasedA: {
      PS2Object d = Element(space, 1);
      if (TypeOf(d) != dictType) Fail(typecheck);
      if (PI::DictAccess(d) < readOnly) Fail(invalidaccess);
      BOOL abc = family == PG::kCIEBasedABC;
      return {NewValue(family), PS2ColorOps::NewColorOperatorCIE(root, d, abc, 0, {})};
    }
    case PG::kPattern: {
      ColorValue v = NewValue(PG::kPattern);
      v->object = nullObject;
      // A Pattern space without exactly two elements has no underlying space, and so a null
      // operator. With two, as in [/Pattern /DeviceRGB], the operator is that of the underlying
      // space.
      if (Length(space) != 2) return {v, nullptr};
      PS2Object base = BuildColorSpaceData(root, Element(space, 1));
      return {v, FromSpace(root, base, depth + 1).op};
    }
    case PG::kIndexed: {
      PS2Object base = BuildColorSpaceData(root, Element(space, 1));
      INT baseFamily = FamilyOf(base);
      // The base space is built first, so an error in it is raised before hival and the table are
      // looked at.
      ImagerColor::ColorOperator baseOp = FromSpace(root, base, depth + 1).op;
      PS2Object hival = Element(space, 2);
      if (TypeOf(hival) != integerType) Fail(typecheck);
      PS2Object lookup = Element(space, 3);
      // The table is a string or a procedure.
      if (TypeOf(lookup) != stringType && TypeOf(lookup) != arrayType) Fail(typecheck);
      // This must come before the operator is made: a one-element Pattern space used as base has a
      // null operator, which would otherwise be passed on.
      if (baseFamily == PG::kPattern || baseFamily == PG::kIndexed || baseFamily == PG::kSeparation) Fail(rangecheck);
      ColorValue v = NewValue(PG::kIndexed);
      return {v, PS2ColorOps::NewColorOperatorIndexed(root, baseFamily, baseOp, IntValue(hival), lookup, 0, {})};
    }
    default: {  // Separation
      // The elements are the family, the colorant name, the alternative space and the tint
      // procedure, in that order.
      PS2Object alternative = BuildColorSpaceData(root, Element(space, 2));
      // This hides the outer family and is the family of the alternative space, which the operator
      // needs to know what the tint procedure yields.
      INT family = FamilyOf(alternative);
      ImagerColor::ColorOperator altOp = FromSpace(root, alternative, depth + 1).op;
      PS2Object name = Element(space, 1);
      PS2Object tint = Element(space, 3);
      // A one-element Pattern alternative gives a null operator and is refused here together with
      // Indexed and Separation.
      if (altOp == nullptr || family == PG::kIndexed || family == PG::kSeparation) Fail(rangecheck);
      // The initial tint is 1, the full colorant.
      return {NewValue(PG::kSeparation, 1.0f),
              PS2ColorOps::NewColorOperatorSeparation(root, family, altOp, name, tint, 0, {})};
    }
  }
}

}  // namespace

// The entry for other code: it makes sure the shared initial values exist and starts the depth
// count at 0.
SpaceResult ColorOpFromSpace(PS2Root root, PS2Object space) {
  start.Ensure();
  return FromSpace(root, space, 0);
}

}  // namespace PS2GraphicsColorPrivate

namespace PS2GraphicsColorPrimitives {

using namespace PS2Prelude;
using namespace PS2GraphicsColorPrivate;
namespace CP = PS2ColorOpsPrivate;
using PG::GraphicsHandle;

namespace {

constexpr auto Text = &LangBasics::TextFromChars;
[[noreturn]] void Fail(PS2ErrorCode code) { PS2InternalErrors::CommonError(code); }
REAL Clamp(REAL x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }
// The operators reach the graphics state through this, so a root without one stops with an
// internal failure instead of a null dereference.
GraphicsHandle Handle(PS2Root root) {
  if (root->gh == nullptr) PI::InternalFailure();
  return root->gh;
}
// What the getters push, by way of ProcOrEmpty, where the state holds a nil procedure; it is also
// the spot function of the default screen.
PS2Object emptyProc;
// The literal name of a device family in the instance's name table.
PS2Object FamilyName(PS2Root root, INT family) {
  // Indexed by the family number itself, so family must be one of the three device families.
  static const char *const names[3] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
  return PI::CvLit(PI::NameFromChars(root, names[family], static_cast<CARD>(std::strlen(names[family]))));
}

// ---- colours ----

INT Count(INT family) {
  // Pattern and Indexed count as zero because their value is kept in object and index, not in
  // components; a loop over Count does nothing for them.
  switch (family) {
    case PG::kDeviceGray:
    case PG::kCIEBasedA:
    case PG::kSeparation: return 1;
    case PG::kDeviceRGB:
    case PG::kCIEBasedABC: return 3;
    case PG::kDeviceCMYK: return 4;
    default: return 0;
  }
}

// Compares the bit patterns, not the numbers: 0.0 and -0.0 differ here though == calls them equal.
BOOL SameBits(const REAL *a, const REAL *b, INT n) {
  for (INT i = 0; i < n; i++)
    if (std::bit_cast<CARD>(a[i]) != std::bit_cast<CARD>(b[i])) return false;
  return true;
}

// Equal components as setcolor compares them.
BOOL Equal(ColorValue a, ColorValue b) {
  if (a == nullptr || b == nullptr || a->family != b->family) return false;
  switch (a->family) {
    // The families with one component are compared as numbers, the longer ones below by bits.
    case PG::kDeviceGray:
    case PG::kCIEBasedA:
    case PG::kSeparation: return a->components[0] == b->components[0];
    case PG::kDeviceRGB:
    case PG::kCIEBasedABC:
    case PG::kDeviceCMYK: return SameBits(a->components, b->components, Count(a->family));
    case PG::kIndexed: return a->index == b->index;
    // Two pattern values count as different even for the same dictionary, so setcolor with a
    // pattern goes on to PG::SetColor.
    default: return false;
  }
}

// ---- patterns ----

constexpr INT kImplementationMark = 12345;
// Bounds the walk in SetPattern through Pattern spaces lying under one another; without it an
// array that contains itself would loop for ever.
constexpr INT kMaxPatternNesting = 8;
Rope::REFTEXT patternObjectName = nullptr;  // the name of pattern objects, their mark

ColorValue PopColor(PS2Root root, INT family);

// Executing a pattern object is an error.
PS2Object PatternFromObjectKey(PS2Root, REF) { Fail(typecheck); }
// Wraps the instance in an operator object so that it can sit in a PostScript array. The instance
// is the client data, and PatternFromObject takes it out again.
PS2Object ObjectFromPattern(REF instance) {
  return PI::MakeOperPlus(patternObjectName, ZM::ProcOf<&PatternFromObjectKey>(), instance);
}
// Gives null for anything that is not a pattern object, which PatternInstance reads as "not made
// yet". The name is compared by reference, so an operator object made under another reference is
// not mistaken for a pattern.
REF PatternFromObject(const PS2Object &o) {
  if (TypeOf(o) != operPlusType || o.ref == nullptr) return nullptr;
  const auto *r = static_cast<const OperPlusRep *>(o.ref);
  return r->name == patternObjectName ? r->clientData : nullptr;
}

// A pattern dictionary as setpattern and setcolor take it: TRUE when it is
// uncoloured (PaintType 2).
BOOL CheckPattern(PS2Object d) {
  if (TypeOf(d) != dictType) Fail(typecheck);
  if (PI::DictAccess(d) < readOnly) Fail(invalidaccess);
  // A missing PaintType raises undefined, while a missing Implementation falls into the typecheck
  // below because nil is not an array.
  const PS2Object paintType = PI::DictGetTextNoError(d, Text("PaintType"));
  if (IsNil(paintType)) Fail(undefined);
  if (TypeOf(paintType) != integerType) Fail(typecheck);
  const PS2Object impl = PI::DictGetTextNoError(d, Text("Implementation"));
  if (TypeOf(impl) != arrayType) Fail(typecheck);
  if (Access(impl) < readOnly) Fail(invalidaccess);
  // The elements as used here are: 0 the mark, 1 the graphics state, 2 the paint procedure, 3 the
  // matrix, 4 to 7 the box, 8 and 9 the steps, and 10 the pattern instance once it is made.
  if (Length(impl) != 11) Fail(typecheck);
  const PS2Object mark = PI::ArrayGet(impl, 0);
  if (TypeOf(mark) != integerType || IntValue(mark) != kImplementationMark) Fail(typecheck);
  // Any other integer makes the pattern a coloured one.
  return IntValue(paintType) == 2;
}

// The family name of the space under a two-element Pattern space array; NIL
// for any other length.
PS2Object ColorSpaceNameFromPatternArray(PS2Object array) {
  // For [/Pattern /DeviceRGB] the result is DeviceRGB, for [/Pattern [/CIEBasedABC d]] it is
  // CIEBasedABC, and for [/Pattern] it is nil, which the callers take as no underlying space.
  if (TypeOf(array) != arrayType || Length(array) != 2) return PS2Object{};
  const PS2Object e = PI::ArrayGet(array, 1);
  if (TypeOf(e) == nameType) return e;
  if (TypeOf(e) != arrayType || Length(e) == 0) Fail(typecheck);
  const PS2Object n = PI::ArrayGet(e, 0);
  if (TypeOf(n) != nameType) Fail(typecheck);
  return n;
}

REAL ImplementationNumber(PS2Object impl, CARD i) {
  const PS2Object o = PI::ArrayGet(impl, i);
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) Fail(typecheck);
  return RealValue(o);
}

// The pattern instance of the value's dictionary: the one kept in element
// 10 of its Implementation, else a new one, whose cell the paint procedure
// draws under the pattern's graphics state.
REF PatternInstance(PS2Root root, GraphicsHandle h, ColorValue v) {
  // The dictionary is checked again because this runs from the callback given to PG::SetPattern,
  // apart from CheckPattern.
  const PS2Object d = v->object;
  if (TypeOf(d) != dictType) Fail(typecheck);
  if (PI::DictAccess(d) < readOnly) Fail(invalidaccess);
  const PS2Object impl = PI::DictGetText(d, Text("Implementation"));
  if (TypeOf(impl) != arrayType) Fail(typecheck);
  // Reading is not enough here, since the new instance is written into element 10 at the end.
  if (Access(impl) != unlimited) Fail(invalidaccess);
  if (Length(impl) < 11) Fail(rangecheck);
  // Using the same dictionary again ends here, without running the paint procedure a second time.
  if (REF instance = PatternFromObject(PI::ArrayGet(impl, 10)); instance != nullptr) return instance;
  const PS2Object gstate = PI::GStateFromObject(PI::ArrayGet(impl, 1));
  const PS2Object proc = PI::ArrayGet(impl, 2);
  const PS2Object matrix = PI::ArrayGet(impl, 3);
  if (TypeOf(matrix) != arrayType) Fail(typecheck);
  if (Access(matrix) < readOnly) Fail(invalidaccess);
  ImagerTransformation::Transformation m = PS2GraphicsSupport::MatrixFromArray(root, matrix);
  // The number checks below can raise an error, and this destroys the matrix on that way out as
  // well as on the normal one.
  ZM::Cleanup drop([&] { ImagerTransformation::Destroy(m); });
  const PG::Box box{ImplementationNumber(impl, 4), ImplementationNumber(impl, 5), ImplementationNumber(impl, 6),
                    ImplementationNumber(impl, 7)};
  const REAL xStep = ImplementationNumber(impl, 8), yStep = ImplementationNumber(impl, 9);
  // A null underlying colour is what marks a coloured pattern, so the caller must fill it in for
  // an uncoloured one before the instance is asked for.
  const BOOL coloured = v->underlying == nullptr;
  REF instance = PG::MakePattern(
      h, m, box, xStep, yStep,
      [&] {
        // The state is put back however the procedure is left (a stop
        // unwinds past the catch of PostScript errors).
        const INT level = static_cast<INT>(root->saveLevel);
        PG::GSave(h, level);
        // Declared after the save, so a failed save is not followed by a restore; the same level
        // is used for both.
        ZM::Cleanup back([&] { PG::GRestore(h, level); });
        PG::SetGState(h, gstate, !coloured);
        // The cell is drawn whenever the pattern is first needed, in the
        // middle of the job's own operands: what the procedure leaves (the
        // dictionary itself, which some producers never pop) is dropped.
        const CARD depth = root->opCount;
        PI::Push(root, d);
        PI::Execute(root, proc, false);
        // The depth was taken before the dictionary was pushed. A procedure that pops its
        // dictionary leaves the count equal to depth and nothing is cut; one that leaves it has
        // one object dropped.
        if (root->opCount > depth) root->opCount = depth;
      },
      coloured);
  // Kept only after MakePattern has returned, so a paint procedure that fails leaves element 10 as
  // it was and the next use tries again.
  PI::ArrayPut(root, impl, 10, ObjectFromPattern(instance));
  return instance;
}

// The callback refers to the locals of this call, so it can be used only while PG::SetPattern is
// running.
void ExecPattern(PS2Root root, GraphicsHandle h, ColorValue v) {
  PG::SetPattern(h, v, [&]() -> REF { return PatternInstance(root, h, v); });
}

// setcolor's pattern value: the dictionary, and for an uncoloured one the
// colour of the space under the current Pattern space.
ColorValue PopPatternColor(PS2Root root) {
  GraphicsHandle h = Handle(root);
  // The dictionary is on top, with the components of an uncoloured pattern below it, so it must
  // come off before PopColor runs.
  const PS2Object d = PI::Pop(root);
  const BOOL uncoloured = CheckPattern(d);
  ColorValue v = ZM::New<PG::ColorValueRep>();
  v->family = PG::kPattern;
  v->object = d;
  if (uncoloured) {
    const PS2Object n = ColorSpaceNameFromPatternArray(PG::CurrentColorSpace(h).space);
    if (IsNil(n)) Fail(undefined);
    const INT family = ColorSpaceFromName(n);
    // Refusing Pattern under Pattern also keeps PopColor from coming back into this function.
    if (family == PG::kPattern) Fail(rangecheck);
    v->underlying = PopColor(root, family);
  }
  // The underlying colour must be in place by now, since PatternInstance tells coloured from
  // uncoloured by it.
  ExecPattern(root, h, v);
  return v;
}

// Unlike setcolor, this works from any current space: if that is not a Pattern space, it is
// wrapped in one, and its family tells how many components an uncoloured pattern takes.
void SetPattern(PS2Root root) {
  GraphicsHandle h = Handle(root);
  const PS2Object d = PI::Pop(root);
  const BOOL uncoloured = CheckPattern(d);
  ColorValue v = ZM::New<PG::ColorValueRep>();
  v->family = PG::kPattern;
  v->object = d;
  const PG::ColorSpaceResult cs = PG::CurrentColorSpace(h);
  INT under = cs.family;
  if (cs.family == PG::kPattern) {
    // The family under the Pattern space; a space nested deeper than the
    // colour spaces may be is refused.
    PS2Object array = cs.space;
    // Take [/Pattern [/Pattern /DeviceRGB]]: the first round finds Pattern and steps into the
    // inner array, the second finds DeviceRGB and stops with under set to it.
    for (INT depth = 0;; depth++) {
      if (depth > kMaxPatternNesting) Fail(limitcheck);
      const PS2Object n = ColorSpaceNameFromPatternArray(array);
      // With nothing underneath, under keeps the value kPattern, which the uncoloured case below
      // reports as undefined.
      if (IsNil(n)) break;
      under = ColorSpaceFromName(n);
      if (under != PG::kPattern) break;
      array = PI::ArrayGet(array, 1);
      // The nested space may be the bare name Pattern, which has nothing to step into.
      if (TypeOf(array) != arrayType) Fail(typecheck);
      if (Access(array) < readOnly) Fail(invalidaccess);
    }
  }
  if (uncoloured) {
    // Without a space under the Pattern space no operand is taken.
    if (under == PG::kPattern) Fail(undefined);
    // The components are taken before the space is changed, because they belong to the space that
    // was current when the operator was called.
    v->underlying = PopColor(root, under);
  }
  if (cs.family != PG::kPattern) {
    // A nil space in the graphics state stands for DeviceGray, so that is spelled out before it is
    // wrapped.
    PS2Object current = IsNil(cs.space) ? BuildColorSpaceData(root, FamilyName(root, PG::kDeviceGray)) : cs.space;
    PS2Object space = PI::ArrayCreate(root, 2);
    PI::ArrayPut(root, space, 0, PI::CvLit(PI::NameFromChars(root, "Pattern", 7)));
    PI::ArrayPut(root, space, 1, current);
    SpaceResult r = ColorOpFromSpace(root, space);
    // The space is set before the colour, so the pattern value meets a state that is already in a
    // Pattern space.
    PG::SetColorSpace(h, PG::kPattern, space, r.op);
  }
  ExecPattern(root, h, v);
  PG::SetColor(h, v);
}

ColorValue PopColor(PS2Root root, INT family) {
  ColorValue v = ZM::New<PG::ColorValueRep>();
  v->family = family;
  INT n = Count(family);
  // This relies on the device families having the lowest numbers, as in kFamilyNames. The
  // components of other families are passed on unclamped.
  BOOL clamp = family <= PG::kDeviceCMYK;
  switch (family) {
    case PG::kIndexed: {
      PS2Object o = PI::Pop(root);
      if (TypeOf(o) != integerType) Fail(typecheck);
      INT i = IntValue(o);
      // A negative index is raised to 0; the upper end is not limited at this point.
      v->index = i < 0 ? 0 : i;
      return v;
    }
    case PG::kPattern: return PopPatternColor(root);
    default: break;
  }
  // The last component is on top of the stack, so the array is filled from its end: 0.1 0.2 0.3
  // gives components 0.1, 0.2, 0.3 in that order.
  for (INT i = n - 1; i >= 0; i--) {
    REAL x = PI::PopReal(root);
    v->components[i] = clamp ? Clamp(x) : x;
  }
  return v;
}

// The value to set for a device colour: the one noted in the colour table
// for these components when there is one, else a new one.
ColorValue ValueFor(GraphicsHandle h, INT family, const REAL *c, CP::ColorEntry **entry) {
  *entry = nullptr;
  // The colour table goes with a raster device; without one the value is made afresh.
  if (h->state->gDevice == nullptr || h->state->gDevice->rasterData == nullptr) {
    ColorValue v = ZM::New<PG::ColorValueRep>();
    v->family = family;
    for (int i = 0; i < 4; i++) v->components[i] = c[i];
    return v;
  }
  CP::ColorOpsCache cache = CP::GetColorOpsCache(h);
  ImagerColor::ColorOperator op = family == PG::kDeviceGray  ? cache->grayValueOp
                                  : family == PG::kDeviceRGB ? cache->rgbValueOp
                                                             : cache->cmykValueOp;
  // The operator is part of the table's key, so nothing can be looked up while the cache holds
  // none for this family.
  if (op != nullptr) {
    CP::ColorEntry *e = CP::FindColor(cache, op, c);
    // A noted value is shared by later settings of the same colour, so it must not be changed once
    // set.
    if (e != nullptr && e->value != nullptr && e->value->family == family) return e->value;
    *entry = e;
  }
  ColorValue v = ZM::New<PG::ColorValueRep>();
  v->family = family;
  for (int i = 0; i < 4; i++) v->components[i] = c[i];
  return v;
}

// The counterpart of ValueFor, called after the colour is set, so that the next setting of the
// same components can reuse this value.
void NoteValue(GraphicsHandle h, INT family, ColorValue v) {
  if (h->state->gDevice == nullptr || h->state->gDevice->rasterData == nullptr) return;
  CP::ColorOpsCache cache = CP::GetColorOpsCache(h);
  ImagerColor::ColorOperator op = family == PG::kDeviceGray  ? cache->grayValueOp
                                  : family == PG::kDeviceRGB ? cache->rgbValueOp
                                                             : cache->cmykValueOp;
  if (op == nullptr) return;
  CP::ColorEntry *e = CP::FindColor(cache, op, v->components);
  // Only an empty entry is filled; a value already noted stays.
  if (e != nullptr && e->value == nullptr) e->value = v;
}

// The road of setgray, setrgbcolor, sethsbcolor and setcmykcolor, the
// components clamped already.
void SetDeviceColor(PS2Root root, INT family, const REAL *c) {
  // The colour is compared first, then the space is changed if need be, then the value is found or
  // made, set, and noted in the table.
  GraphicsHandle h = Handle(root);
  ColorValue cur = PG::CurrentColor(h);
  INT n = Count(family);
  if (cur != nullptr && cur->family == family) {
    // Setting the colour that is already current ends here, with neither the space nor the colour
    // touched.
    BOOL same = family == PG::kDeviceGray ? cur->components[0] == c[0] : SameBits(cur->components, c, n);
    if (same) return;
  } else {
    // Coming from another family, the space has to change before the colour does, and no
    // comparison with the old colour is made.
    PS2Object space = BuildColorSpaceData(root, FamilyName(root, family));
    ImagerColor::ColorOperator op = family == PG::kDeviceGray ? PS2ColorOps::NewColorOperatorPSGray(root, 0, {})
                                    : family == PG::kDeviceRGB ? PS2ColorOps::NewColorOperatorPSRGB(root, 0, {})
                                                               : PS2ColorOps::NewColorOperatorPSCMYK(root, 0, {});
    PG::SetColorSpace(h, family, space, op);
  }
  CP::ColorEntry *entry = nullptr;
  // Unused components are zeroed because ValueFor copies four and uses them as its lookup key
  // whatever the family.
  REAL v4[4] = {c[0], n > 1 ? c[1] : 0.0f, n > 2 ? c[2] : 0.0f, n > 3 ? c[3] : 0.0f};
  ColorValue v = ValueFor(h, family, v4, &entry);
  PG::SetColor(h, v);
  NoteValue(h, family, v);
}

struct RGB {
  REAL r, g, b;
};
// Families outside the three device ones, and a state with no colour, read as black.
RGB CurrentRGB(GraphicsHandle h) {
  ColorValue v = PG::CurrentColor(h);
  if (v == nullptr) return {0, 0, 0};
  const REAL *c = v->components;
  switch (v->family) {
    case PG::kDeviceGray: return {c[0], c[0], c[0]};
    case PG::kDeviceRGB: return {c[0], c[1], c[2]};
    case PG::kDeviceCMYK:
      // Black is added to each ink and the sum held to 1: CMYK 0.2 0 0 0.5 gives RGB 0.3 0.5 0.5,
      // and 0.8 with black 0.5 gives 0, not -0.3.
      return {1.0f - std::min(1.0f, c[0] + c[3]), 1.0f - std::min(1.0f, c[1] + c[3]),
              1.0f - std::min(1.0f, c[2] + c[3])};
    default: return {0, 0, 0};
  }
}

void SetGray(PS2Root root) {
  REAL c[4] = {Clamp(PI::PopReal(root)), 0, 0, 0};
  SetDeviceColor(root, PG::kDeviceGray, c);
}
void CurrentGray(PS2Root root) {
  ColorValue v = PG::CurrentColor(Handle(root));
  // This stays the answer for Pattern, Indexed, Separation and CIE colours.
  REAL g = 0.0f;
  if (v != nullptr) {
    const REAL *c = v->components;
    // The weights add up to 1, so RGB white gives gray 1. For CMYK the weighted inks and black are
    // summed and held to 1: 0 1 0 0.2 gives 1 - 0.79 = 0.21.
    if (v->family == PG::kDeviceGray) g = c[0];
    else if (v->family == PG::kDeviceRGB) g = 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
    else if (v->family == PG::kDeviceCMYK) g = 1.0f - std::min(1.0f, 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2] + c[3]);
  }
  PI::PushReal(root, g);
}
void SetRGBColor(PS2Root root) {
  REAL c[4];
  // Blue is on top of the stack, so the components come off in reverse.
  c[2] = Clamp(PI::PopReal(root));
  c[1] = Clamp(PI::PopReal(root));
  c[0] = Clamp(PI::PopReal(root));
  c[3] = 0;
  SetDeviceColor(root, PG::kDeviceRGB, c);
}
void CurrentRGBColor(PS2Root root) {
  RGB c = CurrentRGB(Handle(root));
  PI::PushReal(root, c.r);
  PI::PushReal(root, c.g);
  PI::PushReal(root, c.b);
}
void SetHSBColor(PS2Root root) {
  REAL v = Clamp(PI::PopReal(root));
  REAL s = Clamp(PI::PopReal(root));
  REAL hue = Clamp(PI::PopReal(root));
  // With no saturation or no brightness the hue does not matter, and the colour is the gray v.
  REAL c[4] = {v, v, v, 0};
  if (v != 0.0f && s != 0.0f) {
    REAL h6 = hue * 6.0f;
    INT i = static_cast<INT>(h6);
    REAL f = h6 - static_cast<REAL>(i);
    // A hue of 1 gives h6 = 6, one past the last sector, and is the same red as hue 0. The
    // fraction must be taken before this line: it is 0 from 6 - 6, but would be 6 from 6 - 0.
    if (i == 6) i = 0;
    REAL p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    // One row per sixth of the colour circle. Hue 0.5 with s and v at 1 gives i = 3 and f = 0, so
    // p = 0 and q = 1, and the row p, q, v is 0 1 1, cyan.
    const REAL table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int k = 0; k < 3; k++) c[k] = table[i][k];
  }
  SetDeviceColor(root, PG::kDeviceRGB, c);
}
void CurrentHSBColor(PS2Root root) {
  RGB c = CurrentRGB(Handle(root));
  REAL V = std::max(c.r, std::max(c.g, c.b)), m = std::min(c.r, std::min(c.g, c.b)), d = V - m;
  REAL S = V == 0.0f ? 0.0f : d / V;
  REAL hue = 0.0f;
  // A saturation other than 0 means d is not 0 either, so the divisions below are sound; grays
  // keep hue 0.
  if (S != 0.0f) {
    // For RGB 0 1 1, rc is 1 and gc and bc are 0. Green is a largest component, so hue = 2 + 1 - 0
    // = 3, and a sixth of that is 0.5.
    REAL rc = (V - c.r) / d, gc = (V - c.g) / d, bc = (V - c.b) / d;
    if (c.r == V) hue = bc - gc;
    else if (c.g == V) hue = 2.0f + rc - bc;
    else hue = 4.0f + gc - rc;
    hue = hue / 6.0f;
    // Reds that lean to blue come out negative: 1 0 0.5 gives -0.5, then about -0.083, and about
    // 0.917 after the wrap.
    if (hue < 0.0f) hue += 1.0f;
  }
  PI::PushReal(root, hue);
  PI::PushReal(root, S);
  PI::PushReal(root, V);
}
void SetCMYKColor(PS2Root root) {
  REAL c[4];
  for (int i = 3; i >= 0; i--) c[i] = Clamp(PI::PopReal(root));
  SetDeviceColor(root, PG::kDeviceCMYK, c);
}
void CurrentCMYKColor(PS2Root root) {
  GraphicsHandle h = Handle(root);
  ColorValue v = PG::CurrentColor(h);
  // Plain black, kept when there is no colour or its family is not a device one.
  REAL out[4] = {0, 0, 0, 1};
  if (v != nullptr) {
    const REAL *c = v->components;
    if (v->family == PG::kDeviceGray) {
      out[3] = 1.0f - c[0];
    } else if (v->family == PG::kDeviceCMYK) {
      for (int i = 0; i < 4; i++) out[i] = c[i];
    } else if (v->family == PG::kDeviceRGB) {
      REAL c0 = 1.0f - c[0], m0 = 1.0f - c[1], y0 = 1.0f - c[2];
      // The gray part shared by the three inks, and the input to both procedures.
      REAL k0 = std::min(c0, std::min(m0, y0));
      PSProcValue ucr = PG::CurrentUnderColorRemoval(h), bg = PG::CurrentBlackGeneration(h);
      // Without a procedure the whole gray part is used: RGB 0.2 0.5 0.9 gives inks 0.8 0.5 0.1,
      // so k0 is 0.1 and the result is 0.7 0.4 0 0.1. A procedure runs on the root of this call,
      // not on the one stored with it.
      REAL u = IsNil(ucr.proc) ? k0 : CalculateUnderColorRemoval(k0, PSProcValue{ucr.proc, root});
      REAL b = IsNil(bg.proc) ? k0 : CalculateBlackGeneration(k0, PSProcValue{bg.proc, root});
      out[0] = Clamp(c0 - u);
      out[1] = Clamp(m0 - u);
      out[2] = Clamp(y0 - u);
      out[3] = Clamp(b);
    }
  }
  for (REAL x : out) PI::PushReal(root, x);
}

void SetColorSpace(PS2Root root) {
  PS2Object space = BuildColorSpaceData(root, PI::Pop(root));
  PS2Object first = space.header == 0 || Length(space) == 0 ? PS2Object{} : PI::ArrayGet(space, 0);
  if (Length(space) == 0) Fail(rangecheck);
  if (TypeOf(first) != nameType) Fail(typecheck);
  INT family = ColorSpaceFromName(first);
  // The operator is built in full before the state is touched, so a faulty space array leaves the
  // current space and colour as they were.
  SpaceResult r = ColorOpFromSpace(root, space);
  GraphicsHandle h = Handle(root);
  PG::SetColorSpace(h, family, space, r.op);
  // Changing the space also resets the colour to the initial one, since the old value belongs to
  // another space.
  PG::SetColor(h, r.initial);
}
void CurrentColorSpace(PS2Root root) {
  PG::ColorSpaceResult r = PG::CurrentColorSpace(Handle(root));
  // The state may hold no space array yet; the answer is then [/DeviceGray].
  if (IsNil(r.space)) r.space = BuildColorSpaceData(root, FamilyName(root, PG::kDeviceGray));
  PI::Push(root, r.space);
}
void SetColor(PS2Root root) {
  GraphicsHandle h = Handle(root);
  INT family = PG::CurrentColorSpace(h).family;
  ColorValue v = PopColor(root, family);
  // Saves setting an equal colour again. The operands are already off the stack by now, so
  // returning early leaves it as a full setting would.
  if (Equal(v, PG::CurrentColor(h))) return;
  PG::SetColor(h, v);
}
void PushColor(PS2Root root, ColorValue v) {
  if (v == nullptr) return;
  switch (v->family) {
    case PG::kIndexed: PI::PushInt(root, v->index); return;
    case PG::kPattern:
      // The components go below the dictionary, the order in which PopPatternColor takes them, so
      // the output of currentcolor can be given back to setcolor.
      if (v->underlying != nullptr) PushColor(root, v->underlying);
      PI::Push(root, IsNil(v->object) ? nullObject : v->object);
      return;
    default:
      for (INT i = 0; i < Count(v->family); i++) PI::PushReal(root, v->components[i]);
  }
}
void CurrentColor(PS2Root root) { PushColor(root, PG::CurrentColor(Handle(root))); }

// ---- transfers ----

PSProcValue PopTransfer(PS2Root root) { return PSProcValue{PI::PopProc(root), root}; }
// A nil procedure is shown to PostScript as an empty one, which leaves its operand unchanged when
// run.
PS2Object ProcOrEmpty(PS2Object p) { return IsNil(p) ? emptyProc : p; }

void SetTransfer(PS2Root root) {
  PSProcValue t = PopTransfer(root);
  // One procedure serves all four slots, which are red, green, blue and gray.
  PG::SetTransfer(Handle(root), PG::TransferSet{{t, t, t, t}});
}
// The gray slot answers for the whole set, whether it was filled by settransfer or
// setcolortransfer.
void CurrentTransfer(PS2Root root) { PI::Push(root, ProcOrEmpty(PG::CurrentTransfer(Handle(root)).procs[3].proc)); }
void SetColorTransfer(PS2Root root) {
  // The declarators are initialised from left to right, which is the order the operands come off
  // the stack; moving them would swap the channels.
  PSProcValue gray = PopTransfer(root), blue = PopTransfer(root), green = PopTransfer(root), red = PopTransfer(root);
  PG::SetTransfer(Handle(root), PG::TransferSet{{red, green, blue, gray}});
}
void CurrentColorTransfer(PS2Root root) {
  PG::TransferSet t = PG::CurrentTransfer(Handle(root));
  for (const PSProcValue &p : t.procs) PI::Push(root, ProcOrEmpty(p.proc));
}
void SetBlackGeneration(PS2Root root) { PG::SetBlackGeneration(Handle(root), PopTransfer(root)); }
void CurrentBlackGeneration(PS2Root root) {
  PI::Push(root, ProcOrEmpty(PG::CurrentBlackGeneration(Handle(root)).proc));
}
void SetUnderColorRemoval(PS2Root root) { PG::SetUnderColorRemoval(Handle(root), PopTransfer(root)); }
void CurrentUnderColorRemoval(PS2Root root) {
  PI::Push(root, ProcOrEmpty(PG::CurrentUnderColorRemoval(Handle(root)).proc));
}

// ---- halftones ----

using PG::ScreenComponent;

REAL SpotProc(PS2Root root, PS2Object spot, REAL x, REAL y) {
  PI::PushReal(root, x);
  PI::PushReal(root, y);
  PI::Execute(root, spot, false);
  REAL v = PI::PopReal(root);
  // Written as a negated range test so that a NaN is refused too.
  if (!(v >= -1.0f && v <= 1.0f)) Fail(rangecheck);
  return v;
}

REAL ThresholdProc(PS2Object thresholds, INT width, REAL x, REAL y) {
  INT length = static_cast<INT>(Length(thresholds));
  // The row count comes from the length of the string, so the index below stays inside it.
  INT rows = width > 0 ? length / width : 0;
  if (rows <= 0 || width <= 0) return 0.0f;
  // Coordinates from -1 to 1 are spread over the rows and columns, x choosing the row. With width
  // 4 and 16 bytes, x = y = 0 gives row 2 and column 2, which is byte 10.
  INT row = static_cast<INT>((x + 1.0f) * 0.5f * static_cast<REAL>(rows));
  INT column = static_cast<INT>((y + 1.0f) * 0.5f * static_cast<REAL>(width));
  // x = 1 would give a row one past the end, so it is pulled back to the last one; the columns are
  // treated alike.
  row = row < 0 ? 0 : row > rows - 1 ? rows - 1 : row;
  column = column < 0 ? 0 : column > width - 1 ? width - 1 : column;
  return static_cast<REAL>(PI::StringGet(thresholds, static_cast<CARD>(row * width + column))) / 255.0f;
}

// Screens whose cells would pass the largest brick are refused before any
// work.
void CheckCell(GraphicsHandle h, REAL frequency) {
  ImagerTransformation::Transformation m = PS2GraphicsState::ScreenToDevice(h, frequency, 0.0f);
  // Four times the determinant of the screen's matrix, worked out in double to keep precision for
  // large cells.
  double area = 4.0 * std::fabs(double(m->a) * double(m->e) - double(m->b) * double(m->d));
  // Destroyed before the test, because Fail does not come back to this function.
  ImagerTransformation::Destroy(m);
  // The limit is 16777216. The negated form refuses a NaN area as well.
  if (!(area <= double(int64_t(1) << 24))) Fail(limitcheck);
}

ScreenComponent SpotComponent(PS2Root root, REAL frequency, REAL angle, PS2Object spot) {
  // Zero, negative and NaN frequencies stop here, before CheckCell uses the frequency to build a
  // matrix.
  if (!(frequency > 0.0f)) Fail(undefinedresult);
  CheckCell(Handle(root), frequency);
  ScreenComponent c = ZM::New<PG::ScreenComponentRep>();
  // Kind 0 is a spot function and kind 1 a threshold array; HalftoneType and the functions that
  // write dictionaries choose by this.
  c->kind = 0;
  c->frequency = frequency;
  c->angle = angle;
  c->object = spot;
  c->spot = &SpotProc;
  // The spot procedure is run later, when the screen is built, so its root is kept beside it.
  c->root = root;
  return c;
}

ScreenComponent GetSpot(PS2Root root) {
  PS2Object proc = PI::PopProc(root);
  REAL angle = PI::PopReal(root);
  REAL frequency = PI::PopReal(root);
  return SpotComponent(root, frequency, angle, proc);
}

// An empty prefix gives the plain key, and "Red" with "Frequency" gives RedFrequency, so the same
// readers serve single screens and the four-colour dictionaries.
PS2Object Key(PS2Object dict, const char *prefix, const char *key) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%s", prefix, key);
  return PI::DictGetText(dict, Text(buffer));  // undefined when absent
}
REAL NumberKey(PS2Object dict, const char *prefix, const char *key) {
  PS2Object o = Key(dict, prefix, key);
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) Fail(typecheck);
  return RealValue(o);
}
INT IntKey(PS2Object dict, const char *prefix, const char *key) {
  PS2Object o = Key(dict, prefix, key);
  if (TypeOf(o) != integerType) Fail(typecheck);
  return IntValue(o);
}

ScreenComponent SpotFromDict(PS2Root root, PS2Object dict, const char *prefix, BOOL writeBack) {
  REAL frequency = NumberKey(dict, prefix, "Frequency");
  REAL angle = NumberKey(dict, prefix, "Angle");
  PS2Object spot = Key(dict, prefix, "SpotFunction");
  ScreenComponent c = SpotComponent(root, frequency, angle, spot);
  if (writeBack) {
    // The Actual keys are filled in just where the dictionary already has them; no key is added.
    // The values written are the frequency and angle that were asked for.
    if (!IsNil(PI::DictGetTextNoError(dict, Text("ActualFrequency"))))
      PI::DictPutText(root, dict, Text("ActualFrequency"), PI::ObjectFromReal(frequency));
    if (!IsNil(PI::DictGetTextNoError(dict, Text("ActualAngle"))))
      PI::DictPutText(root, dict, Text("ActualAngle"), PI::ObjectFromReal(angle));
  }
  return c;
}

ScreenComponent ThresholdFromDict(PS2Object dict, const char *prefix) {
  INT width = IntKey(dict, prefix, "Width");
  INT height = IntKey(dict, prefix, "Height");
  PS2Object t = Key(dict, prefix, "Thresholds");
  if (TypeOf(t) != stringType) Fail(typecheck);
  if (Access(t) < readOnly) Fail(invalidaccess);
  // The product is taken in 64 bits so that large dimensions cannot overflow past the test. A
  // string longer than width times height is accepted.
  if (width <= 0 || height <= 0 || int64_t(width) * height > int64_t(Length(t))) Fail(rangecheck);
  ScreenComponent c = ZM::New<PG::ScreenComponentRep>();
  c->kind = 1;
  c->width = width;
  c->height = height;
  c->object = t;
  c->threshold = &ThresholdProc;
  return c;
}

PS2Object PopReadableDict(PS2Root root) {
  PS2Object d = PI::PopDict(root);
  if (PI::DictAccess(d) < readOnly) Fail(invalidaccess);
  return d;
}

// Slot 3 is gray or black. The types with a single screen fill that slot and leave the others
// null, which HalftoneType later reads as gray only.
void SetScreens(PS2Root root, ScreenComponent r, ScreenComponent g, ScreenComponent b, ScreenComponent k) {
  PG::SetScreen(Handle(root), PG::ScreenSet{{r, g, b, k}});
}

// In slot order; both SetHalfTone and CreateHalftoneDict index this by slot.
const char *const kPrefixes[4] = {"Red", "Green", "Blue", "Gray"};

void SetHalfTone(PS2Root root) {
  PS2Object dict = PopReadableDict(root);
  PS2Object type = PI::DictGetTextNoError(dict, Text("HalftoneType"));
  if (IsNil(type) || TypeOf(type) != integerType) Fail(typecheck);
  switch (IntValue(type)) {
    case 1: SetScreens(root, nullptr, nullptr, nullptr, SpotFromDict(root, dict, "", true)); return;
    case 2: {
      ScreenComponent c[4];
      // All four are made before anything is set, so an error in a later one leaves the current
      // screens in force.
      for (int i = 0; i < 4; i++) c[i] = SpotFromDict(root, dict, kPrefixes[i], false);
      SetScreens(root, c[0], c[1], c[2], c[3]);
      return;
    }
    case 3: SetScreens(root, nullptr, nullptr, nullptr, ThresholdFromDict(dict, "")); return;
    case 4: {
      ScreenComponent c[4];
      for (int i = 0; i < 4; i++) c[i] = ThresholdFromDict(dict, kPrefixes[i]);
      SetScreens(root, c[0], c[1], c[2], c[3]);
      return;
    }
    case 5: {
      ScreenComponent c[4] = {nullptr, nullptr, nullptr, nullptr};
      // Two names share a slot, which is the position divided by 2: Green and Magenta, at 2 and 3,
      // go to slot 1, and Black and Gray, at 6 and 7, to slot 3. If both of a pair are present,
      // the one enumerated later stands.
      static const char *const keys[8] = {"Red", "Cyan", "Green", "Magenta", "Blue", "Yellow", "Black", "Gray"};
      PI::DictForAll(dict, [&](PS2Object key, PS2Object value) {
        // Entries such as HalftoneType itself are not dictionaries and are passed over.
        if (TypeOf(value) != dictType) return;
        if (PI::DictAccess(value) < readOnly) Fail(invalidaccess);
        INT slot = -1;
        for (int k = 0; k < 8; k++)
          if (PI::EqText(key, Text(keys[k]))) slot = k / 2;
        // Dictionaries under other names are ignored, before their own type is looked at.
        if (slot < 0) return;
        PS2Object t = PI::DictGetTextNoError(value, Text("HalftoneType"));
        if (IsNil(t) || TypeOf(t) != integerType) Fail(typecheck);
        if (IntValue(t) == 1) c[slot] = SpotFromDict(root, value, "", true);
        else if (IntValue(t) == 3) c[slot] = ThresholdFromDict(value, "");
        else Fail(typecheck);
      });
      BOOL others = c[0] != nullptr || c[1] != nullptr || c[2] != nullptr;
      // Two forms are taken: gray alone, or red, green and blue together. In the second, a missing
      // gray uses the red screen; a partial set of colours is a typecheck.
      if (c[3] != nullptr && !others) {
        SetScreens(root, nullptr, nullptr, nullptr, c[3]);
      } else if (c[0] != nullptr && c[1] != nullptr && c[2] != nullptr) {
        SetScreens(root, c[0], c[1], c[2], c[3] != nullptr ? c[3] : c[0]);
      } else {
        Fail(typecheck);
      }
      return;
    }
    default: Fail(rangecheck);
  }
}

// A key missing from the halftone dictionary raises undefined inside SetHalfTone, and this turns
// it into typecheck. Other errors are rejected by the handler and go on unchanged.
void SetHalftone(PS2Root root) {
  BOOL undefinedSeen = false;
  (void)ZM::Catch([&] { SetHalfTone(root); },
                  [&](const ZM::Raised &r) {
                    // The argument is null for a signal that is not a PostScript error, such as
                    // one that unwinds for another purpose.
                    const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error);
                    if (c != nullptr && *c == undefined) {
                      undefinedSeen = true;
                      return ZM::UnwindWith(1);
                    }
                    return ZM::Reject();
                  });
  // Raised here, outside the catch, so that the handler above does not see it.
  if (undefinedSeen) Fail(typecheck);
}

void SetScreen(PS2Root root) {
  if (root->opCount == 0) PI::StackUnderflow();
  PS2Object top = PI::Index(root, 0);
  // A procedure is an array, so this is the ordinary form: frequency, angle, spot function.
  if (TypeOf(top) == arrayType) {
    ScreenComponent c = GetSpot(root);
    SetScreens(root, nullptr, nullptr, nullptr, c);
  } else if (TypeOf(top) == dictType) {
    // With a halftone dictionary on top, the frequency and angle below it must be present as
    // numbers but are not used. The dictionary is pushed back because SetHalftone pops it.
    PS2Object dict = PopReadableDict(root);
    (void)PI::PopReal(root);
    (void)PI::PopReal(root);
    PI::Push(root, dict);
    SetHalftone(root);
  } else {
    Fail(typecheck);
  }
}

void SetColorScreen(PS2Root root) {
  // Gray is on top of the stack, and the declarators run from left to right, so each call takes
  // its own three operands.
  ScreenComponent gray = GetSpot(root), blue = GetSpot(root), green = GetSpot(root), red = GetSpot(root);
  SetScreens(root, red, green, blue, gray);
}

// Works the type out from the screens in force, not from what was set: gray alone is 1 or 3; with
// colours, all spot functions give 2, all thresholds 4, and a mixture 5. Null slots do not count.
INT HalftoneType(const PG::ScreenSet &s) {
  auto *g = static_cast<ScreenComponent>(s.screens[3]);
  BOOL onlyGray = s.screens[0] == nullptr && s.screens[1] == nullptr && s.screens[2] == nullptr;
  if (onlyGray) return g != nullptr && g->kind == 1 ? 3 : 1;
  BOOL threshold = false, spot = false;
  for (REF r : s.screens) {
    auto *c = static_cast<ScreenComponent>(r);
    if (c == nullptr) continue;
    if (c->kind == 1) threshold = true;
    else spot = true;
  }
  if (threshold) return spot ? 5 : 4;
  return 2;
}

// Writes the plain keys, for a type 1 or 3 dictionary and for the parts of a type 5 one; PutScreen
// writes the prefixed keys.
void PutGrayScreen(PS2Root root, PS2Object dict, ScreenComponent c) {
  if (c->kind == 0) {
    PS2Object f = PI::ObjectFromReal(c->frequency), a = PI::ObjectFromReal(c->angle);
    PI::DictPutText(root, dict, Text("Frequency"), f);
    PI::DictPutText(root, dict, Text("ActualFrequency"), f);
    PI::DictPutText(root, dict, Text("Angle"), a);
    PI::DictPutText(root, dict, Text("ActualAngle"), a);
    PI::DictPutText(root, dict, Text("SpotFunction"), c->object);
    PI::DictPutText(root, dict, Text("AccurateScreens"), falseObject);
  } else {
    PI::DictPutText(root, dict, Text("Width"), PI::ObjectFromInt(c->width));
    PI::DictPutText(root, dict, Text("Height"), PI::ObjectFromInt(c->height));
    PI::DictPutText(root, dict, Text("Thresholds"), c->object);
  }
}

void PutScreen(PS2Root root, PS2Object dict, const char *prefix, ScreenComponent c) {
  char key[64];
  auto put = [&](const char *k, PS2Object v) {
    std::snprintf(key, sizeof key, "%s%s", prefix, k);
    PI::DictPutText(root, dict, Text(key), v);
  };
  if (c->kind == 0) {
    put("Frequency", PI::ObjectFromReal(c->frequency));
    put("Angle", PI::ObjectFromReal(c->angle));
    put("SpotFunction", c->object);
  } else {
    put("Width", PI::ObjectFromInt(c->width));
    put("Height", PI::ObjectFromInt(c->height));
    put("Thresholds", c->object);
  }
}

// The screen set, or the job set-up's screen (60 lines, 45 degrees) with an
// empty spot function while the state holds none.
PG::ScreenSet ScreensOf(PS2Root root) {
  PG::ScreenSet s = PG::CurrentScreen(Handle(root));
  // The rest of the function makes sure that slot 3 is filled, since the callers use it without a
  // test.
  if (s.screens[3] != nullptr) return s;
  for (int i = 0; i < 3; i++)
    if (s.screens[i] != nullptr) {
      // The first colour screen found stands in for gray. This and the default below change the
      // local set; neither is stored in the graphics state.
      s.screens[3] = s.screens[i];
      return s;
    }
  ScreenComponent c = ZM::New<PG::ScreenComponentRep>();
  c->kind = 0;
  c->frequency = 60.0f;
  c->angle = 45.0f;
  c->object = emptyProc;
  c->spot = &SpotProc;
  c->root = root;
  s.screens[3] = c;
  return s;
}

PS2Object CreateHalftoneDict(PS2Root root, const PG::ScreenSet &s) {
  INT type = HalftoneType(s);
  PS2Object d = PI::DictCreate(root, 10);
  PI::DictPutText(root, d, Text("HalftoneType"), PI::ObjectFromInt(type));
  if (type == 1 || type == 3) {
    PutGrayScreen(root, d, static_cast<ScreenComponent>(s.screens[3]));
  } else if (type == 2 || type == 4) {
    for (int i = 0; i < 4; i++)
      if (s.screens[i] != nullptr) PutScreen(root, d, kPrefixes[i], static_cast<ScreenComponent>(s.screens[i]));
  } else {
    // SetHalfTone maps Black back to slot 3, so a dictionary made here can be given to sethalftone
    // again.
    static const char *const names[4] = {"Red", "Green", "Blue", "Black"};
    for (int i = 0; i < 4; i++) {
      auto *c = static_cast<ScreenComponent>(s.screens[i]);
      if (c == nullptr) continue;
      PS2Object sub = PI::DictCreate(root, 4);
      // Each part is a complete halftone of its own, and is marked type 1 or 3 because those are
      // the two SetHalfTone accepts there.
      PI::DictPutText(root, sub, Text("HalftoneType"), PI::ObjectFromInt(c->kind == 0 ? 1 : 3));
      PutGrayScreen(root, sub, c);
      PI::DictPutText(root, d, Text(names[i]), sub);
    }
  }
  return d;
}

void CurrentScreen(PS2Root root) {
  PG::ScreenSet s = ScreensOf(root);
  INT type = HalftoneType(s);
  if (type == 1 || type == 2) {
    auto *g = static_cast<ScreenComponent>(s.screens[3]);
    PI::PushReal(root, g->frequency);
    PI::PushReal(root, g->angle);
    PI::Push(root, g->object);
  } else {
    // A halftone that three values cannot express is returned as a dictionary. The two numbers
    // fill the operand places that setscreen drops when it finds a dictionary on top.
    PI::PushReal(root, 60.0f);
    PI::PushReal(root, 0.0f);
    PI::Push(root, CreateHalftoneDict(root, s));
  }
}

void CurrentColorScreen(PS2Root root) {
  PG::ScreenSet s = ScreensOf(root);
  INT type = HalftoneType(s);
  if (type == 1 || type == 2) {
    for (int i = 0; i < 4; i++) {
      // With a single screen, gray is reported for all four colours.
      auto *c = static_cast<ScreenComponent>(type == 1 ? s.screens[3] : s.screens[i]);
      PI::PushReal(root, c->frequency);
      PI::PushReal(root, c->angle);
      PI::Push(root, c->object);
    }
  } else {
    // The same dictionary object is pushed four times, not four copies.
    PS2Object d = CreateHalftoneDict(root, s);
    for (int i = 0; i < 4; i++) {
      PI::PushReal(root, 60.0f);
      PI::PushReal(root, 0.0f);
      PI::Push(root, d);
    }
  }
}

void CurrentHalftone(PS2Root root) { PI::Push(root, CreateHalftoneDict(root, ScreensOf(root))); }

// ---- colour rendering ----

// The instance of key in the category's resource directory, local first
// unless the mode is global; an entry [defined instance] stands for its
// instance.  Nil when there is none.
PS2Object LookupResource(PS2Root root, const char *category, PS2Object key) {
  PS2Object found{};
  auto look = [&](PS2Object directory) {
    if (IsNil(directory)) return;
    // A category absent from the directory is an error, whereas a key absent from the category
    // just leaves found nil.
    PS2Object d = PI::DictGetText(directory, Text(category));
    if (TypeOf(d) != dictType) Fail(typecheck);
    if (PI::DictAccess(d) != unlimited) Fail(invalidaccess);
    found = PI::DictGetNoError(d, key);
  };
  if (CurrentVMMode(root) != vmGlobal) look(root->localResourceDict);
  // The system directory is searched when the local one was skipped or had no such key.
  if (IsNil(found)) look(root->systemResourceDict);
  if (!IsNil(found) && TypeOf(found) == arrayType && Length(found) >= 2) return PI::ArrayGet(found, 1);
  return found;
}

void FindColorRendering(PS2Root root) {
  PS2Object intent = PI::Pop(root);
  PS2Object text;
  // A name or a string is accepted; both come down to a string of characters.
  if (TypeOf(intent) == nameType) text = PI::NameRecord(intent)->text;
  else if (TypeOf(intent) == stringType) text = intent;
  else Fail(typecheck);
  CARD n = Length(text);
  // The 10 extra bytes are the length of ".none.none": an intent of Perceptual looks for
  // Perceptual.none.none.
  PS2Object full = PI::StringCreate(root, n + 10);
  // An empty intent has nothing to copy, and the name is then just the suffix.
  if (n > 0) std::memcpy(PI::StringBytes(full), PI::StringBytes(text), n);
  std::memcpy(PI::StringBytes(full) + n, ".none.none", 10);
  PS2Object name = PI::NameFromString(root, full);
  PS2Object r = LookupResource(root, "ColorRendering", name);
  // An instance that is not a dictionary is treated as not found, and the default name goes back
  // with false.
  if (!IsNil(r) && TypeOf(r) == dictType) {
    PI::Push(root, name);
    PI::PushBool(root, true);
  } else {
    PI::Push(root, PI::CvLit(PI::NameFromChars(root, "DefaultColorRendering", 21)));
    PI::PushBool(root, false);
  }
}

void SetColorRendering(PS2Root root) {
  PS2Object d = PI::PopDict(root);
  if (PI::DictAccess(d) < readOnly) Fail(invalidaccess);
  // The rendering data is worked out before the state is changed, so a faulty dictionary leaves
  // the old one in force. The dictionary is kept beside the data for currentcolorrendering to
  // return.
  PG::SetColorRendering(Handle(root), d, PS2ColorOps::CreateColorRenderingData(root, d));
}

void CurrentColorRendering(PS2Root root) {
  PS2Object d = PG::CurrentColorRendering(Handle(root));
  // With none set, PostScript gets a null object instead of the internal nil.
  PI::Push(root, IsNil(d) ? nullObject : d);
}

// ---- the device tables in $ColorTablesDict ----

void SetTransferRelative(PS2Root root) { PG::SetTransferRelative(Handle(root), PI::PopBool(root)); }
void CurrentTransferRelative(PS2Root root) { PI::PushBool(root, PG::CurrentTransferRelative(Handle(root))); }

// Returns the device's transfer, black generation and undercolour removal tables as arrays of
// reals. A null table has no key, and with no colour control the dictionary is empty.
void DeviceColorControlOp(PS2Root root) {
  PS2Object d = PI::DictCreate(root, 8);
  ImagerDeviceColor::DeviceColorControl c = PS2ColorOps::CurrentColorControl(Handle(root));
  if (c != nullptr) {
    static const char *const keys[6] = {"redTransfer",     "greenTransfer",   "blueTransfer",
                                        "grayTransfer",    "blackGeneration", "undercolorRemoval"};
    for (int i = 0; i < 6; i++) {
      ImagerDeviceColor::LookupTable t = c->table[i];
      if (t == nullptr) continue;
      PS2Object a = PI::ArrayCreate(root, static_cast<CARD>(t->n));
      // The entries are copied, so PostScript code that changes the array does not touch the
      // device's table.
      for (INT j = 0; j < t->n; j++) PI::ArrayPut(root, a, static_cast<CARD>(j), PI::ObjectFromReal(t->entry[j]));
      PI::DictPutText(root, d, Text(keys[i]), a);
    }
    PI::DictPutText(root, d, Text("stamp"), PI::ObjectFromInt(c->stamp));
  }
  PI::Push(root, d);
}

void AtSetup(PS2Root root, Atom::ATOM event, REF) {
  // Other events are ignored, and so is a root that has no system dictionary yet.
  if (event != Atom::MakeAtom(Rope::FromCString("ExecSetup")) || IsNil(root->systemDict)) return;
  PS2Object tables = PI::DictGetTextNoError(root->systemDict, Text("$ColorTablesDict"));
  // These operators go into $ColorTablesDict and not among the registered ones, so a system
  // dictionary without it simply does not get them.
  if (IsNil(tables) || TypeOf(tables) != dictType) return;
  PI::DictPutText(root, tables, Text("settransferrelative"),
                  PI::MakeOperator(Text("settransferrelative"), ZM::ProcOf<&SetTransferRelative>()));
  PI::DictPutText(root, tables, Text("currenttransferrelative"),
                  PI::MakeOperator(Text("currenttransferrelative"), ZM::ProcOf<&CurrentTransferRelative>()));
  PI::DictPutText(root, tables, Text("devicecolorcontrol"),
                  PI::MakeOperator(Text("devicecolorcontrol"), ZM::ProcOf<&DeviceColorControlOp>()));
}

// ---- registration ----

// The operators of the colour module in their registration order; the
// pattern row comes with its operator.
#define PS2_COLOR_OPERATORS(X)                                                                                \
  X("settransfer", SetTransfer) X("currenttransfer", CurrentTransfer)                                        \
  X("setblackgeneration", SetBlackGeneration) X("currentblackgeneration", CurrentBlackGeneration)            \
  X("setundercolorremoval", SetUnderColorRemoval) X("currentundercolorremoval", CurrentUnderColorRemoval)    \
  X("setscreen", SetScreen) X("currentscreen", CurrentScreen)                                                \
  X("sethalftone", SetHalftone) X("currenthalftone", CurrentHalftone)                                        \
  X("setcolorscreen", SetColorScreen) X("currentcolorscreen", CurrentColorScreen)                            \
  X("setcolortransfer", SetColorTransfer) X("currentcolortransfer", CurrentColorTransfer)                    \
  X("setgray", SetGray) X("currentgray", CurrentGray)                                                        \
  X("sethsbcolor", SetHSBColor) X("currenthsbcolor", CurrentHSBColor)                                        \
  X("setrgbcolor", SetRGBColor) X("currentrgbcolor", CurrentRGBColor)                                        \
  X("setcmykcolor", SetCMYKColor) X("currentcmykcolor", CurrentCMYKColor)                                    \
  X("setcolorspace", SetColorSpace) X("currentcolorspace", CurrentColorSpace)                                \
  X("setcolor", SetColor) X("currentcolor", CurrentColor)                                                    \
  X("findcolorrendering", FindColorRendering) X("setcolorrendering", SetColorRendering)                      \
  X("currentcolorrendering", CurrentColorRendering) X("setpattern", SetPattern)

void InitializeColorPrimitives(PS2Root root) {
#define PS2_REGISTER(name, proc) PI::RegisterOperator(root, Text(name), ZM::ProcOf<&proc>());
  // One list drives the registration; an operator is added by one more X entry, and the order of
  // the entries is the order of registration.
  PS2_COLOR_OPERATORS(PS2_REGISTER)
#undef PS2_REGISTER
}

void Start() {
  // The colour space half comes first, so its initial values and transfer hook are in place before
  // the operators are announced.
  PS2GraphicsColorPrivate::start.Ensure();
  emptyProc = PI::CvX(PI::EmptyArray(vmGlobal));
  // Registering needs a root, so the procedure is noted here and takes the root as its argument
  // when it is called.
  PI::NoteInitialization(ZM::ProcOf<&InitializeColorPrimitives>());
  PS2Plus::EventRegister(ZM::ProcOf<&AtSetup>(), nullptr);
  patternObjectName = Text("%PatternFromObject");
}
ZM::LazyStart primitivesStart{&Start};

}  // namespace
}  // namespace PS2GraphicsColorPrimitives

// Declares the program under its name; the work is left to the run function, which triggers Start.
extern "C" void ZM_install_PS2GraphicsColorPrimitivesImpl() {
  ZM::DeclareProgram("PS2GraphicsColorPrimitivesImpl", {"PS2GraphicsColorPrivate"});
}
extern "C" void ZM_run_PS2GraphicsColorPrimitivesImpl() { PS2GraphicsColorPrimitives::primitivesStart.Ensure(); }
