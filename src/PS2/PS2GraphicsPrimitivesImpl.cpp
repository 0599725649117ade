// The graphics operators of the level 2 interpreter: the state operators,
// matrices, paths, clipping and painting.  Each takes its operands from the
// operand stack, checks them as it pops them (so a failing check changes
// nothing), calls the instance's graphics handle and pushes its results.

#include <cmath>
#include <cstring>

#include "ImagerTransformation.h"
#include "Atom.h"
#include "IO.h"
#include "FloatingPointCommon.h"
#include "GStateCommon.h"
#include "GraphicsOperators.h"
#include "ImagerColor.h"
#include "LangBasics.h"
#include "List.h"
#include "PS2ColorOps.h"
#include "PS2Debug.h"
#include "PS2Filter.h"
#include "PS2Graphics.h"
#include "PS2GraphicsColorPrivate.h"
#include "PS2GraphicsPageDeviceOps.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Slick.h"
#include "SystemSwitch.h"
#include "PS2GraphicsState.h"
#include "PS2GraphicsSupport.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2Private.h"
#include "PS2Restore.h"
#include "PS2Scanner.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2GraphicsSupport {

using namespace PS2Prelude;

namespace {
// Tests type, then access, then length, so a wrong operand gets typecheck before invalidaccess or
// rangecheck. Read access is enough because the array is only read from here. The six elements are
// not looked at; MatrixFromArray checks them one by one as it converts them.
PS2Object CheckMatrixArray(PS2Object o) {
  if (TypeOf(o) != arrayType) PI::TypeCheck();
  if (Access(o) < readOnly) PI::AccessCheck();
  if (Length(o) != 6) PI::RangeCheck();
  return o;
}

// Integers are widened and reals pass as they are; any other type is a typecheck. PI::TypeCheck
// has to leave by raising, since the line after it reads the value as a real.
REAL NumberOf(const PS2Object &o) {
  CARD t = TypeOf(o);
  if (t == integerType) return static_cast<REAL>(IntValue(o));
  if (t != realType) PI::TypeCheck();
  return RealValue(o);
}
}  // namespace

// A PostScript matrix lists its coefficients by columns while IT::Create takes them by rows, hence
// the index order 0 2 4, 1 3 5. For instance [2 0 0 3 10 20] becomes Create(2, 0, 10, 0, 3, 20), a
// scale by 2 and 3 with a move by 10 and 20. The result is a new transformation that the caller
// has to release.
Transformation MatrixFromArray(PS2Root, PS2Object array) {
  CheckMatrixArray(array);
  REAL v[6];
  for (CARD i = 0; i < 6; i++) v[i] = NumberOf(PI::ArrayGet(array, i));
  return IT::Create(v[0], v[2], v[4], v[1], v[3], v[5]);
}

// An object that is not an array answers nullptr instead of raising, so a caller can tell "no
// matrix given" from a bad one. An array that fails the matrix checks still raises.
Transformation MatrixFromObject(PS2Root root, PS2Object object) {
  return TypeOf(object) == arrayType ? MatrixFromArray(root, object) : nullptr;
}

// The reverse of MatrixFromArray: the field table a d b e c f puts the row-ordered transformation
// back into PostScript's column order. Only the length is tested here, so type and write access
// are the caller's duty, as PopMatrixArray does it.
PS2Object ArrayFromMatrix(PS2Root root, PS2Object array, Transformation m) {
  if (Length(array) != 6) PI::RangeCheck();
  REAL *fields[6] = {&m->a, &m->d, &m->b, &m->e, &m->c, &m->f};
  for (CARD i = 0; i < 6; i++) {
    REAL v = *fields[i];
    // Elements 4 and 5 are the translation. An infinite or NaN translation is stored as 0, and the
    // field of m is cleared too, so a caller that goes on using m sees the same numbers as the
    // array. The other four coefficients are written unchanged.
    if (i >= 4 && !std::isfinite(v)) {
      v = 0.0f;
      *fields[i] = 0.0f;
    }
    PI::ArrayPut(root, array, i, PI::ObjectFromReal(v));
  }
  return array;
}

// The array that was filled is itself pushed, not a copy, so a program that kept another reference
// to it sees the new numbers as well.
PS2Object PushMatrix(PS2Root root, PS2Object array, Transformation m) {
  ArrayFromMatrix(root, array, m);
  PI::Push(root, array);
  return array;
}

// For arrays that are about to be overwritten, hence the demand for unlimited access where
// CheckMatrixArray is content with read access. The old elements are not checked, since their
// values do not matter.
PS2Object PopMatrixArray(PS2Root root) {
  PS2Object a = PI::Pop(root);
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  if (Access(a) != unlimited) PI::AccessCheck();
  if (Length(a) != 6) PI::RangeCheck();
  return a;
}

// Pops a matrix to be read. The transformation is freshly made, so callers keep it in an owner
// that releases it.
Transformation PopMatrix(PS2Root root) { return MatrixFromArray(root, PI::Pop(root)); }

// Precondition: the caller has just done a gsave, because the grestore below runs whether body
// completes or fails with a PostScript error. Raises of other kinds are rejected by the handler
// and travel on to the callers.
void ProtectGState(PS2Root root, Rope::ProcRef<void()> body) {
  const bool global = CurrentVMMode(root) == vmGlobal;
  PS2ErrorCode code = PS2ErrorCode(0);
  ZM::Outcome<void> o = ZM::Catch([&] { body(); },
                                  [&](const ZM::Raised &r) {
                                    if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
                                      code = *c;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  // The grestore comes before the error is raised again, so whatever handles the error finds the
  // graphics state from before the operator.
  PS2Graphics::GRestore(root->gh, static_cast<INT>(root->saveLevel));
  if (o.Completed()) return;
  // Reached only after a failure: body may have switched between local and global VM before it
  // stopped, and the mode from the start is put back before the error goes out.
  if ((CurrentVMMode(root) == vmGlobal) != global) PI::SetGlobal(root, global);
  PS2InternalErrors::CommonError(code);
}

// Reads a counter from the property list shared by the instances; a value above 0 answers true,
// and a missing list, missing property or value of another type answers false. ShowPageOp and
// CopyPageOp do nothing while it is true.
bool InExecForm(PS2Root root) {
  if (root->shared == nullptr) return false;
  REF v = Atom::GetPropFromList(static_cast<Atom::PropList>(root->shared->props),
                                reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("FormsCacheLock"))));
  return v != nullptr && ZM::IsType<INT>(v) && *static_cast<INT *>(v) > 0;
}

}  // namespace PS2GraphicsSupport

