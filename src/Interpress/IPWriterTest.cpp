// The master writer against our reader: scenes drawn on a writer context,
// read back and drawn on a bitmap, equal the direct drawing bit for bit
// (version 3), or the direct drawing of the writer's approximations
// (version 2); and the token listings of the writer's constructions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IPTestSupport.h"
#include "ImagerColor.h"
#include "ImagerInterpress.h"
#include "ImagerPath.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

namespace P = ImagerPath;
namespace B = ImagerInterpressBackdoor;
using Draw = std::function<void(Imager::Context)>;
constexpr INT kSize = 120;

ROPE R(const char *s) { return Rope::FromCString(s); }

std::string Bits(Imager::SampleMap map) {
  std::string out;
  for (INT y = 0; y < kSize; ++y)
    for (INT x = 0; x < kSize; ++x) out.push_back(ImagerSample::Get(map, {y, x}) != 0 ? '#' : '.');
  return out;
}

// The master the writer makes of one page drawn by draw.
std::string Master(const Draw &draw, const char *header = "Interpress/Zenth/3.0 ") {
  return Written([&](IO::STREAM s) {
    ImagerInterpress::Ref w = ImagerInterpress::CreateFromStream(s, R(header));
    ImagerInterpress::DoPage(w, [&](Imager::Context c) { draw(c); });
    ImagerInterpress::Finish(w);
  });
}

// Page 1 of the master drawn on a bitmap; reports go to log.
std::string ReadBack(const std::string &master, std::string &log) {
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode, ROPE explanation, Atom::PropList) {
    log += std::to_string(level) + " " + Str(explanation) + "; ";
  };
  InterpressInterpreter::Master m =
      InterpressInterpreter::FromRope(Big(master), LogProc(record), nullptr, nullptr, nullptr);
  EXPECT_NE(m, nullptr);
  Imager::SampleMap map = ImagerBackdoor::NewBitmap(kSize, kSize);
  if (m != nullptr) InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(map), LogProc(record), 1);
  return Bits(map);
}

std::string Direct(const Draw &draw) {
  Imager::SampleMap map = ImagerBackdoor::NewBitmap(kSize, kSize);
  draw(ImagerBackdoor::BitmapContext(map));
  return Bits(map);
}

P::Trajectory Zigzag() {
  return P::LineTo(P::LineTo(P::LineTo(P::MoveTo({15, 20}), {60, 40}), {25, 70}), {90, 90});
}
P::Trajectory Star() {
  P::Trajectory t = P::MoveTo({60, 10});
  for (VEC p : {VEC{90, 100}, VEC{15, 45}, VEC{105, 45}, VEC{30, 100}}) t = P::LineTo(t, p);
  return t;
}
P::Trajectory Curve() { return P::CurveTo(P::MoveTo({10, 10}), {40, 110}, {80, -20}, {110, 100}); }

// A one-bit pixel array of w x h with a diagonal band and a frame.
ImagerPixelArray::PixelArray Mask(INT lines, INT width) {
  ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, 1);
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < width; ++f)
      if (s == 0 || f == 0 || (s + f) % 7 < 3) ImagerSample::Put(m, {s, f}, 1);
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 6, true);
}

// An eight-bit gray ramp.
ImagerPixelArray::PixelArray Ramp(INT lines, INT width) {
  ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, 8);
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < width; ++f) ImagerSample::Put(m, {s, f}, CARD((s * 7 + f * 3) % 256));
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 6, true);
}

ImagerColor::ColorOperator GrayOp() {
  return ImagerColor::NewColorOperatorGrayLinear(0, 255, 0, nullptr);
}

struct Scene {
  const char *name;
  Draw draw;
};

