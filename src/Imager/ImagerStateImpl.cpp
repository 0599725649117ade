// The graphics state: save and restore, the imager variables, the
// transformation operations, the current position, underlining, clipping and
// text correction (CORRECT).

#include "ImagerState.h"

#include <cfloat>
#include <cstring>

#include "ImagerColor.h"
#include "RealFns.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerState {

namespace T = ImagerTransformation;
using ImagerError::ErrorCode;
using Imager::Rectangle;

namespace {

REAL sqrtLargest = 0;  // set when the module starts

// The root is taken at run time, so the value is good only after start.Ensure(). StretchUnlimited
// makes that call itself before it reads sqrtLargest.
void Start() { sqrtLargest = RealFns::SqRt(FLT_MAX); }
ZM::LazyStart start{&Start};

// Save and restore replace c->state, so a State got from here is stale once an action of the
// client has run. StateCorrect fetches it again after each DoSave for that reason.
inline State S(Context c) { return c->state; }
// The flag goes into two sets. changed is cleared by the next drawing, while changedSinceSave
// lasts as long as the record is current and tells StateRestore what to raise again.
inline void Raise(State s, CARD flag) {
  s->changed |= flag;
  s->changedSinceSave |= flag;
}

[[noreturn]] void UnknownIntKey() { ImagerError::RaiseError(ErrorCode::unimplemented, "Unknown IntKey"); }
[[noreturn]] void UnknownRealKey() {
  ImagerError::RaiseError(ErrorCode::unimplemented, "Unknown RealKey");
}

// Copies the list cells in their order and shares the outlines; a null list gives null. The state
// and its clients thus never hold the same cells.
Imager::Clipper CopyClipper(Imager::Clipper list) {
  Imager::Clipper head = nullptr, *tail = &head;
  for (Imager::Clipper i = list; i != nullptr; i = i->rest) {
    auto *item = ZM::New<ImagerBackdoor::ClipperItemRep>();
    item->outline = i->outline;
    item->oddWrap = i->oddWrap;
    item->exclude = i->exclude;
    *tail = item;
    tail = &item->rest;
  }
  return head;
}

// The view-space component of a device vector (keys 12 to 15).
REAL ViewComponent(State s, VEC v, BOOL y) {
  VEC w = T::InverseTransformVec(s->viewToDevice, v);
  return y ? w.y : w.x;
}
// Replaces one view-space component and keeps the other. The whole vector goes to view space and
// back because viewToDevice may rotate, in which case both device components change. With a view
// scale of 2, a device vector (10, 20) is (5, 10) in view space; setting x to 7 gives (7, 10),
// stored as (14, 20).
VEC SetViewComponent(State s, VEC v, BOOL y, REAL value) {
  VEC w = T::InverseTransformVec(s->viewToDevice, v);
  if (y) {
    w.y = value;
  } else {
    w.x = value;
  }
  return T::TransformVec(s->viewToDevice, w);
}

// The variables from changed to warn are copied as one block.
constexpr size_t kVarsFrom = offsetof(StateRep, changed);
// The block depends on the field order of StateRep. A plain field put between changed and cp is
// saved without further work, while one put after cp has to be copied by name in StateSave.
constexpr size_t kVarsTo = offsetof(StateRep, cp);

}  // namespace

REAL StretchUnlimited() {
  start.Ensure();
  return sqrtLargest;
}

// The two transformations are separate records because the concat operations alter clientToDevice
// in place. correctStretch starts above StretchUnlimited(), so by default StateCorrect puts the
// whole of a stretch into the spaces.
State CreateState() {
  State s = ZM::New<StateRep>();
  s->amplifySpace = 1.0f;
  s->correctShrink = 0.5f;
  s->correctStretch = FLT_MAX;
  s->cp = ZM::New<CPRep>();
  s->clientToDevice = T::Scale(1.0f);
  s->viewToDevice = T::Scale(1.0f);
  return s;
}

