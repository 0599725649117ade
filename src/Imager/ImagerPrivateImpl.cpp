// The standard procedures of class words that a context kind leaves to the
// Imager: showing and masking in terms of other words, buffers emulated by
// clipping, and the refusals of what cannot be emulated.

#include "ImagerPrivate.h"

#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace ImagerPrivate {

namespace T = ImagerTransformation;
using ImagerError::ErrorCode;
using Imager::detail::Call;

namespace {

// Supplies stand-alone procedures for class words and plugs them into a class record wherever a
// word is still NIL. The showing and masking procedures rewrite their operation as a call on
// another word of the same context, so a class still has to bring words such as Show,
// MaskRectangle, MaskStroke and MaskPixel itself. Saved buffers go through AccessBuffer and live
// on the context's property list under one atom, which has to exist before the list is read. Words
// with nothing to build on raise an error or give a neutral answer.
ATOM savedBuffers = nullptr;
void Start() { savedBuffers = Atom::MakeAtom(Rope::FromCString("SavedBuffers")); }
ZM::LazyStart start{&Start};

[[noreturn]] void NoView() {
  ImagerError::RaiseError(ErrorCode::unimplemented, "View operations not implemented for this context");
}
[[noreturn]] void NoBuffer() {
  ImagerError::RaiseError(ErrorCode::unimplemented, "Buffer access not implemented for this context");
}

}  // namespace

// The move comes before every character but the first, so n characters make n - 1 moves and an
// empty string makes none. With x = 3 and "abc" the moves add up to 6, on top of whatever Show
// itself does to the current point.
void DefaultShowAndFixedXRel(Context c, Imager::ZStringProc string, REAL x) {
  BOOL first = true;
  string([&](Imager::ZChar ch) {
    if (!first) Call<&Imager::ClassRep::SetXYRel>(c, VEC{x, 0.0f});
    first = false;
    // Show takes a string generator, so the single character is wrapped as a string of length one.
    auto one = [ch](Imager::CharAction action) { action(ch); };
    Call<&Imager::ClassRep::Show>(c, Imager::ZStringProc(one), BOOL(false));
  });
}

void DefaultShowText(Context c, Rope::TEXT *text, INT start, INT len, BOOL xrel) {
  Imager::detail::Poll();
  // The generator refers to the caller's text and arguments and decodes when it is run, so it is
  // good only during this call.
  auto s = [&](Imager::CharAction action) {
    ImagerFont::MapText(text, CARD(start), CARD(len), action);
  };
  Call<&Imager::ClassRep::Show>(c, Imager::ZStringProc(s), xrel);
}

void DefaultMaskRectangleI(Context c, INT x, INT y, INT w, INT h) {
  Call<&Imager::ClassRep::MaskRectangle>(c, Rectangle{REAL(x), REAL(y), REAL(w), REAL(h)});
}

void DefaultMaskVector(Context c, VEC p1, VEC p2) {
  // An open path of one segment: the stroke width, ends and joints come from the state, as for any
  // other stroke.
  auto p = [=](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
               ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
    m(p1);
    l(p2);
  };
  Call<&Imager::ClassRep::MaskStroke>(c, Imager::PathProc(p), BOOL(false));
}

void DefaultMaskDashedStroke(Context c, Imager::PathProc path, INT patternLen,
                             Imager::PatternProc pattern, REAL offset, REAL length) {
  auto p = [&](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc cu,
               ImagerPath::ConicToProc co, ImagerPath::ArcToProc) {
    // Dashes is handed the conic procedure ahead of the curve procedure, the reverse of the order
    // in which a path receives them. Keep the swap when touching this call.
    ImagerStroke::Dashes(path, patternLen, pattern, offset, length, m, l, co, cu, false);
  };
  Call<&Imager::ClassRep::MaskStroke>(c, Imager::PathProc(p), BOOL(false));
}

