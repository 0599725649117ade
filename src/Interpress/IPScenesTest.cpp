// Scenes drawn by masters through the imager operators, each compared bit
// for bit with the same scene drawn by direct Imager calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IPTestSupport.h"
#include "ImagerPath.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

namespace P = ImagerPath;
using Draw = std::function<void(Imager::Context)>;
// Runs small Interpress masters through the interpreter and checks what they draw or report. Each
// drawing scene pairs a page body in postfix operators with a function making the equivalent
// Imager calls; both draw on bitmaps of this side length, which are turned into strings and
// compared. The error cases compare only the text logged while a master is read and its page runs.
// In both tests the masters are assembled in one batch, so a master is matched to its case by
// index.
constexpr INT kSize = 120;

// Gives one character per pixel, row after row, 14400 in all; a sample other than 0 counts as a
// mark. The map must cover kSize by kSize pixels.
std::string Bits(Imager::SampleMap map) {
  std::string out;
  for (INT y = 0; y < kSize; ++y)
    for (INT x = 0; x < kSize; ++x) out.push_back(ImagerSample::Get(map, {y, x}) != 0 ? '#' : '.');
  return out;
}

P::Trajectory Zigzag() {
  return P::LineTo(P::LineTo(P::LineTo(P::MoveTo({15, 20}), {60, 40}), {25, 70}), {90, 90});
}
// The same four points as Zigzag(), in the same order. Change both together, or the stroke and
// dash scenes no longer compare like with like.
constexpr const char *kZigzag = "15 20 MOVETO 60 40 LINETO 25 70 LINETO 90 90 LINETO";

// The five points are joined so that the edges cross and wind twice round the middle. Non-zero
// winding therefore fills the centre and the odd rule leaves it empty, which lets the fill scenes
// tell the two rules apart.
P::Trajectory Star() {
  P::Trajectory t = P::MoveTo({60, 10});
  for (VEC p : {VEC{90, 100}, VEC{15, 45}, VEC{105, 45}, VEC{30, 100}}) t = P::LineTo(t, p);
  return t;
}
constexpr const char *kStar = "60 10 MOVETO 90 100 LINETO 15 45 LINETO 105 45 LINETO 30 100 LINETO";

void FillT(Imager::Context c, P::Trajectory t, bool odd) { Imager::MaskFillTrajectory(c, t, odd); }