// The new record becomes the current one and the old one stays beneath it unchanged; the old one
// is also the result, to be handed to StateRestore. Transformations and position are copied by
// content, since later operations change them in place; font, colour and clipper list are shared
// by reference.
REF StateSave(Context c, BOOL all) {
  State s = S(c);
  State p = s->spare;
  if (p != nullptr) {
    // A record taken for use must leave the spare slot, or a second save from this state would
    // hand it out again. It keeps its own spare, so a nested save can find a record ready too.
    s->spare = nullptr;
    *p->clientToDevice = *s->clientToDevice;
    *p->viewToDevice = *s->viewToDevice;
    *p->cp = *s->cp;
  } else {
    p = ZM::New<StateRep>();
    p->clientToDevice = T::Copy(s->clientToDevice);
    p->viewToDevice = T::Copy(s->viewToDevice);
    p->cp = ZM::New<CPRep>(*s->cp);
  }
  std::memcpy(reinterpret_cast<char *>(p) + kVarsFrom, reinterpret_cast<char *>(s) + kVarsFrom,
              kVarsTo - kVarsFrom);
  // This has to follow the block copy, which brings over the old state's value. The changed flags
  // are carried over as they are, since what is not yet drawn is still pending in the new state.
  p->changedSinceSave = 0;
  p->font = s->font;
  p->color = s->color;
  p->clipper = s->clipper;
  p->classData = s->classData;
  p->saved = s;
  p->saveAll = all;
  c->state = p;
  return s;
}

// A null ref pops one level without a check; otherwise ref must be the state right below the
// current one. The current record is altered only after the checks have passed, so an error leaves
// the stack as it was.
void StateRestore(Context c, REF ref) {
  State h = S(c);
  State p = h->saved;
  if (ref != nullptr && ref != p) {
    ImagerError::ErrorDesc d{ErrorCode::saveRestoreMismatch,
                             Rope::FromCString("Save-restore mismatch"), nullptr};
    ZM::RaiseSignal(Imager::Warning, d);
    // Resumed: go back to the named state, but only to one on this context's
    // own chain; adopting any other record would share it between contexts.
    State named = ZM::Narrow<StateRep>(ref);
    State i = p;
    while (i != nullptr && i != named) i = i->saved;
    // A non-null ref on an empty stack ends here as a mismatch, not in the underflow error below,
    // which is for a null ref.
    if (i == nullptr) ZM::Raise(Imager::Error, d);
    p = named;
  }
  if (p == nullptr) ImagerError::RaiseError(ErrorCode::stackUnderflow, "State stack underflow");
  // Whatever was changed since the save goes back to its old value, which the context kind must
  // read again even if it has drawn in between. Example: a font set after the save and then drawn
  // with has fontChanged cleared in changed but still set in changedSinceSave, so the flag is
  // raised again here.
  p->changed = h->changed | h->changedSinceSave;
  // After a plain save the position and the correction counts flow back to the outer state.
  // StateCorrect depends on this: it runs the action under DoSave and then reads the sum, the mask
  // count and the end position from the restored record.
  if (!h->saveAll) {
    p->correctMeasure = h->correctMeasure;
    p->correctMaskCount = h->correctMaskCount;
    p->correctSum = h->correctSum;
    p->correctMask = h->correctMask;
    p->correctSpace = h->correctSpace;
    *p->cp = *h->cp;
  }
  p->spare = h;
  // The popped record lives on as the spare, and its link into the chain is cut so that it no
  // longer counts as pushed over anything.
  h->saved = nullptr;
  c->state = p;
}

// priorityImportant is the one integer variable with a change flag; the others are stored without
// notice. A key outside the list raises unimplemented.
void StateSetInt(Context c, IntKey key, INT value) {
  State s = S(c);
  switch (key) {
    case ImagerBackdoor::priorityImportant:
      s->priorityImportant = value;
      Raise(s, priorityChanged);
      return;
    case ImagerBackdoor::noImage: s->noImage = value; return;
    case ImagerBackdoor::strokeEnd: s->strokeEnd = value; return;
    case ImagerBackdoor::strokeJoint: s->strokeJoint = value; return;
    case ImagerBackdoor::correctPass: s->correctPass = value; return;
    case ImagerBackdoor::warn: s->warn = value; return;
  }
  UnknownIntKey();
}

INT StateGetInt(Context c, IntKey key) {
  State s = S(c);
  switch (key) {
    case ImagerBackdoor::priorityImportant: return s->priorityImportant;
    case ImagerBackdoor::noImage: return s->noImage;
    case ImagerBackdoor::strokeEnd: return s->strokeEnd;
    case ImagerBackdoor::strokeJoint: return s->strokeJoint;
    case ImagerBackdoor::correctPass: return s->correctPass;
    case ImagerBackdoor::warn: return s->warn;
  }
  UnknownIntKey();
}

