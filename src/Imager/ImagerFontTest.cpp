// Fonts: sharing of equal fonts (also made from eight threads at once), the
// character table for codes below 256, metrics through the transformation,
// the decoding of character-code strings and its error, string metrics.
#include <string>
#include <vector>

#include "ImagerFont.h"
#include "ImagerFontTestSupport.h"
#include "Process.h"

namespace {

using namespace fonttest;
namespace T = ImagerTransformation;

// The eight processes race through the unlocked search for a typeface that has no tree yet. The
// second search under the lock must make the losers return the winner's font.
TEST(Font, EqualTransformationsFromEightThreadsGiveOneFont) {
  Typeface t = NewTestTypeface();
  PROCESS p[8];
  for (PROCESS &q : p)
    q = ZM::Fork([t] { return ImagerTypeface::MakeFont(t, T::Create(2, 0.5f, 3, 0, 2, -1)); });
  Font first = static_cast<Font>(ZM_Join(p[0]));
  for (PROCESS &q : p) EXPECT_EQ(static_cast<Font>(ZM_Join(q)), first);
  EXPECT_EQ(ImagerTypeface::MakeFont(t, T::Create(2, 0.5f, 3, 0, 2, -1)), first);
  // Equal takes the two zeros as the same, so the hash has to agree as well; otherwise a second
  // font would appear.
  EXPECT_EQ(ImagerTypeface::MakeFont(t, T::Create(2, -0.0f, 3, 0, 2, -1)),
            ImagerTypeface::MakeFont(t, T::Create(2, 0.0f, 3, 0, 2, -1)));
  // A change in the last component alone must already give a different font, of the same typeface.
  Font other = ImagerTypeface::MakeFont(t, T::Create(2, 0.5f, 3, 0, 2, -1.5f));
  EXPECT_NE(other, first);
  EXPECT_EQ(ImagerTypeface::TypefaceFromFont(other), t);
  // Many fonts in one tree, each found again.
  static Font made[200];  // static storage: seen by the collector
  // The 200 scales share the tree with the fonts made above. Looking all of them up after the last
  // insertion shows that later nodes did not cut off earlier ones.
  for (int i = 0; i < 200; i++) made[i] = ImagerTypeface::MakeFont(t, T::Scale(1.0f + i));
  for (int i = 0; i < 200; i++) EXPECT_EQ(ImagerTypeface::MakeFont(t, T::Scale(1.0f + i)), made[i]);
  // A flush must not break sharing: the same request still gives the font made before it.
  ImagerTypeface::FlushFontCaches();
  EXPECT_EQ(ImagerTypeface::MakeFont(t, T::Scale(1.0f)), made[0]);
}

// The counters in the test kind show when the class is asked. They are global, so they are set to
// zero before the first font is made.
TEST(Font, CharacterTableBelow256) {
  Typeface t = NewTestTypeface();
  containsCalls = amplifiedCalls = correctionCalls = 0;
  Font f = ImagerTypeface::MakeFont(t, T::Scale(2));
  ImagerTypeface::MakeFont(t, T::Scale(3));
  // Two fonts but 256 calls: the table is built once per typeface, not once per font.
  EXPECT_EQ(containsCalls, 256);
  EXPECT_EQ(amplifiedCalls, 256);
  EXPECT_EQ(correctionCalls, 256);
  EXPECT_TRUE(ImagerFont::Contains(f, 65));
  EXPECT_FALSE(ImagerFont::Contains(f, 64));
  EXPECT_TRUE(ImagerFont::Amplified(f, 32));
  EXPECT_EQ(ImagerFont::Correction(f, 32), CorrectionType::space);
  EXPECT_EQ(ImagerFont::Correction(f, 10), CorrectionType::none);
  // The count has not moved, so the answers above came from the table.
  EXPECT_EQ(containsCalls, 256);
  EXPECT_FALSE(ImagerFont::Contains(f, 256));  // above the table: the class
  EXPECT_TRUE(ImagerFont::Contains(f, 300));
  // 256 calls for the table plus one each for codes 256 and 300.
  EXPECT_EQ(containsCalls, 258);
  // A destroyed typeface answers empty, also through fonts made before.
  ImagerTypeface::Destroy(t);
  EXPECT_FALSE(ImagerFont::Contains(f, 65));
  EXPECT_EQ(ImagerFont::Correction(f, 32), CorrectionType::none);
  // nullChar both starts and ends a walk, so getting it back at once means that there are no
  // characters.
  EXPECT_EQ(ImagerFont::NextChar(f, ImagerTypeface::nullChar), ImagerTypeface::nullChar);
}

TEST(Font, MetricsThroughTheTransformation) {
  Typeface t = NewTestTypeface();
  Font f = ImagerTypeface::MakeFont(t, T::Scale(1));
  Font big = ImagerFont::Scale(f, 10);
  VEC e = ImagerFont::Escapement(big, 'A');
  // The class gives (10, 1) for a letter, and the scale of 10 makes it (100, 10).
  EXPECT_EQ(e.x, 100);
  EXPECT_EQ(e.y, 10);
  VEC k1 = ImagerFont::Kern(f, 'A', 'V'), k10 = ImagerFont::Kern(big, 'A', 'V');
  EXPECT_EQ(k1.x, -2);
  EXPECT_EQ(k10.x, -2);  // kerns stay in character space
  Extents b = ImagerFont::BoundingBox(big, 'A');
  // The box starts to the right of the origin, at x = 1, so its left extent is negative: -1 * 10.
  EXPECT_EQ(b.leftExtent, -10);
  EXPECT_EQ(b.rightExtent, 90);
  EXPECT_EQ(b.descent, 20);
  EXPECT_EQ(b.ascent, 70);
  // A quarter turn: x from 1..9 becomes y, y from -2..7 becomes -x.
  Font turned = ImagerFont::Modify(f, T::Rotate(90));
  Extents r = ImagerFont::BoundingBox(turned, 'A');
  // Negated, y from -2..7 gives x from -7..2, hence 7 to the left and 2 to the right.
  EXPECT_FLOAT_EQ(r.leftExtent, 7);
  EXPECT_FLOAT_EQ(r.rightExtent, 2);
  EXPECT_FLOAT_EQ(r.descent, -1);
  EXPECT_FLOAT_EQ(r.ascent, 9);
  Extents fb = ImagerFont::FontBoundingBox(big);
  EXPECT_EQ(fb.rightExtent, 90);
  // The call above left the untransformed box on the typeface; the 90 is its right extent 9 times
  // 10.
  EXPECT_NE(t->fontBox, nullptr);
  EXPECT_EQ(ImagerFont::Ligature(f, 'f', 'i'), 0xF024u);
  // After 'Z' (90) the test kind's next code is 300, so the walk crosses the end of the table.
  EXPECT_EQ(ImagerFont::NextChar(f, 90), 300u);
  EXPECT_EQ(ImagerFont::Name(f), nullptr);
  EXPECT_EQ(ImagerFont::TypefaceRep(), ZM::TypeOf<TypefaceRep>());
}

// Runs the bytes through MapRope or MapText and returns the codes delivered, including those that
// came before an error. Without an error argument, a raised error fails the test.
std::vector<ZChar> Decode(const std::vector<int> &bytes, bool text, Caught *error = nullptr,
                          CARD start = 0, CARD len = 0xFFFFFFFFu) {
  std::string s(bytes.begin(), bytes.end());
  size_t i = 0;
  // Built from a counted procedure and not from a C string, because the cases contain zero bytes.
  ROPE rope = Rope::FromProc(static_cast<INT>(s.size()), [&] { return s[i++]; });
  std::vector<ZChar> codes;
  Caught c = CatchImagerError([&] {
    auto collect = [&](ZChar z) { codes.push_back(z); };
    if (text) ImagerFont::MapText(Rope::ToRefText(rope), start, len, collect);
    else ImagerFont::MapRope(rope, static_cast<INT>(start), static_cast<INT>(std::min<CARD>(len, 0x7FFFFFFF)), collect);
  });
  if (error != nullptr) *error = c;
  else EXPECT_EQ(c.code, -1);
  return codes;
}

TEST(Font, MapRopeAndMapTextDecode) {
  // In the second case 255, 255, 0 starts pairs, 38, 65 gives one code, and 255, 0 returns to
  // one-byte mode with set 0 for the 66. In the fifth, set 1 turns 2 into 258 before set 0 leaves
  // 3 as it is.
  const struct {
    std::vector<int> bytes;
    std::vector<ZChar> codes;
  } cases[] = {
      {{65, 255, 38, 65}, {65, 38 * 256 + 65}},
      {{255, 255, 0, 38, 65, 255, 0, 66}, {38 * 256 + 65, 66}},
      {{255, 255}, {}},
      {{255, 255, 0, 1}, {}},  // a pair cut short delivers nothing
      {{255, 1, 2, 255, 0, 3}, {258, 3}},
      {{}, {}},
  };
  for (bool text : {false, true})
    for (const auto &c : cases) EXPECT_EQ(Decode(c.bytes, text), c.codes) << text;

  for (bool text : {false, true}) {
    Caught e;
    // The 1 where 0 must follow two escapes raises the error. 65 and 66 were delivered before it,
    // and 67 is never reached.
    EXPECT_EQ(Decode({65, 66, 255, 255, 1, 67}, text, &e), (std::vector<ZChar>{65, 66}));
    EXPECT_EQ(e.code, static_cast<INT>(ImagerError::ErrorCode::invalidEncoding));
    EXPECT_EQ(e.explanation, "invalid string-body encoding");
    ROPE range = static_cast<ROPE>(Atom::GetPropFromList(e.props, A("rope")));
    // The error carries the whole range that was asked for, with the bytes after the bad one. The
    // literal is split because C is a hex digit and would otherwise join the \x01 escape.
    EXPECT_EQ(S(range), std::string("AB\xff\xff\x01" "C"));
  }
  // Ranges: clipped to the string; a start at or past the end gives nothing.
  EXPECT_EQ(Decode({65, 66, 67}, true, nullptr, 1, 1), (std::vector<ZChar>{66}));
  // 1 + 5 runs past the three characters, so the range ends with the string.
  EXPECT_EQ(Decode({65, 66, 67}, false, nullptr, 1, 5), (std::vector<ZChar>{66, 67}));
  EXPECT_TRUE(Decode({65, 66, 67}, true, nullptr, 3, 5).empty());
  // In 32 bits this start and length would add up to 16; the range must still be empty.
  EXPECT_TRUE(Decode({65, 66, 67}, true, nullptr, 0xFFFFFFF0u, 0x20).empty());
}

TEST(Font, StringMetrics) {
  Font f = ImagerTypeface::MakeFont(NewTestTypeface(), T::Scale(2));
  VEC plain = ImagerFont::RopeEscapement(f, R("A A"), 0, Rope::MaxLen, 1.0f);
  EXPECT_EQ(plain.x, 50);  // (10 + 5 + 10) * 2
  // The letters rise by 1 each and the space by 0: (1 + 0 + 1) * 2.
  EXPECT_EQ(plain.y, 4);
  VEC wide = ImagerFont::RopeEscapement(f, R("A A"), 0, Rope::MaxLen, 2.0f);
  // (10 + 5 * 2 + 10) * 2 = 60.
  EXPECT_EQ(wide.x, 60);  // the space doubled, the letters not
  VEC t = ImagerFont::TextEscapement(f, Rope::ToRefText(R("A A")), 0, 3, 2.0f);
  EXPECT_EQ(t.x, 60);

  // A length of 0 delivers no character, so the box is all zeros and not a box placed at some
  // position.
  Extents none = ImagerFont::RopeBoundingBox(f, R("AB"), 1, 0, 1.0f);
  EXPECT_EQ(none.leftExtent, 0);
  EXPECT_EQ(none.rightExtent, 0);
  EXPECT_EQ(none.descent, 0);
  EXPECT_EQ(none.ascent, 0);
  // A: x 1..9, y -2..7; B from (10, 1): x 11..19, y -1..8; then times 2.
  Extents ab = ImagerFont::TextBoundingBox(f, Rope::ToRefText(R("AB")), 0, 2, 1.0f);
  EXPECT_EQ(ab.leftExtent, -2);
  // The union reaches from x 1 to 19 and from y -2 to 8; doubled, that gives 38 here and 16 for
  // the ascent.
  EXPECT_EQ(ab.rightExtent, 38);
  EXPECT_EQ(ab.descent, 4);
  EXPECT_EQ(ab.ascent, 16);
}

TEST(Font, FindOverAFontRoot) {
  // Declared first, so its destructor puts the registry back when the test ends and the creator
  // registered below does not reach other tests.
  KeepTypefaceRegistry keep;
  std::string root = MakeRoot();
  SetFontRoot(root);
  WriteFile(root + "zenth/zc1-1-1/modern.tst", "m");
  ImagerTypeface::RegisterCreator(ImagerTypeface::CreatorFromFileExtension(R("tst"), &TestFromStream), false);
  Font f = ImagerFont::Find(R("Zenth/ZC1-1-1/Modern"), 0);
  EXPECT_EQ(S(ImagerFont::Name(f)), "Zenth/ZC1-1-1/Modern");
  // Letter case in the name does not matter: both spellings reach one typeface, and so one font.
  EXPECT_EQ(ImagerFont::Find(R("zenth/zc1-1-1/modern"), 0), f);
  Font scaled = nullptr;
  // The absent name raises a single warning; once it is resumed, the lookup goes on with a
  // substitute, here the typeface of f.
  std::vector<std::string> w = ResumingWarnings([&] { scaled = ImagerFont::FindScaled(R("Zenth/ZC1-1-1/Absent"), 12); });
  EXPECT_EQ(w.size(), 1u);
  EXPECT_EQ(ImagerTypeface::TypefaceFromFont(scaled), ImagerTypeface::TypefaceFromFont(f));
  // Finding and scaling in one call ends at the same shared font as doing it in two steps.
  EXPECT_EQ(scaled, ImagerFont::Scale(f, 12));
  EXPECT_EQ(CatchImagerError([&] { ImagerFont::SelectAlternateMetrics(f, R("Size10")); }).code,
            static_cast<INT>(ImagerError::ErrorCode::illegalAlternateMetrics));
}

}  // namespace
