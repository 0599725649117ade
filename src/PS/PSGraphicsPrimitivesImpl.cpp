// The graphics operators of the level 1 interpreter: graphics state,
// colour, screen and transfer, matrices and coordinates, path construction,
// clipping and painting, the device and page operators, and the table that
// registers them (with the image operators of their own file) in every new
// instance.  Each pops and checks its operands and calls the instance's
// graphics handle through its class record.

#include <cmath>

#include "Atom.h"
#include "GStateCommon.h"
#include "GraphicsOperators.h"
#include "PSGraphics.h"
#include "PSGraphicsOperators.h"
#include "PSGraphicsSupport.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSPrivate.h"
#include "PSSlick.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSGraphicsOperators {

using namespace PSPrelude;

// The order of the tests matters: the length is read only once the operand is known to be an array
// the program may read. A packed array already fails the first test.
void CheckMatrixArray(Root root, PSObject o) {
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  if (Access(o) < readOnly) PI::AccessCheck();
  if (Length(o) != 6) ArrayLenError(root);
}

// The comparison is strict, so version 38.0 itself still answers typecheck, while 47.0 answers
// rangecheck.
void ArrayLenError(Root root) { CommonError(root->version > 38.0f ? rangecheck : typecheck); }

CARD GenLen(PSObject o) {
  if (TypeOf(o) != arrayType && TypeOf(o) != packedArrayType) PI::TypeCheck();
  return Length(o);
}

// There is no return after the last line, so this relies on TypeCheck raising and not coming back.
PSObject GenGet(PSObject o, CARD i) {
  if (TypeOf(o) == arrayType) return PI::ArrayGet(o, i);
  if (TypeOf(o) == packedArrayType) return PI::PackedArrayGet(o, i);
  PI::TypeCheck();
}

// The ends 0 and 1 pass unchanged. At any version but 0.0, -0.2 becomes 0 and 1.7 becomes 1. A NaN
// fails both comparisons and comes out as 1.
REAL RangeRule(Root root, REAL v) {
  if (v >= 0.0f && v <= 1.0f) return v;
  if (root->version == 0.0f) PI::RangeCheck();
  return v < 0.0f ? 0.0f : 1.0f;
}

}  // namespace PSGraphicsOperators

namespace PSGraphicsSupport {

using namespace PSPrelude;

PSObject ArrayFromMatrix(Root root, PSObject array, Transformation m) {
  // Tested before the first ArrayPut, so an array of the wrong length is left untouched.
  if (Length(array) != 6) PSGraphicsOperators::ArrayLenError(root);
  // The array runs column by column while the record names its fields row by row (x' = ax + by +
  // c, y' = dx + ey + f). The translation therefore ends up in the last two elements: a move by
  // (5, 7) is stored as 1 0 0 1 5 7.
  const REAL v[6] = {m->a, m->d, m->b, m->e, m->c, m->f};
  for (CARD i = 0; i < 6; i++) PI::ArrayPut(root, array, i, PI::ObjectFromReal(v[i]));
  return array;
}

void PushMatrix(Root root, PSObject array, Transformation m) { PI::Push(root, ArrayFromMatrix(root, array, m)); }

PSObject PopMatrixArray(Root root) {
  PSObject a = PI::PopArray(root, 3);
  if (Length(a) != 6) PSGraphicsOperators::ArrayLenError(root);
  return a;
}

// Answers a new transformation that belongs to the caller; InvertMatrixOp, for one, hands it to an
// Owned. Later changes to the array do not reach it.
Transformation MatrixFromArray(Root root, PSObject array) {
  PSGraphicsOperators::CheckMatrixArray(root, array);
  REAL v[6];
  for (CARD i = 0; i < 6; i++) v[i] = PI::RealFromObject(PI::ArrayGet(array, i));
  // Undoes the reordering of ArrayFromMatrix: the array 1 2 3 4 5 6 becomes Create(1, 3, 5, 2, 4,
  // 6), that is a=1, b=3, c=5, d=2, e=4, f=6. The two functions must change together.
  return IT::Create(v[0], v[2], v[4], v[1], v[3], v[5]);
}

// Pops whatever is on top; the type, access and length tests all happen in MatrixFromArray.
Transformation PopMatrix(Root root) { return MatrixFromArray(root, PI::Pop(root)); }

}  // namespace PSGraphicsSupport