void StateSetReal(Context c, RealKey key, REAL value) {
  State s = S(c);
  switch (key) {
    // Realify comes first, so that y keeps its present value and the new x is not overwritten from
    // the Scaled pair by a later Realify. The value is in device space and is not transformed.
    case ImagerBackdoor::DCScpx: Realify(s->cp); s->cp->x = value; return;
    case ImagerBackdoor::DCScpy: Realify(s->cp); s->cp->y = value; return;
    case ImagerBackdoor::mediumXSize: s->mediumXSize = value; return;
    case ImagerBackdoor::mediumYSize: s->mediumYSize = value; return;
    case ImagerBackdoor::fieldXMin: s->fieldXMin = value; return;
    case ImagerBackdoor::fieldYMin: s->fieldYMin = value; return;
    case ImagerBackdoor::fieldXMax: s->fieldXMax = value; return;
    case ImagerBackdoor::fieldYMax: s->fieldYMax = value; return;
    case ImagerBackdoor::strokeWidth: s->strokeWidth = value; return;
    case ImagerBackdoor::underlineStart: s->underlineStart = value; return;
    case ImagerBackdoor::amplifySpace: s->amplifySpace = value; return;
    case ImagerBackdoor::correctShrink: s->correctShrink = value; return;
    // The four correction keys take view-space values, though the vectors are stored in device
    // space.
    case ImagerBackdoor::correctMX:
      s->correctMeasure = SetViewComponent(s, s->correctMeasure, false, value);
      return;
    case ImagerBackdoor::correctMY:
      s->correctMeasure = SetViewComponent(s, s->correctMeasure, true, value);
      return;
    case ImagerBackdoor::correctTX:
      s->correctTolerance = SetViewComponent(s, s->correctTolerance, false, value);
      return;
    case ImagerBackdoor::correctTY:
      s->correctTolerance = SetViewComponent(s, s->correctTolerance, true, value);
      return;
    case ImagerBackdoor::correctStretch: s->correctStretch = value; return;
    case ImagerBackdoor::miterLimit: s->miterLimit = value; return;
  }
  UnknownRealKey();
}

REAL StateGetReal(Context c, RealKey key) {
  State s = S(c);
  switch (key) {
    // Reading the position can change the record's form: the REAL pair is current afterwards, with
    // the same position.
    case ImagerBackdoor::DCScpx: Realify(s->cp); return s->cp->x;
    case ImagerBackdoor::DCScpy: Realify(s->cp); return s->cp->y;
    case ImagerBackdoor::mediumXSize: return s->mediumXSize;
    case ImagerBackdoor::mediumYSize: return s->mediumYSize;
    case ImagerBackdoor::fieldXMin: return s->fieldXMin;
    case ImagerBackdoor::fieldYMin: return s->fieldYMin;
    case ImagerBackdoor::fieldXMax: return s->fieldXMax;
    case ImagerBackdoor::fieldYMax: return s->fieldYMax;
    case ImagerBackdoor::strokeWidth: return s->strokeWidth;
    case ImagerBackdoor::underlineStart: return s->underlineStart;
    case ImagerBackdoor::amplifySpace: return s->amplifySpace;
    case ImagerBackdoor::correctShrink: return s->correctShrink;
    case ImagerBackdoor::correctMX: return ViewComponent(s, s->correctMeasure, false);
    case ImagerBackdoor::correctMY: return ViewComponent(s, s->correctMeasure, true);
    case ImagerBackdoor::correctTX: return ViewComponent(s, s->correctTolerance, false);
    case ImagerBackdoor::correctTY: return ViewComponent(s, s->correctTolerance, true);
    case ImagerBackdoor::correctStretch: return s->correctStretch;
    case ImagerBackdoor::miterLimit: return s->miterLimit;
  }
  UnknownRealKey();
}