void DefaultMaskBitmap(Context c, Imager::SampleMap bitmap, SFVec referencePoint,
                       Imager::ScanMode scanMode, VEC position) {
  SFBox box = bitmap->box;
  // The array counts its pixels from 0 at box.min, whatever the bitmap's own coordinates are, so
  // the offset of the box has to be put back by the last translation below.
  Imager::PixelArray pa =
      ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(bitmap), box, 6, false);
  // Each of these steps goes in front of the earlier ones, so the last one written acts first on a
  // sample: shift, then scan mode, then position. A box starting at (2, 3) with reference point
  // (2, 3) gives a shift of (0, 0); with reference point (0, 0) the shift is (2, 3).
  T::ApplyPreTranslate(pa->m, position);
  T::ApplySFToXY(pa->m, scanMode, 0, 0);
  T::ApplyPreTranslate(pa->m, VEC{REAL(box.min.s - referencePoint.s),
                                  REAL(box.min.f - referencePoint.f)});
  Imager::MaskPixel(c, pa);
}

void DefaultDrawPixels(Context c, Imager::PixelMap pixelMap, Imager::ColorOperator op,
                       SFVec referencePoint, Imager::ScanMode scanMode, VEC position) {
  SFBox box = pixelMap->box;
  Imager::PixelArray pa = ImagerPixelArray::FromPixelMap(pixelMap, box, 6, false);
  T::ApplySFToXY(pa->m, scanMode, 0, 0);
  T::ApplyPreTranslate(pa->m, VEC{REAL(box.min.s - referencePoint.s),
                                  REAL(box.min.f - referencePoint.f)});
  // Here the position goes to DrawSampledColor and not into the array's transformation, as it does
  // for MaskBitmap; adding it in both places would move the image twice.
  Imager::DrawSampledColor(c, pa, op, nullptr, position);
}

void DefaultDrawBitmap(Context c, Imager::SampleMap bitmap, SFVec referencePoint,
                       Imager::ScanMode scanMode, VEC position) {
  // The save brings back the client's transformation and colour, both of which are changed inside.
  Imager::DoSave(c, [&] {
    SFBox box = bitmap->box;
    Imager::Transformation t = T::Translate(position);
    T::ApplySFToXY(t, scanMode, 0, 0);
    // The reference point is taken off in sample coordinates, so this step comes last in order to
    // act first.
    T::ApplyPreTranslate(t, VEC{-REAL(referencePoint.s), -REAL(referencePoint.f)});
    Imager::ConcatT(c, t);
    Imager::SetGray(c, 0.0f);
    // The differences are taken in 64 bits because the two ends of a box may lie further apart
    // than an INT can hold: from -2000000000 to 2000000000 is 4000000000, which raises the fault.
    int64_t sSize = int64_t{box.max.s} - box.min.s, fSize = int64_t{box.max.f} - box.min.f;
    if (sSize < 0 || fSize < 0 || sSize > INT32_MAX || fSize > INT32_MAX) ZM_RaiseArithmeticFault();
    // The concatenated transformation makes client x run along s and y along f. A bitmap of 2
    // lines by 3 samples therefore paints a rectangle of width 2 and height 3.
    Imager::MaskRectangleI(c, box.min.s, box.min.f, INT(sSize), INT(fSize));
    Imager::SetGray(c, 1.0f);
    // Position and reference point are zero since the transformation already holds both.
    Imager::MaskBitmap(c, bitmap, SFVec{0, 0}, 6, VEC{0.0f, 0.0f});
  });
}

void DefaultDoWithBuffer(Context c, Action action, INT x, INT y, INT w, INT h,
                         Imager::Color backgroundColor) {
  // The action draws straight into the context under a clip. The clip sits in the outer save so
  // that it lasts through the action.
  Imager::DoSave(c, [&] {
    Imager::ClipRectangleI(c, x, y, w, h, false);
    if (backgroundColor != nullptr) {
      // A save of its own keeps the background colour from becoming the action's colour.
      Imager::DoSave(c, [&] {
        Imager::SetColor(c, backgroundColor);
        Imager::MaskRectangleI(c, x, y, w, h);
      });
    }
    action();
  });
}

void DefaultDrawObject(Context c, Imager::Object object, VEC position, BOOL interactive) {
  // DoSaveAll also brings the current point back, which SetXY below moves.
  Imager::DoSaveAll(c, [&] {
    Imager::SetXY(c, position);
    if (interactive) {
      // Trans puts the origin on a rounded device point and Move on the exact one. For position
      // (10.4, 20.6) at one pixel a unit, Trans uses (10, 21) and the object finds its current
      // point at (0.4, -0.4).
      Imager::Trans(c);
    } else {
      Imager::Move(c);
    }
    // Set after the origin has moved, so the clip is read in the object's own coordinates.
    Imager::ClipRectangle(c, object->clip, false);
    object->draw(object, c);
  });
}