namespace PSGraphicsOperators {

namespace {

using namespace PSGraphicsSupport;

// Made once in Start and shared by matrix and identmatrix in every instance, so it must not be
// modified or put into an Owned, which would destroy it.
IT::Transformation identity;
Atom::ATOM setscreenKind, settransferKind;
// The property under which setscreen leaves the instance on the graphics handle while it runs.
Atom::ATOM rootKey;

// The operators level 2 has alike (GraphicsOperators.h).
using GO = GraphicsOperators::Operators<GraphicsLevel>;
using Owned = GO::Owned;

// ---- graphics state ----

void GSaveOp(Root root) { PG::GSave(G(root), static_cast<INT>(root->saveLevel)); }
void GRestoreOp(Root root) { PG::GRestore(G(root), static_cast<INT>(root->saveLevel)); }
void GRestoreAllOp(Root root) { PG::GRestoreAll(G(root), static_cast<INT>(root->saveLevel)); }

// Caps and joins as the class numbers them (GStateCommon).
using GStateCommon::kCapFromImager;
using GStateCommon::kCapToImager;
using GStateCommon::kJoinFromImager;
using GStateCommon::kJoinToImager;

// The handle's answer indexes the table directly, so each cap the class can report needs an entry
// there. The same holds for joins below.
void CurrentLineCapOp(Root root) { PI::PushInt(root, kCapFromImager[PG::CurrentLineCap(G(root))]); }
void CurrentLineJoinOp(Root root) { PI::PushInt(root, kJoinFromImager[PG::CurrentLineJoin(G(root))]); }
void SetMiterLimitOp(Root root) {
  REAL v = PI::PopReal(root);
  // Exactly 1 is accepted; anything smaller is refused before the graphics state is touched.
  if (v < 1.0f) PI::RangeCheck();
  PG::SetMiterLimit(G(root), v);
}

void SetDashOp(Root root) {
  REAL offset = PI::PopReal(root);
  PSObject array = PI::PopArray(root, 2);
  CARD n = Length(array);
  // An empty array skips every check and goes straight to SetDash, which means an unbroken line.
  if (n > 0) {
    // The limit is tested before any element is read, so a long array gives limitcheck even if its
    // elements are of the wrong type.
    if (n > 11) CommonError(limitcheck);
    bool positive = false;
    for (CARD i = 0; i < n; i++) {
      PSObject e = PI::ArrayGet(array, i);
      if (TypeOf(e) != integerType && TypeOf(e) != realType) PI::TypeCheck();
      REAL v = PI::RealFromObject(e);
      if (v < 0.0f) PI::RangeCheck();
      if (v > 0.0f) positive = true;
    }
    // A pattern of zeros only would never advance along the path. So [3 0] is accepted and [0 0]
    // is a rangecheck.
    if (!positive) PI::RangeCheck();
  }
  // The state is given the program's own array object, not the reals read during the checks.
  PG::SetDash(G(root), PG::Dash{array, offset});
}
void SetFlatOp(Root root) {
  REAL v = PI::PopReal(root);
  // Out-of-range values are never an error here: 0 becomes 0.2 and 250 becomes 100.
  v = v < 0.2f ? 0.2f : v > 100.0f ? 100.0f : v;
  PG::SetFlat(G(root), v);
}

REAL PopColor(Root root) { return RangeRule(root, PI::PopReal(root)); }

void SetGrayOp(Root root) { PG::SetGray(G(root), PopColor(root)); }
void CurrentGrayOp(Root root) { PI::PushReal(root, PG::CurrentGray(G(root))); }
void SetHSBColorOp(Root root) {
  // The last operand pushed is on top, so the components come off in reverse order and are put
  // right when the record is built. The RGB operator does the same.
  REAL b = PopColor(root);
  REAL s = PopColor(root);
  REAL h = PopColor(root);
  PG::SetHSBColor(G(root), PG::HSBColor{h, s, b});
}
void CurrentHSBColorOp(Root root) {
  PG::HSBColor c = PG::CurrentHSBColor(G(root));
  PI::PushReal(root, c.hue);
  PI::PushReal(root, c.saturation);
  PI::PushReal(root, c.brightness);
}
void SetRGBColorOp(Root root) {
  REAL b = PopColor(root);
  REAL g = PopColor(root);
  REAL r = PopColor(root);
  PG::SetRGBColor(G(root), PG::RGBColor{r, g, b});
}
void CurrentRGBColorOp(Root root) {
  PG::RGBColor c = PG::CurrentRGBColor(G(root));
  PI::PushReal(root, c.red);
  PI::PushReal(root, c.green);
  PI::PushReal(root, c.blue);
}

// ---- screen and transfer ----

struct SpotDataRep {
  // Spot receives only an untyped pointer and two coordinates, so the instance to run the
  // procedure in has to travel in this record.
  Root root;
  REAL frequency;
  REAL angle;
  PSObject proc;
  // What PSSlick::Check answered for proc. Spot executes this one, while the graphics state is
  // given the original, which is what currentscreen pushes.
  PSObject recognised;
  static constexpr const char *kTypeString = "PSGraphicsOperators.SpotDataRep";
};
// Runs the procedure on the instance's own operand stack: x and y go on, one number must be on top
// afterwards. Unlike in TransFunc, the result gets no range test.
REAL Spot(REF data, REAL x, REAL y) {
  SpotDataRep *d = static_cast<SpotDataRep *>(data);
  PI::PushReal(d->root, x);
  PI::PushReal(d->root, y);
  PI::Execute(d->root, d->recognised, false);
  return PI::PopReal(d->root);
}

void SetScreenOp(Root root) {
  PSObject proc = PI::PopProc(root);
  REAL angle = PI::PopReal(root);
  REAL frequency = PI::PopReal(root);
  // Written as a negation so that a NaN is refused along with zero and negative frequencies.
  if (!(frequency > 0.0f)) CommonError(undefinedresult);
  PG::Graphics h = G(root);
  PG::PutProp(h, rootKey, root);
  // The property is removed however the operator ends, including by an error raised from the spot
  // procedure, so no later call finds a stale instance on the handle.
  ZM::Cleanup unbind([&] { PG::PutProp(h, rootKey, nullptr); });
  PSObject recognised = PSSlick::Check(root, proc, setscreenKind);
  // Allocated on the heap because the spot function handed to SetScreen carries this pointer,
  // which must stay good if the class keeps the function beyond this call.
  SpotDataRep *d = ZM::New<SpotDataRep>();
  *d = SpotDataRep{root, frequency, angle, proc, recognised};
  PG::SetScreen(h, PG::Screen{frequency, angle, proc}, PG::SpotFunction{&Spot, d});
}
void CurrentScreenOp(Root root) {
  PG::Screen s = PG::CurrentScreen(G(root));
  PI::PushReal(root, s.frequency);
  PI::PushReal(root, s.angle);
  PI::Push(root, s.proc);
}

struct TransferDataRep {
  Root root;
  PSObject proc;
  PSObject recognised;
  static constexpr const char *kTypeString = "PSGraphicsOperators.TransferDataRep";
};
// Whatever the procedure leaves goes through RangeRule: a result of 1.3 counts as 1, or is a
// rangecheck at version 0.0.
REAL TransFunc(REF data, REAL x) {
  TransferDataRep *d = static_cast<TransferDataRep *>(data);
  PI::PushReal(d->root, x);
  PI::Execute(d->root, d->recognised, false);
  return RangeRule(d->root, PI::PopReal(d->root));
}

// The same split as in setscreen: the state gets the original procedure for currenttransfer to
// push, and TransFunc runs the one PSSlick::Check answered. No property is put on the handle here.
void SetTransferOp(Root root) {
  PSObject proc = PI::PopProc(root);
  TransferDataRep *d = ZM::New<TransferDataRep>();
  *d = TransferDataRep{root, proc, PSSlick::Check(root, proc, settransferKind)};
  PG::SetTransfer(G(root), proc, PG::TransferFunction{&TransFunc, d});
}
void CurrentTransferOp(Root root) { PI::Push(root, PG::CurrentTransfer(G(root))); }

// ---- matrices ----

void MatrixOp(Root root) { PushMatrix(root, PI::ArrayCreate(root, 6), identity); }
void InitMatrixOp(Root root) {
  PG::Graphics h = G(root);
  PG::SetMatrix(h, PG::DefaultMatrix(h));
}
// The operand array itself is overwritten and pushed back; no new array is made.
void IdentMatrixOp(Root root) { PushMatrix(root, PopMatrixArray(root), identity); }

// Only looks at the top operand without popping it. It must be asked before the numbers are
// popped, because a matrix operand lies above them. A packed array does not count as a matrix.
bool MatrixOnTop(Root root) { return PI::TypeIndexHard(root, 0) == arrayType; }

// translate, scale and rotate: with a matrix operand the matrix is filled,
// else the transformation is concatenated to the CTM.
void Modify(Root root, bool withMatrix, PSObject array, IT::Transformation t) {
  // Takes over the transformation the caller has just made, so it is destroyed even if filling the
  // array or Concat raises an error.
  Owned m(t);
  if (withMatrix) {
    PushMatrix(root, array, m.m);
  } else {
    PG::Concat(G(root), m.m);
  }
}
// For 10 20 translate, ty = 20 comes off first, then tx = 10, and the CTM changes. With a matrix
// on top, that array becomes 1 0 0 1 10 20 and the CTM stays as it was.
void TranslateOp(Root root) {
  bool withMatrix = MatrixOnTop(root);
  PSObject a = withMatrix ? PopMatrixArray(root) : PSObject{};
  REAL ty = PI::PopReal(root);
  REAL tx = PI::PopReal(root);
  Modify(root, withMatrix, a, IT::Translate(VEC{tx, ty}));
}
void ScaleOp(Root root) {
  bool withMatrix = MatrixOnTop(root);
  PSObject a = withMatrix ? PopMatrixArray(root) : PSObject{};
  REAL sy = PI::PopReal(root);
  REAL sx = PI::PopReal(root);
  Modify(root, withMatrix, a, IT::Scale2(VEC{sx, sy}));
}
void RotateOp(Root root) {
  bool withMatrix = MatrixOnTop(root);
  PSObject a = withMatrix ? PopMatrixArray(root) : PSObject{};
  REAL angle = PI::PopReal(root);
  Modify(root, withMatrix, a, IT::Rotate(angle));
}

// The four operators differ only in the two flags; the vector forms leave out the translation.
// With the matrix 1 0 0 1 5 7 and the operands 2 3, transform gives 7 10, dtransform 2 3 and
// itransform -3 -4.
void Coordinates(Root root, bool inverse, bool vector) {
  // A matrix operand is read into a record on this stack, the CTM is a copy
  // destroyed however the call ends.
  IT::TransformationRep local;
  IT::Transformation m = &local;
  // Stays empty when a matrix operand is used: m then points at the stack record, which must not
  // be destroyed as a heap transformation.
  Owned ctm(nullptr);
  if (MatrixOnTop(root)) {
    PSObject a = PI::Pop(root);
    CheckMatrixArray(root, a);
    REAL v[6];
    for (CARD i = 0; i < 6; i++) v[i] = PI::RealFromObject(PI::ArrayGet(a, i));
    // The element order of MatrixFromArray, but set in place, so this path allocates no
    // transformation.
    IT::Set(m, v[0], v[2], v[4], v[1], v[3], v[5]);
  } else {
    ctm.m = m = PG::CurrentMatrix(G(root));
  }
  REAL y = PI::PopReal(root);
  REAL x = PI::PopReal(root);
  // Only the inverse directions need this test; a singular matrix can still map points forward.
  if (inverse && IT::Singular(m)) CommonError(undefinedresult);
  VEC p{x, y};
  VEC r = inverse ? (vector ? IT::InverseTransformVec(m, p) : IT::InverseTransform(m, p))
                  : (vector ? IT::TransformVec(m, p) : IT::Transform(m, p));
  PI::PushReal(root, r.x);
  PI::PushReal(root, r.y);
}
void TransformOp(Root root) { Coordinates(root, false, false); }
void DTransformOp(Root root) { Coordinates(root, false, true); }
void ITransformOp(Root root) { Coordinates(root, true, false); }
void IDTransformOp(Root root) { Coordinates(root, true, true); }
void InvertMatrixOp(Root root) {
  // The array to be filled is the top operand, the matrix to invert lies below it.
  PSObject m2 = PopMatrixArray(root);
  Owned m1(PopMatrix(root));
  if (IT::Singular(m1.m)) CommonError(undefinedresult);
  IT::ApplyInvert(m1.m);
  // The source was copied into m1 and inverted before anything is written, so both operands may be
  // the same array. A singular source raises its error earlier and leaves the target unchanged.
  PushMatrix(root, m2, m1.m);
}

// ---- paths ----

void CurrentPointOp(Root root) {
  VEC p = PG::CurrentPoint(G(root));
  PI::PushReal(root, p.x);
  PI::PushReal(root, p.y);
}
// The operands come off from the end: for 0 0 10 0 90 arc, a2 = 90, a1 = 0, r = 10 and then the
// centre (0, 0). The angles are passed on as given, and only the flag tells arc from arcn.
void ArcCommon(Root root, bool clockwise) {
  REAL a2 = PI::PopReal(root);
  REAL a1 = PI::PopReal(root);
  REAL r = PI::PopReal(root);
  VEC c = GO::PopPoint(root);
  PG::Arc(G(root), c, r, a1, a2, clockwise);
}
void ArcOp(Root root) { ArcCommon(root, false); }
void ArcNOp(Root root) { ArcCommon(root, true); }
void PathBBoxOp(Root root) {
  PG::Box b = PG::PathBBox(G(root));
  PI::PushReal(root, b.llx);
  PI::PushReal(root, b.lly);
  PI::PushReal(root, b.urx);
  PI::PushReal(root, b.ury);
}

void PathForAllOp(Root root) {
  // Popped in reverse of the operand order move, line, curve, close. All four are off the stack
  // before any procedure runs, so the procedures see only the program's own operands below the
  // coordinates.
  PSObject close = PI::Pop(root);
  PSObject curve = PI::Pop(root);
  PSObject line = PI::Pop(root);
  PSObject move = PI::Pop(root);
  // Recorded before the enumeration starts, as the level the execution stack has to return to.
  CARD depth = root->execCount;
  PG::Graphics h = G(root);
  auto point = [&](PSObject proc, VEC p) {
    PI::PushReal(root, p.x);
    PI::PushReal(root, p.y);
    PI::Execute(root, proc, false);
  };
  auto onMove = [&](VEC p) { point(move, p); };
  auto onLine = [&](VEC p) { point(line, p); };
  // Six numbers in path order, the first control point deepest and the end point on top.
  auto onCurve = [&](VEC p1, VEC p2, VEC p3) {
    PI::PushReal(root, p1.x);
    PI::PushReal(root, p1.y);
    PI::PushReal(root, p2.x);
    PI::PushReal(root, p2.y);
    PI::PushReal(root, p3.x);
    PI::PushReal(root, p3.y);
    PI::Execute(root, curve, false);
  };
  auto onClose = [&] { PI::Execute(root, close, false); };
  // exit in any of the procedures ends the enumeration without error.
  root->exitCatchers++;
  // Runs on a normal end, on exit and on any other error, which the handler below rejects and lets
  // pass, so the count of catchers stays balanced. An exit can leave entries of the interrupted
  // procedure behind: with depth 4 and 6 entries, two are dropped, and the current file is then
  // worked out again from what remains.
  ZM::Cleanup done([&] {
    root->exitCatchers--;
    if (root->execCount > depth) {
      root->execCount = depth;
      PSPrivate::CalcCurrentFile(root);
    }
  });
  (void)ZM::Catch([&] { PG::PathForAll(h, onMove, onLine, onCurve, onClose); },
                  [](const ZM::Raised &r) { return r.Is(PI::Exit) ? ZM::UnwindWith(0) : ZM::Reject(); });
}


// ---- device and page ----

INT Copies(Root root) {
  // Looked up by name at every call, so a new definition of #copies takes effect from the next
  // page.
  PSObject v = PI::Load(root, PI::NameFromText(root, PI::TextFromChars("#copies")));
  INT n = PI::IntFromObject(v);
  // Zero is a valid count; only negative ones are refused.
  if (n < 0) PI::RangeCheck();
  return n;
}
// The count is computed before ShowPage is entered, so a bad #copies raises its error while the
// page is still untouched.
void ShowPageOp(Root root) { PG::ShowPage(G(root), Copies(root)); }
// The last argument is the erase flag, off here, whereas DefaultShowPage passes true.
void CopyPageOp(Root root) { PG::CopyPage(G(root), Copies(root), false); }
void SetPageDeviceOp(Root root) {
  (void)PI::PopDict(root, 2);
  // The dictionary's entries are not read; the operator's one effect is to reset the graphics
  // state.
  PG::InitGraphics(G(root));
}
// Each call pushes a fresh dictionary with no entries, so a program may change it without
// affecting later calls.
void CurrentPageDeviceOp(Root root) { PI::Push(root, PI::DictCreate(root, 1)); }

void Initialize(Root root) {
// The function is a template argument of ProcOf, so f must be a compile-time constant: a plain
// function or a static member taking the Root, not a capturing lambda.
#define R(name, f) PI::RegisterOperator(root, PI::TextFromChars(name), ZM::ProcOf<f>())
  R("gsave", &GSaveOp);
  R("grestore", &GRestoreOp);
  R("grestoreall", &GRestoreAllOp);
  R("initgraphics", &GO::InitGraphics);
  R("setlinewidth", &GO::SetLineWidth);
  R("currentlinewidth", &GO::CurrentLineWidth);
  R("setlinecap", &GO::SetLineCap);
  R("currentlinecap", &CurrentLineCapOp);
  R("setlinejoin", &GO::SetLineJoin);
  R("currentlinejoin", &CurrentLineJoinOp);
  R("setmiterlimit", &SetMiterLimitOp);
  R("currentmiterlimit", &GO::CurrentMiterLimit);
  R("setdash", &SetDashOp);
  R("currentdash", &GO::CurrentDash);
  R("setflat", &SetFlatOp);
  R("currentflat", &GO::CurrentFlat);
  R("setgray", &SetGrayOp);
  R("currentgray", &CurrentGrayOp);
  R("sethsbcolor", &SetHSBColorOp);
  R("currenthsbcolor", &CurrentHSBColorOp);
  R("setrgbcolor", &SetRGBColorOp);
  R("currentrgbcolor", &CurrentRGBColorOp);
  R("setscreen", &SetScreenOp);
  R("currentscreen", &CurrentScreenOp);
  R("settransfer", &SetTransferOp);
  R("currenttransfer", &CurrentTransferOp);
  R("matrix", &MatrixOp);
  R("initmatrix", &InitMatrixOp);
  R("identmatrix", &IdentMatrixOp);
  R("defaultmatrix", &GO::DefaultMatrix);
  R("currentmatrix", &GO::CurrentMatrix);
  R("setmatrix", &GO::SetMatrix);
  R("translate", &TranslateOp);
  R("scale", &ScaleOp);
  R("rotate", &RotateOp);
  R("concat", &GO::Concat);
  R("concatmatrix", &GO::ConcatMatrix);
  R("transform", &TransformOp);
  R("dtransform", &DTransformOp);
  R("itransform", &ITransformOp);
  R("idtransform", &IDTransformOp);
  R("invertmatrix", &InvertMatrixOp);
  R("newpath", &GO::NewPath);
  R("currentpoint", &CurrentPointOp);
  R("moveto", &GO::MoveTo);
  R("rmoveto", &GO::RMoveTo);
  R("lineto", &GO::LineTo);
  R("rlineto", &GO::RLineTo);
  R("arc", &ArcOp);
  R("arcn", &ArcNOp);
  R("arcto", &GO::ArcTo<true>);
  R("curveto", &GO::CurveTo);
  R("rcurveto", &GO::RCurveTo);
  R("closepath", &GO::ClosePath);
  R("flattenpath", &GO::FlattenPath);
  R("reversepath", &GO::ReversePath);
  R("strokepath", &GO::StrokePath);
  R("clippath", &GO::ClipPath);
  R("pathbbox", &PathBBoxOp);
  R("pathforall", &PathForAllOp);
  R("initclip", &GO::InitClip);
  R("clip", &GO::Clip);
  R("eoclip", &GO::EOClip);
  R("erasepage", &GO::ErasePage);
  R("fill", &GO::Fill);
  R("eofill", &GO::EOFill);
  R("stroke", &GO::Stroke);
  R("image", &ImageOp);
  R("colorimage", &ColorImageOp);
  R("imagemask", &ImageMaskOp);
  R("showpage", &ShowPageOp);
  R("copypage", &CopyPageOp);
  R("nulldevice", &GO::NullDevice);
  R("setpagedevice", &SetPageDeviceOp);
  R("currentpagedevice", &CurrentPageDeviceOp);
#undef R
}

// Creates the shared values first and notes Initialize last, so that the operators find the
// identity and the atoms in place as soon as an instance has them registered.
void Start() {
  identity = IT::Scale(1.0f);
  setscreenKind = Atom::MakeAtom(Rope::FromCString("setscreen"));
  settransferKind = Atom::MakeAtom(Rope::FromCString("settransfer"));
  rootKey = Atom::MakeAtom(Rope::FromCString("psrootforsetscreen"));
  PI::NoteInitialization(ZM::ProcOf<&Initialize>());
}
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace PSGraphicsOperators

// Names the two interfaces whose procedures this program defines.
extern "C" void ZM_install_PSGraphicsPrimitivesImpl() {
  ZM::DeclareProgram("PSGraphicsPrimitivesImpl", {"PSGraphicsSupport", "PSGraphicsOperators"});
}
extern "C" void ZM_run_PSGraphicsPrimitivesImpl() { PSGraphicsOperators::start.Ensure(); }