// Takes a client-to-view transformation and stores it followed by viewToDevice. The work is done
// on a copy, so m is unchanged, and the result is written into the state's own record.
void StateSetT(Context c, Imager::Transformation m) {
  State s = S(c);
  Imager::Transformation t = T::Copy(m);
  T::ApplyPostConcat(t, s->viewToDevice);
  *s->clientToDevice = *t;
  T::Destroy(t);
  Raise(s, tChanged);
}

// Undoes the view part by appending the inverse of viewToDevice. The result is a new
// transformation that belongs to the caller; StateClip destroys it after use.
Imager::Transformation StateGetT(Context c) {
  State s = S(c);
  Imager::Transformation t = T::Copy(s->clientToDevice);
  Imager::Transformation inv = T::Invert(s->viewToDevice);
  T::ApplyPostConcat(t, inv);
  T::Destroy(inv);
  return t;
}

void StateSetFont(Context c, Imager::Font font) {
  State s = S(c);
  // Fonts are compared by reference, and setting the same one again raises no flag. StateSetColor
  // makes no such test and raises its flag at each call.
  if (font != s->font) Raise(s, fontChanged);
  s->font = font;
}

void StateSetColor(Context c, Imager::Color color) {
  State s = S(c);
  s->color = color;
  Raise(s, colorChanged);
}

void StateSetGray(Context c, REAL f) { StateSetColor(c, Imager::MakeGray(f)); }

// The colour keeps t: pixel-array space to view space.
void StateSetSampledColor(Context c, Imager::PixelArray pa, Imager::Transformation m, Imager::ColorOperator op) {
  Imager::Transformation t = StateGetT(c);
  T::ApplyPreConcat(t, m);
  StateSetColor(c, ImagerColor::MakeSampledColor(pa, t, op));
}

void StateSetSampledBlack(Context c, Imager::PixelArray pa, Imager::Transformation m, BOOL clear) {
  Imager::Transformation t = StateGetT(c);
  T::ApplyPreConcat(t, m);
  StateSetColor(c, ImagerColor::MakeSampledBlack(pa, t, clear));
}

void StateSetClipper(Context c, Imager::Clipper clipper) {
  State s = S(c);
  s->clipper = CopyClipper(clipper);
  Raise(s, clipperChanged);
}

Imager::Font StateGetFont(Context c) { return S(c)->font; }
Imager::Color StateGetColor(Context c) { return S(c)->color; }
Imager::Clipper StateGetClipper(Context c) { return CopyClipper(S(c)->clipper); }

// m applies before the present transformation, thus in client coordinates: under a scale of 2,
// concatenating a translation by (3, 0) takes client x = 1 to 4 and then to 8. A null m leaves the
// transformation alone but still raises the flag.
void StateConcatT(Context c, Imager::Transformation m) {
  State s = S(c);
  if (m != nullptr) T::ApplyPreConcat(s->clientToDevice, m);
  Raise(s, tChanged);
}
void StateScale2T(Context c, VEC v) {
  State s = S(c);
  T::ApplyPreScale2(s->clientToDevice, v);
  Raise(s, tChanged);
}
void StateRotateT(Context c, REAL degrees) {
  State s = S(c);
  T::ApplyPreRotate(s->clientToDevice, degrees);
  Raise(s, tChanged);
}
void StateTranslateT(Context c, VEC t) {
  State s = S(c);
  T::ApplyPreTranslate(s->clientToDevice, t);
  Raise(s, tChanged);
}

// Moves the client origin to the current position. Rounding affects the new origin only; the
// position itself stays as it was.
void StateMove(Context c, BOOL rounded) {
  State s = S(c);
  Realify(s->cp);
  VEC p{s->cp->x, s->cp->y};
  if (rounded) p = T::DRound(p);
  T::ApplyTranslateTo(s->clientToDevice, p);
  Raise(s, tChanged);
}

// Both coordinates are replaced, so there is no need for Realify; clearing scaledValid is enough
// to make the REAL pair the current one.
void StateSetXY(Context c, VEC p) {
  State s = S(c);
  VEC d = T::Transform(s->clientToDevice, p);
  s->cp->x = d.x;
  s->cp->y = d.y;
  s->cp->scaledValid = false;
}

// v is transformed as a vector, without the translation, and added to the REAL pair, which Realify
// must have brought up to date.
void StateSetXYRel(Context c, VEC v) {
  State s = S(c);
  Realify(s->cp);
  VEC d = T::TransformVec(s->clientToDevice, v);
  s->cp->x += d.x;
  s->cp->y += d.y;
}