void DefaultDoIfVisible(Context c, Rectangle r, Action action) {
  // Without usable bounds the rectangle is compared with itself, so the action runs for every
  // rectangle that has an area.
  Rectangle b = r;
  if (c->klass->GetBounds != &DefaultGetBounds && c->klass->GetBounds != nullptr) {
    // A class procedure may still refuse with Imager.Error, which counts as having no bounds.
    // Other errors are passed on.
    auto o = ZM::Catch([&] { return c->klass->GetBounds(c); },
                       [](const ZM::Raised &e) {
                         return e.Is(Imager::Error) ? ZM::UnwindWith(0) : ZM::Reject();
                       });
    if (o.Completed()) b = o.Value();
  }
  ImagerBox::Box i =
      ImagerBox::IntersectBox(ImagerBox::BoxFromRectangle(b), ImagerBox::BoxFromRectangle(r));
  // Strict comparisons leave out rectangles that touch the bounds along an edge or have no area.
  // With bounds 0..10 both ways, a rectangle at (5, 5) of size 10 leaves 5..10 and runs; one at x
  // = 20 does not.
  if (i.xmin < i.xmax && i.ymin < i.ymax) action();
}

Rectangle DefaultGetBounds(Context) {
  ImagerError::RaiseError(ErrorCode::unimplemented, "GetBounds not implemented for this context");
}
void DefaultViewReset(Context) { NoView(); }
void DefaultViewTranslateI(Context, INT, INT) { NoView(); }
void DefaultViewClip(Context, Imager::PathProc, BOOL, BOOL) { NoView(); }
void DefaultViewClipRectangleI(Context, INT, INT, INT, INT, BOOL) { NoView(); }

VEC DefaultTransform(Context c, VEC v, Imager::CoordSys from, Imager::CoordSys to, BOOL vec) {
  // This works as soon as a class supplies GetTransformation alone; with the default for that word
  // the refusal comes out of here. The matrix is destroyed below, so the procedure has to hand out
  // one that the caller may destroy.
  Imager::Transformation m = ImagerBackdoor::GetTransformation(c, from, to);
  VEC r = vec ? T::TransformVec(m, v) : T::Transform(m, v);
  T::Destroy(m);
  return r;
}

Imager::Transformation DefaultGetTransformation(Context, Imager::CoordSys, Imager::CoordSys) {
  NoView();
}
void DefaultMoveViewRectangle(Context, INT, INT, INT, INT, INT, INT) { NoView(); }
Imager::Visibility DefaultTestViewRectangle(Context, INT, INT, INT, INT) {
  // The answer that promises neither that the rectangle is fully visible nor that it is hidden.
  return Imager::Visibility::part;
}
Imager::ColorOperator DefaultGetBufferColorOperator(Context) { return nullptr; }
void DefaultAccessBuffer(Context, Imager::AccessAction, Imager::PathProc, BOOL) { NoBuffer(); }

namespace {
// The copies kept under one id, newest first.
struct CopyRep {
  Imager::PixelMap map;
  CopyRep *rest;
  static constexpr const char *kTypeString = "ImagerPrivate.CopyRep";
};
Prop::PropList SavedList(Context c) {
  // The atom is made at start, and the property lookup needs it.
  start.Ensure();
  return ZM::Narrow<Prop::PropRep>(Imager::GetProp(c, savedBuffers));
}
}  // namespace

void DefaultSaveBuffer(Context c, ATOM id, Imager::PathProc path, BOOL oddWrap) {
  Prop::PropList saved = SavedList(c);
  // Cells are pushed on the front as the action is called, once per pixel map, so a buffer
  // delivered in several pieces is kept whole.
  CopyRep *copies = nullptr;
  ImagerBackdoor::AccessBuffer(
      c,
      [&](Imager::PixelMap pm) {
        ImagerSample::SampleMap l[5] = {};
        // MakePixelMap is given five layers here, so a deeper map raises a bounds fault before the
        // array is overrun.
        if (pm->samplesPerPixel > 5) ZM_RaiseBoundsFault();
        for (INT i = 0; i < pm->samplesPerPixel; i++)
          l[i] = ImagerSample::Copy(pm->layers[i], SFVec{0, 0}, ImagerSample::kEverything);
        auto *cell = ZM::New<CopyRep>();
        cell->map = ImagerPixel::MakePixelMap(l[0], l[1], l[2], l[3], l[4]);
        cell->rest = copies;
        copies = cell;
      },
      path, oddWrap);
  // Stored only after the access has finished: if it raises, the copy kept earlier under this id
  // stays. On success the new list replaces the earlier one.
  Imager::PutProp(c, savedBuffers, Prop::Put(saved, id, copies));
}

