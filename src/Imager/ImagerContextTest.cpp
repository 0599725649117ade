// Contexts through the recording kind: every entry point of Imager and
// ImagerBackdoor reaches its word with the converted arguments, polls for
// abort or not, and the property list follows Save and Restore.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerContextTestSupport.h"
#include "Process.h"

namespace {

using namespace ctxtest;
namespace B = ImagerBackdoor;

// The first RecordingContext call makes this class and later calls reuse it, so contexts made
// there share one class pointer.
Class recording = nullptr;  // static storage: scanned by the collector

Context RecordingContext() {
  if (recording == nullptr) {
    ClassRep k = Recording();
    recording = CreateClass(&k, A("Recording"));
  }
  return NewContext(recording);
}

// A path that calls none of its five procedures, so the log shows it as {}.
void NoPath(ImagerPath::MoveToProc, ImagerPath::LineToProc, ImagerPath::CurveToProc,
            ImagerPath::ConicToProc, ImagerPath::ArcToProc) {}
// Sends two printable codes, which the log shows as "AB" once the entry point has passed them on.
void AB(CharAction a) {
  a('A');
  a('B');
}
// The log prints a pattern as pat without calling it, so the value returned here is not checked by
// the rows.
REAL Dash(INT) { return 1; }
// The log runs an action before it writes act, so an action passed in a row has to be callable.
void Nothing() {}

// One call of one entry point and what it must leave behind. The entry text labels failures, and
// the abort test also compares it to pick out one row, so a renamed entry must be renamed there
// too.
struct Row {
  const char *entry;
  std::function<void(Context)> call;
  // The complete log after the call. A second word would append a semicolon and another line, so a
  // match also shows that no further word ran. An empty string means that no word is reached.
  const char *logged;
  // True when the entry point raises Aborted if an abort is already pending. Where it is false,
  // the word must run in spite of the abort.
  bool polled;
};

// Builds the table that both the logging test and the abort test run, so a new entry point needs
// one row here to get both checks.
std::vector<Row> Rows() {
  // Gives the nil text its pointer type. Being static, it can be named in the ShowText row by a
  // lambda that captures nothing.
  static Rope::TEXT *text = nullptr;
  // The rows capture this by copy, so they can still use it after the function returns. Its log
  // form is {m(1 2)l(3 4)}.
  Trajectory t = ImagerPath::LineTo(ImagerPath::MoveTo({1, 2}), {3, 4});
  // Some rows log converted values. MaskBox takes corners (1 2) and (4 6) and logs width 4 - 1 = 3
  // and height 6 - 2 = 4. AccessBufferRectangle turns origin (1 2) and size 3 by 4 into a path
  // through x = 1 + 3 = 4 and y = 2 + 4 = 6. Code 0x0141 is not printable ASCII and appears as
  // #321. The literal "a\xff" "b" is split because b would otherwise be read as another hex digit;
  // from index 1, two codes give #255b. A nil rope reaches no word but still polls.
  return {
      {"SetWarn", [](Context c) { SetWarn(c, true); }, "SetInt(k5 1)", true},
      {"ConcatT", [](Context c) { ConcatT(c, nullptr); }, "ConcatT(nil)", true},
      {"ScaleT", [](Context c) { ScaleT(c, 2); }, "Scale2T((2 2))", true},
      {"Scale2T", [](Context c) { Scale2T(c, {2, 3}); }, "Scale2T((2 3))", true},
      {"RotateT", [](Context c) { RotateT(c, 90); }, "RotateT(90)", true},
      {"TranslateT", [](Context c) { TranslateT(c, {1, -1}); }, "TranslateT((1 -1))", true},
      {"Move", [](Context c) { Move(c); }, "Move(F)", true},
      {"Trans", [](Context c) { Trans(c); }, "Move(T)", true},
      {"SetXY", [](Context c) { SetXY(c, {1.5, 2}); }, "SetXY((1.5 2))", true},
      {"SetXYI", [](Context c) { SetXYI(c, 3, 4); }, "SetXY((3 4))", true},
      {"SetXYRel", [](Context c) { SetXYRel(c, {5, 6}); }, "SetXYRel((5 6))", false},
      {"SetXYRelI", [](Context c) { SetXYRelI(c, 5, 6); }, "SetXYRel((5 6))", true},
      {"SetXRel", [](Context c) { SetXRel(c, 5); }, "SetXYRel((5 0))", true},
      {"SetXRelI", [](Context c) { SetXRelI(c, 7); }, "SetXYRel((7 0))", true},
      {"SetYRel", [](Context c) { SetYRel(c, 5); }, "SetXYRel((0 5))", true},
      {"SetYRelI", [](Context c) { SetYRelI(c, 7); }, "SetXYRel((0 7))", true},
      {"SetFont", [](Context c) { SetFont(c, nullptr); }, "SetFont(nil)", true},
      {"SetAmplifySpace", [](Context c) { SetAmplifySpace(c, 1.5); }, "SetReal(r10 1.5)", true},
      {"Show", [](Context c) { Show(c, &AB, true); }, "Show(\"AB\" T)", true},
      {"ShowAndFixedXRel", [](Context c) { ShowAndFixedXRel(c, &AB, 2); },
       "ShowAndFixedXRel(\"AB\" 2)", true},
      {"ShowBackward", [](Context c) { ShowBackward(c, &AB); }, "ShowBackward(\"AB\")", true},
      {"ShowChar", [](Context c) { ShowChar(c, 'x'); }, "Show(\"x\" F)", true},
      {"ShowZChar", [](Context c) { ShowZChar(c, 0x0141); }, "Show(\"#321\" F)", true},
      {"ShowZRope", [](Context c) { ShowZRope(c, Rope::FromCString("a\xff" "b"), 1, 2, true); },
       "Show(\"#255b\" T)", true},
      {"ShowZRope NIL", [](Context c) { ShowZRope(c, nullptr); }, "", true},
      {"ShowRope", [](Context c) { ShowRope(c, Rope::FromCString("abc"), 1, 1); },
       "Show(\"b\" F)", true},
      {"ShowText", [](Context c) { ShowText(c, text, 1, 2, true); }, "ShowText(nil 1 2 T)", true},
      {"StartUnderline", [](Context c) { StartUnderline(c); }, "StartUnderline()", true},
      {"MaskUnderline", [](Context c) { MaskUnderline(c, 1, 2); }, "MaskUnderline(1 2)", true},
      {"MaskUnderlineI", [](Context c) { MaskUnderlineI(c, 3, 4); }, "MaskUnderline(3 4)", true},
      {"CorrectMask", [](Context c) { CorrectMask(c); }, "CorrectMask()", true},
      {"CorrectSpace", [](Context c) { CorrectSpace(c, {1, 0}); }, "CorrectSpace((1 0))", true},
      {"Space", [](Context c) { Space(c, 4); }, "Space(4)", true},
      {"SpaceI", [](Context c) { SpaceI(c, 4); }, "Space(4)", true},
      {"SetCorrectMeasure", [](Context c) { SetCorrectMeasure(c, {9, 0}); },
       "SetCorrectMeasure((9 0))", true},
      {"SetCorrectTolerance", [](Context c) { SetCorrectTolerance(c, {1, 0}); },
       "SetCorrectTolerance((1 0))", true},
      {"SetCorrectShrink", [](Context c) { SetCorrectShrink(c, 0.25); }, "SetReal(r11 0.25)", true},
      {"Correct", [](Context c) { Correct(c, &Nothing); }, "Correct(act)", true},
      {"DontCorrect", [](Context c) { DontCorrect(c, &Nothing, true); }, "DontCorrect(act T)", true},
      {"SetColor", [](Context c) { SetColor(c, nullptr); }, "SetColor(nil)", true},
      {"SetGray", [](Context c) { SetGray(c, 0.5); }, "SetGray(0.5)", true},
      {"SetSampledColor", [](Context c) { SetSampledColor(c, nullptr, nullptr, nullptr); },
       "SetSampledColor(nil nil nil)", true},
      {"SetSampledBlack", [](Context c) { SetSampledBlack(c, nullptr, nullptr, true); },
       "SetSampledBlack(nil nil T)", false},
      {"DrawPixels", [](Context c) { DrawPixels(c, nullptr, nullptr, {1, 2}, 6, {3, 4}); },
       "DrawPixels(nil nil [1 2] 6 (3 4))", true},
      {"DrawBitmap", [](Context c) { DrawBitmap(c, nullptr, {1, 2}, 6, {3, 4}); },
       "DrawBitmap(nil [1 2] 6 (3 4))", true},
      {"MaskFill", [](Context c) { MaskFill(c, &NoPath, true); }, "MaskFill({} T)", true},
      {"MaskFillTrajectory", [t](Context c) { MaskFillTrajectory(c, t, false); },
       "MaskFill({m(1 2)l(3 4)} F)", true},
      {"MaskFillOutline",
       [t](Context c) {
         // MaskFillOutline takes no flag of its own here; the T in the log comes from the true
         // given to OutlineFromPath.
         MaskFillOutline(c, ImagerPath::OutlineFromPath(
                                [t](auto m, auto l, auto cu, auto co, auto a) {
                                  // Replays the stored trajectory into the procedures it is given,
                                  // so the outline logs the same points as the trajectory row
                                  // above.
                                  ImagerPath::MapTrajectory(t, m, l, cu, co, a);
                                },
                                true, nullptr));
       },
       "MaskFill({m(1 2)l(3 4)} T)", true},
      {"MaskRectangle", [](Context c) { MaskRectangle(c, {1, 2, 3, 4}); },
       "MaskRectangle([1 2 3 4])", false},
      {"MaskRectangleI", [](Context c) { MaskRectangleI(c, 1, 2, 3, 4); },
       "MaskRectangleI(1 2 3 4)", true},
      {"MaskBox", [](Context c) { MaskBox(c, {1, 2, 4, 6}); }, "MaskRectangle([1 2 3 4])", true},
      {"SetStrokeWidth", [](Context c) { SetStrokeWidth(c, 2); }, "SetReal(r8 2)", true},
      {"SetStrokeEnd", [](Context c) { SetStrokeEnd(c, 2); }, "SetInt(k2 2)", true},
      {"SetStrokeJoint", [](Context c) { SetStrokeJoint(c, 1); }, "SetInt(k3 1)", true},
      {"MaskStroke", [](Context c) { MaskStroke(c, &NoPath, true); }, "MaskStroke({} T)", true},
      {"MaskStrokeTrajectory", [t](Context c) { MaskStrokeTrajectory(c, t, true); },
       "MaskStroke({m(1 2)l(3 4)} T)", true},
      {"MaskVector", [](Context c) { MaskVector(c, {1, 2}, {3, 4}); },
       "MaskVector((1 2) (3 4))", false},
      {"MaskVectorI", [](Context c) { MaskVectorI(c, 1, 2, 3, 4); },
       "MaskVector((1 2) (3 4))", true},
      {"MaskDashedStroke", [](Context c) { MaskDashedStroke(c, &NoPath, 2, &Dash, 0.5, 10); },
       "MaskDashedStroke({} 2 pat 0.5 10)", true},
      {"MaskDashedStrokeTrajectory",
       [t](Context c) { MaskDashedStrokeTrajectory(c, t, 2, &Dash, 0.5, 10); },
       "MaskDashedStroke({m(1 2)l(3 4)} 2 pat 0.5 10)", true},
      {"MaskPixel", [](Context c) { MaskPixel(c, nullptr); }, "MaskPixel(nil)", true},
      {"MaskBitmap", [](Context c) { MaskBitmap(c, nullptr, {1, 2}, 6, {3, 4}); },
       "MaskBitmap(nil [1 2] 6 (3 4))", false},
      {"SetPriorityImportant", [](Context c) { SetPriorityImportant(c, true); }, "SetInt(k0 1)",
       true},
      {"SetNoImage", [](Context c) { SetNoImage(c, false); }, "SetInt(k1 0)", true},
      {"Clip", [](Context c) { Clip(c, &NoPath, true, true); }, "Clip({} T T)", true},
      {"ClipOutline",
       [t](Context c) {
         // The two flags in the log have different sources: F is the one stored in the outline and
         // T is the last argument of ClipOutline. Because they differ, exchanging them would fail
         // the row.
         ClipOutline(c,
                     ImagerPath::OutlineFromPath(
                         [t](auto m, auto l, auto cu, auto co, auto a) {
                           ImagerPath::MapTrajectory(t, m, l, cu, co, a);
                         },
                         false, nullptr),
                     true);
       },
       "Clip({m(1 2)l(3 4)} F T)", true},
      {"ClipRectangle", [](Context c) { ClipRectangle(c, {1, 2, 3, 4}, true); },
       "ClipRectangle([1 2 3 4] T)", true},
      {"ClipRectangleI", [](Context c) { ClipRectangleI(c, 1, 2, 3, 4, false); },
       "ClipRectangleI(1 2 3 4 F)", true},
      {"DoIfVisible", [](Context c) { DoIfVisible(c, {1, 2, 3, 4}, &Nothing); },
       "DoIfVisible([1 2 3 4] act)", true},
      {"DoWithBuffer", [](Context c) { DoWithBuffer(c, &Nothing, 1, 2, 3, 4, nullptr); },
       "DoWithBuffer(act 1 2 3 4 nil)", true},
      {"DrawObject", [](Context c) { DrawObject(c, nullptr, {1, 2}, true); },
       "DrawObject(nil (1 2) T)", true},
      // ImagerBackdoor
      {"B.SetInt", [](Context c) { B::SetInt(c, B::strokeEnd, 1); }, "SetInt(k2 1)", true},
      {"B.SetReal", [](Context c) { B::SetReal(c, B::miterLimit, 4); }, "SetReal(r17 4)", true},
      {"B.SetT", [](Context c) { B::SetT(c, nullptr); }, "SetT(nil)", true},
      {"B.SetClipper", [](Context c) { B::SetClipper(c, nullptr); }, "SetClipper(nil)", true},
      {"B.GetInt", [](Context c) { B::GetInt(c, B::warn); }, "GetInt(k5)", true},
      {"B.GetReal", [](Context c) { B::GetReal(c, B::DCScpy); }, "GetReal(r1)", true},
      {"B.GetT", [](Context c) { B::GetT(c); }, "GetT()", true},
      {"B.GetFont", [](Context c) { B::GetFont(c); }, "GetFont()", true},
      {"B.GetColor", [](Context c) { B::GetColor(c); }, "GetColor()", true},
      {"B.GetClipper", [](Context c) { B::GetClipper(c); }, "GetClipper()", true},
      {"B.GetCP", [](Context c) { B::GetCP(c, true); }, "GetCP(T)", true},
      {"B.GetBounds", [](Context c) { B::GetBounds(c); }, "GetBounds()", true},
      {"B.Save", [](Context c) { B::Save(c, true); }, "Save(T)", true},
      {"B.Restore", [](Context c) { B::Restore(c, nullptr); }, "Restore(nil)", false},
      {"B.TransformPoint",
       [](Context c) { B::TransformPoint(c, {1, 2}, CoordSys::client, CoordSys::device); },
       "Transform((1 2) cs0 cs3 F)", true},
      {"B.TransformVec",
       [](Context c) { B::TransformVec(c, {1, 2}, CoordSys::view, CoordSys::surface); },
       "Transform((1 2) cs1 cs2 T)", true},
      {"B.GetTransformation",
       [](Context c) { B::GetTransformation(c, CoordSys::client, CoordSys::view); },
       "GetTransformation(cs0 cs1)", true},
      {"B.ViewReset", [](Context c) { B::ViewReset(c); }, "ViewReset()", true},
      {"B.ViewClip", [](Context c) { B::ViewClip(c, &NoPath, false, true); },
       "ViewClip({} F T)", true},
      {"B.ViewClipRectangleI", [](Context c) { B::ViewClipRectangleI(c, 1, 2, 3, 4, true); },
       "ViewClipRectangleI(1 2 3 4 T)", true},
      {"B.ViewTranslateI", [](Context c) { B::ViewTranslateI(c, 1, 2); }, "ViewTranslateI(1 2)",
       true},
      {"B.TestViewRectangle", [](Context c) { B::TestViewRectangle(c, 1, 2, 3, 4); },
       "TestViewRectangle(1 2 3 4)", true},
      {"B.MoveViewRectangle", [](Context c) { B::MoveViewRectangle(c, 1, 2, 3, 4, 5, 6); },
       "MoveViewRectangle(1 2 3 4 5 6)", true},
      {"B.GetBufferColorOperator", [](Context c) { B::GetBufferColorOperator(c); },
       "GetBufferColorOperator()", true},
      {"B.AccessBuffer", [](Context c) { B::AccessBuffer(c, [](PixelMap) {}, &NoPath, true); },
       "AccessBuffer(acc {} T)", true},
      {"B.AccessBufferRectangle",
       [](Context c) { B::AccessBufferRectangle(c, [](PixelMap) {}, {1, 2, 3, 4}); },
       "AccessBuffer(acc {m(1 2)l(4 2)l(4 6)l(1 6)} F)", true},
      {"B.SaveBuffer", [](Context c) { B::SaveBuffer(c, nullptr, &NoPath, true); },
       "SaveBuffer(nil {} T)", true},
      {"B.SaveBufferRectangle", [](Context c) { B::SaveBufferRectangle(c, nullptr, {0, 0, 1, 1}); },
       "SaveBuffer(nil {m(0 0)l(1 0)l(1 1)l(0 1)} F)", true},
      {"B.RestoreBuffer", [](Context c) { B::RestoreBuffer(c, nullptr); }, "RestoreBuffer(nil)",
       true},
      {"B.DiscardBuffer", [](Context c) { B::DiscardBuffer(c, nullptr); }, "DiscardBuffer(nil)",
       true},
  };
}

// Runs the rows with no abort requested, each on a fresh context, so state set by one row cannot
// reach the next.
TEST(ImagerContext, EveryEntryPointReachesItsWord) {
  for (const Row &r : Rows()) {
    Context c = RecordingContext();
    // The log is one global string that the recording words append to, so it has to be emptied
    // before each call.
    calls.clear();
    r.call(c);
    EXPECT_EQ(calls, r.logged) << r.entry;
  }
}

// The rows run on a process of their own, which another one aborts before
// each row: the abort stays pending until an entry point polls.
TEST(ImagerContext, PendingAbortStopsPolledEntriesBeforeTheirWord) {
  // Handshake between the two processes: i + 1 means that row i is set up and waiting for its
  // abort, and 0 means that no row is ready. It is atomic because one process writes it while the
  // other spins on it.
  static std::atomic<int> ready{0};
  // Static, like the other two variables, so the forked procedure can use it without captures.
  static std::vector<Row> *rows = new std::vector<Row>(Rows());
  // One pair for each row: whether Aborted was raised, and the log at that moment. The forked
  // process fills it and the test reads it only after the join.
  static std::vector<std::pair<bool, std::string>> seen;
  // Statics are initialized once, so a repeated run in the same program has to reset the results
  // and the counter by hand.
  seen.clear();
  ready = 0;
  PROCESS p = ZM::Fork([] {
    for (size_t i = 0; i < rows->size(); i++) {
      Context c = RecordingContext();
      calls.clear();
      // Published only after the context exists and the log is empty, since the abort may arrive
      // from here on. The loop that follows holds the row back until the abort is really pending,
      // so the result does not depend on scheduling.
      ready = int(i) + 1;
      while (!Process::AbortPending()) Process::Yield();
      bool aborted = ZM::Catches(RuntimeError::Aborted, [&] { (*rows)[i].call(c); });
      // An entry point that does not poll leaves the abort pending. Without this cancel, the next
      // row's wait would end at once on the old abort instead of its own.
      Process::CancelAbort(Process::GetCurrent());
      // Stores a copy of the log, because the next row clears the string.
      seen.push_back({aborted, calls});
    }
    return 0;
  });
  for (size_t i = 0; i < rows->size(); i++) {
    // The wait is bounded, so a forked process that gets stuck fails the assertion below instead
    // of hanging the test.
    for (int n = 0; n < 50000000 && ready != int(i) + 1; n++) Process::Yield();
    ASSERT_EQ(ready, int(i) + 1);
    // Sent once for each row, and only after the handshake, so an abort cannot land on the row
    // before.
    Process::Abort(p);
  }
  ZM_Join(p);
  // Must stop the test on a mismatch, because the loop below indexes seen by row number.
  ASSERT_EQ(seen.size(), rows->size());
  for (size_t i = 0; i < rows->size(); i++) {
    const Row &r = (*rows)[i];
    EXPECT_EQ(seen[i].first, r.polled) << r.entry;
    // Two kinds of row still log their word under a pending abort: those that do not poll, and
    // GetBufferColorOperator, which raises Aborted as well.
    if (std::string(r.entry) == "B.GetBufferColorOperator" || !r.polled) {
      EXPECT_EQ(seen[i].second, r.logged) << r.entry;  // its word runs before the poll
    } else {
      // An empty log shows that the poll came before the word. The nil ShowZRope row logs nothing
      // in either case, so for it only the raised flag tells.
      EXPECT_EQ(seen[i].second, "") << r.entry;
    }
  }
}

TEST(ImagerContext, ClassRecordAndEmptyWords) {
  // Value initialization leaves the words null, and only MaskRectangle is filled below, so other
  // entry points meet an empty word.
  ClassRep k{};
  k.MaskRectangle = &Rec<kNameMaskRectangle, decltype(ClassRep::MaskRectangle)>::Fn;
  Class sparse = CreateClass(&k, A("Sparse"));
  Context c = NewContext(sparse);
  EXPECT_EQ(GetClass(c), A("Sparse"));
  EXPECT_EQ(sparse->propList, nullptr);
  std::string text;
  // Calling through an empty word has to end in an Imager error with code 103, whose explanation
  // ErrorCode copies into text.
  EXPECT_EQ(ErrorCode([&] { Imager::SetXY(c, {1, 1}); }, &text), 103);
  EXPECT_EQ(text, "Not implemented for this context");
  // SetXYRel is an entry point that does not poll, and it must report an empty word in the same
  // way.
  EXPECT_EQ(ErrorCode([&] { Imager::SetXYRel(c, {1, 1}); }), 103);
  calls.clear();
  // The one filled word works although its neighbours in the class are empty.
  MaskRectangle(c, {0, 0, 1, 1});
  EXPECT_EQ(calls, "MaskRectangle([0 0 1 1])");
  // A wrapper replaces the class in place; the context keeps its state.
  ImagerState::State s = c->state;
  // Entry points look up their word through the context's class at the time of the call. SetXY,
  // which raised 103 above, therefore reaches the recording word after this assignment.
  c->klass = RecordingContext()->klass;
  calls.clear();
  Imager::SetXY(c, {1, 1});
  EXPECT_EQ(calls, "SetXY((1 1))");
  EXPECT_EQ(c->state, s);
}

// The gray of a colour of the shared gray operator (samples 0 to 1000).
REAL GrayOf(Imager::Color c) {
  // The result is used at once, so the argument must be a constant colour made by an operator.
  auto *op = ImagerColor::NarrowToOpConstantColor(c);
  // A sample of 500 gives 0.5. Colours with another number of samples give -1, which lies outside
  // the range 0 to 1 and so fails the comparisons.
  return op->n == 1 ? op->pixel[0] / 1000 : -1;
}

TEST(ImagerContext, SharedColoursAndMakeGray) {
  // These stop the test on nil, because GrayOf reads through the pointers below.
  ASSERT_NE(Imager::black, nullptr);
  ASSERT_NE(Imager::white, nullptr);
  ASSERT_NE(B::invert, nullptr);
  // Gray counts the amount of black: 1 is black and 0 is white.
  EXPECT_NEAR(GrayOf(Imager::black), 1.0, 1e-3);
  EXPECT_NEAR(GrayOf(Imager::white), 0.0, 1e-3);
  // Values of 1 and above must give the shared black, and values of 0 and below the shared white.
  // Values just inside the ends, 0.999 and 0.001, must still give colours of their own.
  const struct {
    REAL f;
    Imager::Color shared;  // the shared colour it must be, or NIL for a new one
    REAL gray;
  } rows[] = {
      {1.5, Imager::black, 1.0}, {1.0, Imager::black, 1.0}, {0.0, Imager::white, 0.0},
      {-0.2, Imager::white, 0.0}, {0.5, nullptr, 0.5},      {0.999, nullptr, 0.999},
      {0.001, nullptr, 0.001},
  };
  for (const auto &r : rows) {
    Imager::Color c = Imager::MakeGray(r.f);
    if (r.shared != nullptr) {
      EXPECT_EQ(c, r.shared) << r.f;
    } else {
      EXPECT_NE(c, Imager::black) << r.f;
      EXPECT_NE(c, Imager::white) << r.f;
      EXPECT_NE(c, Imager::MakeGray(r.f)) << r.f;  // a new colour each time
    }
    // The tolerance is about as wide as the gap between 0.999 and 1, so it is the pointer checks
    // above that tell a near black from the shared one.
    EXPECT_NEAR(GrayOf(c), r.gray, 1e-3) << r.f;
  }
}

TEST(ImagerContext, MakeStipple) {
  // The shared invert is expected only for a word with every bit set together with xorMode. 0xFFFF
  // with xorMode sets just the low 16 bits and must give another colour. In these rows the
  // function is 6 with xorMode and 0 without it, whatever the word is.
  const struct {
    CARD word;
    BOOL xorMode;
    BOOL shared;  // the shared invert
    INT function;
  } rows[] = {
      {~CARD(0), true, true, 6}, {~CARD(0), false, false, 0}, {0xFFFFu, true, false, 6},
      {0x8421u, false, false, 0}, {0, true, false, 6},
  };
  // Both casts are unchecked, so this may be called only on a special constant colour whose data
  // is a stipple.
  auto dataOf = [](Imager::Color c) {
    auto *sp = static_cast<ImagerColor::SpecialColorRep *>(c);
    return static_cast<ImagerColor::StippleDataRep *>(sp->data);
  };
  for (const auto &r : rows) {
    Imager::Color c = B::MakeStipple(r.word, r.xorMode);
    EXPECT_EQ(c == B::invert, r.shared) << r.word << " " << r.xorMode;
    // This and the next assertion establish the kind of colour that the casts in dataOf rely on,
    // so they have to come first and stop the test.
    ASSERT_EQ(c->tag, ImagerColor::ColorTag::constant);
    ASSERT_EQ(static_cast<ImagerColor::ConstantColor>(c)->ctag, ImagerColor::ConstantTag::special);
    // Checked for the shared colour too, so invert itself must carry the full word and function 6.
    EXPECT_EQ(dataOf(c)->word, r.word);
    EXPECT_EQ(dataOf(c)->function, r.function);
  }
}

TEST(ImagerContext, PropertyListFollowsSaveAndRestore) {
  // Uses the state class because Save and Restore must do real work here; the recording words
  // would only log and return an empty value.
  Context c = NewContext(StateClass());
  REF k1 = A("k1"), k2 = A("k2"), v = A("v"), w = A("w");
  EXPECT_EQ(GetProp(c, k1), nullptr);
  // Empty at the save: empty again after the restore.
  REF ref = B::Save(c);
  // Put after the save, so the restore has to drop it. The check that follows it looks at the
  // whole list, not just this key.
  PutProp(c, k1, v);
  EXPECT_EQ(GetProp(c, k1), v);
  B::Restore(c, ref);
  EXPECT_EQ(c->propList, nullptr);
  // Not empty: the very list from before comes back.
  PutProp(c, k1, v);
  // Keeps the pointer, so the later comparison asks for the same list and not merely one with
  // equal contents.
  Prop::PropList before = c->propList;
  DoSave(c, [&] {
    PutProp(c, k2, w);
    PutProp(c, k1, w);
    // The inner save changes k2 from w to v. Its restore must bring w back while the outer save is
    // still open, which the next line checks.
    DoSaveAll(c, [&] { PutProp(c, k2, v); });
    EXPECT_EQ(GetProp(c, k2), w);
    EXPECT_EQ(GetProp(c, k1), w);
  });
  EXPECT_EQ(c->propList, before);
  // Storing nil makes the key read as absent.
  PutProp(c, k1, nullptr);
  EXPECT_EQ(GetProp(c, k1), nullptr);
  // An unwinding restores too.
  PutProp(c, k1, v);
  // The list has changed since the first comparison, so the reference pointer has to be taken
  // again.
  before = c->propList;
  ImagerState::State s = c->state;
  // The error is raised inside DoSave and caught outside it by ErrorCode. The context must
  // therefore be restored during the unwinding, and the error must still arrive with its own code,
  // 10.
  EXPECT_EQ(ErrorCode([&] {
              DoSave(c, [&] {
                PutProp(c, k2, v);
                // Changes the graphics state as well as the property list, so both must be put
                // back. The width has to read 0 again afterwards, as in the fresh state, and not
                // 9.
                Imager::SetStrokeWidth(c, 9);
                ImagerError::RaiseError(ImagerError::ErrorCode::bug, "inside");
              });
            }),
            10);
  EXPECT_EQ(c->propList, before);
  EXPECT_EQ(c->state, s);
  EXPECT_EQ(B::GetReal(c, B::strokeWidth), 0.0f);
}

TEST(ImagerContext, MaskBitsChecksSizesIn64Bits) {
  Context c = RecordingContext();
  // The recording words log a raster only as p or nil and do not read its bits, so the contents do
  // not affect the result.
  static RasterOp::Word raster[8] = {0xFFFFFFFFu};
  calls.clear();
  // Valid sizes: 4 lines of 2 words use exactly the 8 words of the raster, and 40 bits fit in the
  // 64 of a line. The last two arguments come out as the position (7 9).
  ImagerBackdoor::MaskBits(c, raster, 2, 0, 0, 4, 40, 7, 9);
  EXPECT_EQ(calls, "MaskBitmap(p [0 0] 13 (7 9))");
  calls.clear();
  ImagerBackdoor::DrawBits(c, raster, 1, 1, 0, 3, 32, 0, 0);
  EXPECT_EQ(calls, "DrawBitmap(p [0 0] 13 (0 0))");
  // Each row breaks one size rule. For the wrapping product, 65536 x 65537 is 2^32 + 65536, which
  // 32 bits would cut down to a harmless looking 65536. In the row after it, 0x7FFFFFF0 + 0x20 is
  // 0x80000010, which is negative as a signed 32-bit number.
  const struct {
    INT wordsPerLine, sMin, sSize;
  } bad[] = {
      {-1, 0, 1},             // negative line
      {1 << 27, 0, 1},        // 32 x wordsPerLine does not fit
      {65536, 0, 65537},      // wraps to a small positive product in 32 bits
      {3, 0x7FFFFFF0, 0x20},  // sMin + sSize wraps
      {1, 0, -1},             // negative size
  };
  for (auto b : bad) {
    calls.clear();
    EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] {
      ImagerBackdoor::MaskBits(c, raster, b.wordsPerLine, b.sMin, 0, b.sSize, 1, 0, 0);
    })) << b.wordsPerLine << " " << b.sSize;
    // The fault has to come before the word is called, so nothing may be logged.
    EXPECT_EQ(calls, "");
  }
}

}  // namespace