// Rounding happens in device space, before the mapping back, so the result in client coordinates
// need not be whole.
VEC StateGetCP(Context c, BOOL rounded) {
  State s = S(c);
  Realify(s->cp);
  VEC p{s->cp->x, s->cp->y};
  if (rounded) p = T::DRound(p);
  return T::InverseTransform(s->clientToDevice, p);
}

// The start is kept as a client x coordinate. StateMaskUnderline reads it under the transformation
// then in force, so the two calls belong under the same one.
void StateStartUnderline(Context c) {
  State s = S(c);
  Realify(s->cp);
  s->underlineStart = T::InverseTransform(s->clientToDevice, VEC{s->cp->x, s->cp->y}).x;
}

// The bar runs from underlineStart to the current x, with its top dy below the baseline. With the
// position at (50, 100), a start of 10, dy = 3 and h = 2, it is 40 wide and covers y from 95 to
// 97. Position and start are read before the save, and the full save brings back position and
// transformation, so text goes on where it was.
void StateMaskUnderline(Context c, REAL dy, REAL h) {
  VEC cp = StateGetCP(c, false);
  REAL x0 = S(c)->underlineStart;
  REAL y0 = cp.y - dy - h;
  Imager::DoSaveAll(c, [&] {
    Imager::SetXY(c, VEC{x0, y0});
    Imager::Trans(c);
    Imager::MaskRectangle(c, Rectangle{0.0f, 0.0f, cp.x - x0, h});
  });
}

void StateClip(Context c, Imager::PathProc path, BOOL oddWrap, BOOL exclude) {
  Imager::Transformation t = StateGetT(c);
  // The outline is made in view space, so later changes of the client transformation do not move
  // the clip region.
  ImagerPath::Outline outline = ImagerPath::OutlineFromPath(path, false, t);
  T::Destroy(t);
  State s = S(c);
  auto *item = ZM::New<ImagerBackdoor::ClipperItemRep>();
  item->outline = outline;
  item->oddWrap = oddWrap;
  item->exclude = exclude;
  // The new item goes in front and the old cells stay untouched, because saved states may share
  // them.
  item->rest = s->clipper;
  s->clipper = item;
  Raise(s, clipperChanged);
}

void StateClipRectangle(Context c, Rectangle r, BOOL exclude) {
  auto p = [r](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
               ImagerPath::ConicToProc, ImagerPath::ArcToProc) { Imager::RectanglePath(r, m, l); };
  Imager::Clip(c, p, false, exclude);
}

void StateClipRectangleI(Context c, INT x, INT y, INT w, INT h, BOOL exclude) {
  StateClipRectangle(c, Rectangle{REAL(x), REAL(y), REAL(w), REAL(h)}, exclude);
}

// ---------------------------------------------------------------- CORRECT

void StateSetCorrectMeasure(Context c, VEC v) {
  // Transformed when it is set, so a later change of the client transformation does not alter the
  // measure.
  State s = S(c);
  s->correctMeasure = T::TransformVec(s->clientToDevice, v);
}

void StateSetCorrectTolerance(Context c, VEC v) {
  State s = S(c);
  s->correctTolerance = T::TransformVec(s->clientToDevice, v);
}

// Pass 1 counts the masks and pass 2 moves the position by one share for each until the count is
// used up. StateCorrect lowers a count above 1 by one, so the last mask gets no share: five masks
// give four shares.
void StateCorrectMask(Context c) {
  State s = S(c);
  switch (s->correctPass) {
    case 1: s->correctMaskCount++; break;
    case 2:
      if (s->correctMaskCount != 0) {
        Realify(s->cp);
        s->cp->x += s->correctMask.x;
        s->cp->y += s->correctMask.y;
        s->correctMaskCount--;
      }
      break;
    default: break;
  }
}

namespace {
// The bookkeeping of a device space displacement d.
void CountSpace(State s, VEC d) {
  // In pass 1 the displacements are added up; in pass 2 correctSpace is a ratio for each axis. If
  // the spaces sum to 50 and must grow by 10, the ratio is 0.2 and a space of 20 moves the
  // position 4 further.
  switch (s->correctPass) {
    case 1: s->correctSum = Vector2::Add(s->correctSum, d); break;
    case 2:
      Realify(s->cp);
      s->cp->x += s->correctSpace.x * d.x;
      s->cp->y += s->correctSpace.y * d.y;
      break;
    default: break;
  }
}
}  // namespace

