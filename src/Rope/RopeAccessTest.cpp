// Rope access, comparison and search, over every kind of tree: each case is
// run with its ropes as flat texts, object ropes, concatenations, substrings
// and replacements.
#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Rope.h"
#include "RopeTestSupport.h"

using namespace Rope;
using RopeTest::R;
using RopeTest::RaisedBy;
using RopeTest::Str;

namespace {

// Takes the type index from an existing rope, so that nodes made by hand carry the same type as
// those from the constructors.
ZM_TypeIndex RopeType() { return ZM_GetReferentType((REF)R("x")); }

// Allocates a node and packs its header by hand: bit 15 marks a node, the depth starts at bit 2
// and the kind fills bits 0 and 1, so a substr of depth 2 gets 0x8008. The caller must set size
// and the kind's own fields before the rope is read.
template <class N>
N *Node(NodeKind kind, INT depth) {
  auto *n = static_cast<N *>(ZM_NewObject(sizeof(N), RopeType()));
  n->header = 0x8000u | (static_cast<uint32_t>(depth) << 2) | static_cast<uint32_t>(kind);
  return n;
}

// The client data is itself a rope, so a fetch on the object rope becomes a Fetch on the rope
// behind it.
CHAR FetchFromRope(void *data, INT i) { return Fetch(static_cast<ROPE>(data), i); }

// With neither map nor move supplied, the characters can be reached through the fetch procedure
// alone. For an empty s MakeRope returns the shared empty text, not an object node.
ROPE Object(const std::string &s) { return MakeRope((void *)R(s), static_cast<INT>(s.size()), &FetchFromRope); }

// Concat would copy a result of up to 24 characters into a flat text, so the node is assembled
// here. VerifyStructure demands that pos equal the size of a and that the depth be one more than
// that of the deeper part.
ROPE ManualConcat(ROPE a, ROPE b) {
  auto *c = Node<ConcatNode>(NodeKind::concat, 1 + std::max(DepthOf(a), DepthOf(b)));
  c->size = Size(a) + Size(b);
  c->base = a;
  c->rest = b;
  c->pos = Size(a);
  return reinterpret_cast<ROPE>(c);
}

// The characters of s in several shapes; small ropes are never built as
// nodes by the constructors, so the nodes are made here directly.
std::vector<ROPE, gc_allocator<ROPE>> Shapes(const std::string &s) {
  // The collector's allocator makes the vector's storage visible to the collector; ropes held by
  // an ordinary vector alone could be reclaimed.
  std::vector<ROPE, gc_allocator<ROPE>> out;
  INT n = static_cast<INT>(s.size());
  size_t k = s.size() / 2;
  out.push_back(R(s));
  // VerifyStructure rejects a substr of size zero, so an empty string gets just this one shape.
  if (n == 0) return out;
  out.push_back(Object(s));
  out.push_back(ManualConcat(R(s.substr(0, k)), Object(s.substr(k))));
  {
    // The range begins at 3, behind the padding. Code that drops the offset meets '<', and code
    // that overruns the size meets '>'.
    ROPE padded = R("<<<" + s + ">>>");
    auto *sub = Node<SubstrNode>(NodeKind::substr, 2);
    sub->size = n;
    sub->base = padded;
    sub->start = 3;
    out.push_back(reinterpret_cast<ROPE>(sub));
  }
  {
    // The stretch from k to k2 comes from the replacement, and "~~~" stands in base for the range
    // it hides. For "abcabc", k = 3 and k2 = 4: base is "abc~~~bc", the replacement "a", start 3,
    // oldPos 6 and newPos 4.
    size_t k2 = k + (s.size() - k) / 2;
    ROPE base = R(s.substr(0, k) + "~~~" + s.substr(k2));
    ROPE rep = ManualConcat(Object(s.substr(k, (k2 - k) / 2)), R(s.substr(k + (k2 - k) / 2, k2 - k - (k2 - k) / 2)));
    auto *x = Node<ReplaceNode>(NodeKind::replace, 1 + std::max(DepthOf(base), DepthOf(rep)));
    x->size = n;
    x->base = base;
    x->replace = rep;
    x->start = static_cast<INT>(k);
    x->oldPos = static_cast<INT>(k) + 3;
    x->newPos = static_cast<INT>(k2);
    out.push_back(reinterpret_cast<ROPE>(x));
  }
  // Checks the handmade nodes before a test uses them, so that a later mismatch points at the
  // operation under test and not at a badly built shape.
  for (ROPE r : out) {
    VerifyStructure(r);
    EXPECT_EQ(Str(r), s);
  }
  return out;
}

// Runs check on every pair of shapes of a and b.
void ForShapes(const std::string &a, const std::string &b, const std::function<void(ROPE, ROPE)> &check) {
  // Two non-empty strings give 5 x 5 = 25 pairs, since an operation may take a different path for
  // each combination of kinds.
  std::vector<ROPE, gc_allocator<ROPE>> sa = Shapes(a), sb = Shapes(b);
  for (ROPE x : sa)
    for (ROPE y : sb) check(x, y);
}

struct CompareCase {
  const char *a, *b;
  bool case_;
  Comparison expect;
};

// The rows with "_" show the direction of folding: '_' is 95, above 'A' at 65, but below 'a' at 97
// once the capital is folded to lower case. The rows with bytes from 0x80 up need characters
// compared as unsigned values, and 0xE9 and 0xC9 must stay distinct without case.
TEST(RopeAccess, CompareAndEqualFoldOnlyAsciiCapitals) {
  const CompareCase cases[] = {
      {"abc", "ABC", false, Comparison::equal}, {"abc", "ABC", true, Comparison::greater},
      {"abc", "abd", true, Comparison::less},   {"ab", "abc", true, Comparison::less},
      {"abc", "ab", false, Comparison::greater}, {"_", "A", false, Comparison::less},
      {"_", "A", true, Comparison::greater},    {"", "", true, Comparison::equal},
      {"\xe9", "\xc9", false, Comparison::greater}, {"\xff", "a", true, Comparison::greater},
      {"Hello, World", "hello, world", false, Comparison::equal},
  };
  for (const CompareCase &c : cases) {
    ForShapes(c.a, c.b, [&](ROPE x, ROPE y) {
      EXPECT_EQ(Compare(x, y, c.case_), c.expect) << c.a << " vs " << c.b;
      EXPECT_EQ(Equal(x, y, c.case_), c.expect == Comparison::equal) << c.a << " vs " << c.b;
    });
  }
  EXPECT_TRUE(Equal(nullptr, R("")));
  EXPECT_EQ(Compare(nullptr, R("a")), Comparison::less);
}

// Lengths are clipped to what remains after the start: a has 9 characters, so 100 from position 2
// means "HELLOyy". A start equal to the size gives an empty range. A start beyond the size faults
// when the length is positive, yet 50 with length 0 is accepted.
TEST(RopeAccess, SubstringComparisonsClipTheirRanges) {
  ROPE a = R("xxHELLOyy"), b = R("hello there");
  EXPECT_TRUE(EqualSubstrs(a, 2, 5, b, 0, 5, false));
  EXPECT_FALSE(EqualSubstrs(a, 2, 5, b, 0, 5, true));
  EXPECT_EQ(CompareSubstrs(a, 2, 100, b, 0, 7, false), Comparison::greater);  // "helloyy" > "hello t"
  EXPECT_EQ(CompareSubstrs(a, 7, 100, b, 0, 0, true), Comparison::greater);
  EXPECT_EQ(CompareSubstrs(a, 9, 5, b, 11, 5, true), Comparison::equal);
  EXPECT_EQ(CompareSubstrs(a, 50, 0, b, 0, 0, true), Comparison::equal);
  EXPECT_EQ(RaisedBy([&] { CompareSubstrs(a, 10, 1, b, 0, 1, true); }), &RuntimeError::ArithmeticFault);
  EXPECT_EQ(RaisedBy([&] { EqualSubstrs(a, 0, 1, b, 12, 1, true); }), &RuntimeError::ArithmeticFault);
}

// On a miss Index gives the size of s1 while Find and FindBackward give -1, hence three separate
// expectations from the same start position.
struct SearchCase {
  const char *s1, *s2;
  INT pos;
  bool case_;
  INT index, find, findBackward;
};

// FindBackward looks for the last match that begins at or before the position. In "mississippi"
// with "ssi" from 3, the forward searches give 5 and the backward one 2. A start beyond the end
// still yields the size from Index: "abcd" in "abc" from 9 gives 3.
TEST(RopeAccess, IndexFindAndFindBackward) {
  const SearchCase cases[] = {
      {"abcabc", "abc", 1, true, 3, 3, 0},  {"abc", "x", 0, true, 3, -1, -1},
      {"abcabc", "abc", 5, true, 6, -1, 3}, {"abc", "abcd", 9, true, 3, -1, -1},
      {"aXbxab", "XB", 0, false, 1, 1, -1}, {"aXbxab", "XB", 4, false, 6, -1, 1},  {"aXbxab", "XB", 0, true, 6, -1, -1},
      {"mississippi", "ssi", 3, true, 5, 5, 2}, {"mississippi", "i", 11, true, 11, -1, 10},
      {"abc", "", 7, true, 7, 7, 3},        {"", "", 0, true, 0, -1, 0},
  };
  for (const SearchCase &c : cases) {
    ForShapes(c.s1, c.s2, [&](ROPE x, ROPE y) {
      EXPECT_EQ(Index(x, c.pos, y, c.case_), c.index) << c.s1 << " / " << c.s2 << " @" << c.pos;
      EXPECT_EQ(Find(x, y, c.pos, c.case_), c.find) << c.s1 << " / " << c.s2 << " @" << c.pos;
      EXPECT_EQ(FindBackward(x, y, c.pos, c.case_), c.findBackward)
          << c.s1 << " / " << c.s2 << " @" << c.pos;
    });
  }
  // An empty pattern is found at the start position whatever the size.
  EXPECT_EQ(Index(R("ab"), 7, R(""), true), 7);
}

// Run counts equal characters from the two positions until a mismatch, an end or the length limit:
// "abcd" and "abxd" agree for 2 characters from 0 and for 1 from 3. Starting at the end gives 0,
// not a fault.
TEST(RopeAccess, RunAndIsPrefix) {
  ForShapes("abcd", "abxd", [](ROPE x, ROPE y) {
    EXPECT_EQ(Rope::Run(x, 0, y, 0, true, 10), 2);
    EXPECT_EQ(Rope::Run(x, 3, y, 3, true, 10), 1);
    EXPECT_EQ(Rope::Run(x, 0, y, 0, true, 1), 1);
    EXPECT_EQ(Rope::Run(x, 4, y, 0, true, 10), 0);
  });
  ForShapes("ABC", "abcdef", [](ROPE x, ROPE y) {
    EXPECT_TRUE(IsPrefix(x, y, false));
    EXPECT_FALSE(IsPrefix(x, y, true));
    EXPECT_FALSE(IsPrefix(y, x, false));
  });
  EXPECT_TRUE(IsPrefix(nullptr, R("x")));
  EXPECT_TRUE(IsPrefix(R(""), nullptr));
}

struct MatchCase {
  const char *pattern, *object;
  bool case_, expect;
};

// A star may match no characters, so "a*b" accepts "ab", but literals cannot share one: "a*a"
// needs two characters and rejects "a". Text after the last star must reach the end of the object,
// which is why "abx" fails "a*b".
TEST(RopeAccess, MatchStars) {
  const MatchCase cases[] = {
      {"*.ps", "file.PS", false, true}, {"*.ps", "file.PS", true, false},
      {"a*b*c", "aXbYc", true, true},   {"", "", true, true},
      {"", "x", true, false},           {"*", "", true, true},
      {"a", "", true, false},           {"a*a", "a", true, false},
      {"*a*", "bab", true, true},       {"**", "anything", true, true},
      {"a*b", "ab", true, true},        {"a*b", "abxb", true, true},
      {"a*b", "abx", true, false},      {"*x*y*", "axbycy", true, true},
  };
  for (const MatchCase &c : cases) {
    ForShapes(c.pattern, c.object, [&](ROPE p, ROPE o) {
      EXPECT_EQ(Match(p, o, c.case_), c.expect) << c.pattern << " ~ " << c.object;
    });
  }
}

// The matching rule written down directly: a star matches any run.
bool OracleMatch(const std::string &p, size_t i, const std::string &o, size_t j) {
  if (i == p.size()) return j == o.size();
  if (p[i] == '*') {
    // k starts at j for an empty run and goes up to o.size(), where the star takes all the rest.
    // The trial of every split is exponential, which is affordable for the short strings used
    // below.
    for (size_t k = j; k <= o.size(); k++)
      if (OracleMatch(p, i + 1, o, k)) return true;
    return false;
  }
  return j < o.size() && p[i] == o[j] && OracleMatch(p, i + 1, o, j + 1);
}

TEST(RopeAccess, MatchAgreesWithTheStarRuleOnRandomPatterns) {
  // The fixed seed makes a failing pair come up again on the next run. The generator returns its
  // upper bits because the low bits of such a sequence repeat after short periods.
  uint32_t s = 12345;
  auto next = [&] {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0x7fff;
  };
  for (int n = 0; n < 20000; n++) {
    std::string p, o;
    // Patterns have 0 to 6 characters and objects 0 to 8. The tiny alphabets make stars and
    // partial matches frequent, which forces the matcher to back up.
    int pl = static_cast<int>(next() % 7), ol = static_cast<int>(next() % 9);
    for (int i = 0; i < pl; i++) p.push_back("ab*"[next() % 3]);
    for (int i = 0; i < ol; i++) o.push_back("ab"[next() % 2]);
    ASSERT_EQ(Match(R(p), R(o), true), OracleMatch(p, 0, o, 0)) << p << " ~ " << o;
  }
}

// The last argument is a set of characters, not a sequence: "yx" skips all of "xyxy" and stops at
// 4. When nothing stops the scan the result is the size, and a start beyond the end is brought
// back to it, so 5 in "abc" gives 3.
TEST(RopeAccess, SkipToAndSkipOver) {
  ForShapes("abc def", " ", [](ROPE s, ROPE sp) {
    EXPECT_EQ(SkipTo(s, 0, sp), 3);
    EXPECT_EQ(SkipTo(s, 4, sp), 7);
    EXPECT_EQ(SkipOver(s, 3, sp), 4);
  });
  ForShapes("   x", " ", [](ROPE s, ROPE sp) { EXPECT_EQ(SkipOver(s, 0, sp), 3); });
  EXPECT_EQ(SkipTo(R("abc"), 0, R("")), 3);
  EXPECT_EQ(SkipTo(R("abc"), 0, nullptr), 3);
  EXPECT_EQ(SkipOver(R("abc"), 1, R("")), 1);
  EXPECT_EQ(SkipOver(R("abc"), 5, R("a")), 3);
  EXPECT_EQ(SkipTo(R("a,b;c"), 0, R(";,")), 1);
  EXPECT_EQ(SkipOver(R("xyxyz"), 0, R("yx")), 4);
}

TEST(RopeAccess, FetchMapAndPieces) {
  std::string s = "The quick brown fox";
  for (ROPE r : Shapes(s)) {
    for (INT i = 0; i < Size(r); i++) ASSERT_EQ(Fetch(r, i), s[static_cast<size_t>(i)]);
    EXPECT_EQ(RaisedBy([&] { Fetch(r, Size(r)); }), &RuntimeError::BoundsFault);
    EXPECT_EQ(RaisedBy([&] { Fetch(r, -1); }), &RuntimeError::BoundsFault);
    std::string seen;
    EXPECT_FALSE(Map(r, 4, 11, [&](CHAR c) {
      seen.push_back(c);
      return false;
    }));
    EXPECT_EQ(seen, "quick brown");
    seen.clear();
    // The character that stops the walk has already been passed to the action, so 'b' is in the
    // collected text.
    EXPECT_TRUE(Map(r, 0, MaxLen, [&](CHAR c) {
      seen.push_back(c);
      return c == 'b';
    }));
    EXPECT_EQ(seen, "The quick b");
    EXPECT_EQ(RaisedBy([&] { Map(r, Size(r) + 1, 1, [](CHAR) { return false; }); }),
              &RuntimeError::ArithmeticFault);
    // Consecutive pieces must cover the rope without gap or overlap. The check that len is
    // positive also keeps this loop from running forever.
    INT covered = 0;
    for (INT i = 0; i < Size(r);) {
      PieceInfo p = ContainingPiece(r, i);
      ASSERT_NE(p.piece, nullptr);
      ASSERT_GT(p.len, 0);
      for (INT k = 0; k < p.len; k++)
        ASSERT_EQ(Fetch(p.piece, p.start + k), s[static_cast<size_t>(i + k)]);
      i += p.len;
      covered += p.len;
    }
    EXPECT_EQ(covered, Size(r));
    EXPECT_EQ(ContainingPiece(r, Size(r)).piece, nullptr);
  }
  EXPECT_EQ(RaisedBy([] { Fetch(nullptr, 0); }), &RuntimeError::BoundsFault);
}

TEST(RopeAccess, CopyingIntoTextsAndBlocks) {
  for (ROPE r : Shapes("0123456789")) {
    // ToRefText allocates exactly as much room as there are characters. Cutting the length back to
    // 2 leaves space for 4, so "3456" fits out of the 7 characters available from position 3.
    REFTEXT t = ToRefText(R("ab????"));  // maxLength 6
    t->length = 2;
    EXPECT_EQ(AppendChars(t, r, 3, 100), 4);  // room for four
    EXPECT_EQ(std::string(t->text, t->length), "ab3456");
    EXPECT_EQ(AppendChars(t, r, 0, 5), 0);
    // The start position is checked even though the buffer is already full.
    EXPECT_EQ(RaisedBy([&] { AppendChars(t, r, 11, 1); }), &RuntimeError::ArithmeticFault);
    char buf[16] = {};
    // Characters land at base + startIndex, and the count returned is the smaller of the block's
    // room and what is left in the rope: 3 from position 7 of 10.
    EXPECT_EQ(UnsafeMoveChars({buf, 2, 5}, r, 7), 3);
    EXPECT_EQ(std::string(buf + 2, 3), "789");
    EXPECT_EQ(UnsafeMoveChars({buf, 0, 5}, r, 10), 0);
  }
}

TEST(RopeAccess, TranslateLowerUpper) {
  auto upper = [](CHAR c) { return Upper(c); };
  for (ROPE r : Shapes("Mixed Case 42!")) {
    EXPECT_EQ(Str(Translate(r, 0, MaxLen, upper)), "MIXED CASE 42!");
    EXPECT_EQ(Str(Translate(r, 6, 4, nullptr)), "Case");
    EXPECT_EQ(Size(Translate(r, Size(r), 3, upper)), 0);
  }
  // 40000 characters exceed the 32767 that one flat text can hold, so the translated rope cannot
  // be a single text.
  ROPE big = MakeConstantRope('a', 40000);
  ROPE t = Translate(big, 0, MaxLen, upper);
  EXPECT_EQ(Size(t), 40000);
  EXPECT_EQ(Fetch(t, 39999), 'A');
  EXPECT_EQ(Lower('Q'), 'q');
  EXPECT_EQ(Lower('['), '[');
  EXPECT_EQ(Upper('z'), 'Z');
  EXPECT_EQ(Upper('\xe9'), '\xe9');
}

}  // namespace
