// IGET, ISET and SetMedium on a bitmap context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IPImage.h"
#include "IPTestSupport.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

// What one run left behind, as text, so that a case can be compared with two plain strings.
struct Ran {
  std::string types;  // TYPE of each element the body left, bottom first
  std::string log;
};

// Runs body on a 16 x 16 bitmap context (or none) in a top action.
Ran RunOn(const std::string &bytes, bool context = true) {
  State s = NewState(Flat(bytes));
  if (context) s->imager = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(16, 16));
  Ran r;
  // Each report becomes "level code explanation", joined by "; ". An index out of bounds reads "0
  // 1 Imager variable index out of bounds."
  auto log = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    r.log += (r.log.empty() ? "" : "; ") + std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) +
             " " + Str(explanation);
  };
  auto action = [&] {
    CallInlineBody(s, s->topFrame, s->topEnv, false);
    // Empties the stack from the top, so each entry is put in front of the earlier ones. It runs
    // inside the top action: an error in the body skips it, and the failing cases therefore expect
    // no types.
    while (s->depth > 0) {
      INT t = TopType(s);
      Any x = PopAny(s);
      std::string e = std::to_string(t);
      // Only numbers (type 1) show their value; other elements show the type code alone.
      if (t == 1) e += "=" + std::to_string(RealFromAny(x));
      r.types = e + (r.types.empty() ? "" : " ") + r.types;
    }
  };
  s->index = 0;
  DoTopAction(s, Action(action), LogProc(log));
  return r;
}

// The third case writes the transformation and color back as read, and the final 1 shows that both
// ISETs consumed their operands.
TEST(IPImage, IgetAndIset) {
  struct Case {
    const char *body;
    const char *types;
    const char *log;
  } cases[] = {
      {"4 IGET TYPE 13 IGET TYPE 5 IGET", "1=5.000000 1=7.000000 1=0.000000", ""},
      {"3 15 ISET 15 IGET 2 16 ISET 16 IGET", "1=3.000000 1=2.000000", ""},
      {"4 IGET 4 ISET 13 IGET 13 ISET 1", "1=1.000000", ""},
      {"25 IGET", "", "0 1 Imager variable index out of bounds."},
      {"7 25 ISET", "", "0 1 Imager variable index out of bounds."},
      {"1 2 DIV 16 ISET", "", "0 67 Number is not a Cardinal"},
      {"1 4 ISET", "", "0 70 Wrong type (expected transformation, found number)"},
      {"4 IGET 13 ISET", "", "0 70 Wrong type (expected color, found transformation)"},
      {"0 1 MAKEVEC 12 ISET", "", "0 70 Wrong type (expected font, found vector)"},
  };
  // The bodies are assembled in one call, and result i belongs to case i.
  std::vector<std::string> sources;
  for (const Case &c : cases) sources.push_back(std::string("{ ") + c.body + " }");
  std::vector<std::string> bytes = AsmAll(sources);
  for (size_t i = 0; i < bytes.size(); ++i) {
    Ran r = RunOn(bytes[i]);
    EXPECT_EQ(r.types, cases[i].types) << cases[i].body;
    EXPECT_EQ(r.log, cases[i].log) << cases[i].body;
  }
  // Outside a page there is no context to read.
  EXPECT_EQ(RunOn(Asm("{ 5 IGET }"), false).log, "0 4 Imager context is NIL");
}

// "letter" fits inside the bitmap, so the medium sets the field. "wide" is 40 across on 16 pixels,
// so the bitmap cuts x at 16 and the medium cuts y at 8.
TEST(IPImage, SetMediumCutsTheFieldToTheMedium) {
  struct Case {
    const char *name;
    REAL x, y;
    REAL want[6];  // mediumXSize, mediumYSize, fieldXMin, fieldYMin, fieldXMax, fieldYMax
  } cases[] = {
      {"letter", 0.2159f, 0.2794f, {0.2159f, 0.2794f, 0.0f, 0.0f, 0.2159f, 0.2794f}},
      {"DEFAULTmedium", 0.5f, 0.5f, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
      {"wide", 40.0f, 8.0f, {40.0f, 8.0f, 0.0f, 0.0f, 16.0f, 8.0f}},
  };
  for (const Case &c : cases) {
    // No master is needed, because SetMedium works on the context alone.
    State s = NewState(nullptr);
    Imager::Context ctx = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(16, 16));
    s->imager = ctx;
    IPImage::SetMedium(s, {Flat(c.name), c.x, c.y});
    ImagerBackdoor::RealKey keys[] = {ImagerBackdoor::mediumXSize, ImagerBackdoor::mediumYSize,
                                      ImagerBackdoor::fieldXMin,   ImagerBackdoor::fieldYMin,
                                      ImagerBackdoor::fieldXMax,   ImagerBackdoor::fieldYMax};
    // Exact comparison works because the values are stored or picked by min and max, and 0 + 16
    // has no rounding.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(ImagerBackdoor::GetReal(ctx, keys[k]), c.want[k]) << c.name << " " << k;
  }
}

}  // namespace
