// Font files made by the master writer: the bare description of a typeface
// written as a master's preamble, under a font root, is found by FINDFONT.
// In a thread world, since the font lookup and the writer open real files.
#include <gtest/gtest.h>

#include <string>

#include "IPGridFont.h"
#include "IPTestSupport.h"
#include "ImagerFontTestSupport.h"
#include "ImagerInterpress.h"
#include "ImagerSample.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

constexpr INT kSize = 120;

std::string Bits(Imager::SampleMap map) {
  std::string out;
  for (INT y = 0; y < kSize; ++y)
    for (INT x = 0; x < kSize; ++x) out.push_back(ImagerSample::Get(map, {y, x}) != 0 ? '#' : '.');
  return out;
}

// Two lines of the grid typeface's characters at the given size.
void Show(Imager::Context c, ImagerFont::Font font) {
  Imager::SetFont(c, font);
  Imager::SetXY(c, {5, 20});
  Imager::ShowRope(c, fonttest::R("ABCDE"));
  Imager::SetXY(c, {5, 60});
  Imager::ShowRope(c, fonttest::R("QRST"));
}

// The writer's own file (Create, PushFontDescription, Close) under the font
// root; a page the writer makes with the font by name, read back, finds it
// with FINDFONT and shows the glyphs of the typeface it was made of, at its
// own size and scaled by MODIFYFONT.  A version-2 writer refuses a
// description.
TEST(IPFontFile, WrittenFontFileFoundByFindFont) {
  const std::string root = fonttest::MakeRoot("ipwriterfonts");
  const std::string path = root + "zenth/test/grid.fis";
  fonttest::WriteFile(path, "");
  Failure made = Fails([&] {
    ImagerInterpress::Ref w = ImagerInterpress::Create(fonttest::R(path));
    ImagerInterpress::PushFontDescription(w->state, GridFont(1));
    ImagerInterpress::Close(w);
  });
  ASSERT_FALSE(made.raised) << made.code << " " << made.text;
  fonttest::SetFontRoot(root);
  // The pages name the font: the grid typeface under the file's name, so
  // the writer puts name FINDFONT (and 2 SCALE MODIFYFONT) into the master.
  ImagerTypeface::Typeface named = ZM::New<ImagerTypeface::TypefaceRep>();
  *named = *GridFont(1)->typeface;
  named->name = fonttest::R("Zenth/Test/Grid");
  for (REAL scale : {1.0f, 2.0f}) {
    ImagerFont::Font font = ImagerTypeface::MakeFont(named, ImagerTransformation::Scale(scale));
    std::string master = Written([&](IO::STREAM s) {
      ImagerInterpress::Ref page = ImagerInterpress::CreateFromStream(s, fonttest::R("Interpress/Zenth/3.0 "));
      ImagerInterpress::DoPage(page, [&](Imager::Context c) { Show(c, font); });
      ImagerInterpress::Finish(page);
    });
    EXPECT_NE(master.find("Grid"), std::string::npos);
    EXPECT_EQ(master.find("characterMasks"), std::string::npos);
    std::string log;
    auto record = [&](ErrorLevel level, ImagerError::ErrorCode, ROPE explanation, Atom::PropList) {
      log += std::to_string(level) + " " + Str(explanation) + "; ";
    };
    InterpressInterpreter::Master m =
        InterpressInterpreter::FromRope(Flat(master), LogProc(record), nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    Imager::SampleMap got = ImagerBackdoor::NewBitmap(kSize, kSize);
    InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(got), LogProc(record), 1);
    EXPECT_EQ(log, "") << scale;
    Imager::SampleMap want = ImagerBackdoor::NewBitmap(kSize, kSize);
    Show(ImagerBackdoor::BitmapContext(want), GridFont(scale));
    EXPECT_NE(Bits(want).find('#'), std::string::npos);
    EXPECT_TRUE(Bits(got) == Bits(want)) << scale;
  }
  Failure v2;
  Written(
      [](IO::STREAM s) {
        ImagerInterpress::Ref w = ImagerInterpress::CreateFromStream(s, fonttest::R("Interpress/Zenth/2.0 "));
        ImagerInterpress::PushFontDescription(w->state, GridFont(1));
      },
      &v2);
  EXPECT_EQ(v2.code, 103);
}

}  // namespace
