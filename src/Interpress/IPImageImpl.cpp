// IPImage: IGET, ISET and SetMedium over the context's variables, and the
// typed pushes and pops of Imager objects.
#include "IPImage.h"

#include <algorithm>

#include "IPImager.h"
#include "IPTypeface.h"
#include "ImagerColor.h"
#include "ImagerFont.h"
#include "ImagerPath.h"
#include "ImagerPixelArray.h"
#include "ImagerTransformation.h"

#include "ZMDeclare.h"

namespace IPImage {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;
using IPMaster::ImagerVariable;
namespace B = ImagerBackdoor;

// Names the accessor pair and the stack type a variable goes through. ApplyIGET and ApplyISET both
// switch on it, so a new kind needs a case in each.
enum class VarKind : uint8_t { real, integer, transformation, font, color, clipper };
struct VarEntry {
  VarKind kind;
  // Read only for the real and integer kinds, which share one accessor over many keys. The other
  // four kinds have an accessor of their own and leave it 0.
  INT key;  // the RealKey or IntKey
};
// The position in this table is the variable number a master uses, so the order must not change.
// Counting from 0, entry 4 is the transformation, 13 the color, 15 strokeWidth and 24 the clipper,
// which is the highest index ImagerVariableFromCardinal lets through.
constexpr VarEntry kVariables[IPMaster::kImagerVariableCount] = {
    {VarKind::real, B::DCScpx},          {VarKind::real, B::DCScpy},
    {VarKind::real, B::correctMX},       {VarKind::real, B::correctMY},
    {VarKind::transformation, 0},        {VarKind::integer, B::priorityImportant},
    {VarKind::real, B::mediumXSize},     {VarKind::real, B::mediumYSize},
    {VarKind::real, B::fieldXMin},       {VarKind::real, B::fieldYMin},
    {VarKind::real, B::fieldXMax},       {VarKind::real, B::fieldYMax},
    {VarKind::font, 0},                  {VarKind::color, 0},
    {VarKind::integer, B::noImage},      {VarKind::real, B::strokeWidth},
    {VarKind::integer, B::strokeEnd},    {VarKind::real, B::underlineStart},
    {VarKind::real, B::amplifySpace},    {VarKind::integer, B::correctPass},
    {VarKind::real, B::correctShrink},   {VarKind::real, B::correctTX},
    {VarKind::real, B::correctTY},       {VarKind::integer, B::strokeJoint},
    {VarKind::clipper, 0},
};

// The context the variables live in; a state without one (outside a page or
// a preamble) has no imager variables.
Imager::Context ContextOf(State s) {
  // Operators that need the context get it through here, so running one without a page ends in
  // master error 4 and not in a null dereference.
  if (s->imager == nullptr) MasterErrorC(ErrorCode::nilFault, "Imager context is NIL");
  return static_cast<Imager::Context>(s->imager);
}

// The NIL test comes before the push, so an object pushed through here is never null and a failed
// push leaves the stack as it was.
void PushObject(State s, Kind kind, REF ref, const char *nilText) {
  if (ref == nullptr) MasterErrorC(ErrorCode::nilFault, nilText);
  PushAny(s, Any::Object(kind, ref));
}

// kind is the tag that is tested; code only names the expected type in the error text, as in
// "expected color, found transformation". The element is already off the stack when the test
// fails. The callers' static_casts rest on this test.
REF PopObject(State s, Kind kind, INT code) {
  Any x = PopAny(s);
  if (x.kind != kind) TypeError(code, x);
  return x.ref;
}

}  // namespace

// Keeps the index inside kVariables: 24 passes and 25 raises master error 1.
ImagerVariable ImagerVariableFromCardinal(CARD n) {
  if (n > 24) MasterErrorC(ErrorCode::bounds, "Imager variable index out of bounds.");
  return static_cast<ImagerVariable>(n);
}

void PushTransformation(State s, Imager::Transformation m) {
  PushObject(s, Kind::transformation, m, "Transformation value is NIL");
}
void PushFont(State s, Imager::Font font) { PushObject(s, Kind::font, font, "Font value is NIL"); }
void PushColor(State s, Imager::Color color) { PushObject(s, Kind::color, color, "Color value is NIL"); }
void PushClipper(State s, B::Clipper clipper) { PushObject(s, Kind::clipper, clipper, "Clipper value is NIL"); }