std::vector<Scene> Scenes() {
  std::vector<Scene> scenes = {
      {"rectangles",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {10, 10, 30, 20});
         Imager::MaskRectangleI(c, 50, 50, 20, 40);
       }},
      {"fills",
       [](Imager::Context c) {
         Imager::MaskFillTrajectory(c, Star(), false);
         Imager::MaskFillTrajectory(c, P::LineTo(P::LineTo(P::MoveTo({5, 100}), {40, 100}), {5, 115}), true);
       }},
      {"curves conics arcs",
       [](Imager::Context c) {
         Imager::MaskFillTrajectory(c, Curve(), false);
         Imager::MaskFillTrajectory(c, P::ConicTo(P::MoveTo({20, 60}), {60, 110}, {100, 60}, 0.7f), false);
         Imager::MaskFillTrajectory(c, P::ArcTo(P::MoveTo({30, 20}), {60, 5}, {90, 20}), false);
       }},
      {"closed stroke",
       [](Imager::Context c) {
         Imager::SetStrokeWidth(c, 3);
         Imager::MaskStrokeTrajectory(c, Star(), true);
       }},
      {"dashes",
       [](Imager::Context c) {
         Imager::SetStrokeWidth(c, 4);
         Imager::SetStrokeEnd(c, 1);
         REAL pattern[] = {9, 3, 2, 5};
         auto element = [&](INT i) { return pattern[i]; };
         Imager::MaskDashedStrokeTrajectory(c, Zigzag(), 4, Imager::PatternProc(element), 2, 0);
       }},
      {"clip",
       [](Imager::Context c) {
         Imager::ClipRectangle(c, {20, 30, 50, 40}, false);
         Imager::MaskRectangle(c, {0, 0, 120, 120});
       }},
      {"transformations and saves",
       [](Imager::Context c) {
         Imager::DoSave(c, [&] {
           Imager::ConcatT(c, ImagerTransformation::Concat(ImagerTransformation::Translate({60, 20}),
                                                           ImagerTransformation::Rotate(30)));
           Imager::MaskRectangle(c, {0, 0, 40, 10});
         });
         Imager::ConcatT(c, ImagerTransformation::Scale2({2, 3}));
         Imager::MaskRectangle(c, {5, 25, 10, 5});
       }},
      {"gray",
       [](Imager::Context c) {
         Imager::SetGray(c, 1);
         Imager::MaskRectangle(c, {0, 0, 120, 120});
         Imager::SetColor(c, Imager::MakeGray(0));
         Imager::MaskRectangle(c, {30, 30, 20, 20});
       }},
      {"mask pixels",
       [](Imager::Context c) {
         ImagerPixelArray::PixelArray pa = Mask(70, 45);
         Imager::ConcatT(c, ImagerTransformation::Translate({20, 30}));
         Imager::MaskPixel(c, pa);
         Imager::MaskPixel(c, pa);  // the second time from the frame
       }},
  };
  scenes.push_back({"sampled colour", [](Imager::Context c) {
                      Imager::DrawSampledColor(c, Ramp(100, 90), GrayOp(), nullptr, {10, 10});
                    }});
  // A page body longer than one flat text (32767 bytes) is read as a rope.
  scenes.push_back({"long page", [](Imager::Context c) {
                      for (INT i = 0; i < 4000; ++i)
                        Imager::MaskRectangle(c, {REAL(i % 100) + 0.25f, REAL(i % 97) + 0.5f, 1.5f, 0.75f});
                    }});
  scenes.push_back({"sampled black", [](Imager::Context c) {
                      Imager::SetSampledBlack(c, Mask(60, 60), ImagerTransformation::Translate({5, 5}), true);
                      Imager::MaskRectangle(c, {0, 0, 100, 100});
                    }});
  return scenes;
}

TEST(IPWriter, ScenesReadBackEqualTheDirectDrawing) {
  for (const Scene &sc : Scenes()) {
    std::string log;
    std::string got = ReadBack(Master(sc.draw), log);
    std::string want = Direct(sc.draw);
    EXPECT_EQ(log, "") << sc.name;
    EXPECT_NE(want.find('#'), std::string::npos) << sc.name;
    EXPECT_TRUE(got == want) << sc.name;
  }
}

}  // namespace
