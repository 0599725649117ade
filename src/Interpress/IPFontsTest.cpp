// Fonts made in masters: characters drawn by their operators as the same
// masks drawn directly, the missing-character box, alternate metrics and a
// character that masks itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IPTestSupport.h"
#include "ImagerSample.h"
#include "ImagerTypeface.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

constexpr INT kSize = 60;

// A font of two characters: A a tall bar (escapement 0.6), B a low wide
// bar (escapement 0.8), both composed operators; 10 units a font unit.
const std::string kFont =
    "/characterMasks 65 MAKESIMPLECO { POP 0 0 1/2 1 MASKRECTANGLE } 66 MAKESIMPLECO { POP 0 0 1 1/2 MASKRECTANGLE } "
    "4 MAKEVEC /characterMetrics 65 /escapementX 6/10 2 MAKEVEC 66 /escapementX 8/10 /rightExtent 1 4 MAKEVEC "
    "4 MAKEVEC /transformation 10 SCALE 6 MAKEVEC";

struct Drawn {
  std::string bits, log;
};

Drawn Draw(const std::string &body) {
  Drawn d;
  std::string master = Asm("Interpress/Zenth/3.0 BEGIN { } { " + body + " } END");
  auto log = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    d.log += (d.log.empty() ? "" : "; ") + std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) + " " +
             Str(explanation);
  };
  InterpressInterpreter::Master m = InterpressInterpreter::FromRope(Flat(master), LogProc(log), nullptr, nullptr, nullptr);
  EXPECT_NE(m, nullptr) << body;
  if (m == nullptr) return d;
  Imager::SampleMap map = ImagerBackdoor::NewBitmap(kSize, kSize);
  InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(map), LogProc(log), 1);
  for (INT y = 0; y < kSize; ++y)
    for (INT x = 0; x < kSize; ++x) d.bits.push_back(ImagerSample::Get(map, {y, x}) != 0 ? '#' : '.');
  return d;
}

std::string Direct(const std::function<void(Imager::Context)> &draw) {
  Imager::SampleMap map = ImagerBackdoor::NewBitmap(kSize, kSize);
  draw(ImagerBackdoor::BitmapContext(map));
  std::string bits;
  for (INT y = 0; y < kSize; ++y)
    for (INT x = 0; x < kSize; ++x) bits.push_back(ImagerSample::Get(map, {y, x}) != 0 ? '#' : '.');
  return bits;
}