Imager::Transformation PopTransformation(State s) {
  return static_cast<Imager::Transformation>(PopObject(s, Kind::transformation, transformation));
}
Imager::Font PopFont(State s) { return static_cast<Imager::Font>(PopObject(s, Kind::font, font)); }
Imager::Color PopColor(State s) { return static_cast<Imager::Color>(PopObject(s, Kind::color, color)); }
B::Clipper PopClipper(State s) { return static_cast<B::Clipper>(PopObject(s, Kind::clipper, clipper)); }

// The number is popped and checked before the context is looked up, so a bad index is reported as
// such even where there is no context.
void ApplyIGET(State s) {
  VarEntry v = kVariables[static_cast<INT>(ImagerVariableFromCardinal(PopCardinal(s)))];
  Imager::Context c = ContextOf(s);
  switch (v.kind) {
    case VarKind::real: PushReal(s, B::GetReal(c, static_cast<B::RealKey>(v.key))); break;
    case VarKind::integer: PushCardinal(s, B::GetInt(c, static_cast<B::IntKey>(v.key))); break;
    case VarKind::transformation: PushTransformation(s, B::GetT(c)); break;
    case VarKind::font: PushFont(s, B::GetFont(c)); break;
    case VarKind::color: PushColor(s, B::GetColor(c)); break;
    case VarKind::clipper: PushClipper(s, B::GetClipper(c)); break;
  }
}

// The variable number is on top and the new value below it: "3 15 ISET" sets strokeWidth to 3. The
// value is popped, and its type checked, before the setter runs, so a wrong type leaves the
// variable unchanged.
void ApplyISET(State s) {
  VarEntry v = kVariables[static_cast<INT>(ImagerVariableFromCardinal(PopCardinal(s)))];
  Imager::Context c = ContextOf(s);
  switch (v.kind) {
    case VarKind::real: {
      REAL x = PopReal(s);
      B::SetReal(c, static_cast<B::RealKey>(v.key), x);
      break;
    }
    case VarKind::integer: {
      // PopCardinal refuses a fraction: "1 2 DIV 16 ISET" fails here and strokeEnd keeps its
      // value.
      CARD n = PopCardinal(s);
      B::SetInt(c, static_cast<B::IntKey>(v.key), static_cast<INT>(n));
      break;
    }
    case VarKind::transformation: B::SetT(c, PopTransformation(s)); break;
    case VarKind::font: Imager::SetFont(c, PopFont(s)); break;
    case VarKind::color: Imager::SetColor(c, PopColor(s)); break;
    case VarKind::clipper: B::SetClipper(c, PopClipper(s)); break;
  }
}

// Stores the medium's size, then the field as the overlap of the context's bounds with the
// rectangle from (0, 0) to that size. The context must be set before the call.
void SetMedium(State s, const Medium &medium) {
  Imager::Context c = ContextOf(s);
  Imager::Rectangle bounds = B::GetBounds(c);
  // The last argument makes the comparison ignore case. A match also overrides the sizes the
  // medium carries.
  bool standard = Rope::Equal(medium.name, Rope::FromCString("defaultMedium"), false);
  REAL xSize = standard ? 1.0f : medium.xSize, ySize = standard ? 1.0f : medium.ySize;
  B::SetReal(c, B::mediumXSize, xSize);
  B::SetReal(c, B::mediumYSize, ySize);
  B::SetReal(c, B::fieldXMin, std::max(bounds.x, 0.0f));
  B::SetReal(c, B::fieldYMin, std::max(bounds.y, 0.0f));
  // The upper edge is the nearer of the bounds' far edge and the medium's. For bounds of 16 by 16
  // at the origin and a medium of 40 by 8, the field ends at x = 16 and y = 8.
  B::SetReal(c, B::fieldXMax, std::min(bounds.x + bounds.w, xSize));
  B::SetReal(c, B::fieldYMax, std::min(bounds.y + bounds.h, ySize));
}

// ---------------------------------------------------------------- imager operators

