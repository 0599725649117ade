// Variable font metrics: the .vfm text, interpolation between design sizes,
// the wrapper's fall-back to the base typeface, and malformed files reported
// as a warning naming the file and position, the typeface made without them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImagerFontTestSupport.h"
#include "ImagerVariableFontMetrics.h"
#include "TestByteStream.h"

namespace {

using namespace fonttest;
namespace V = ImagerVariableFontMetrics;
namespace T = ImagerTransformation;

// The typeface at size micas (character space unit = size micas on a
// surface of 2540 units per inch).
Typeface At(Typeface t, REAL size) { return V::SelectMetrics(t, T::Scale(size), nullptr, {2540, 2540}); }

Typeface WithMetrics(const std::string &text) {
  Typeface t = NewTestTypeface();
  V::MetricsForSize m = V::GetMetricsForSize(TestByteStream::StreamOf(text));
  EXPECT_TRUE(m) << text;
  V::ImposeMetrics(t, m);
  return t;
}

void ExpectEsc(Typeface t, ZChar c, VEC want) {
  const VEC e = t->class_->Escapement(t, c);
  EXPECT_NEAR(e.x, want.x, 1e-6) << c;
  EXPECT_NEAR(e.y, want.y, 1e-6) << c;
}

TEST(VariableFontMetrics, InterpolatesBetweenDesignSizes) {
  Typeface t = WithMetrics("designSize 100 mica 200 mica\n(0|101) 0.5 [0.6,0.1]\n");
  ExpectEsc(At(t, 150), 0x41, {0.55f, 0.05f});
  ExpectEsc(At(t, 80), 0x41, {0.5f, 0.0f});
  ExpectEsc(At(t, 200), 0x41, {0.6f, 0.1f});
  EXPECT_EQ(At(t, 250), t);
  Typeface w = At(t, 150);
  EXPECT_NE(w, t);
  EXPECT_EQ(w->class_->flavor, A("MetricsForSize"));
  EXPECT_EQ(At(t, 150), w);  // one wrapper per size
  // Codes without values take the base typeface's escapement (10, 1).
  ExpectEsc(w, 'B', {10, 1});
  EXPECT_TRUE(w->class_->Contains(w, 'B'));
  EXPECT_EQ(w->class_->NextChar(w, nullChar), 32u);
  // A typeface without metrics is itself at every size.
  Typeface plain = NewTestTypeface();
  EXPECT_EQ(At(plain, 150), plain);
}

TEST(VariableFontMetrics, RangesMinusSignsCommentsAndCapitals) {
  Typeface t = WithMetrics(
      "; a comment line\n"
      "DESIGNSIZE 100 MICA 200 mica ; sizes\n"
      "(0|101) 0.5 0.6\n"
      "... (0|104)\n"
      "(0|105) - [0.7,0.2]\n"
      "designSize 300 mica\n"
      "... (0|110)\n"
      "(1|0) 0.25\n");
  for (ZChar c : {0x42u, 0x43u, 0x44u}) ExpectEsc(At(t, 100), c, {0.5f, 0});
  ExpectEsc(At(t, 200), 0x44, {0.6f, 0});
  ExpectEsc(At(t, 100), 0x46, {10, 1});  // after the range
  // No value at 100 for 0x45: the base at 100, interpolated against it at 150.
  ExpectEsc(At(t, 100), 0x45, {10, 1});
  ExpectEsc(At(t, 150), 0x45, {0.5f * 10 + 0.5f * 0.7f, 0.5f * 1 + 0.5f * 0.2f});
  // The range right after a design size line gives nothing.
  ExpectEsc(At(t, 300), 0x48, {10, 1});
  ExpectEsc(At(t, 300), 0x100, {0.25f, 0});
}

TEST(VariableFontMetrics, MalformedFilesWarnAndAreIgnored) {
  const char *bad[] = {"designSize 100 mica\n(0|400) 0.5\n", "designSize 100 mica\n(0|8) 0.5\n",
                       "designSize 100\n", "designSize 100 mica\n(0|101) 0.5 0.6\n", "junk\n",
                       "designSize 100 mica\n(0|101) [0.5,0.6\n", "designSize 100 mica\n(0|101) 0.5x\n"};
  for (const char *text : bad) {
    std::vector<INT> codes;
    V::MetricsForSize m = reinterpret_cast<V::MetricsForSize>(1);
    std::vector<std::string> w =
        ResumingWarnings([&] { m = V::GetMetricsForSize(TestByteStream::StreamOf(text)); }, &codes);
    ASSERT_EQ(w.size(), 1u) << text;
    EXPECT_EQ(codes[0], 43);
    EXPECT_NE(w[0].find("near character position "), std::string::npos) << w[0];
    EXPECT_NE(w[0].find(" - file ignored"), std::string::npos) << w[0];
    EXPECT_EQ(m, nullptr) << text;
  }
  // Through the registry: the warning names the file, the typeface has no metrics.
  KeepTypefaceRegistry keep;
  const std::string root = MakeRoot();
  WriteFile(root + "test/vfm/good.tst", "x");
  WriteFile(root + "test/vfm/good.vfm", "designSize 100 mica 200 mica\n(0|101) 0.5 [0.6,0.1]\n");
  WriteFile(root + "test/vfm/bad.tst", "x");
  WriteFile(root + "test/vfm/bad.vfm", "designSize 100 mica\n(0|400) 0.5\n");
  SetFontRoot(root);
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(R("tst"), &TestFromStream), false);
  Typeface good = ImagerTypeface::FindTypeface(R("Test/VFM/Good"), 0, nullptr);
  ASSERT_TRUE(good);
  ExpectEsc(At(good, 150), 0x41, {0.55f, 0.05f});
  Typeface t = nullptr;
  std::vector<std::string> w = ResumingWarnings([&] { t = ImagerTypeface::FindTypeface(R("Test/VFM/Bad"), 0, nullptr); });
  ASSERT_TRUE(t);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("bad.vfm near character position 23 - file ignored"), std::string::npos) << w[0];
  EXPECT_EQ(At(t, 150), t);
}

}  // namespace