TEST(IPScenes, MatchDirectImagerCalls) {
  // The body is the text between the page's braces, and direct must make the same marks on a fresh
  // context of its own.
  struct Scene {
    const char *name;
    std::string body;
    Draw direct;
  };
  std::vector<Scene> scenes = {
      {"rectangles", "10 10 30 20 MASKRECTANGLE 50 50 20 40 MASKRECTANGLE",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {10, 10, 30, 20});
         Imager::MaskRectangle(c, {50, 50, 20, 40});
       }},
      {"trapezoids", "10 10 60 50 70 5 MASKTRAPEZOIDX 80 5 40 110 20 60 MASKTRAPEZOIDY",
       [](Imager::Context c) {
         // The six operands are x1 y1 x2 x3 y3 x4, so 10 10 60 50 70 5 gives the corners (10,10),
         // (60,10), (50,70) and (5,70). The Y form below shares x within a pair instead: 80 5 40
         // gives (80,5) and (80,40).
         FillT(c, P::LineTo(P::LineTo(P::LineTo(P::MoveTo({10, 10}), {60, 10}), {50, 70}), {5, 70}), false);
         FillT(c, P::LineTo(P::LineTo(P::LineTo(P::MoveTo({80, 5}), {80, 40}), {110, 20}), {110, 60}), false);
       }},
  };
  // Strokes with every end and joint.
  for (INT end = 0; end < 3; ++end)
    for (INT joint = 0; joint < 3; ++joint)
      scenes.push_back({"stroke",
                        "7 15 ISET " + std::to_string(end) + " 16 ISET " + std::to_string(joint) + " 23 ISET " +
                            kZigzag + " MASKSTROKE",
                        [end, joint](Imager::Context c) {
                          // Variables 15, 16 and 23 in the body correspond to these three setters.
                          // The lambda runs long after the loops have ended, so end and joint are
                          // captured by value; references would dangle.
                          Imager::SetStrokeWidth(c, 7);
                          Imager::SetStrokeEnd(c, end);
                          Imager::SetStrokeJoint(c, joint);
                          Imager::MaskStrokeTrajectory(c, Zigzag(), false);
                        }});
  scenes.push_back({"closed stroke", std::string("3 15 ISET ") + kStar + " MASKSTROKECLOSED",
                    [](Imager::Context c) {
                      Imager::SetStrokeWidth(c, 3);
                      Imager::MaskStrokeTrajectory(c, Star(), true);
                    }});
  scenes.push_back({"vectors", "2 15 ISET 10 10 MOVETO 100 30 LINETO MASKSTROKE 5 100 110 60 MASKVECTOR",
                    [](Imager::Context c) {
                      // The master strokes a two-point trajectory for the first line, while this
                      // side uses MaskVector, so the scene also checks that both routes mark the
                      // same pixels.
                      Imager::SetStrokeWidth(c, 2);
                      Imager::MaskVector(c, {10, 10}, {100, 30});
                      Imager::MaskVector(c, {5, 100}, {110, 60});
                    }});
  scenes.push_back({"dashes", std::string("4 15 ISET 1 16 ISET ") + kZigzag + " 9 3 2 5 4 MAKEVEC 2 0 MASKDASHEDSTROKE",
                    [](Imager::Context c) {
                      Imager::SetStrokeWidth(c, 4);
                      Imager::SetStrokeEnd(c, 1);
                      REAL pattern[] = {9, 3, 2, 5};
                      // The 4 before MAKEVEC counts the vector's elements and is the pattern
                      // length here. The callback refers to the local array, so it is good only
                      // during this call.
                      auto element = [&](INT i) { return pattern[i]; };
                      Imager::MaskDashedStrokeTrajectory(c, Zigzag(), 4, Imager::PatternProc(element), 2, 0);
                    }});
  scenes.push_back({"curves conics arcs",
                    "10 10 MOVETO 40 110 80 -20 110 100 CURVETO 1 MAKEOUTLINE MASKFILL "
                    "20 60 MOVETO 60 110 100 60 7/10 CONICTO 1 MAKEOUTLINE MASKFILL "
                    "30 20 MOVETO 60 5 90 20 ARCTO 1 MAKEOUTLINE MASKFILL",
                    [](Imager::Context c) {
                      FillT(c, P::CurveTo(P::MoveTo({10, 10}), {40, 110}, {80, -20}, {110, 100}), false);
                      FillT(c, P::ConicTo(P::MoveTo({20, 60}), {60, 110}, {100, 60}, 0.7f), false);
                      FillT(c, P::ArcTo(P::MoveTo({30, 20}), {60, 5}, {90, 20}), false);
                    }});
  scenes.push_back({"non-zero fill", std::string(kStar) + " 1 MAKEOUTLINE MASKFILL",
                    [](Imager::Context c) { FillT(c, Star(), false); }});
  scenes.push_back({"odd fill", std::string(kStar) + " 1 MAKEOUTLINEODD MASKFILL",
                    [](Imager::Context c) { FillT(c, Star(), true); }});
  // The outline is made with MAKEOUTLINE, as in the non-zero scene, yet the expected picture is
  // the odd fill: MASKFILLPARITY sets the rule itself, whereas MASKFILL takes it from the outline.
  scenes.push_back({"parity fill", std::string(kStar) + " 1 MAKEOUTLINE MASKFILLPARITY",
                    [](Imager::Context c) { FillT(c, Star(), true); }});
  scenes.push_back({"clip rectangle", "20 30 50 40 CLIPRECTANGLE 0 0 120 120 MASKRECTANGLE",
                    [](Imager::Context c) {
                      Imager::ClipRectangle(c, {20, 30, 50, 40}, false);
                      Imager::MaskRectangle(c, {0, 0, 120, 120});
                    }});
  scenes.push_back({"clip outline", std::string(kStar) + " 1 MAKEOUTLINEODD CLIPOUTLINE 0 0 120 60 MASKRECTANGLE",
                    [](Imager::Context c) {
                      P::Trajectory t = Star();
                      // Clip takes a procedure that replays the path into the callbacks it is
                      // handed. The first true below selects the odd rule, to match
                      // MAKEOUTLINEODD.
                      auto path = [t](P::MoveToProc m, P::LineToProc l, P::CurveToProc cu, P::ConicToProc co,
                                      P::ArcToProc a) { P::MapTrajectory(t, m, l, cu, co, a); };
                      Imager::Clip(c, Imager::PathProc(path), true, false);
                      Imager::MaskRectangle(c, {0, 0, 120, 60});
                    }});
  scenes.push_back({"transformations",
                    "DOSAVESIMPLEBODY { 60 20 TRANSLATE 30 ROTATE CONCAT CONCATT 0 0 40 10 MASKRECTANGLE } "
                    "2 3 SCALE2 CONCATT 5 25 10 5 MASKRECTANGLE",
                    [](Imager::Context c) {
                      // The translation and rotation must end with the saved body. The rectangle
                      // after it is then only scaled: 5 25 10 5 under (2, 3) covers x 10 to 30 and
                      // y 75 to 90.
                      Imager::DoSave(c, [&] {
                        Imager::ConcatT(c, ImagerTransformation::Concat(ImagerTransformation::Translate({60, 20}),
                                                                        ImagerTransformation::Rotate(30)));
                        Imager::MaskRectangle(c, {0, 0, 40, 10});
                      });
                      Imager::ConcatT(c, ImagerTransformation::Scale2({2, 3}));
                      Imager::MaskRectangle(c, {5, 25, 10, 5});
                    }});
  scenes.push_back({"gray", "0 SETGRAY 0 0 120 120 MASKRECTANGLE 1 MAKEGRAY 13 ISET 30 30 20 20 MASKRECTANGLE",
                    [](Imager::Context c) {
                      Imager::SetGray(c, 0);
                      Imager::MaskRectangle(c, {0, 0, 120, 120});
                      Imager::SetColor(c, Imager::MakeGray(1));
                      Imager::MaskRectangle(c, {30, 30, 20, 20});
                    }});
  std::vector<std::string> sources;
  // An empty preamble and a single body make a master of one page, hence page 1 in DoPage.
  for (const Scene &sc : scenes) sources.push_back("Interpress/Zenth/3.0 BEGIN { } { " + sc.body + " } END");
  std::vector<std::string> masters = AsmAll(sources);
  for (size_t i = 0; i < scenes.size(); ++i) {
    const Scene &sc = scenes[i];
    std::string log;
    // Used for both reading and drawing, so a warning from either stage leaves text in log and
    // fails the scene.
    auto record = [&](ErrorLevel level, ImagerError::ErrorCode, ROPE explanation, Atom::PropList) {
      log += std::to_string(level) + " " + Str(explanation) + "; ";
    };
    InterpressInterpreter::Master m =
        InterpressInterpreter::FromRope(Flat(masters[i]), LogProc(record), nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr) << sc.name;
    Imager::SampleMap ours = ImagerBackdoor::NewBitmap(kSize, kSize), theirs = ImagerBackdoor::NewBitmap(kSize, kSize);
    InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(ours), LogProc(record), 1);
    EXPECT_EQ(log, "") << sc.name << " " << sc.body;
    sc.direct(ImagerBackdoor::BitmapContext(theirs));
    std::string a = Bits(ours), b = Bits(theirs);
    // Two blank bitmaps would compare equal, so the direct drawing must have left at least one
    // mark.
    EXPECT_NE(b.find('#'), std::string::npos) << sc.name;
    // Comparing inside EXPECT_TRUE keeps both 14400-character strings out of a failure message.
    EXPECT_TRUE(a == b) << sc.name << " " << sc.body;
  }
}