namespace {

namespace T = ImagerTransformation;
namespace P = ImagerPath;

// y was pushed last, so it comes off first. The two pops are separate statements to fix that
// order; swapping them would exchange the coordinates.
VEC PopVec(State s) {
  REAL y = PopReal(s);
  REAL x = PopReal(s);
  return {x, y};
}
// Pushes x first, so that PopVec reads the same vector back.
void PushVec(State s, VEC v) {
  PushReal(s, v.x);
  PushReal(s, v.y);
}

P::Trajectory PopTrajectory(State s) { return static_cast<P::Trajectory>(PopObject(s, Kind::trajectory, trajectory)); }
void PushTrajectory(State s, P::Trajectory t) { PushObject(s, Kind::trajectory, t, "Trajectory value is NIL"); }
P::Outline PopOutline(State s) { return static_cast<P::Outline>(PopObject(s, Kind::outline, outline)); }
Imager::PixelArray PopPixelArray(State s) {
  return static_cast<Imager::PixelArray>(PopObject(s, Kind::pixelArray, pixelArray));
}
void PushPixelArray(State s, Imager::PixelArray pa) {
  PushObject(s, Kind::pixelArray, pa, "PixelArray value is NIL");
}

// The operands were pushed as x, y, w, h and so are popped in reverse. The result is built from
// named values, which keeps the pop order apart from the field order.
Imager::Rectangle PopRectangle(State s) {
  REAL h = PopReal(s);
  REAL w = PopReal(s);
  REAL y = PopReal(s);
  REAL x = PopReal(s);
  return {x, y, w, h};
}

// The string of a vector: its elements as character codes.
void ShowVector(State s, Vector v, int how, REAL x = 0.0f) {
  // Hands the Imager a procedure that walks the vector and passes on each code, so no string is
  // built. It refers to v and to this frame, and both outlast the Imager call below.
  auto string = [&](ImagerFont::CharAction action) {
    StringFromVector(v, CharAction([&](CARD code) { action(code); }));
  };
  Imager::Context c = ContextOf(s);
  // 0 is SHOW, 1 SHOWANDXREL, 2 SHOWBACKWARD and 3 SHOWANDFIXEDXREL, the only one that uses x.
  switch (how) {
    case 0: Imager::Show(c, Imager::ZStringProc(string), false); break;
    case 1: Imager::Show(c, Imager::ZStringProc(string), true); break;
    case 2: Imager::ShowBackward(c, Imager::ZStringProc(string)); break;
    default: Imager::ShowAndFixedXRel(c, Imager::ZStringProc(string), x); break;
  }
}

// Expects n trajectories with the count n on top. A count of 0 pops nothing more and gives an
// outline with no trajectories.
void MakeOutline(State s, bool oddWrap) {
  CARD n = PopCardinal(s);
  // Tested before the allocation, so the object's size is bounded by what the stack holds. The
  // count itself has been popped by now and is not included.
  if (n > static_cast<CARD>(StackElements(s))) MasterErrorC(ErrorCode::stackUnderflow, "Stack underflow");
  // One object holds the header and, behind it, room for the n trajectory references of seq.
  auto o = static_cast<P::Outline>(
      ZM_NewObject(sizeof(P::OutlineRep) + sizeof(P::Trajectory) * n, ZM::TypeOf<P::OutlineRep>()));
  o->oddWrap = oddWrap;
  o->size = static_cast<INT>(n);
  // The last trajectory is on top, so seq is filled from its end: for n = 3 the pops go to seq[2],
  // seq[1] and seq[0]. The outline is pushed only after the loop, so an element of a wrong type
  // leaves no half-filled outline on the stack.
  for (CARD i = n; i > 0; --i) o->seq[i - 1] = PopTrajectory(s);
  PushAny(s, Any::Object(Kind::outline, o));
}

// The path of an outline: its trajectories in order.  A path procedure
// refers to it, so it lives as long as the call that takes the path.
struct OutlinePath {
  P::Outline o;
  void operator()(P::MoveToProc m, P::LineToProc l, P::CurveToProc cu, P::ConicToProc co, P::ArcToProc a) const {
    P::MapOutline(o, m, l, cu, co, a);
  }
};

}  // namespace