namespace PS2GraphicsPrimitives {

using namespace PS2Prelude;
namespace PDO = PS2GraphicsPageDeviceOps;
using namespace PS2GraphicsSupport;

// The image-data fast path (PS2GraphicsSlickStream.cpp): a stream for a
// data procedure of a known shape, or NIL.
void StartSlickStreams();
IO::STREAM SlickStream(PS2Root root, PS2Object proc, INT lines, INT sources);
// The switches "PS2" "debugImageStream" and "uplSlickEnable".
extern INT *debugImageStream;
extern BOOL *uplSlickEnable;

namespace {

// Made once in Start and shared by matrix and identmatrix, so it must not be changed or destroyed.
// ArrayFromMatrix writes to its argument only when a translation is not finite, which leaves this
// one as it is.
Transformation identity = nullptr;

constexpr auto Text = &LangBasics::TextFromChars;

PG::GraphicsHandle H(PS2Root root) { return root->gh; }
INT Level(PS2Root root) { return static_cast<INT>(root->saveLevel); }

// The type of the top operand, not popped (stackunderflow when none).
CARD TopType(PS2Root root) {
  if (root->opCount > 0) return TypeOf(root->opStack[root->opCount - 1]);
  return PI::TypeIndexHard(root, 0);
}

// The operators level 1 has alike (GraphicsOperators.h).
using GO = GraphicsOperators::Operators<GraphicsLevel>;

// x goes first, so y ends up on top of the operand stack.
void PushPoint(PS2Root root, VEC p) {
  PI::PushReal(root, p.x);
  PI::PushReal(root, p.y);
}

// Lookup from the operators below stops at this function, before it reaches the one of the same
// name that the using directive for PS2GraphicsSupport makes visible. The two behave alike, so a
// change to one belongs in the other too.
REAL NumberOf(const PS2Object &o) {
  CARD t = TypeOf(o);
  if (t == integerType) return static_cast<REAL>(IntValue(o));
  if (t != realType) PI::TypeCheck();
  return RealValue(o);
}

// Runs call; a PostScript error it raises is reported through the error
// road after it has been left (FALSE), the handler's return ending the
// operator.
bool Reported(PS2Root root, Rope::ProcRef<void()> call) {
  PS2ErrorCode code = PS2ErrorCode(0);
  ZM::Outcome<void> o = ZM::Catch([&] { call(); },
                                  [&](const ZM::Raised &r) {
                                    if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
                                      code = *c;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  if (o.Completed()) return true;
  PS2Private::ExecError(root, code, PS2Object{});
  return false;
}

// Declared early because PageRoad needs it. The reason is 0 from showpage, 1 from copypage and 2
// from PageRoad; the body treats 1 and 2 specially.
void PageBlock(PS2Root root, Rope::ProcRef<void(BOOL transmit)> action, INT reason);

// The operators that may bring in a state of another page device take the
// page road with reason 2 while the current state initialised the page
// device's page; otherwise (and on an instance without a graphics handle)
// the action runs directly.
void PageRoad(PS2Root root, Rope::ProcRef<void()> action) {
  if (H(root) == nullptr || !PG::CallPageDevice(H(root))) {
    action();
    return;
  }
  // EndPage's answer is ignored here, as these actions change the state and have no page of their
  // own to send.
  PageBlock(root, [&](BOOL) { action(); }, 2);
}

// ---- state ----

void SaveOp(PS2Root root) { PI::PushLevel(root, PS2Restore::Save(root)); }
// The save object is popped inside the action, so on the page road it is still on the operand
// stack while EndPage runs.
void RestoreOp(PS2Root root) {
  PageRoad(root, [&] { PS2Restore::Restore(root, PI::PopLevel(root)); });
}
void GSaveOp(PS2Root root) { PG::GSave(H(root), Level(root)); }
void GRestoreOp(PS2Root root) {
  PageRoad(root, [&] { PG::GRestore(H(root), Level(root)); });
}
void GRestoreAllOp(PS2Root root) {
  PageRoad(root, [&] { PG::GRestoreAll(H(root), Level(root)); });
}


// Caps and joins as the state keeps them (GStateCommon).
using GStateCommon::kCapFromImager;
using GStateCommon::kCapToImager;
using GStateCommon::kJoinFromImager;
using GStateCommon::kJoinToImager;

// The value comes from the state, not from the program, so one outside 0 to 2 is an internal
// failure and not a rangecheck. The test also keeps the table index in range.
void CurrentLineCapOp(PS2Root root) {
  INT v = PG::CurrentLineCap(H(root));
  if (v < 0 || v > 2) PI::InternalFailure();
  PI::PushInt(root, kCapFromImager[v]);
}
void CurrentLineJoinOp(PS2Root root) {
  INT v = PG::CurrentLineJoin(H(root));
  if (v < 0 || v > 2) PI::InternalFailure();
  PI::PushInt(root, kJoinFromImager[v]);
}
// Written as a negated comparison so that a NaN, which compares false with everything, is refused
// along with values below 1.
void SetMiterLimitOp(PS2Root root) {
  REAL v = PI::PopReal(root);
  if (!(v >= 1.0f)) PI::RangeCheck();
  PG::SetMiterLimit(H(root), v);
}

// An empty array means a solid line and skips the tests, its offset passing through unchanged.
// Otherwise the elements must be numbers of at least 0 with a sum above 0. The state is set last,
// so a refused operand leaves the old dash in force.
void SetDashOp(PS2Root root) {
  REAL offset = PI::PopReal(root);
  PS2Object a = PI::Pop(root);
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  if (Access(a) < readOnly) PI::AccessCheck();
  const CARD n = Length(a);
  if (n > 0) {
    if (n > 11) PS2InternalErrors::CommonError(limitcheck);
    REAL sum = 0.0f;
    bool positive = false;
    for (CARD i = 0; i < n; i++) {
      REAL v = NumberOf(PI::ArrayGet(a, i));
      if (v < 0.0f) PI::RangeCheck();
      if (v > 0.0f) positive = true;
      sum += v;
    }
    // A pattern made up of zeros alone has no length, so walking along it would make no progress.
    if (!positive) PI::RangeCheck();
    // One period of the pattern is added to a negative offset. With an odd count dashes and gaps
    // change places on the second round, so the period is twice the sum: [4 2] with offset -1
    // gives 5, and [3] with offset -1 gives -1 + 6 = 5.
    if (offset < 0.0f) offset += (n % 2 == 0) ? sum : 2.0f * sum;
  }
  PG::SetDash(H(root), {a, offset});
}
// Values outside the range are brought to 0.2 or 100 without an error. The first test is negated
// so that a NaN becomes 0.2 instead of slipping through both comparisons.
void SetFlatOp(PS2Root root) {
  REAL v = PI::PopReal(root);
  if (!(v >= 0.2f)) v = 0.2f;
  if (v > 100.0f) v = 100.0f;
  PG::SetFlat(H(root), v);
}

// Makes a new gstate object and fills it with the current state, while currentgstate below
// overwrites the object it is given and pushes that same object back.
void GStateOp(PS2Root root) {
  PS2Object g = PI::GStateCreate(root);
  PG::CurrentGState(H(root), g);
  PI::Push(root, g);
}
void CurrentGStateOp(PS2Root root) {
  PS2Object g = PI::PopGState(root);
  PG::CurrentGState(H(root), g);
  PI::Push(root, g);
}
// The gstate operand is popped within the action, so it stays on the operand stack during EndPage
// when the page road is taken.
void SetGStateOp(PS2Root root) {
  PageRoad(root, [&] { PG::SetGState(H(root), PI::PopGState(root), false); });
}
void CurrentOverprintOp(PS2Root root) { PI::PushBool(root, PG::CurrentOverprint(H(root))); }
void SetOverprintOp(PS2Root root) { PG::SetOverprint(H(root), PI::PopBool(root)); }
void CurrentStrokeAdjustOp(PS2Root root) { PI::PushBool(root, PG::CurrentStrokeAdjust(H(root))); }
void SetStrokeAdjustOp(PS2Root root) { PG::SetStrokeAdjust(H(root), PI::PopBool(root)); }

// ---- matrices ----

using Owned = GO::Owned;

void MatrixOp(PS2Root root) { PushMatrix(root, PI::ArrayCreate(root, 6), identity); }
void InitMatrixOp(PS2Root root) { PG::SetMatrix(H(root), PG::DefaultMatrix(H(root))); }
void IdentMatrixOp(PS2Root root) { PushMatrix(root, PopMatrixArray(root), identity); }
// With an array on top the operator only fills that array with a translation matrix and leaves the
// current matrix alone; with two numbers it changes the current matrix. scale and rotate divide
// their two forms in the same way.
void TranslateOp(PS2Root root) {
  if (TopType(root) == arrayType) {
    PS2Object a = PopMatrixArray(root);
    Owned t(IT::Translate(GO::PopPoint(root)));
    PushMatrix(root, a, t.m);
    return;
  }
  VEC d = GO::PopPoint(root);
  // The sum of absolute values is zero only when both distances are, so this skips a concatenation
  // that would change nothing.
  if (std::fabs(d.x) + std::fabs(d.y) == 0.0f) return;
  Owned t(IT::Translate(d));
  PG::Concat(H(root), t.m);
}
void ScaleOp(PS2Root root) {
  if (TopType(root) == arrayType) {
    PS2Object a = PopMatrixArray(root);
    Owned s(IT::Scale2(GO::PopPoint(root)));
    PushMatrix(root, a, s.m);
    return;
  }
  Owned s(IT::Scale2(GO::PopPoint(root)));
  PG::Concat(H(root), s.m);
}
// Takes off whole turns, keeping the sign: 765 gives 765 - 2 * 360 = 45, and -400 gives -40.
// Angles up to and including 360 either way are returned untouched.
REAL Reduced(REAL angle) {
  if (std::fabs(angle) > 360.0f) angle -= std::trunc(angle / 360.0f) * 360.0f;
  return angle;
}
void RotateOp(PS2Root root) {
  if (TopType(root) == arrayType) {
    PS2Object a = PopMatrixArray(root);
    Owned r(IT::Rotate(Reduced(PI::PopReal(root))));
    PushMatrix(root, a, r.m);
    return;
  }
  REAL angle = Reduced(PI::PopReal(root));
  // Tested after the reduction, so 720 ends here as 0, while 360 itself is not reduced and goes on
  // to a concatenation.
  if (angle == 0.0f) return;
  Owned r(IT::Rotate(angle));
  PG::Concat(H(root), r.m);
}
// One body for the four transform operators; the table picks the point or vector function and says
// whether it inverts. A matrix operand lies above the point and is therefore popped first; without
// one the current matrix is used. The singular test belongs to the inverse forms, which would
// otherwise divide by a zero determinant, and reports undefinedresult.
template <VEC (*Op)(Transformation, VEC), bool inverse>
void TransformOp(PS2Root root) {
  Owned m(TopType(root) == arrayType ? PopMatrix(root) : PG::CurrentMatrix(H(root)));
  VEC p = GO::PopPoint(root);
  if (inverse && IT::Singular(m.m)) PS2InternalErrors::CommonError(undefinedresult);
  VEC r = Op(m.m, p);
  PI::PushReal(root, r.x);
  PI::PushReal(root, r.y);
}
// The array on top receives the result and the one below it is the source. The source is copied
// into a transformation, inverted there and written out last, so both operands may be the same
// array, and a singular source leaves the target untouched. The target's length is tested by
// ArrayFromMatrix.
void InvertMatrixOp(PS2Root root) {
  PS2Object a = PI::Pop(root);
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  if (Access(a) != unlimited) PI::AccessCheck();
  Owned m(PopMatrix(root));
  if (IT::Singular(m.m)) PS2InternalErrors::CommonError(undefinedresult);
  IT::ApplyInvert(m.m);
  PushMatrix(root, a, m.m);
}

// ---- paths ----

void CurrentPointOp(PS2Root root) {
  VEC p{0, 0};
  // When there is no answer to give, Reported has already passed the error on and nothing is
  // pushed.
  if (Reported(root, [&] { p = PG::CurrentPoint(H(root)); })) PushPoint(root, p);
}
// Operands come off in reverse: second angle, first angle, radius, centre. The direction is 0 for
// arc and 1 for arcn, passed on to the graphics class.
template <INT direction>
void ArcOp(PS2Root root) {
  REAL a2 = PI::PopReal(root);
  REAL a1 = PI::PopReal(root);
  REAL r = PI::PopReal(root);
  VEC c = GO::PopPoint(root);
  PG::Arc(H(root), c, r, a1, a2, direction);
}
void SetBBoxOp(PS2Root root) {
  REAL ury = PI::PopReal(root);
  REAL urx = PI::PopReal(root);
  REAL lly = PI::PopReal(root);
  REAL llx = PI::PopReal(root);
  PG::SetBBox(H(root), {llx, lly, urx, ury});
}
// The four numbers are pushed only after the whole box has been computed, so an error leaves no
// partial result on the stack.
void PathBBoxOp(PS2Root root) {
  PG::Box b{};
  if (!Reported(root, [&] { b = PG::PathBBox(H(root), false); })) return;
  PI::PushReal(root, b.xmin);
  PI::PushReal(root, b.ymin);
  PI::PushReal(root, b.xmax);
  PI::PushReal(root, b.ymax);
}

// pathforall's procedures reach the graphics state through these objects
// while the enumeration runs; the operator objects carry them.
struct ForAll {
  PS2Root root;
  PS2Object move, line, curve, close;
};

// Pops the four procedures, the close procedure being on top, and runs the enumeration inside a
// Catch. It can end in three ways: completed, left by the exit operator (code 1, treated as a
// normal end), or stopped by a PostScript error (code 2, reported at the end).
void PathForAllOp(PS2Root root) {
  ForAll f{root, {}, {}, {}, {}};
  f.close = PI::Pop(root);
  f.curve = PI::Pop(root);
  f.line = PI::Pop(root);
  f.move = PI::Pop(root);
  PG::GraphicsHandle h = H(root);
  // Leaves the interpreter's root on the graphics handle's property list, so code that is given
  // only the handle can find the instance whose procedures it has to run.
  h->props = Atom::PutPropOnList(static_cast<Atom::PropList>(h->props),
                                 reinterpret_cast<REF>(PS2GraphicsState::ExecRootAtom()), root);
  // The height of the execution stack before any procedure runs, needed below to cut away what an
  // interrupted procedure leaves behind.
  const CARD depth = root->execCount;
  PS2ErrorCode code = PS2ErrorCode(0);
  // Raised while this operator is prepared to catch an exit. The cleanup lowers it again on the
  // way out, also when a raise of another kind passes through.
  root->exitCatchers++;
  ZM::Cleanup catchers([&] { root->exitCatchers--; });
  ZM::Outcome<void> o = ZM::Catch(
      [&] {
        // The graphics class calls these with points in user space; each
        // pushes them and runs its procedure.
        PG::PathForAll(H(root), f.move, f.line, f.curve, f.close, false);
      },
      [&](const ZM::Raised &r) {
        if (r.Is(PI::Exit)) return ZM::UnwindWith(1);
        if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
          code = *c;
          return ZM::UnwindWith(2);
        }
        return ZM::Reject();
      });
  // An exit or an error can leave a procedure half done with its entries still on the execution
  // stack. They are cut off first, then the current file is worked out again from what remains,
  // and only then is the error reported, so the handler starts from a consistent stack.
  if (root->execCount > depth) root->execCount = depth;
  PS2Private::CalcCurrentFile(root);
  if (!o.Completed() && o.Code() == 2) PS2Private::ExecError(root, code, PS2Object{});
}


// A length that is not a multiple of four is refused before anything is drawn, and an empty array
// draws nothing. Elements are checked as they are reached, so a bad one in the second group of
// four is found after the first rectangle has been appended to the path.
void DrawRectanglesFromNumArray(PG::GraphicsHandle h, PS2Object a) {
  const CARD n = Length(a);
  if (n % 4 != 0) PI::TypeCheck();
  for (CARD i = 0; i < n; i += 4) {
    REAL x = NumberOf(PI::ArrayGet(a, i));
    REAL y = NumberOf(PI::ArrayGet(a, i + 1));
    REAL w = NumberOf(PI::ArrayGet(a, i + 2));
    REAL hh = NumberOf(PI::ArrayGet(a, i + 3));
    PG::DrawRectangle(h, x, y, w, hh);
  }
}

// Reads an encoded number string four numbers at a time. Should the numbers run out in the middle
// of a rectangle, as with six of them, the scanner's raise is turned into a typecheck; the first
// rectangle is in the path by then.
void DrawRectanglesFromString(PG::GraphicsHandle h, PS2Object s) {
  ZM::Outcome<void> o = ZM::Catch(
      [&] {
        PS2Scanner::NumberString ns = PS2Scanner::CreateNumberString(s);
        while (ns.count > 0) {
          REAL x = PS2Scanner::NextNumber(ns);
          REAL y = PS2Scanner::NextNumber(ns);
          REAL w = PS2Scanner::NextNumber(ns);
          REAL hh = PS2Scanner::NextNumber(ns);
          PG::DrawRectangle(h, x, y, w, hh);
        }
      },
      [](const ZM::Raised &r) { return r.Is(PS2Scanner::NumbersExhausted) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (!o.Completed()) PI::TypeCheck();
}

// Unlike PopMatrixArray this puts no condition on the length, since its callers decide by the
// length what the array means.
PS2Object PopWritableArray(PS2Root root) {
  PS2Object a = PI::Pop(root);
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  if (Access(a) != unlimited) PI::AccessCheck();
  return a;
}
PS2Object PopReadableString(PS2Root root) {
  PS2Object s = PI::Pop(root);
  if (TypeOf(s) != stringType) PI::TypeCheck();
  if (Access(s) < readOnly) PI::AccessCheck();
  return s;
}

// The rectangle operand of rectclip, rectfill and rectstroke, appended.
void DrawRectangleOperand(PS2Root root, CARD type) {
  PG::GraphicsHandle h = H(root);
  // type must be the type of the operand now on top; after popping a matrix, a caller has to ask
  // TopType again. In the numeric form the four values come off as height, width and then the
  // corner point.
  switch (type) {
    case arrayType: DrawRectanglesFromNumArray(h, PopWritableArray(root)); return;
    case stringType: DrawRectanglesFromString(h, PopReadableString(root)); return;
    case integerType:
    case realType: {
      REAL hh = PI::PopReal(root);
      REAL w = PI::PopReal(root);
      VEC p = GO::PopPoint(root);
      PG::DrawRectangle(h, p.x, p.y, w, hh);
      return;
    }
    default: PI::TypeCheck();
  }
}

// No gsave here, because the new clip has to outlast the operator. The path is emptied first so
// that only the rectangles clip, and again afterwards so that they do not remain as the current
// path.
void RectClipOp(PS2Root root) {
  PG::NewPath(H(root));
  DrawRectangleOperand(root, TopType(root));
  PG::Clip(H(root), false);
  PG::NewPath(H(root));
}
// The gsave pairs with the grestore in ProtectGState, so the program's own path is back after the
// fill and after an error in the operands alike.
void RectFillOp(PS2Root root) {
  PG::GSave(H(root), Level(root));
  PG::NewPath(H(root));
  ProtectGState(root, [&] {
    DrawRectangleOperand(root, TopType(root));
    PG::Fill(H(root), false);
  });
}
void RectStrokeOp(PS2Root root) {
  PG::GSave(H(root), Level(root));
  ProtectGState(root, [&] {
    PG::NewPath(H(root));
    Transformation m = nullptr;
    // Releases the matrix however the body ends, since popping the rectangles or stroking can
    // raise after it has been made.
    ZM::Cleanup release([&] {
      if (m != nullptr) IT::Destroy(m);
    });
    CARD type = TopType(root);
    if (type == arrayType) {
      PS2Object a = PopWritableArray(root);
      // An array on top may be a matrix or a list of rectangles. Length 6 settles it: six is not a
      // multiple of four, so such an array could not be a valid rectangle list. The rectangles are
      // then the operand below it.
      if (Length(a) == 6) {
        m = MatrixFromArray(root, a);
        DrawRectangleOperand(root, TopType(root));
      } else {
        DrawRectanglesFromNumArray(H(root), a);
      }
    } else {
      DrawRectangleOperand(root, type);
    }
    // Concatenated after the rectangles are in the path, whose points were already transformed as
    // they were added. The matrix therefore shapes the pen and leaves the corners where they are.
    if (m != nullptr) PG::Concat(H(root), m);
    PG::Stroke(H(root));
  });
}

// ---- images ----


INT *noteImageSize = nullptr;    // "PS2" "noteImageSize"

// What the image operators gather before painting, from a dictionary or from the stack. The matrix
// is a bare pointer that this struct does not release; the operators hand it to an Owned. The
// source may stay nil, and EndFiles and CheckImageSize allow for that.
struct ImageDescription {
  INT width = 0, height = 0, bits = 0, components = 1;
  Transformation matrix = nullptr;
  bool multi = false, interpolate = false;
  PS2Object source{}, decode{};
};

PS2Object Key(PS2Object dict, const char *key) {
  return PI::DictGetTextNoError(dict, Rope::ToRefText(Rope::FromCString(key)));
}
INT RequiredInt(PS2Object dict, const char *key) {
  PS2Object v = Key(dict, key);
  if (TypeOf(v) != integerType) PI::TypeCheck();
  return IntValue(v);
}
// A missing key and an explicit null both count as false; any other value that is not a boolean is
// a typecheck.
bool OptionalBool(PS2Object dict, const char *key) {
  PS2Object v = Key(dict, key);
  if (IsNil(v) || TypeOf(v) == nullType) return false;
  if (TypeOf(v) != booleanType) PI::TypeCheck();
  return BoolValue(v);
}

// Fills the description from an ImageType 1 dictionary, in which Decode is required. The sign of
// the sizes and the sample width are left to the caller, because image and imagemask accept
// different widths. The interpolate flag is only printed by PutImageInfo here.
void ParseImageDict(ImageDescription &d, PS2Root root, PS2Object dict) {
  if (RequiredInt(dict, "ImageType") != 1) PI::RangeCheck();
  d.width = RequiredInt(dict, "Width");
  d.height = RequiredInt(dict, "Height");
  PS2Object m = Key(dict, "ImageMatrix");
  if (TypeOf(m) != arrayType) PI::TypeCheck();
  if (Access(m) < readOnly) PI::AccessCheck();
  d.matrix = MatrixFromArray(root, m);
  d.multi = OptionalBool(dict, "MultipleDataSources");
  PS2Object src = Key(dict, "DataSource");
  const CARD t = TypeOf(src);
  // A file or a string is a single source and cannot go with MultipleDataSources. An array passes
  // both ways: with the flag it is a list of sources, without it a data procedure.
  if (t == fileType || t == stringType) {
    if (d.multi) PI::RangeCheck();
  } else if (t != arrayType) {
    PI::TypeCheck();
  }
  d.source = src;
  d.bits = RequiredInt(dict, "BitsPerComponent");
  PS2Object dec = Key(dict, "Decode");
  if (TypeOf(dec) != arrayType) PI::TypeCheck();
  if (Access(dec) < readOnly) PI::AccessCheck();
  d.decode = dec;
  d.interpolate = OptionalBool(dict, "Interpolate");
}

bool GoodBits(INT b) { return b == 1 || b == 2 || b == 4 || b == 8 || b == 12; }

// ---- the traces and the note ----

// The trace stream when debugImageStream is above level.
IO::STREAM ImageTrace(INT level) { return *debugImageStream > level ? PS2Debug::StdOutStream() : nullptr; }

// A stream's position, or -1 when it cannot be read.
INT PositionOf(IO::STREAM s) {
  INT at = -1;
  ZM::Catch([&] { at = IO::GetIndex(s); },
            [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return at;
}

// "@N": the current file's position, when there is one.
void PutCurPos(PS2Root root, IO::STREAM out) {
  if (TypeOf(root->currentFile) != fileType || PI::FileRecord(root->currentFile) == nullptr) return;
  IO::STREAM f = PI::FileRecord(root->currentFile)->stream;
  if (f == nullptr) return;
  if (const INT at = PositionOf(f); at >= 0) IO::PutF(out, Rope::FromCString("@%g"), IO::int_(at));
}

// The factors of t: rotations, scales and translations, the zero ones left out.
void PutTransformation(Transformation t, IO::STREAM out) {
  IT::FactoredTransformation f{};
  // A transformation whose numbers overflow the factoring prints as "[ ]".
  const bool unfit = t == nullptr || ZM::Catches(FloatingPointCommon::Error, [&] {
    // Two kinds of trouble are told apart. An inexact factoring is resumed, so Factor carries on
    // and its approximate factors are printed; a floating point error abandons the call and makes
    // unfit true.
    ZM::Catch([&] { f = IT::Factor(t); },
              [](const ZM::Raised &r) { return r.Is(IT::InexactFactor) ? ZM::Resume() : ZM::Reject(); });
  });
  if (unfit) {
    IO::PutRope(out, Rope::FromCString("[ ]"));
    return;
  }
  // Rotations and translations of zero are left out but the scales are always printed, so a plain
  // doubling shows as "[ sx 2 sy 2 ]".
  IO::PutRope(out, Rope::FromCString("["));
  if (f.r1 != 0.0f) IO::PutF(out, Rope::FromCString(" r1 %g"), IO::real(f.r1));
  IO::PutF(out, Rope::FromCString(" sx %g sy %g"), IO::real(f.s.x), IO::real(f.s.y));
  if (f.r2 != 0.0f) IO::PutF(out, Rope::FromCString(" r2 %g"), IO::real(f.r2));
  if (f.t.x != 0.0f) IO::PutF(out, Rope::FromCString(" tx %g"), IO::real(f.t.x));
  if (f.t.y != 0.0f) IO::PutF(out, Rope::FromCString(" ty %g"), IO::real(f.t.y));
  IO::PutRope(out, Rope::FromCString(" ]"));
}

// The named files of the execution stack, from the top down, with their positions.
void ShowFileStack(PS2Root root, IO::STREAM out) {
  // The index is unsigned, so the loop stops at 1; a condition of i >= 0 would never become false.
  // Entries that are not open, named files with a readable position are passed over.
  for (CARD i = root->execCount; i >= 1; i--) {
    const PS2Object &o = root->execStack[i];
    if (TypeOf(o) != fileType || o.ref == nullptr) continue;
    const FileRep *f = PI::FileRecord(o);
    if (f == nullptr || f->stream == nullptr || f->name == nullptr) continue;
    const INT at = PositionOf(f->stream);
    if (at < 0) continue;
    IO::PutF(out, Rope::FromCString("\n  near position %g in file %g"), IO::int_(at),
             IO::rope(Rope::FromRefText(f->name)));
  }
}

// Callers look at debugImageStream first. Without an output stream nothing is printed and painting
// goes on.
void PutImageInfo(PS2Root root, const ImageDescription &d, INT components, const char *operatorName) {
  IO::STREAM out = PS2Debug::StdOutStream();
  if (out == nullptr) return;
  IO::PutF(out, Rope::FromCString("ImageInfo for %g "), IO::rope(Rope::FromCString(operatorName)));
  PutCurPos(root, out);
  IO::PutF(out, Rope::FromCString(", w %g, h %g, bps %g"), IO::int_(d.width), IO::int_(d.height), IO::int_(d.bits));
  if (components != 1) IO::PutF(out, Rope::FromCString(", colors %g"), IO::int_(components));
  if (d.multi) IO::PutRope(out, Rope::FromCString(", multi"));
  if (d.interpolate) IO::PutRope(out, Rope::FromCString(", interpolate"));
  IO::PutRope(out, Rope::FromCString("\n"));
}

// The input stream of one data source; an exhausted string is read again
// from its start.
IO::STREAM MakeStream(PS2Root root, PS2Object source, const char *operatorName) {
  PS2Object o = source;
  // Check may hand back another object for a data procedure, and the stream is then built on that
  // one. The trace further down marks the case with "[slick]" by comparing o with source.
  if (TypeOf(source) == arrayType)
    o = PS2Slick::Check(root, source, Atom::MakeAtom(Rope::FromCString(operatorName)));
  IO::STREAM s = PS2Filter::InputFilterFromObject(root, o, nullptr, nullptr);
  // Looks at o and not at source, so a procedure that Check has replaced by a string is repeated
  // as well.
  if (TypeOf(o) == stringType)
    if (PS2Filter::InputFilterData d = PS2Filter::InputData(s); d != nullptr) d->repeat = true;
  if (IO::STREAM t = ImageTrace(1)) {
    IO::PutF(t, Rope::FromCString("MakeStream for %g "), IO::rope(Rope::FromCString(operatorName)));
    PutCurPos(root, t);
    IO::PutRope(t, Rope::FromCString(", "));
    if (TypeOf(source) == stringType) IO::PutF(t, Rope::FromCString("<string %g>"), IO::card(Length(source)));
    else PS2Plus::PutObj(t, source, 0x2000020u);
    if (!Same(o, source)) IO::PutRope(t, Rope::FromCString(" [slick]"));
    IO::PutRope(t, Rope::FromCString("\n"));
  }
  return s;
}

// Data procedures are offered to the fast path first, which needs the line and source counts;
// nullptr from it means the shape is not one it knows, and the ordinary stream is made. Files and
// strings go straight to MakeStream.
IO::STREAM SourceStream(PS2Root root, PS2Object source, INT lines, INT sources, const char *operatorName) {
  if (TypeOf(source) == arrayType)
    if (IO::STREAM fast = SlickStream(root, source, lines, sources); fast != nullptr) return fast;
  return MakeStream(root, source, operatorName);
}

// Indexed by the family number, so the order of the words must follow that of the colour space
// constants. A number outside the table reads "none".
const char *FamilyWord(INT family) {
  static const char *const words[] = {"gray", "rgb", "cmyk", "cieABC", "cieA", "pattern", "indexed", "separation"};
  return family >= 0 && family < 8 ? words[family] : "none";
}

// The big-image note on the instance's standard output.
void CheckImageSize(PS2Root root, const ImageDescription &d, INT family) {
  // The product is formed in 64 bits because two valid sizes can exceed 32: 70000 by 70000 is
  // 4900000000. An image of exactly the limit gives no note, and neither does an empty one.
  const int64_t pixels = int64_t(d.width) * int64_t(d.height);
  if (pixels <= 0 || pixels <= int64_t(*noteImageSize)) return;
  if (TypeOf(root->stdOut) != fileType || PI::FileRecord(root->stdOut) == nullptr) return;
  IO::STREAM out = PI::FileRecord(root->stdOut)->stream;
  if (out == nullptr) return;
  IO::PutF(out, Rope::FromCString("** Note, big image, width %g, height %g, bps %g"), IO::int_(d.width),
           IO::int_(d.height), IO::int_(d.bits));
  IO::PutF(out, Rope::FromCString(", nc %g, cs %g"), IO::int_(d.components),
           IO::rope(Rope::FromCString(FamilyWord(family))));
  // Stays nil for colorimage with procedures or strings, where no single source is recorded.
  if (!IsNil(d.source)) {
    IO::PutRope(out, Rope::FromCString("\n  source "));
    PS2Plus::PutObj(out, d.source, 0x10000100u);
  }
  IO::PutRope(out, Rope::FromCString("\n  matrix "));
  PutTransformation(d.matrix, out);
  IO::PutRope(out, Rope::FromCString("\n  ctm "));
  PutTransformation(PG::CurrentMatrix(H(root)), out);
  ShowFileStack(root, out);
  IO::PutRope(out, Rope::FromCString("\n"));
}

// Runs inner with the current colour space the image's device family.
void WithSpace(PS2Root root, INT family, Rope::ProcRef<void()> inner) {
  // If the space already fits, inner runs directly and keeps the current colour. Otherwise the
  // change is enclosed in a gsave whose grestore sits in a cleanup, so it also runs when the
  // painting raises.
  PG::GraphicsHandle h = H(root);
  if (PG::CurrentColorSpace(h).family == family) {
    inner();
    return;
  }
  PG::GSave(h, Level(root));
  ZM::Cleanup restore([&] { PG::GRestore(h, Level(root)); });
  static const char *const setters[3] = {"setgray", "setrgbcolor", "setcmykcolor"};
  static const INT zeros[3] = {1, 3, 4};
  // Only the three device families can be set this way. The other families reach this function
  // from ImageOp, which took them from the current space, so the test at the top has already dealt
  // with them.
  if (family >= 0 && family <= 2) {
    // The operator is fetched from systemdict itself, so a definition of the same name in a user's
    // dictionary has no effect. It takes its operands from the stack, hence the zeros pushed
    // before the call: one for gray, three for RGB, four for CMYK.
    PS2Object op = PI::DictGetTextNoError(root->systemDict, Rope::ToRefText(Rope::FromCString(setters[family])));
    if (TypeOf(op) == operatorType) {
      for (INT i = 0; i < zeros[family]; i++) PI::PushInt(root, 0);
      static_cast<PS2Types::OperatorRep *>(op.ref)->proc(root);
    }
  }
  inner();
}

// Applies to file sources only; for the others d.source is nil or of another type and the function
// returns at once. The table is filled from the front, so the first null entry ends the loop.
void EndFiles(const ImageDescription &d, IO::STREAM *streams, INT n) {
  if (TypeOf(d.source) != fileType) return;
  for (INT i = 0; i < n && streams[i] != nullptr; i++) (void)IO::EndOf(streams[i]);
}

ImagerColor::ColorOperator DeviceOperator(PS2Root root, INT family, INT bits, PS2Object decode) {
  switch (family) {
    case PG::kDeviceGray: return PS2ColorOps::NewColorOperatorPSGray(root, bits, decode);
    case PG::kDeviceRGB: return PS2ColorOps::NewColorOperatorPSRGB(root, bits, decode);
    case PG::kDeviceCMYK: return PS2ColorOps::NewColorOperatorPSCMYK(root, bits, decode);
    default: PI::Undefined();
  }
}

// The colour operator of an image's samples in a CIE-based, Indexed or
// Separation space (the current colour space's array); its component count,
// and for CIE-based samples of 8 or more bits the eight-bit flag (the
// samples reach the class widened to 8 bits).
ImagerColor::ColorOperator SpaceOperator(PS2Root root, INT family, INT bits, PS2Object decode, INT &comps,
                                         bool &eightBit) {
  namespace GC = PS2GraphicsColorPrivate;
  PS2Object space = PG::CurrentColorSpace(H(root)).space;
  // Elements of a colour space array are fetched through this test, so one that is too short gives
  // a rangecheck and not a read past its end.
  auto element = [&](PS2Object a, CARD i) {
    if (TypeOf(a) != arrayType || Length(a) <= i) PI::RangeCheck();
    return PI::ArrayGet(a, i);
  };
  switch (family) {
    case PG::kCIEBasedABC:
    case PG::kCIEBasedA: {
      PS2Object a = GC::BuildColorSpaceData(root, space);
      PS2Object dict = element(a, 1);
      if (TypeOf(dict) != dictType) PI::TypeCheck();
      if (PI::DictAccess(dict) < readOnly) PI::AccessCheck();
      const bool abc = family == PG::kCIEBasedABC;
      comps = abc ? 3 : 1;
      // Decode holds one pair for each component: six numbers for the ABC family, two for the A
      // family.
      if (!IsNil(decode) && Length(decode) != CARD(2 * comps)) PI::TypeCheck();
      // True for 8 and for 12 bits. ImageOp then passes the samples through a filter that delivers
      // 8 bits and tells the graphics class 8, whatever width the dictionary gave.
      eightBit = bits >= 8;
      return PS2ColorOps::NewColorOperatorCIE(root, dict, abc, bits, decode);
    }
    case PG::kIndexed:
    case PG::kSeparation: {
      const bool indexed = family == PG::kIndexed;
      // The underlying space is element 1 of an Indexed array, [/Indexed base hival lookup], and
      // element 2 of a Separation array, [/Separation name alternative tint]. Its colour operator
      // is built first, as the operator for the outer space works on top of it.
      PS2Object base = GC::BuildColorSpaceData(root, element(space, indexed ? 1 : 2));
      PS2Object name = element(base, 0);
      if (TypeOf(name) != nameType) PI::TypeCheck();
      const INT baseFamily = GC::ColorSpaceFromName(name);
      ImagerColor::ColorOperator baseOp = GC::ColorOpFromSpace(root, base).op;
      comps = 1;
      // Both families have one component, whatever the underlying space has, so Decode is a single
      // pair.
      if (!IsNil(decode) && Length(decode) != 2) PI::TypeCheck();
      if (indexed) {
        PS2Object hival = element(space, 2);
        if (TypeOf(hival) != integerType) PI::TypeCheck();
        return PS2ColorOps::NewColorOperatorIndexed(root, baseFamily, baseOp, IntValue(hival), element(space, 3), bits,
                                                    decode);
      }
      return PS2ColorOps::NewColorOperatorSeparation(root, baseFamily, baseOp, element(space, 1), element(space, 3),
                                                     bits, decode);
    }
    default: PI::Undefined();
  }
}

// The type of the top operand chooses the form. A dictionary brings its own sizes, matrix and
// Decode and is painted in the current colour space; any other source is followed by matrix, bits,
// height and width on the stack and is painted as device gray. Both forms then share the checks,
// the streams and the painting. ColorImageOp also comes here for one component.
void ImageOp(PS2Root root) {
  ImageDescription d;
  INT family = PG::kDeviceGray;
  const CARD t = TopType(root);
  bool dict = false;
  switch (t) {
    case fileType: d.source = PI::PopFile(root, 0); break;
    case arrayType: d.source = PI::Pop(root); break;
    case stringType: d.source = PopReadableString(root); break;
    case dictType: {
      PS2Object dd = PI::Pop(root);
      if (PI::DictAccess(dd) < readOnly) PI::AccessCheck();
      ParseImageDict(d, root, dd);
      family = PG::CurrentColorSpace(H(root)).family;
      // A pattern space has no component values that samples could stand for.
      if (family == PG::kPattern) PI::Undefined();
      dict = true;
      break;
    }
    default: PI::TypeCheck();
  }
  if (!dict) {
    d.matrix = PopMatrix(root);
    d.bits = PI::PopInt(root);
    d.height = PI::PopInt(root);
    d.width = PI::PopInt(root);
  }
  // From here on the matrix is released when the operator ends, also when one of the checks below
  // raises.
  Owned matrix(d.matrix);
  if (d.width < 0 || d.height < 0) PI::RangeCheck();
  if (!GoodBits(d.bits)) PI::RangeCheck();
  INT comps = 1;
  bool eightBit = false;
  ImagerColor::ColorOperator op = nullptr;
  const PS2Object decode = dict ? d.decode : PS2Object{};
  // Relies on the device families having the lowest numbers, with CMYK the last of them. These
  // have fixed component counts; for the other families SpaceOperator works out the count and the
  // eight-bit flag.
  if (family <= PG::kDeviceCMYK) {
    comps = family == PG::kDeviceRGB ? 3 : family == PG::kDeviceCMYK ? 4 : 1;
    op = DeviceOperator(root, family, d.bits, decode);
  } else {
    op = SpaceOperator(root, family, d.bits, decode, comps, eightBit);
  }
  IO::STREAM streams[4] = {nullptr, nullptr, nullptr, nullptr};
  INT nStreams = 1;
  if (d.multi) {
    if (TypeOf(d.source) != arrayType) PI::TypeCheck();
    if (Access(d.source) < readOnly) PI::AccessCheck();
    // One source for each component, no more and no fewer. This also keeps the index within the
    // table of four streams, since no family here has more than four components.
    if (Length(d.source) != CARD(comps)) PI::RangeCheck();
    nStreams = comps;
    for (INT i = 0; i < comps; i++)
      streams[i] = SourceStream(root, PI::ArrayGet(d.source, CARD(i)), d.height, comps, "image");
  } else {
    streams[0] = SourceStream(root, d.source, d.height, 1, "image");
  }
  List::LIST list = nullptr;
  if (!eightBit) {
    // The sources as they are, as colorimage hands them on: the image
    // streams read one source a component or one of interleaved samples,
    // of any width.
    for (INT i = nStreams - 1; i >= 0; i--) list = List::Cons(streams[i], list);
  } else {
    // CIE-based samples widened to 8 bits, in lines of at most 32767 bytes
    // (limitcheck beyond).
    const CARD perLine = CARD(d.multi ? d.width : d.width * comps);
    // The filter merges the streams into one; unused places are nullptr. perLine counts the
    // samples in a line of one stream: for a width of 100 and three components, 300 in a single
    // interleaved source but 100 in each of three separate ones.
    list = List::Cons(PS2Filter::InputFilterFromInterleavedFilters(CARD(d.bits), perLine, streams[0], streams[1],
                                                                   streams[2], streams[3], eightBit),
                      nullptr);
  }
  d.components = comps;
  // The widened samples are announced as 8 bits; without the filter the width is the one the
  // program gave.
  const INT bits = eightBit ? 8 : d.bits;
  if (*debugImageStream > 0) PutImageInfo(root, d, comps, "image");
  WithSpace(root, family, [&] {
    CheckImageSize(root, d, family);
    PG::ColorImage(H(root), d.width, d.height, bits, comps, d.matrix, list, op);
  });
  EndFiles(d, streams, nStreams);
}

void ColorImageOp(PS2Root root) {
  const INT ncomp = PI::PopInt(root);
  const bool multi = PI::PopBool(root);
  // The count and the flag are off the stack by now, so what remains has the layout that image
  // expects, and the flag plays no further part.
  if (ncomp == 1) {
    ImageOp(root);
    return;
  }
  // A count the table of four sources cannot hold fails before any source
  // is taken.
  if (ncomp != 3 && ncomp != 4) PI::RangeCheck();
  const INT sources = multi ? ncomp : 1;
  ImageDescription d;
  d.multi = multi;
  const CARD t = TopType(root);
  PS2Object hObj = PI::Index(root, sources + 1), wObj = PI::Index(root, sources + 2);
  INT height = TypeOf(hObj) == integerType ? IntValue(hObj) : 0;
  if ((TypeOf(hObj) == integerType && IntValue(hObj) < 0) || (TypeOf(wObj) == integerType && IntValue(wObj) < 0))
    PI::RangeCheck();
  IO::STREAM streams[4] = {nullptr, nullptr, nullptr, nullptr};
  CARD stringLength = 0;
  // The last component's source is on top, so the table is filled from its end and streams[0]
  // belongs to the first component. The type of the top source decides for all of them: a file
  // followed by a string, for instance, fails in the pop.
  for (INT i = sources - 1; i >= 0; i--) {
    switch (t) {
      case fileType: {
        PS2Object f = PI::PopFile(root, 0);
        if (i == 0) d.source = f;
        streams[i] = MakeStream(root, f, "colorimage");
        break;
      }
      case arrayType: {
        PS2Object p = PI::PopProc(root);
        streams[i] = SourceStream(root, p, height, sources, "colorimage");
        break;
      }
      case stringType: {
        PS2Object str = PopReadableString(root);
        // The first string popped sets the length and the others must match it, since the
        // components are read side by side.
        if (i == sources - 1) stringLength = Length(str);
        else if (Length(str) != stringLength) PI::RangeCheck();
        streams[i] = MakeStream(root, str, "colorimage");
        break;
      }
      default: PI::TypeCheck();
    }
  }
  d.matrix = PopMatrix(root);
  Owned matrix(d.matrix);
  d.bits = PI::PopInt(root);
  d.height = PI::PopInt(root);
  d.width = PI::PopInt(root);
  if (d.width < 0 || d.height < 0 || !GoodBits(d.bits)) PI::RangeCheck();
  const INT family = ncomp == 3 ? PG::kDeviceRGB : PG::kDeviceCMYK;
  ImagerColor::ColorOperator op = DeviceOperator(root, family, d.bits, PS2Object{});
  List::LIST list = nullptr;
  // Cons adds at the front, so going backwards leaves the first component at the head of the list.
  for (INT i = sources - 1; i >= 0; i--) list = List::Cons(streams[i], list);
  d.components = ncomp;
  if (*debugImageStream > 0) PutImageInfo(root, d, ncomp, "colorimage");
  WithSpace(root, family, [&] {
    CheckImageSize(root, d, family);
    PG::ColorImage(H(root), d.width, d.height, d.bits, ncomp, d.matrix, list, op);
  });
  EndFiles(d, streams, sources);
}

void ImageMaskOp(PS2Root root) {
  ImageDescription d;
  bool polarity = false;
  const CARD t = TopType(root);
  bool dict = false;
  switch (t) {
    case fileType: d.source = PI::PopFile(root, 0); break;
    case arrayType: d.source = PI::Pop(root); break;
    case stringType: d.source = PopReadableString(root); break;
    case dictType: {
      PS2Object dd = PI::Pop(root);
      if (PI::DictAccess(dd) < readOnly) PI::AccessCheck();
      ParseImageDict(d, root, dd);
      if (Length(d.decode) < 2) PI::RangeCheck();
      // Decode takes the place of the polarity operand: [1 0] gives true and [0 1] gives false.
      // The length is tested first, because the two reads need two elements.
      polarity = NumberOf(PI::ArrayGet(d.decode, 0)) > NumberOf(PI::ArrayGet(d.decode, 1));
      // A mask has a single source of one bit per sample; the stack form has no bits operand and
      // sets the value itself.
      if (d.multi || d.bits != 1) PI::RangeCheck();
      dict = true;
      break;
    }
    default: PI::TypeCheck();
  }
  if (!dict) {
    d.matrix = PopMatrix(root);
    polarity = PI::PopBool(root);
    d.height = PI::PopInt(root);
    d.width = PI::PopInt(root);
    d.bits = 1;
  }
  Owned matrix(d.matrix);
  if (d.width < 0 || d.height < 0) PI::RangeCheck();
  if (*debugImageStream > 0) PutImageInfo(root, d, 1, "imagemask");
  IO::STREAM stream = SourceStream(root, d.source, d.height, 1, "imagemask");
  PG::ImageMask(H(root), d.width, d.height, polarity, d.matrix, stream);
  if (TypeOf(d.source) == fileType && stream != nullptr) (void)IO::EndOf(stream);
}

// ---- pages ----

// The copy count: the page device's NumCopies when above 0, else "#copies"
// through the dictionary stack; 0 is accepted.
INT Copies(PS2Root root) {
  // A NumCopies that is absent, zero or negative hands over to #copies, so NumCopies 0 with
  // #copies 3 gives 3. A negative #copies is a rangecheck.
  PDO::IntAnswer n = PDO::GetInt(PG::CurrentPageDevice(H(root)), PDO::kNumCopies);
  INT copies = n.value;
  if (!n.present || n.value <= 0) {
    PS2Object v = PI::Load(root, PI::NameFromChars(root, "#copies", 7));
    if (TypeOf(v) != integerType) PI::TypeCheck();
    copies = IntValue(v);
  }
  if (copies < 0) PI::RangeCheck();
  return copies;
}

// The page road: the page device's EndPage with the state before the action
// (its answer, whether the page goes out, is handed to the action), the
// count after it (0 for a device deactivation, else one more), the save
// records' page check, then BeginPage of the page device current after the
// action.  A copypage runs its action inside a protected gsave, so the count
// it sets is popped again.
void PageBlock(PS2Root root, Rope::ProcRef<void(BOOL transmit)> action, INT reason) {
  PG::GraphicsHandle h = H(root);
  const BOOL transmit = PDO::ExecuteEndPage(root, PG::CurrentPageDevice(h), PG::CurrentShowPageCount(h), reason);
  INT count = 0;
  PG::PageDeviceData after = nullptr;
  // The count and the device are read right after the action and inside the same state, since on
  // the copypage road the grestore has taken that state away by the time BeginPage needs them. A
  // state that had shown two pages passes 3.
  auto inner = [&] {
    action(transmit);
    count = reason == 2 ? 0 : PG::CurrentShowPageCount(h) + 1;
    after = PG::CurrentPageDevice(h);
    PG::SetShowPageCount(h, count);
  };
  if (reason == 1) {
    PG::GSave(h, Level(root));
    ProtectGState(root, inner);
  } else {
    inner();
  }
  PS2Restore::Check(root);
  PDO::ExecuteBeginPage(root, after, count);
}

// Inside a form's execution the operator has no effect at all: neither EndPage nor BeginPage runs.
// Otherwise the copy count is looked up in the action, so it is the one in force after EndPage.
void ShowPageOp(PS2Root root) {
  if (InExecForm(root)) return;
  PageBlock(root, [&](BOOL transmit) { PG::ShowPage(H(root), Copies(root), transmit); }, 0);
}
void CopyPageOp(PS2Root root) {
  if (InExecForm(root)) return;
  PageBlock(root, [&](BOOL transmit) { PG::CopyPage(H(root), Copies(root), false, transmit); }, 1);
}

// ---- the table ----

struct Row {
  const char *name;
  PS2Types::OperatorProc proc;
};

// The preprocessor splits arguments at commas and does not know template brackets, so the
// transform rows with their two template arguments are written out in the table instead.
#define OP(name, f) {name, ZM::ProcOf<&f>()}
// The rows are static, so the pointer stays valid after the return; n receives their number,
// computed from the array so that a new row needs no other change.
const Row *Table(CARD &n) {
  static const Row rows[] = {
      OP("save", SaveOp),
      OP("restore", RestoreOp),
      OP("gsave", GSaveOp),
      OP("grestore", GRestoreOp),
      OP("grestoreall", GRestoreAllOp),
      OP("initgraphics", GO::InitGraphics),
      OP("setlinewidth", GO::SetLineWidth),
      OP("currentlinewidth", GO::CurrentLineWidth),
      OP("setlinecap", GO::SetLineCap),
      OP("currentlinecap", CurrentLineCapOp),
      OP("setlinejoin", GO::SetLineJoin),
      OP("currentlinejoin", CurrentLineJoinOp),
      OP("setmiterlimit", SetMiterLimitOp),
      OP("currentmiterlimit", GO::CurrentMiterLimit),
      OP("setdash", SetDashOp),
      OP("currentdash", GO::CurrentDash),
      OP("setflat", SetFlatOp),
      OP("currentflat", GO::CurrentFlat),
      OP("gstate", GStateOp),
      OP("currentgstate", CurrentGStateOp),
      OP("setgstate", SetGStateOp),
      OP("currentoverprint", CurrentOverprintOp),
      OP("setoverprint", SetOverprintOp),
      OP("currentstrokeadjust", CurrentStrokeAdjustOp),
      OP("setstrokeadjust", SetStrokeAdjustOp),
      OP("matrix", MatrixOp),
      OP("initmatrix", InitMatrixOp),
      OP("identmatrix", IdentMatrixOp),
      OP("defaultmatrix", GO::DefaultMatrix),
      OP("currentmatrix", GO::CurrentMatrix),
      OP("setmatrix", GO::SetMatrix),
      OP("translate", TranslateOp),
      OP("scale", ScaleOp),
      OP("rotate", RotateOp),
      OP("concat", GO::Concat),
      OP("concatmatrix", GO::ConcatMatrix),
      {"transform", ZM::ProcOf<&TransformOp<&IT::Transform, false>>()},
      {"dtransform", ZM::ProcOf<&TransformOp<&IT::TransformVec, false>>()},
      {"itransform", ZM::ProcOf<&TransformOp<&IT::InverseTransform, true>>()},
      {"idtransform", ZM::ProcOf<&TransformOp<&IT::InverseTransformVec, true>>()},
      OP("invertmatrix", InvertMatrixOp),
      OP("newpath", GO::NewPath),
      OP("currentpoint", CurrentPointOp),
      OP("moveto", GO::MoveTo),
      OP("rmoveto", GO::RMoveTo),
      OP("lineto", GO::LineTo),
      OP("rlineto", GO::RLineTo),
      {"arc", ZM::ProcOf<&ArcOp<0>>()},
      {"arcn", ZM::ProcOf<&ArcOp<1>>()},
      {"arct", ZM::ProcOf<&GO::ArcTo<false>>()},
      {"arcto", ZM::ProcOf<&GO::ArcTo<true>>()},
      OP("curveto", GO::CurveTo),
      OP("rcurveto", GO::RCurveTo),
      OP("closepath", GO::ClosePath),
      OP("flattenpath", GO::FlattenPath),
      OP("reversepath", GO::ReversePath),
      OP("strokepath", GO::StrokePath),
      OP("clippath", GO::ClipPath),
      OP("setbbox", SetBBoxOp),
      OP("pathbbox", PathBBoxOp),
      OP("pathforall", PathForAllOp),
      OP("initclip", GO::InitClip),
      OP("clip", GO::Clip),
      OP("rectclip", RectClipOp),
      OP("eoclip", GO::EOClip),
      OP("erasepage", GO::ErasePage),
      OP("fill", GO::Fill),
      OP("rectfill", RectFillOp),
      OP("eofill", GO::EOFill),
      OP("stroke", GO::Stroke),
      OP("rectstroke", RectStrokeOp),
      OP("image", ImageOp),
      OP("colorimage", ColorImageOp),
      OP("imagemask", ImageMaskOp),
      OP("showpage", ShowPageOp),
      OP("copypage", CopyPageOp),
      OP("nulldevice", GO::NullDevice),
  };
  n = sizeof rows / sizeof rows[0];
  return rows;
}
#undef OP

// Enters the table's operators into the instance whose root is given. Start hands it to
// NoteInitialization and does not call it directly.
void InitializeGraphicsPrimitives(PS2Root root) {
  CARD n = 0;
  const Row *rows = Table(n);
  for (CARD i = 0; i < n; i++) PI::RegisterOperator(root, Text(rows[i].name), rows[i].proc);
}

// Sets up what the operators dereference without a null test: the identity matrix and the three
// switch cells. Registering the initialization comes last, so no operator can be reached before
// these exist.
void Start() {
  identity = IT::Scale(1.0f);
  StartSlickStreams();
  Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("PS2"));
  debugImageStream = ZM::New<INT>(0);
  SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString("debugImageStream")), debugImageStream,
                       Rope::FromCString("debugImageStream"));
  // The default is 16384 * 16384 pixels; CheckImageSize writes its note for images above it.
  noteImageSize = ZM::New<INT>(268435456);
  SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString("noteImageSize")), noteImageSize,
                       Rope::FromCString("note images with more than P pixels"));
  uplSlickEnable = ZM::New<BOOL>(true);
  SystemSwitch::Define(group, Atom::MakeAtom(Rope::FromCString("uplSlickEnable")), uplSlickEnable,
                       Rope::FromCString("uplSlickEnable"));
  PI::NoteInitialization(ZM::ProcOf<&InitializeGraphicsPrimitives>());
}
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2GraphicsPrimitives

// Only declares the program, naming PS2GraphicsSupport with it; the setup work waits for the run
// function, which goes through the LazyStart object.
extern "C" void ZM_install_PS2GraphicsPrimitivesImpl() {
  ZM::DeclareProgram("PS2GraphicsPrimitivesImpl", {"PS2GraphicsSupport"});
}
extern "C" void ZM_run_PS2GraphicsPrimitivesImpl() { PS2GraphicsPrimitives::start.Ensure(); }