// Accounts for a space without making it: outside pass 2 the position does not move. StateSpace
// makes the movement and the accounting together.
void StateCorrectSpace(Context c, VEC v) {
  State s = S(c);
  if (s->correctPass == 0) return;
  CountSpace(s, T::TransformVec(s->clientToDevice, v));
}

void StateSpace(Context c, REAL x) {
  State s = S(c);
  VEC d = T::TransformVec(s->clientToDevice, VEC{x, 0.0f});
  Realify(s->cp);
  s->cp->x += d.x;
  s->cp->y += d.y;
  CountSpace(s, d);
}

// Runs the action twice: first without an image, to measure its extent and count its masks and
// spaces, then again with the difference to correctMeasure spread over them. The action must
// therefore do the same thing both times, or the shares worked out in the first pass will not fit
// the second.
void StateCorrect(Context c, Imager::Action action) {
  using Vector2::Length;
  REAL limit = StretchUnlimited();
  State s = S(c);
  VEC tol = s->correctTolerance;
  s->correctMaskCount = 0;
  s->correctSum = VEC{0, 0};
  // Set before the DoSave, whose pushed record takes over both variables through the block copy.
  s->noImage = 1;
  s->correctPass = 1;
  Realify(s->cp);
  VEC startPos{s->cp->x, s->cp->y};
  Imager::DoSave(c, action);
  s = S(c);
  Realify(s->cp);
  VEC end{s->cp->x, s->cp->y};
  VEC target = Vector2::Add(startPos, s->correctMeasure);
  VEC delta = Vector2::Sub(target, end);
  VEC maskCorr{0, 0}, spaceCorr{0, 0};
  // A difference within the tolerance is left uncorrected, and both corrections stay zero.
  if (Length(delta) > Length(tol)) {
    VEC actual = Vector2::Sub(end, startPos);
    if (Length(actual) < Length(s->correctMeasure)) {
      spaceCorr = delta;
      // Spaces may grow by at most correctStretch times their sum and the masks take the rest.
      // With a gap of 30, a sum of 40 and a stretch of 0.5, the spaces take 20 and the masks 10.
      // The test against limit comes first, so that the huge default is never multiplied, which
      // could overflow.
      if (s->correctStretch < limit && Length(delta) > s->correctStretch * Length(s->correctSum)) {
        maskCorr = Vector2::Sub(delta, Vector2::Mul(s->correctSum, s->correctStretch));
        spaceCorr = Vector2::Sub(delta, maskCorr);
      }
    } else {
      spaceCorr = delta;
      // Here delta points against the sum, hence the addition below. With a delta of -30, a sum of
      // 40 and a shrink of 0.5, the masks take -30 + 20 = -10 and the spaces -20.
      if (Length(delta) > s->correctShrink * Length(s->correctSum)) {
        maskCorr = Vector2::Add(delta, Vector2::Mul(s->correctSum, s->correctShrink));
        spaceCorr = Vector2::Sub(delta, maskCorr);
      }
    }
  }
  // Turns the amount into the ratio used by CountSpace, -20 / 40 = -0.5 in the case above. An axis
  // without space has nothing to scale, so its amount passes to the masks, which also avoids a
  // division by zero.
  if (s->correctSum.x != 0) {
    spaceCorr.x = spaceCorr.x / s->correctSum.x;
  } else if (spaceCorr.x != 0) {
    maskCorr.x = maskCorr.x + spaceCorr.x;
    spaceCorr.x = 0;
  }
  if (s->correctSum.y != 0) {
    spaceCorr.y = spaceCorr.y / s->correctSum.y;
  } else if (spaceCorr.y != 0) {
    maskCorr.y = maskCorr.y + spaceCorr.y;
    spaceCorr.y = 0;
  }
  // The correction goes between masks, so n masks have n - 1 gaps; a single mask takes it whole.
  // With nothing to hand out, the count is cleared and pass 2 leaves the masks alone.
  if (s->correctMaskCount != 0) {
    if (maskCorr.x == 0 && maskCorr.y == 0) {
      s->correctMaskCount = 0;
    } else if (s->correctMaskCount > 1) {
      s->correctMaskCount--;
      maskCorr = Vector2::Div(maskCorr, REAL(s->correctMaskCount));
    }
  }
  s->correctMask = maskCorr;
  s->correctSpace = spaceCorr;
  s->noImage = 0;
  s->correctPass = 2;
  // The second pass must begin where the first did, since the plain save let the measured end
  // position flow back.
  s->cp->x = startPos.x;
  s->cp->y = startPos.y;
  s->cp->scaledValid = false;
  Imager::DoSave(c, action);
  s = S(c);
  s->correctPass = 0;
  Realify(s->cp);
  VEC end2{s->cp->x, s->cp->y};
  // The position ends exactly at the target, however near the second pass came. It is set before
  // the warning, so it holds if the signal is resumed.
  s->cp->x = target.x;
  s->cp->y = target.y;
  VEC miss = Vector2::Sub(target, end2);
  if (s->warn != 0 && Vector2::Square(miss) > tol.x * tol.x + tol.y * tol.y) {
    ZM::RaiseSignal(
        Imager::Warning,
        ImagerError::ErrorDesc{
            ErrorCode::unableToProperlyAdjustMaskPositions,
            Rope::FromCString(
                "CORRECT was unable to properly adjust mask positions to specified tolerance"),
            nullptr});
  }
}