// The initializers of one declaration run from left to right, so f, the top element, is popped
// first and a last. The operators below with several pops in one declaration depend on the same
// rule.
void ApplyMAKET(State s) {
  REAL f = PopReal(s), e = PopReal(s), d = PopReal(s), c = PopReal(s), b = PopReal(s), a = PopReal(s);
  PushTransformation(s, T::Create(a, b, c, d, e, f));
}
void ApplyTRANSLATE(State s) { PushTransformation(s, T::Translate(PopVec(s))); }
void ApplyROTATE(State s) { PushTransformation(s, T::Rotate(PopReal(s))); }
void ApplySCALE(State s) { PushTransformation(s, T::Scale(PopReal(s))); }
void ApplySCALE2(State s) { PushTransformation(s, T::Scale2(PopVec(s))); }
// The top element is the second operand, so m and n reach Concat in the order they were pushed.
void ApplyCONCAT(State s) {
  Imager::Transformation n = PopTransformation(s);
  Imager::Transformation m = PopTransformation(s);
  PushTransformation(s, T::Concat(m, n));
}
// The operand is popped in a statement of its own because C++ does not fix the order in which a
// call's arguments are evaluated. A bad operand is thus reported before a missing context. The
// operators below follow the same pattern.
void ApplyCONCATT(State s) {
  Imager::Transformation m = PopTransformation(s);
  Imager::ConcatT(ContextOf(s), m);
}
void ApplyMOVE(State s) { Imager::Move(ContextOf(s)); }
void ApplyTRANS(State s) { Imager::Trans(ContextOf(s)); }
void ApplySETXY(State s) {
  VEC p = PopVec(s);
  Imager::SetXY(ContextOf(s), p);
}
void ApplySETXYREL(State s) {
  VEC v = PopVec(s);
  Imager::SetXYRel(ContextOf(s), v);
}
void ApplySETXREL(State s) {
  REAL x = PopReal(s);
  Imager::SetXRel(ContextOf(s), x);
}
void ApplySETYREL(State s) {
  REAL y = PopReal(s);
  Imager::SetYRel(ContextOf(s), y);
}
// Leaves y on top of x, the order SETXY takes them in.
void ApplyGETCP(State s) { PushVec(s, B::GetCP(ContextOf(s), false)); }
void ApplyEXTRACTPIXELARRAY(State s) {
  Vector select = PopVector(s);
  VectorShape sh = Shape(select);
  Imager::PixelArray pa = PopPixelArray(s);
  if (sh.lowerBound != 0) MasterErrorC(ErrorCode::wrongShape, "EXTRACTPIXELARRAY select Vector should be origin zero.");
  // Extract gets the vector's length and this lookup in place of a list. A select vector of 2 and
  // 0 gives size 2, with pick(0) = 2 and pick(1) = 0. The lower bound of 0 tested above is what
  // lets j index the vector directly.
  auto pick = [&](INT j) { return static_cast<INT>(GetCardinal(select, j)); };
  PushPixelArray(s, ImagerPixelArray::Extract(pa, sh.size, Rope::ProcRef<INT(INT)>(pick)));
}
// Operands from the bottom: xPixels, yPixels, samplesPerPixel, the maximum or maxima, interleaved,
// the transformation and the samples.
void ApplyMAKEPIXELARRAY(State s) {
  Vector samples = PopVector(s);
  Imager::Transformation m = PopTransformation(s);
  BOOL interleaved = PopBool(s);
  Vector maxima = nullptr;
  CARD maximum = 0;
  // The maximum may be one number for all samples or a vector of them, so the type is looked at
  // before anything is popped. The alternative not given stays nullptr or 0.
  if (TopType(s) == vector) maxima = PopVector(s);
  else maximum = PopCardinal(s);
  CARD samplesPerPixel = PopCardinal(s);
  CARD yPixels = PopCardinal(s);
  CARD xPixels = PopCardinal(s);
  PushPixelArray(s, IPImager::MakePixelArray(xPixels, yPixels, samplesPerPixel, maxima, maximum, interleaved, m,
                                             samples));
}
void ApplyFINDDECOMPRESSOR(State s) { PushOperator(s, IPImager::FindDecompressor(s, PopVector(s))); }
// An unknown name still leaves a color on the stack, because FindColor substitutes gray; the
// operator lookups beside it raise a master error.
void ApplyFINDCOLOR(State s) { PushColor(s, IPImager::FindColor(s, PopVector(s))); }
void ApplyFINDCOLOROPERATOR(State s) { PushOperator(s, IPImager::FindColorOperator(s, PopVector(s))); }
void ApplyFINDCOLORMODELOPERATOR(State s) { PushOperator(s, IPImager::FindColorModelOperator(s, PopVector(s))); }
void ApplyMAKESAMPLEDCOLOR(State s) {
  ImagerColor::ColorOperator op = IPImager::ColorOperatorFromOperator(PopOperator(s));
  Imager::Transformation um = PopTransformation(s);
  Imager::PixelArray pa = PopPixelArray(s);
  PushColor(s, ImagerColor::MakeSampledColor(pa, um, op));
}
// Sampled black takes one one-bit sample per pixel.
Imager::PixelArray PopBlackPixelArray(State s) {
  Imager::PixelArray pa = PopPixelArray(s);
  // The count is tested first, so the maximum is asked for only when sample 0 is the sole sample.
  // A single sample with a maximum of 255 is refused.
  if (pa->samplesPerPixel != 1 || ImagerPixelArray::MaxSampleValue(pa, 0) != 1)
    MasterErrorC(ErrorCode::illegalArguments, "Sampled black needs one one-bit sample per pixel");
  return pa;
}
void ApplyMAKESAMPLEDBLACK(State s) {
  BOOL clear = PopBool(s);
  Imager::Transformation um = PopTransformation(s);
  Imager::PixelArray pa = PopBlackPixelArray(s);
  PushColor(s, ImagerColor::MakeSampledBlack(pa, um, clear));
}
// Takes the operands of MAKESAMPLEDCOLOR but gives them to the context and pushes nothing.
void ApplySETSAMPLEDCOLOR(State s) {
  ImagerColor::ColorOperator op = IPImager::ColorOperatorFromOperator(PopOperator(s));
  Imager::Transformation m = PopTransformation(s);
  Imager::PixelArray pa = PopPixelArray(s);
  Imager::SetSampledColor(ContextOf(s), pa, m, op);
}
void ApplySETSAMPLEDBLACK(State s) {
  BOOL clear = PopBool(s);
  Imager::Transformation m = PopTransformation(s);
  Imager::PixelArray pa = PopBlackPixelArray(s);
  Imager::SetSampledBlack(ContextOf(s), pa, m, clear);
}
// Pushes the font vector back after the mask, so a master can mask several characters in a row by
// pushing only the next code each time.
void ApplyMASKCHAR(State s) {
  CARD c = PopCardinal(s);
  Vector fontVector = PopVector(s);
  IPTypeface::MaskChar(s, fontVector, c);
  PushVector(s, fontVector);
}
void ApplyMAKEFONT(State s) { PushFont(s, IPTypeface::MakeFont(PopVector(s))); }
void ApplyMAKEGRAY(State s) { PushColor(s, Imager::MakeGray(PopReal(s))); }
void ApplySETGRAY(State s) {
  REAL f = PopReal(s);
  Imager::SetGray(ContextOf(s), f);
}
void ApplyMOVETO(State s) { PushTrajectory(s, P::MoveTo(PopVec(s))); }
// The point lies above the trajectory it extends. The old trajectory is popped and the longer one
// pushed, so "0 0 MOVETO 3 4 LINETO" leaves a single element.
void ApplyLINETO(State s) {
  VEC p = PopVec(s);
  PushTrajectory(s, P::LineTo(PopTrajectory(s), p));
}
void ApplyLINETOX(State s) {
  REAL x = PopReal(s);
  PushTrajectory(s, P::LineToX(PopTrajectory(s), x));
}
void ApplyLINETOY(State s) {
  REAL y = PopReal(s);
  PushTrajectory(s, P::LineToY(PopTrajectory(s), y));
}
// Takes six numbers off, the end point p3 first, before the trajectory beneath them is reached.
void ApplyCURVETO(State s) {
  VEC p3 = PopVec(s), p2 = PopVec(s), p1 = PopVec(s);
  PushTrajectory(s, P::CurveTo(PopTrajectory(s), p1, p2, p3));
}
void ApplyCONICTO(State s) {
  REAL r = PopReal(s);
  VEC p2 = PopVec(s), p1 = PopVec(s);
  PushTrajectory(s, P::ConicTo(PopTrajectory(s), p1, p2, r));
}
void ApplyARCTO(State s) {
  VEC p2 = PopVec(s), p1 = PopVec(s);
  PushTrajectory(s, P::ArcTo(PopTrajectory(s), p1, p2));
}
void ApplyMAKEOUTLINE(State s) { MakeOutline(s, false); }
void ApplyMAKEOUTLINEODD(State s) { MakeOutline(s, true); }
// The wrap rule comes from the outline: false when MAKEOUTLINE built it, true for MAKEOUTLINEODD.
void ApplyMASKFILL(State s) {
  OutlinePath path{PopOutline(s)};
  Imager::MaskFill(ContextOf(s), Imager::PathProc(path), path.o->oddWrap);
}
// Fills with the odd rule whatever flag the outline carries.
void ApplyMASKFILLPARITY(State s) {
  OutlinePath path{PopOutline(s)};
  Imager::MaskFill(ContextOf(s), Imager::PathProc(path), true);
}
void ApplyMASKRECTANGLE(State s) {
  Imager::Rectangle r = PopRectangle(s);
  Imager::MaskRectangle(ContextOf(s), r);
}
void ApplySTARTUNDERLINE(State s) { Imager::StartUnderline(ContextOf(s)); }
void ApplyMASKUNDERLINE(State s) {
  REAL h = PopReal(s);
  REAL dy = PopReal(s);
  Imager::MaskUnderline(ContextOf(s), dy, h);
}
// A trapezoid with two edges parallel to the x axis, so each y serves two corners. Pushing 0 0 10
// 8 5 2 gives the corners (0, 0), (10, 0), (8, 5) and (2, 5).
void ApplyMASKTRAPEZOIDX(State s) {
  REAL x4 = PopReal(s), y3 = PopReal(s), x3 = PopReal(s), x2 = PopReal(s), y1 = PopReal(s), x1 = PopReal(s);
  auto path = [&](P::MoveToProc m, P::LineToProc l, P::CurveToProc, P::ConicToProc, P::ArcToProc) {
    m({x1, y1});
    l({x2, y1});
    l({x3, y3});
    l({x4, y3});
  };
  Imager::MaskFill(ContextOf(s), Imager::PathProc(path), false);
}
// The same with two edges parallel to the y axis, each x serving two corners. Pushing 0 0 10 5 8 2
// gives (0, 0), (0, 10), (5, 8) and (5, 2).
void ApplyMASKTRAPEZOIDY(State s) {
  REAL y4 = PopReal(s), y3 = PopReal(s), x3 = PopReal(s), y2 = PopReal(s), y1 = PopReal(s), x1 = PopReal(s);
  auto path = [&](P::MoveToProc m, P::LineToProc l, P::CurveToProc, P::ConicToProc, P::ArcToProc) {
    m({x1, y1});
    l({x1, y2});
    l({x3, y3});
    l({x3, y4});
  };
  Imager::MaskFill(ContextOf(s), Imager::PathProc(path), false);
}
void ApplyMASKSTROKE(State s) {
  P::Trajectory t = PopTrajectory(s);
  Imager::Context c = ContextOf(s);
  P::Trajectory move = t->previous;
  // A trajectory of just one move and one line is drawn as a vector between its two points. A
  // second LINETO makes the previous element a line, so it takes the general stroke. P::Kind must
  // be spelled out, since plain Kind is the stack's tag.
  if (t->kind == P::Kind::line && move != nullptr && move->kind == P::Kind::move && move->previous == nullptr)
    Imager::MaskVector(c, move->lastPoint, t->lastPoint);
  else
    Imager::MaskStrokeTrajectory(c, t, false);
}
void ApplyMASKSTROKECLOSED(State s) {
  P::Trajectory t = PopTrajectory(s);
  Imager::MaskStrokeTrajectory(ContextOf(s), t, true);
}
void ApplyMASKVECTOR(State s) {
  VEC p2 = PopVec(s), p1 = PopVec(s);
  Imager::MaskVector(ContextOf(s), p1, p2);
}
void ApplyMASKDASHEDSTROKE(State s) {
  REAL length = PopReal(s);
  REAL offset = PopReal(s);
  Vector pattern = PopVector(s);
  VectorShape sh = Shape(pattern);
  P::Trajectory t = PopTrajectory(s);
  // Imager counts the pattern from 0 while the vector may start elsewhere: with a lower bound of
  // 1, element(0) reads element 1.
  auto element = [&](INT i) { return GetReal(pattern, sh.lowerBound + i); };
  Imager::MaskDashedStrokeTrajectory(ContextOf(s), t, sh.size, Imager::PatternProc(element), offset, length);
}
void ApplyMASKPIXEL(State s) {
  Imager::PixelArray pa = PopPixelArray(s);
  Imager::MaskPixel(ContextOf(s), pa);
}
void ApplyCLIPOUTLINE(State s) {
  OutlinePath path{PopOutline(s)};
  Imager::Clip(ContextOf(s), Imager::PathProc(path), path.o->oddWrap, false);
}
void ApplyCLIPRECTANGLE(State s) {
  Imager::Rectangle r = PopRectangle(s);
  Imager::ClipRectangle(ContextOf(s), r, false);
}
// The named font; a substituted one is reported as an appearance warning.
void ApplyFINDFONT(State s) {
  ROPE name = NameFromVector(PopVector(s));
  // Doubles as the flag that a substitution took place, so it must be non-null whenever a warning
  // was caught.
  ROPE substituted = nullptr;
  Imager::Font font = nullptr;
  // Resuming from the warning lets Find go on and return the substitute font; rejecting passes
  // other errors outward, and then nothing is pushed.
  ZM::Catch([&] { font = ImagerFont::Find(name, 1); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *w = r.ArgsOf(ImagerError::Warning)) {
                // A warning without a text gets a default one, or the test after the catch would
                // miss the substitution.
                substituted = w->explanation != nullptr ? w->explanation : Rope::FromCString("font substituted");
                return ZM::Resume();
              }
              return ZM::Reject();
            });
  if (substituted != nullptr) AppearanceWarning(ErrorCode::fontSubstitution, substituted);
  PushFont(s, font);
}
void ApplyMODIFYFONT(State s) {
  Imager::Transformation m = PopTransformation(s);
  Imager::Font font = PopFont(s);
  PushFont(s, ImagerFont::Modify(font, m));
}
void ApplyALTERNATEMETRICS(State s) {
  Any name = PopAny(s);
  // The name may be a vector of character codes or an identifier, so it is popped untyped and
  // turned into one key here.
  ROPE key = Type(name) == vector ? RopeFromVector(VectorFromAny(name)) : IdentifierFromAny(name);
  Imager::Font font = PopFont(s);
  PushFont(s, ImagerFont::SelectAlternateMetrics(font, key));
}
void ApplySETFONT(State s) {
  CARD n = PopCardinal(s);
  Any x = FGet(s, n);
  // The font comes from a frame element and not from the stack, so PopFont's check does not cover
  // it. Both the tag and the reference are tested before the cast.
  if (x.kind != Kind::font || x.ref == nullptr) MasterErrorC(ErrorCode::wrongType, "Wrong type (expected Font)");
  Imager::SetFont(ContextOf(s), static_cast<Imager::Font>(x.ref));
}
void ApplySHOW(State s) { ShowVector(s, PopVector(s), 0); }
void ApplySHOWANDXREL(State s) { ShowVector(s, PopVector(s), 1); }
void ApplySHOWBACKWARD(State s) { ShowVector(s, PopVector(s), 2); }
void ApplySHOWANDFIXEDXREL(State s) {
  REAL x = PopReal(s);
  ShowVector(s, PopVector(s), 3, x);
}
void ApplyCORRECTMASK(State s) { Imager::CorrectMask(ContextOf(s)); }
void ApplyCORRECTSPACE(State s) {
  VEC v = PopVec(s);
  Imager::CorrectSpace(ContextOf(s), v);
}
void ApplySPACE(State s) {
  REAL x = PopReal(s);
  Imager::Space(ContextOf(s), x);
}
void ApplySETCORRECTMEASURE(State s) {
  VEC v = PopVec(s);
  Imager::SetCorrectMeasure(ContextOf(s), v);
}
void ApplySETCORRECTTOLERANCE(State s) {
  VEC v = PopVec(s);
  Imager::SetCorrectTolerance(ContextOf(s), v);
}
// Each pass of the correction runs the inline body from its start with
// the frame and environment of the CORRECT.
void ApplyCORRECT(State s) {
  Vector frame = Frame(s), env = Env(s);
  // The index stands at the inline body that follows CORRECT. It is saved because running the body
  // moves it on.
  int64_t start = s->index;
  bool ran = false;
  auto pass = [&] {
    ran = true;
    // An earlier pass left the index behind the body, so without this a second pass would read
    // what follows it.
    s->index = start;
    DoWithMarkProtection(s, Action([&] { CallInlineBody(s, frame, env, false); }));
  };
  Imager::Correct(ContextOf(s), Imager::Action(pass));
  // If Correct made no pass, the index is still at the body, which would then be taken as ordinary
  // instructions. After a pass the body has already been consumed and must not be skipped again.
  if (!ran) SkipInlineBody(s);
}

}  // namespace IPImage

extern "C" void ZM_install_IPImageImpl() { ZM::DeclareProgram("IPImageImpl", {"IPImage"}); }
// Nothing to start: the variable table is a constant and the program keeps no state of its own.
extern "C" void ZM_run_IPImageImpl() {}