void DefaultRestoreBuffer(Context c, ATOM id) {
  Prop::PropList saved = SavedList(c);
  CopyRep *copies = ZM::Narrow<CopyRep>(Prop::Get(saved, id));
  // Restoring needs a kind that answers GetBounds as well as AccessBuffer; a refusal of either
  // comes out of here.
  Rectangle bounds = ImagerBackdoor::GetBounds(c);
  ImagerBackdoor::AccessBufferRectangle(
      c,
      [&](Imager::PixelMap pm) {
        // An id without copies gives an empty list, and the buffer is left as it is.
        for (CopyRep *k = copies; k != nullptr; k = k->rest) {
          // A copy may have fewer layers than the buffer, whose further layers then stay
          // untouched; more layers raise the fault.
          if (k->map->samplesPerPixel > pm->samplesPerPixel) ZM_RaiseBoundsFault();
          for (INT i = 0; i < k->map->samplesPerPixel; i++)
            ImagerSample::Transfer(pm->layers[i], k->map->layers[i], SFVec{0, 0}, 0);
        }
      },
      bounds);
}

void DefaultDiscardBuffer(Context c, ATOM id) {
  start.Ensure();
  auto saved = ZM::Narrow<Prop::PropRep>(Imager::GetProp(c, savedBuffers));
  Imager::PutProp(c, savedBuffers, Prop::Rem(saved, id));
}

void FillDefaults(Imager::ClassRep *k) {
// Tests for NIL so that a procedure the class already has is kept. DefaultDoIfVisible recognises
// the default bounds by address, so GetBounds must be filled with that very procedure.
#define FILL(word, proc) \
  if (k->word == nullptr) k->word = &proc
  FILL(ShowAndFixedXRel, DefaultShowAndFixedXRel);
  FILL(ShowText, DefaultShowText);
  FILL(MaskRectangleI, DefaultMaskRectangleI);
  FILL(MaskVector, DefaultMaskVector);
  FILL(MaskDashedStroke, DefaultMaskDashedStroke);
  FILL(MaskBitmap, DefaultMaskBitmap);
  FILL(DrawBitmap, DefaultDrawBitmap);
  FILL(DrawPixels, DefaultDrawPixels);
  FILL(DoIfVisible, DefaultDoIfVisible);
  FILL(DoWithBuffer, DefaultDoWithBuffer);
  FILL(DrawObject, DefaultDrawObject);
  FILL(GetBounds, DefaultGetBounds);
  FILL(ViewReset, DefaultViewReset);
  FILL(ViewTranslateI, DefaultViewTranslateI);
  FILL(ViewClip, DefaultViewClip);
  FILL(ViewClipRectangleI, DefaultViewClipRectangleI);
  FILL(GetTransformation, DefaultGetTransformation);
  FILL(Transform, DefaultTransform);
  FILL(MoveViewRectangle, DefaultMoveViewRectangle);
  FILL(TestViewRectangle, DefaultTestViewRectangle);
  FILL(GetBufferColorOperator, DefaultGetBufferColorOperator);
  FILL(AccessBuffer, DefaultAccessBuffer);
  FILL(SaveBuffer, DefaultSaveBuffer);
  FILL(RestoreBuffer, DefaultRestoreBuffer);
  FILL(DiscardBuffer, DefaultDiscardBuffer);
#undef FILL
}

}  // namespace ImagerPrivate

void ZM_install_ImagerPrivateImpl() { ZM::DeclareProgram("ImagerPrivateImpl", {"ImagerPrivate"}); }
void ZM_run_ImagerPrivateImpl() { ImagerPrivate::start.Ensure(); }
