// The graphics state through a context whose words 1 to 37 are the state
// procedures (the rest record): defaults, change flags, save and restore,
// the imager variables, and CORRECT against hand-computed positions.

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerContextTestSupport.h"

namespace {

using namespace ctxtest;
namespace B = ImagerBackdoor;
namespace S = ImagerState;
namespace T = ImagerTransformation;

Class stateClass = nullptr;  // static storage: scanned by the collector
// The class is built on the first call and shared by the tests that follow, while each call
// returns a new context. A test can therefore change its state freely without resetting it for the
// next one.
Context NewStateContext() {
  if (stateClass == nullptr) stateClass = StateClass();
  return NewContext(stateClass);
}

TEST(ImagerState, DefaultsAndKeys) {
  Context c = NewStateContext();
  const struct {
    RealKey key;
    REAL value;
  } reals[] = {{B::amplifySpace, 1.0f}, {B::correctShrink, 0.5f}, {B::correctStretch, FLT_MAX},
               {B::miterLimit, 0.0f},   {B::strokeWidth, 0.0f},  {B::DCScpx, 0.0f}};
  for (auto r : reals) EXPECT_EQ(B::GetReal(c, r.key), r.value) << r.key;
  // Integer keys run from 0 to 5 and real keys from 0 to 17, so 6 and 18 below are the first
  // values past the end of each range.
  for (INT k = 0; k <= 5; k++) EXPECT_EQ(B::GetInt(c, IntKey(k)), 0) << k;
  EXPECT_EQ(c->state->changed, 0u);
  EXPECT_EQ(c->state->font, nullptr);
  EXPECT_EQ(c->state->saved, nullptr);
  // Floats of this size lie about 1.1e12 apart, so the tolerance of 1e13 admits roughly nine steps
  // of rounding.
  EXPECT_NEAR(S::StretchUnlimited(), 1.8446743e19f, 1e13f);
  std::string text;
  EXPECT_EQ(ErrorCode([&] { B::SetInt(c, IntKey(6), 1); }, &text), 103);
  EXPECT_EQ(text, "Unknown IntKey");
  EXPECT_EQ(ErrorCode([&] { B::GetReal(c, RealKey(18)); }, &text), 103);
  EXPECT_EQ(text, "Unknown RealKey");
  // Every key reads back what was set.
  for (INT k = 2; k <= 17; k++) {
    if (k >= 12 && k <= 15) continue;
    // k + 0.5 is exact in a float, so the value can be compared for equality.
    B::SetReal(c, RealKey(k), REAL(k) + 0.5f);
    EXPECT_EQ(B::GetReal(c, RealKey(k)), REAL(k) + 0.5f) << k;
  }
  SetPriorityImportant(c, true);
  EXPECT_EQ(B::GetInt(c, B::priorityImportant), 1);
}

TEST(ImagerState, ChangeFlags) {
  Context c = NewStateContext();
  // The rows need two distinct non-null pointers and nothing more. Neither points to a real font,
  // so no step added here may use them as one.
  ImagerFont::Font f1 = reinterpret_cast<ImagerFont::Font>(A("f1"));
  ImagerFont::Font f2 = reinterpret_cast<ImagerFont::Font>(A("f2"));
  // The rows run in order on one context, and some depend on it: "same font" needs the font still
  // to be null, as it is by default, and "other font" then moves it to f1.
  const struct {
    const char *what;
    std::function<void()> set;
    CARD raised;
  } rows[] = {
      {"noImage", [&] { SetNoImage(c, true); }, 0},
      {"priority", [&] { SetPriorityImportant(c, true); }, S::priorityChanged},
      {"same font", [&] { SetFont(c, nullptr); }, 0},
      {"other font", [&] { SetFont(c, f1); }, S::fontChanged},
      {"colour", [&] { SetColor(c, nullptr); }, S::colorChanged},
      {"SetT", [&] { B::SetT(c, nullptr); }, S::tChanged},
      {"TranslateT", [&] { TranslateT(c, {1, 1}); }, S::tChanged},
      {"Clip", [&] { ClipRectangle(c, {0, 0, 1, 1}); }, S::clipperChanged},
      {"SetXY", [&] { SetXY(c, {1, 1}); }, 0},
      {"stroke width", [&] { SetStrokeWidth(c, 2); }, 0},
      {"gray", [&] { SetGray(c, 0.5); }, S::colorChanged},
      {"sampled colour", [&] { SetSampledColor(c, nullptr, nullptr, nullptr); }, S::colorChanged},
  };
  for (const auto &r : rows) {
    // Both words are cleared before each setter, so a bit raised by an earlier row cannot satisfy
    // a later one. The comparison is for equality, so a setter that raises an extra flag fails
    // too.
    c->state->changed = 0;
    c->state->changedSinceSave = 0;
    r.set();
    EXPECT_EQ(c->state->changed, r.raised) << r.what;
    EXPECT_EQ(c->state->changedSinceSave, r.raised) << r.what;
  }
  // The first call moves from f1 to f2 and raises the flag, which is then cleared. The second
  // passes the same pointer and must leave the word at 0.
  SetFont(c, f2);
  c->state->changed = 0;
  SetFont(c, f2);
  EXPECT_EQ(c->state->changed, 0u);
  // Changed inside a save: raised in the restored state.
  c->state->changed = 0;
  DoSave(c, [&] { SetColor(c, nullptr); });
  EXPECT_EQ(c->state->changed, CARD(S::colorChanged));
}

// Sampled colours keep the current transformation (client to view) after m.
TEST(ImagerState, ColourWordsMakeTheirColours) {
  Context c = NewStateContext();
  // Gray 1 and a gray below 0 give the shared black and white constants themselves, since the
  // comparison is of pointers. A value between them makes a constant colour with its own pixel
  // value.
  SetGray(c, 1.0);
  EXPECT_EQ(B::GetColor(c), Imager::black);
  SetGray(c, -1.0);
  EXPECT_EQ(B::GetColor(c), Imager::white);
  SetGray(c, 0.25);
  EXPECT_NEAR(ImagerColor::NarrowToOpConstantColor(B::GetColor(c))->pixel[0], 250, 1e-3);

  // The scale is applied outside the translation: a client point p goes to 2 * (p + (10, 20)). The
  // NIL row therefore takes (1, 1) to (22, 42). With Scale(3) the point first becomes (3, 3) and
  // lands at (26, 46), and with the translation (0, 0) becomes (-5, 0) and lands at (10, 40).
  ScaleT(c, 2);
  TranslateT(c, {10, 20});
  ImagerColor::ColorOperator op = ImagerColor::NarrowToOpConstantColor(Imager::black)->colorOperator;
  const struct {
    const char *what;
    Transformation m;
    VEC p, expect;  // p in pixel-array space, expect in view space
  } rows[] = {
      {"NIL m", nullptr, {1, 1}, {22, 42}},
      {"scaled m", T::Scale(3), {1, 1}, {26, 46}},
      {"translated m", T::Translate({-5, 0}), {0, 0}, {10, 40}},
  };
  for (const auto &r : rows) {
    SetSampledColor(c, nullptr, r.m, op);
    // The downcast is made before the tag is known, so the tag is asserted before a field of the
    // sampled colour is read.
    auto *sc = static_cast<ImagerColor::SampledColorRep *>(B::GetColor(c));
    ASSERT_EQ(sc->tag, ImagerColor::ColorTag::sampled) << r.what;
    EXPECT_EQ(sc->colorOperator, op) << r.what;
    VEC q = T::Transform(sc->um, r.p);
    EXPECT_NEAR(q.x, r.expect.x, 1e-4) << r.what;
    EXPECT_NEAR(q.y, r.expect.y, 1e-4) << r.what;
  }
  // The state's own transformation is untouched.
  VEC o = T::Transform(B::GetT(c), {0, 0});
  EXPECT_NEAR(o.x, 20, 1e-4);
  EXPECT_NEAR(o.y, 40, 1e-4);
  // A pixel array that is not one-bit: the colour's own error, colour unchanged.
  Imager::Color before = B::GetColor(c);
  BOOL raised = false;
  ZM::Catch([&] { SetSampledBlack(c, nullptr, nullptr, true); }, [&](const ZM::Raised &) {
    raised = true;
    return ZM::UnwindWith(0);
  });
  EXPECT_TRUE(raised);
  EXPECT_EQ(B::GetColor(c), before);
}

TEST(ImagerState, WhatSurvivesSaveAndSaveAll) {
  // Position and correction measure appear twice because they tell the two calls apart: after
  // DoSave the inner value stays, after DoSaveAll the outer one returns. The remaining rows are
  // undone by DoSave already. For the transformation, ScaleT makes the coefficient a 2 inside, and
  // 1 must come back.
  const struct {
    const char *what;
    bool all;
    std::function<void(Context)> inside;
    std::function<REAL(Context)> read;
    REAL before, after;
  } rows[] = {
      {"position, DoSave", false, [](Context c) { SetXY(c, {4, 5}); },
       [](Context c) { return B::GetCP(c).x; }, 0, 4},
      {"position, DoSaveAll", true, [](Context c) { SetXY(c, {4, 5}); },
       [](Context c) { return B::GetCP(c).x; }, 0, 0},
      {"correction, DoSave", false, [](Context c) { SetCorrectMeasure(c, {9, 0}); },
       [](Context c) { return c->state->correctMeasure.x; }, 0, 9},
      {"correction, DoSaveAll", true, [](Context c) { SetCorrectMeasure(c, {9, 0}); },
       [](Context c) { return c->state->correctMeasure.x; }, 0, 0},
      {"stroke width", false, [](Context c) { SetStrokeWidth(c, 3); },
       [](Context c) { return B::GetReal(c, B::strokeWidth); }, 0, 0},
      {"noImage", false, [](Context c) { SetNoImage(c, true); },
       [](Context c) { return REAL(B::GetInt(c, B::noImage)); }, 0, 0},
      {"transformation", false, [](Context c) { ScaleT(c, 2); },
       [](Context c) { return c->state->clientToDevice->a; }, 1, 1},
  };
  for (const auto &r : rows) {
    // A new context for each row keeps a position or measure that outlives DoSave from spoiling
    // the next row's before value.
    Context c = NewStateContext();
    EXPECT_EQ(r.read(c), r.before) << r.what;
    if (r.all) {
      DoSaveAll(c, [&] { r.inside(c); });
    } else {
      DoSave(c, [&] { r.inside(c); });
    }
    EXPECT_EQ(r.read(c), r.after) << r.what;
  }
}

TEST(ImagerState, MismatchUnderflowAndForeignStates) {
  Context c = NewStateContext();
  S::State bottom = c->state;
  // With nothing saved, a restore raises an error and must leave the bottom state current.
  EXPECT_EQ(ErrorCode([&] { B::Restore(c, nullptr); }), 81);
  EXPECT_EQ(c->state, bottom);
  // Save, Save, Restore(the first): warned; resumed, back below the first.
  REF first = B::Save(c);
  SetStrokeWidth(c, 1);
  B::Save(c);
  SetStrokeWidth(c, 2);
  INT warned = -1;
  // The handler resumes the warning, so Restore carries on from the point where it raised it.
  // Anything else is rejected and passes through to the test.
  ZM::Catch([&] { B::Restore(c, first); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *d = r.ArgsOf(Imager::Warning)) {
                warned = INT(d->code);
                return ZM::Resume();
              }
              return ZM::Reject();
            });
  EXPECT_EQ(warned, 82);
  EXPECT_EQ(c->state, bottom);
  EXPECT_EQ(B::GetReal(c, B::strokeWidth), 0.0f);
  EXPECT_EQ(bottom->saved, nullptr);
  // A state of another context: resuming does not adopt it.
  Context other = NewStateContext();
  REF foreign = B::Save(other);
  // The extra save gives c a level that a wrong restore could pop, so the unchanged state pointer
  // afterwards is a real check.
  B::Save(c);
  S::State inner = c->state;
  INT code = -1;
  ZM::Catch([&] { B::Restore(c, foreign); },
            [&](const ZM::Raised &r) {
              // The warning is resumed without being recorded, so the 82 stored in code can only
              // come from the error that follows it.
              if (r.Is(Imager::Warning)) return ZM::Resume();
              if (const ImagerError::ErrorDesc *d = r.ArgsOf(Imager::Error)) {
                code = INT(d->code);
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
  EXPECT_EQ(code, 82);
  EXPECT_EQ(c->state, inner);
  EXPECT_EQ(inner->saved, bottom);
  // Unresumed, the warning leaves through the caller.
  EXPECT_TRUE(ZM::Catches(Imager::Warning, [&] { B::Restore(c, foreign); }));
  EXPECT_EQ(c->state, inner);
}

TEST(ImagerState, RepeatedSaveAtOneLevelReusesItsRecord) {
  Context c = NewStateContext();
  // One save and restore leaves a popped record hanging from the bottom state as its spare.
  B::Restore(c, B::Save(c));
  S::State spare = c->state->spare;
  ASSERT_NE(spare, nullptr);
  // The transformation is compared by address as well, so a save must copy values into the spare
  // record's existing matrix and not attach a new one.
  T::Transformation m = spare->clientToDevice;
  for (int i = 0; i < 100; i++) {
    REF r = B::Save(c);
    EXPECT_EQ(c->state, spare);
    EXPECT_EQ(c->state->clientToDevice, m);
    B::Restore(c, r);
  }
  // Nested saves take the chain of popped records again.
  B::Save(c);
  B::Save(c);
  S::State deep = c->state;
  // A null reference pops one level without naming which save it belongs to, so two calls undo the
  // two saves.
  B::Restore(c, nullptr);
  B::Restore(c, nullptr);
  B::Save(c);
  B::Save(c);
  EXPECT_EQ(c->state, deep);
}

TEST(ImagerState, RealKeysInViewSpaceAndThePosition) {
  Context c = NewStateContext();
  // The state's current transformation is destroyed before its replacement is stored, because no
  // other pointer to it is kept here. The quarter turn makes view and device axes differ, so a key
  // that skipped the conversion would show up in the wrong component.
  T::Destroy(c->state->viewToDevice);
  c->state->viewToDevice = T::Rotate(90);
  const struct {
    RealKey key;
    VEC S::StateRep::*field;
    bool y;
  } rows[] = {{B::correctMX, &S::StateRep::correctMeasure, false},
              {B::correctMY, &S::StateRep::correctMeasure, true},
              {B::correctTX, &S::StateRep::correctTolerance, false},
              {B::correctTY, &S::StateRep::correctTolerance, true}};
  for (auto r : rows) {
    // The X and Y keys of a pair share one vector, so it is cleared first. Otherwise the device
    // value (0, 5) left by the X row would mix into the (-5, 0) expected of the Y row.
    c->state->*r.field = {0, 0};
    B::SetReal(c, r.key, 5);
    EXPECT_NEAR(B::GetReal(c, r.key), 5, 1e-5) << r.key;
    VEC d = c->state->*r.field;
    // view (5, 0) rotated is (0, 5) on the device; view (0, 5) is (-5, 0)
    EXPECT_NEAR(d.x, r.y ? -5 : 0, 1e-5) << r.key;
    EXPECT_NEAR(d.y, r.y ? 0 : 5, 1e-5) << r.key;
  }
  // Keys 0 and 1 realify first.
  S::CP cp = c->state->cp;
  // The scaled position carries 16 fraction bits, so these values are 3 and 7.5. Setting x must
  // first convert both: x is then overwritten with 1, but y has to arrive as 7.5, or half of the
  // position would be lost.
  cp->scaledValid = true;
  cp->scaledX = 3 << 16;
  cp->scaledY = (7 << 16) + (1 << 15);
  B::SetReal(c, B::DCScpx, 1);
  EXPECT_FALSE(cp->scaledValid);
  EXPECT_EQ(cp->x, 1);
  EXPECT_EQ(cp->y, 7.5f);
  // GetCP(TRUE): the rounded device position in client space.
  T::Destroy(c->state->clientToDevice);
  c->state->clientToDevice = T::Scale(2);
  // On the device (3.4, 4.6) rounds to (3, 5), which the inverse of the scale by 2 takes to (1.5,
  // 2.5).
  cp->x = 3.4f;
  cp->y = 4.6f;
  VEC r = B::GetCP(c, true);
  EXPECT_EQ(r.x, 1.5f);
  EXPECT_EQ(r.y, 2.5f);
}

TEST(ImagerState, UnderlineAndClip) {
  Context c = NewStateContext();
  SetXY(c, {10, 20});
  StartUnderline(c);
  SetXY(c, {50, 20.3f});
  // The log is shared and still holds whatever ran before, so it is emptied to leave the mask call
  // alone in it. The rectangle is 40 wide, from the start at x = 10 to the current x = 50.
  calls.clear();
  MaskUnderline(c, 2, 1);
  EXPECT_EQ(calls, "MaskRectangle([0 0 40 1])");
  EXPECT_EQ(B::GetCP(c).x, 50);
  EXPECT_EQ(B::GetCP(c).y, 20.3f);
  EXPECT_EQ(c->state->clientToDevice->c, 0);  // the translation came back
  ClipRectangle(c, {1, 2, 3, 4}, true);
  Clipper k = c->state->clipper;
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->exclude);
  EXPECT_FALSE(k->oddWrap);
  EXPECT_EQ(k->rest, nullptr);
  ASSERT_EQ(k->outline->size, 1);
  EXPECT_EQ(k->outline->seq[0]->length, 4);
  // The getter hands out a new clipper record over the same outline, so the outline is shared and
  // must not be changed through the copy.
  Clipper copy = B::GetClipper(c);
  EXPECT_NE(copy, k);
  EXPECT_EQ(copy->outline, k->outline);
}

// ---------------------------------------------------------------- CORRECT

// A test font of fixed widths: letters 10 wide, the space 5 (a correction
// space); showing moves the position and counts or corrects each mask, as
// the raster show does.
struct Line {
  const char *text;
  bool vertical = false;
  std::vector<REAL> pass2;  // x (or y) after each character of pass 2
  // Correct runs this more than once, and the positions are recorded in pass 2 alone, where the
  // corrections are applied. The position is realified before x or y is read, because it may be
  // held in scaled form at that moment.
  void Show(Context c) {
    for (const char *p = text; *p; p++) {
      if (*p == ' ') {
        if (vertical) {
          SetXYRel(c, {0, 5});
          CorrectSpace(c, {0, 5});
        } else {
          Space(c, 5);
        }
      } else {
        SetXYRel(c, vertical ? VEC{0, 10} : VEC{10, 0});
        CorrectMask(c);
      }
      if (B::GetInt(c, B::correctPass) == 2) {
        S::Realify(c->state->cp);
        pass2.push_back(vertical ? c->state->cp->y : c->state->cp->x);
      }
    }
  }
};

TEST(ImagerState, CorrectAgainstHandComputedPositions) {
  // "a b c" is 40 wide. For measure 60, limit 1 lets the two spaces grow by their own 5 each, and
  // the other 10 is split over the first two masks: 15, 25, 40, 50, 60. For measure 30, the
  // default shrink of 0.5 takes 2.5 from each space and 2.5 from each of the first two masks. The
  // last mask is left alone, except in "one mask", where it takes the whole 5.
  const struct {
    const char *what;
    const char *text;
    VEC measure, tolerance;
    REAL stretch;
    bool vertical;
    std::vector<REAL> pass2;
    INT maskCount;  // after pass 1's division
  } rows[] = {
      {"within tolerance", "ab c", {35.5f, 0}, {1, 0}, FLT_MAX, false, {10, 20, 25, 35}, 0},
      {"stretch to the spaces", "ab c", {45, 0}, {0, 0}, FLT_MAX, false, {10, 20, 35, 45}, 0},
      {"stretch limit 1", "a b c", {60, 0}, {0, 0}, 1.0f, false, {15, 25, 40, 50, 60}, 0},
      {"shrink by half", "a b c", {30, 0}, {0, 0}, FLT_MAX, false, {7.5f, 10, 17.5f, 20, 30}, 0},
      {"no spaces", "abc", {36, 0}, {0, 0}, FLT_MAX, false, {13, 26, 36}, 0},
      {"one mask", "a", {15, 0}, {0, 0}, FLT_MAX, false, {15}, 0},
      {"y only", "a b", {0, 35}, {0, 0}, FLT_MAX, true, {10, 25, 35}, 0},
  };
  for (const auto &r : rows) {
    Context c = NewStateContext();
    // A start away from the origin catches a target computed from the measure alone instead of
    // from the starting position.
    SetXY(c, {100, 200});
    B::SetReal(c, B::correctStretch, r.stretch);
    SetCorrectMeasure(c, r.measure);
    SetCorrectTolerance(c, r.tolerance);
    Line line{r.text, r.vertical, {}};
    // noImage is 1 on entry and expected to be 0 afterwards: Correct does not bring back the
    // caller's value.
    B::SetInt(c, B::noImage, 1);
    Correct(c, [&] { line.Show(c); });
    REAL origin = r.vertical ? 200 : 100;
    ASSERT_EQ(line.pass2.size(), r.pass2.size()) << r.what;
    for (size_t i = 0; i < r.pass2.size(); i++)
      EXPECT_NEAR(line.pass2[i] - origin, r.pass2[i], 1e-5) << r.what << " " << i;
    VEC cp = B::GetCP(c);
    // The end position is the start plus the measure exactly, even within tolerance: the first row
    // images 35 units but finishes at 35.5.
    EXPECT_NEAR(cp.x, 100 + r.measure.x, 1e-5) << r.what;
    EXPECT_NEAR(cp.y, 200 + r.measure.y, 1e-5) << r.what;
    EXPECT_EQ(B::GetInt(c, B::correctPass), 0) << r.what;
    EXPECT_EQ(B::GetInt(c, B::noImage), 0) << r.what;
    EXPECT_EQ(c->state->correctMaskCount, r.maskCount) << r.what;
    if (r.vertical) {
      EXPECT_EQ(c->state->correctSpace.x, 0);
      EXPECT_EQ(c->state->correctSum.x, 0);
      // The space correction is a factor per unit of space: 10 missing units over a space of 5
      // give 2.
      EXPECT_NEAR(c->state->correctSpace.y, 2, 1e-5);
    }
  }
  // Stretching to the spaces alone leaves the masks uncorrected.
  Context c = NewStateContext();
  SetCorrectMeasure(c, {45, 0});
  Line line{"ab c", false, {}};
  Correct(c, [&] { line.Show(c); });
  EXPECT_EQ(c->state->correctMask.x, 0);
  EXPECT_NEAR(c->state->correctSpace.x, 2, 1e-6);
}

TEST(ImagerState, CorrectWarnsAfterSettingTheTarget) {
  Context c = NewStateContext();
  SetWarn(c, true);
  SetCorrectMeasure(c, {30, 0});
  SetCorrectTolerance(c, {0.5f, 0});
  int pass = 0;
  INT code = -1;
  REAL xAtWarning = 0;
  ZM::Catch(
      [&] {
        Correct(c, [&] {
          pass++;
          // Pass 1 measures exactly 30, so no correction is needed. Pass 2 then moves 33, which
          // misses the target by 3 against a tolerance of 0.5 and triggers the warning.
          SetXYRel(c, {pass == 1 ? 30.0f : 33.0f, 0});  // pass 2 images a longer line
          CorrectMask(c);
        });
      },
      [&](const ZM::Raised &r) {
        if (const ImagerError::ErrorDesc *d = r.ArgsOf(Imager::Warning)) {
          code = INT(d->code);
          // Reading 30 here, not 33, shows that the position was already set to the target when
          // the warning was raised, so a handler may resume or unwind and find it in place.
          xAtWarning = c->state->cp->x;
          return ZM::Resume();
        }
        return ZM::Reject();
      });
  EXPECT_EQ(code, 121);
  EXPECT_EQ(xAtWarning, 30);
  EXPECT_EQ(B::GetCP(c).x, 30);
  // Without warn: silent.
  SetWarn(c, false);
  // The position stands at 30 from the first run, and pass must count from 0 again for the body to
  // deliver 30 first and 33 second.
  SetXY(c, {0, 0});
  pass = 0;
  EXPECT_FALSE(ZM::Catches(Imager::Warning, [&] {
    Correct(c, [&] {
      pass++;
      SetXYRel(c, {pass == 1 ? 30.0f : 33.0f, 0});
    });
  }));
}

TEST(ImagerState, DontCorrectRestoresPassAndPosition) {
  Context c = NewStateContext();
  SetXY(c, {5, 5});
  B::SetInt(c, B::correctPass, 1);
  // With saveCP true, both the move by 7 and the change of pass are undone, giving 5 and 1 again.
  DontCorrect(
      c,
      [&] {
        SetXYRel(c, {7, 0});
        B::SetInt(c, B::correctPass, 2);
      },
      true);
  EXPECT_EQ(B::GetCP(c).x, 5);
  EXPECT_EQ(B::GetInt(c, B::correctPass), 1);
  // Without saveCP the position stays; an unwinding restores the pass.
  EXPECT_EQ(ErrorCode([&] {
              DontCorrect(
                  c,
                  [&] {
                    SetXYRel(c, {7, 0});
                    B::SetInt(c, B::correctPass, 0);
                    ImagerError::RaiseError(ImagerError::ErrorCode::bug, "inside");
                  },
                  false);
            }),
            10);
  // The move from 5 to 12 made before the error stays, while the pass is put back although the
  // body never returned normally.
  EXPECT_EQ(B::GetCP(c).x, 12);
  EXPECT_EQ(B::GetInt(c, B::correctPass), 1);
}

}  // namespace