TEST(IPFonts, CharactersAsTheirMasks) {
  const std::string show = kFont + " MAKEFONT 0 FSET 0 SETFONT 5 5 SETXY ";
  struct Case {
    std::string text;
    std::function<void(Imager::Context)> direct;
  } cases[] = {
      // ABA: the masks at 5, 11 and 19.
      {"65 66 65 3 MAKEVEC SHOW 40 5 SETXY 65 1 MAKEVEC SHOW",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {5, 5, 5, 10});
         Imager::MaskRectangle(c, {11, 5, 10, 5});
         Imager::MaskRectangle(c, {19, 5, 5, 10});
         Imager::MaskRectangle(c, {40, 5, 5, 10});
       }},
      // SHOWANDXREL: codes alternate a character and a move of code - 128
      // in x, from a vector and from a string (the token loop's text path).
      {"65 138 66 3 MAKEVEC SHOWANDXREL",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {5, 5, 5, 10});
         Imager::MaskRectangle(c, {21, 5, 10, 5});
       }},
      {"\"A\\x7eB\\x94A\" SHOWANDXREL",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {5, 5, 5, 10});
         Imager::MaskRectangle(c, {9, 5, 10, 5});
         Imager::MaskRectangle(c, {37, 5, 5, 10});
       }},
      // CORRECT: a short line stretches its space (10 becomes 26) ...
      {"40 0 SETCORRECTMEASURE CORRECT { 65 1 MAKEVEC SHOW 10 SPACE 66 1 MAKEVEC SHOW }",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {5, 5, 5, 10});
         Imager::MaskRectangle(c, {37, 5, 10, 5});
       }},
      // ... a long one shrinks it (10 becomes 6) ...
      {"20 0 SETCORRECTMEASURE CORRECT { 65 1 MAKEVEC SHOW 10 SPACE 66 1 MAKEVEC SHOW }",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {5, 5, 5, 10});
         Imager::MaskRectangle(c, {17, 5, 10, 5});
       }},
      // ... past half its space the rest comes off the gap after A (4) ...
      {"15 0 SETCORRECTMEASURE CORRECT { 65 1 MAKEVEC SHOW 10 SPACE 66 1 MAKEVEC SHOW }",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {5, 5, 5, 10});
         Imager::MaskRectangle(c, {12, 5, 10, 5});
       }},
      // ... and one without spaces moves its masks apart; the position
      // after CORRECT is its start plus the measure.
      {"20 0 SETCORRECTMEASURE CORRECT { 65 66 2 MAKEVEC SHOW } 65 1 MAKEVEC SHOW",
       [](Imager::Context c) {
         Imager::MaskRectangle(c, {5, 5, 5, 10});
         Imager::MaskRectangle(c, {17, 5, 10, 5});
         Imager::MaskRectangle(c, {25, 5, 5, 10});
       }},
  };
  for (const Case &k : cases) {
    Drawn d = Draw(show + k.text);
    std::string want = Direct(k.direct);
    EXPECT_NE(want.find('#'), std::string::npos);
    EXPECT_TRUE(d.bits == want) << k.text << " " << d.log;
    EXPECT_EQ(d.log, "") << k.text;
  }
  // A code with neither metrics nor a substitute: the box 0.1 .. 0.5 by
  // 0 .. 0.6 of character space, escapement 0.5.
  State s = NewState(Flat(Asm("{ " + kFont + " MAKEFONT }")));
  Any font;
  DoTopAction(s, Action([&] {
                CallInlineBody(s, s->topFrame, s->topEnv, false);
                font = PopAny(s);
              }),
              nullptr);
  ASSERT_EQ(font.kind, Kind::font);
  ImagerTypeface::Typeface t = static_cast<ImagerTypeface::Font>(font.ref)->typeface;
  EXPECT_FALSE(t->class_->Contains(t, 67));
  EXPECT_EQ(t->class_->Escapement(t, 67).x, 0.5f);
  EXPECT_EQ(t->class_->Escapement(t, 65).x, 6.0f);
  EXPECT_EQ(t->class_->NextChar(t, ImagerTypeface::nullChar), 65u);
  EXPECT_EQ(t->class_->NextChar(t, 65), 66u);
  EXPECT_EQ(t->class_->NextChar(t, 66), ImagerTypeface::nullChar);
  std::string box = Direct([&](Imager::Context c) {
    Imager::ConcatT(c, ImagerTransformation::Scale(50));
    t->class_->Mask(t, 67, c);
  });
  EXPECT_TRUE(box == Direct([](Imager::Context c) { Imager::MaskRectangle(c, {5, 0, 20, 30}); }));

  // Drawn outside any master, a character whose operator fails raises the
  // Imager's error with the master error's code and words.
  s = NewState(Flat(Asm("{ /characterMasks 65 MAKESIMPLECO { 1 MASKFILL } 2 MAKEVEC /characterMetrics 65 0 MAKEVEC "
                        "2 MAKEVEC /transformation 1 SCALE 6 MAKEVEC MAKEFONT }")));
  DoTopAction(s, Action([&] {
                CallInlineBody(s, s->topFrame, s->topEnv, false);
                font = PopAny(s);
              }),
              nullptr);
  ASSERT_EQ(font.kind, Kind::font);
  t = static_cast<ImagerTypeface::Font>(font.ref)->typeface;
  std::string raised;
  ZM::Catch([&] { Direct([&](Imager::Context c) { t->class_->Mask(t, 65, c); }); },
            [&](const ZM::Raised &r) {
              if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) {
                raised = std::to_string(static_cast<INT>(e->code)) + " " + Str(e->explanation);
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  EXPECT_EQ(raised, "70 Wrong type (expected outline, found number)");
}

TEST(IPFonts, Failures) {
  struct Case {
    std::string body;
    const char *report;  // a part of the log
  } cases[] = {
      {kFont + " MAKEFONT /bold SELECTMETRICS", "Property not found"},
      // A character that masks itself meets the nesting limit.
      {"/characterMasks 65 MAKESIMPLECO { 65 MASKCHAR } 2 MAKEVEC /characterMetrics 65 0 MAKEVEC 2 MAKEVEC "
       "/transformation 10 SCALE 6 MAKEVEC MAKEFONT 0 FSET 0 SETFONT 5 5 SETXY 65 1 MAKEVEC SHOW",
       "Execution nesting too deep"},
      {"/characterMasks 65 MAKESIMPLECO { 65 MASKCHAR } 2 MAKEVEC 2 MAKEVEC 65 MASKCHAR", "Execution nesting too deep"},
      {"/characterMasks 0 MAKEVEC /characterMetrics 0 MAKEVEC /transformation 1 6 MAKEVEC MAKEFONT",
       "Wrong type (expected Transformation)"},
  };
  for (const Case &k : cases) {
    Drawn d = Draw(k.body);
    EXPECT_NE(d.log.find(k.report), std::string::npos) << k.body << ": " << d.log;
  }
}

// A character without extents gets its box from its drawn mask, to 1/2000
// of font space.
TEST(IPFonts, ExtentsFromTheMask) {
  State s = NewState(Flat(Asm("{ /characterMasks 65 MAKESIMPLECO { POP 0 0 1/2 7/10 MASKRECTANGLE } 2 MAKEVEC "
                              "/characterMetrics 65 /escapementX 1 2 MAKEVEC 2 MAKEVEC /transformation 1 SCALE "
                              "6 MAKEVEC MAKEFONT }")));
  Any font;
  DoTopAction(s, Action([&] {
                CallInlineBody(s, s->topFrame, s->topEnv, false);
                font = PopAny(s);
              }),
              nullptr);
  ASSERT_EQ(font.kind, Kind::font);
  ImagerTypeface::Typeface t = static_cast<ImagerTypeface::Font>(font.ref)->typeface;
  ImagerTypeface::Extents e = t->class_->BoundingBox(t, 65);
  EXPECT_NEAR(e.leftExtent, 0.0f, 0.001f);
  EXPECT_NEAR(e.rightExtent, 0.5f, 0.001f);
  EXPECT_NEAR(e.descent, 0.0f, 0.001f);
  EXPECT_NEAR(e.ascent, 0.7f, 0.001f);
}

}  // namespace