// Operand errors of the imager operators are master errors of the page.
TEST(IPScenes, OperatorErrors) {
  // The report is the whole expected log: the level as a number, a space and the explanation, or
  // nothing when the page must run without a report. Some bodies succeed at first and fail later:
  // 0 MAKEOUTLINE MASKFILL fills an empty outline, and only then does SETFONT meet the number 3
  // stored in frame slot 0. 5 MAKEOUTLINE asks for five trajectories from an empty stack.
  struct Case {
    const char *body;
    const char *report;
  } cases[] = {
      {"1 2 3 4 MASKRECTANGLE 12 IGET", "0 Font value is NIL"},
      {"1 MASKFILL", "0 Wrong type (expected outline, found number)"},
      {"0 MAKEOUTLINE MASKFILL 3 0 FSET 0 SETFONT", "0 Wrong type (expected Font)"},
      {"5 MAKEOUTLINE", "0 Stack underflow"},
      {"1 2 3 4 5 6 MAKET SHOW", "0 Wrong type (expected vector, found transformation)"},
      // Sampled black of 8-bit samples; a colour operator's vector holding a
      // transformation; a pixel array whose transformation is singular,
      // which draws nothing (each was an uncaught error).
      {"2 2 1 255 1 1 SCALE 0 0 0 0 4 MAKEVEC MAKEPIXELARRAY 1 SCALE 0 SETSAMPLEDBLACK",
       "0 Sampled black needs one one-bit sample per pixel"},
      {"1 SCALE 255 0 1 MAKEVEC 3 MAKEVEC /Zenth /GrayLinear 2 MAKEVEC FINDCOLORMODELOPERATOR DO",
       "0 Wrong type (expected number, identifier, vector, operator or color)"},
      {"2 2 1 1 1 0 SCALE 1 1 1 1 4 MAKEVEC MAKEPIXELARRAY 1 SCALE 0 SETSAMPLEDBLACK 0 0 9 9 MASKRECTANGLE", ""},
  };
  std::vector<std::string> sources;
  for (const Case &c : cases) sources.push_back(std::string("Interpress/Zenth/3.0 BEGIN { } { ") + c.body + " } END");
  std::vector<std::string> masters = AsmAll(sources);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string log;
    auto record = [&](ErrorLevel level, ImagerError::ErrorCode, ROPE explanation, Atom::PropList) {
      // Reports are joined with no separator and compared whole, so a second report in a case
      // makes it fail.
      log += std::to_string(level) + " " + Str(explanation);
    };
    InterpressInterpreter::Master m =
        InterpressInterpreter::FromRope(Flat(masters[i]), LogProc(record), nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    // The bitmap is only somewhere to draw; its pixels are not examined.
    InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(16, 16)),
                                  LogProc(record), 1);
    EXPECT_EQ(log, cases[i].report) << cases[i].body;
  }
}

}  // namespace