void StateDontCorrect(Context c, Imager::Action action, BOOL saveCP) {
  State s = S(c);
  INT pass = s->correctPass;
  Realify(s->cp);
  VEC cp{s->cp->x, s->cp->y};
  ZM::Cleanup done([&] {
    // The record is fetched again because the action may have replaced c->state.
    State now = S(c);
    now->correctPass = pass;
    // The position goes back to where it was before the action only when saveCP is set; otherwise
    // the action's movement stands.
    if (saveCP) {
      now->cp->x = cp.x;
      now->cp->y = cp.y;
      now->cp->scaledValid = false;
    }
  });
  action();
}

// Assigns these entries and leaves the rest of the class record as it finds it.
void FillClass(Imager::ClassRep *k) {
  k->Save = &StateSave;
  k->Restore = &StateRestore;
  k->SetInt = &StateSetInt;
  k->SetReal = &StateSetReal;
  k->SetT = &StateSetT;
  k->SetFont = &StateSetFont;
  k->SetColor = &StateSetColor;
  k->SetClipper = &StateSetClipper;
  k->GetInt = &StateGetInt;
  k->GetReal = &StateGetReal;
  k->GetT = &StateGetT;
  k->GetFont = &StateGetFont;
  k->GetColor = &StateGetColor;
  k->GetClipper = &StateGetClipper;
  k->ConcatT = &StateConcatT;
  k->Scale2T = &StateScale2T;
  k->RotateT = &StateRotateT;
  k->TranslateT = &StateTranslateT;
  k->Move = &StateMove;
  k->SetXY = &StateSetXY;
  k->SetXYRel = &StateSetXYRel;
  k->GetCP = &StateGetCP;
  k->StartUnderline = &StateStartUnderline;
  k->MaskUnderline = &StateMaskUnderline;
  k->CorrectMask = &StateCorrectMask;
  k->CorrectSpace = &StateCorrectSpace;
  k->Space = &StateSpace;
  k->SetCorrectMeasure = &StateSetCorrectMeasure;
  k->SetCorrectTolerance = &StateSetCorrectTolerance;
  k->Correct = &StateCorrect;
  k->DontCorrect = &StateDontCorrect;
  k->SetGray = &StateSetGray;
  k->SetSampledColor = &StateSetSampledColor;
  k->SetSampledBlack = &StateSetSampledBlack;
  k->Clip = &StateClip;
  k->ClipRectangle = &StateClipRectangle;
  k->ClipRectangleI = &StateClipRectangleI;
}

}  // namespace ImagerState

void ZM_install_ImagerStateImpl() { ZM::DeclareProgram("ImagerStateImpl", {"ImagerState"}); }
// Shares the LazyStart with StretchUnlimited, so it does not matter which of the two comes first.
void ZM_run_ImagerStateImpl() { ImagerState::start.Ensure(); }
