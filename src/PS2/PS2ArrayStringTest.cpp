// Arrays and strings: shared empties, views of one body, the local-into-
// global rule, comparisons and searches, conversions, and random interval
// chains against plain vectors.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "RefText.h"

namespace {

using PS2Test::ErrorOf;

using namespace PS2Prelude;


// The size is passed to New, to memcpy and to the length field, so zero bytes inside s survive.
// The length field takes 16 bits, which means s must stay below 65536 bytes; the longest text
// built here has 300.
Rope::REFTEXT Text(const std::string &s) {
  Rope::REFTEXT t = RefText::New(static_cast<INT>(s.size()));
  std::memcpy(t->text, s.data(), s.size());
  t->length = static_cast<uint16_t>(s.size());
  return t;
}
PS2Object Str(PS2Root root, const std::string &s) { return PI::StringCreateFromText(root, Text(s)); }
// The empty case returns before StringBytes is asked for an address. Otherwise the explicit length
// bounds the copy, so a view yields just its own part of the body and no terminator is needed.
std::string Bytes(const PS2Object &s) {
  return Length(s) == 0 ? std::string() : std::string(reinterpret_cast<char *>(PI::StringBytes(s)), Length(s));
}
// Inverts the flag because SetGlobal takes the opposite sense. The mode decides the class of
// objects created afterwards; existing ones keep theirs, and a bare root starts out local.
void SetLocal(PS2Root root, bool local) { PI::SetGlobal(root, !local); }

TEST(PS2Arrays, CreationAndSharedEmpties) {
  PS2Root root = PS2Test::BareRoot();
  PS2Object a = PI::ArrayCreate(root, 3);
  EXPECT_EQ(arrayType, TypeOf(a));
  EXPECT_EQ(vmLocal, VMClass(a));
  EXPECT_EQ(unlimited, Access(a));
  EXPECT_FALSE(IsExec(a));
  for (CARD i = 0; i < 3; i++) EXPECT_TRUE(Same(nullObject, PI::ArrayGet(a, i)));
  EXPECT_TRUE(Same(PI::EmptyArray(vmLocal), PI::ArrayCreate(root, 0)));
  SetLocal(root, false);
  PS2Object g = PI::ArrayCreate(root, 2);
  EXPECT_EQ(vmGlobal, VMClass(g));
  EXPECT_TRUE(Same(PI::EmptyArray(vmGlobal), PI::ArrayCreate(root, 0)));
  EXPECT_FALSE(Same(PI::EmptyArray(vmGlobal), PI::EmptyArray(vmLocal)));
  EXPECT_TRUE(Same(PI::EmptyString(vmGlobal), PI::StringCreate(root, 0)));
  // 65536 elements (2^16) and 262144 bytes (2^18) are refused as limitcheck, not rangecheck, which
  // is kept for bad indexes and intervals.
  EXPECT_EQ(limitcheck, ErrorOf([&] { PI::ArrayCreate(root, 65536); }));
  EXPECT_EQ(limitcheck, ErrorOf([&] { PI::StringCreate(root, 262144); }));

  // Whole intervals are the very same object; empty ones the class's shared
  // empties, literal and unlimited whatever the array was.
  PS2Object x = PI::CvX(PI::ArraySetAccess(a, readOnly));
  EXPECT_TRUE(Same(x, PI::ArrayGetInterval(x, 0, 3)));
  // The mode is global at this point but x is local, so the shared empty is chosen by the class of
  // the array and not by the current mode.
  EXPECT_TRUE(Same(PI::EmptyArray(vmLocal), PI::ArrayGetInterval(x, 1, 0)));
  EXPECT_TRUE(Same(PI::EmptyArray(vmGlobal), PI::ArrayGetInterval(g, 2, 0)));
  PS2Object packed = x;
  // Bit 29 of the object's word marks the array as packed. It is set on a copy, so x keeps its own
  // word and stays an ordinary array for the checks further down.
  packed.word |= 1u << 29;
  EXPECT_TRUE(Same(PI::EmptyPackedArray(vmLocal), PI::ArrayGetInterval(packed, 0, 0)));
  EXPECT_TRUE(IsPacked(PI::ArrayGetInterval(packed, 1, 1)));
  // An interval of an executable array is literal; of a string it is not.
  PS2Object sub = PI::ArrayGetInterval(x, 1, 2);
  EXPECT_FALSE(IsExec(sub));
  EXPECT_EQ(readOnly, Access(sub));
  PS2Object xs = PI::CvX(Str(root, "abcd"));
  EXPECT_TRUE(IsExec(PI::StringGetInterval(xs, 1, 2)));
  EXPECT_TRUE(Same(PI::EmptyString(vmGlobal), PI::StringGetInterval(xs, 4, 0)));
  // The pairs are written for the four-byte xs: 4+1 and 2+3 both reach 5, a start of 5 is outside
  // even with length 0, and negative starts or lengths fail. For the three-element x the start is
  // lowered by one, so 2+3 becomes 1+3 = 4, again one too many. Start 4 with length 0, just above,
  // is still allowed.
  for (auto [i, n] : {std::pair{4, 1}, std::pair{5, 0}, std::pair{-1, 1}, std::pair{0, -1}, std::pair{2, 3}}) {
    EXPECT_EQ(rangecheck, ErrorOf([&] { PI::ArrayGetInterval(x, i - 1, n); })) << i << " " << n;
    EXPECT_EQ(rangecheck, ErrorOf([&] { PI::StringGetInterval(xs, i, n); })) << i << " " << n;
  }
}

TEST(PS2Arrays, AStoreThroughViewsAndTheLocalIntoGlobalRule) {
  PS2Root root = PS2Test::BareRoot();
  // Has to be made before the switch to global mode: this is the local object that the global
  // arrays below must refuse.
  PS2Object local = PI::ArrayCreate(root, 1);
  SetLocal(root, false);
  PS2Object g = PI::ArrayCreate(root, 6);
  PS2Object left = PI::ArrayGetInterval(g, 0, 4);
  PS2Object right = PI::ArrayGetInterval(g, 2, 4);
  // left covers elements 0 to 3 of g and right covers 2 to 5, so index 0 of right is index 2 both
  // of g and of left.
  PI::ArrayPut(root, right, 0, PI::ObjectFromInt(42));  // element 2 of g
  EXPECT_EQ(42, IntValue(PI::ArrayGet(g, 2)));
  EXPECT_EQ(42, IntValue(PI::ArrayGet(left, 2)));
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::ArrayPut(root, left, 1, local); }));
  // Index 4 exists in g, but a view is bounded by its own length of 4, for stores and for reads.
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::ArrayPut(root, left, 4, PI::ObjectFromInt(1)); }));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::ArrayGet(left, 4); }));

  // AStore into a global array: elements above the local object are
  // stored, the operands are popped through it.
  for (INT v : {1, 2}) PI::PushInt(root, v);
  PI::Push(root, local);
  for (INT v : {4, 5, 6}) PI::PushInt(root, v);
  PS2Object target = PI::ArrayCreate(root, 6);
  // The stack holds 1, 2, local, 4, 5, 6 from the bottom. Storing runs from the top down: 6 goes
  // to element 5, 5 to 4, 4 to 3, then the local object meets element 2 and raises the error. Four
  // operands are gone by then, so 1 and 2 remain and element 2 is still null.
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::AStore(root, target); }));
  EXPECT_EQ(2u, root->opCount);
  EXPECT_EQ(6, IntValue(PI::ArrayGet(target, 5)));
  EXPECT_EQ(4, IntValue(PI::ArrayGet(target, 3)));
  EXPECT_TRUE(Same(nullObject, PI::ArrayGet(target, 2)));
  // Drops the leftover 1 and 2, so that the next AStore finds no operands at all for its six
  // elements.
  root->opCount = 0;
  EXPECT_EQ(stackunderflow, ErrorOf([&] { PI::AStore(root, target); }));

  // A local array takes anything, as a block; ALoad pushes it back.
  SetLocal(root, true);
  PS2Object la = PI::ArrayCreate(root, 3);
  PI::Push(root, local);
  PI::PushInt(root, 7);
  PI::Push(root, g);
  PI::AStore(root, la);
  EXPECT_EQ(0u, root->opCount);
  EXPECT_TRUE(Same(local, PI::ArrayGet(la, 0)));
  EXPECT_TRUE(Same(g, PI::ArrayGet(la, 2)));
  // The first operand pushed became element 0, and ALoad pushes element 0 first, so the stack
  // again reads local, 7, g from the bottom.
  PI::ALoad(root, la);
  EXPECT_EQ(3u, root->opCount);
  EXPECT_EQ(7, IntValue(root->opStack[1]));

  // ArrayPutInterval into a global array stops at the first local element.
  PS2Object src = PI::ArrayCreate(root, 3);
  PI::ArrayPut(root, src, 0, PI::ObjectFromInt(10));
  PI::ArrayPut(root, src, 1, local);
  PI::ArrayPut(root, src, 2, PI::ObjectFromInt(12));
  // A failed call is not undone: 10 has already reached element 3 of g when the local object is
  // refused for element 4.
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::ArrayPutInterval(root, g, 3, src); }));
  EXPECT_EQ(10, IntValue(PI::ArrayGet(g, 3)));
  EXPECT_TRUE(Same(nullObject, PI::ArrayGet(g, 4)));
  // The destination may be longer than the source but not shorter: two elements cannot take three.
  // With the full la the copy succeeds, the local element included because la is local, and the
  // result covers the three elements written.
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::ArrayCopy(root, PI::ArrayGetInterval(la, 0, 2), src); }));
  PS2Object copied = PI::ArrayCopy(root, la, src);
  EXPECT_EQ(3u, Length(copied));
  EXPECT_TRUE(Same(local, PI::ArrayGet(la, 1)));

  // ALoad beyond the stack's capacity grows the stack.
  PS2Root small = PS2Test::BareRoot({.opStack = 2});
  // la now holds 10, local, 12 from the copy above, so three elements go onto a stack made for
  // two.
  PI::ALoad(small, la);
  EXPECT_EQ(3u, small->opCount);
  EXPECT_EQ(12, IntValue(small->opStack[2]));
}

TEST(PS2Strings, CompareSearchAndConversions) {
  PS2Root root = PS2Test::BareRoot();
  struct {
    const char *a, *b;
    // The expected result is 0 for less, 1 for equal and 2 for greater. A proper prefix counts as
    // less, and bytes compare unsigned: 0xff is 255 and so lies above 'a', which is 97.
    INT cmp;
  } compares[] = {{"abc", "abd", 0}, {"ab", "abc", 0}, {"abc", "abc", 1}, {"b", "abc", 2}, {"", "", 1},
                  {"\xff", "a", 2}, {"", "a", 0}};
  for (auto &c : compares) {
    EXPECT_EQ(c.cmp, PI::StringCompare(Str(root, c.a), Str(root, c.b))) << c.a << " " << c.b;
    EXPECT_EQ(c.cmp == 1, PI::StringEq(Str(root, c.a), Str(root, c.b)));
    EXPECT_EQ(c.cmp == 1, PI::StringEqText(Str(root, c.a), Text(c.b)));
  }
  struct {
    const char *s, *seek;
    bool anchored, found;
    // An empty seek string is found at offset 0. In "aaab" the attempt at 0 matches two bytes and
    // fails on the third, and the search must resume at 1, where "aab" begins.
    CARD offset;
  } searches[] = {{"hello", "", false, true, 0}, {"hello", "llo", false, true, 2}, {"hello", "llo", true, false, 0},
                  {"hello", "he", true, true, 0},  {"hel", "hello", false, false, 0}, {"aaab", "aab", false, true, 1}};
  for (auto &c : searches) {
    PI::SearchResult r = PI::Search(Str(root, c.s), Str(root, c.seek), c.anchored);
    EXPECT_EQ(c.found, r.found) << c.s << " " << c.seek;
    if (c.found) {
      EXPECT_EQ(c.offset, r.offset) << c.s << " " << c.seek;
    }
  }
  // Random texts over a small alphabet against std::string::find, through
  // views that start inside their bodies.
  std::mt19937 rng(31);
  for (int i = 0; i < 3000; i++) {
    std::string t, k;
    for (CARD j = 0, n = rng() % 40; j < n; j++) t += static_cast<char>('a' + rng() % 3);
    for (CARD j = 0, n = 1 + rng() % 4; j < n; j++) k += static_cast<char>('a' + rng() % 3);
    // The 'z' prefixes never occur in the random texts, so a search that read from the start of
    // the body instead of the view would give different answers.
    PS2Object sv = PI::StringGetInterval(Str(root, "z" + t), 1, static_cast<INT>(t.size()));
    PS2Object kv = PI::StringGetInterval(Str(root, "zz" + k), 2, static_cast<INT>(k.size()));
    size_t at = t.find(k);
    PI::SearchResult r = PI::Search(sv, kv, false);
    ASSERT_EQ(at != std::string::npos, r.found) << t << " " << k;
    if (r.found) {
      ASSERT_EQ(at, r.offset) << t << " " << k;
    }
    // When nothing is found, at is npos and the comparison is false, so this one line covers both
    // a match further on and no match.
    EXPECT_EQ(at == 0, PI::Search(sv, kv, true).found) << t << " " << k;
  }
  // A view that does not start at the body's start.
  PS2Object hello = Str(root, "xhello");
  PS2Object view = PI::StringGetInterval(hello, 1, 5);
  EXPECT_TRUE(PI::StringEqText(view, Text("hello")));
  EXPECT_EQ(Atom::MakeAtom(Rope::FromCString("hello")), PI::AtomFromString(view));
  std::string longText(300, 'q');
  EXPECT_EQ(Atom::MakeAtom(Rope::FromCString(longText.c_str())), PI::AtomFromString(Str(root, longText)));
  EXPECT_TRUE(Rope::Equal(Rope::FromCString("hello"), PI::RopeFromString(view), true));
  Rope::REFTEXT t = PI::TextFromString(view);
  EXPECT_EQ(std::string("hello"), std::string(t->text, t->length));
  // Strings may be longer than texts: 32768 bytes are too many for the conversion, which reports
  // rangecheck, whereas StringCreate reports an excessive size as limitcheck.
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::TextFromString(PI::StringCreate(root, 32768)); }));

  // Literal strings from texts are global and read-only; an empty text
  // gives the current mode's shared empty string.
  PS2Object lit = PI::StringLitFromText(root, Text("abc"));
  // The root is in local mode here, so the global class comes from StringLitFromText itself. Only
  // the empty text follows the mode, and it is unlimited instead of read-only.
  EXPECT_EQ(vmGlobal, VMClass(lit));
  EXPECT_EQ(readOnly, Access(lit));
  EXPECT_TRUE(Same(PI::EmptyString(vmLocal), PI::StringLitFromText(root, Text(""))));
  EXPECT_EQ(unlimited, Access(PI::StringLitFromText(root, Text(""))));
  PS2Object ro = PI::StringSetAccess(lit, readOnly);
  EXPECT_TRUE(Same(lit, ro));
  PS2Object copy = PI::StringCreateFromString(root, view);
  // The copy has a body of its own, so this store must not show through view, which is checked two
  // lines on.
  PI::StringPut(root, copy, 0, 'j');
  EXPECT_EQ("jello", Bytes(copy));
  EXPECT_EQ("hello", Bytes(view));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::StringPut(root, copy, 5, 'x'); }));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::StringGet(copy, 5); }));
  std::string seen;
  PI::StringForAll(copy, [&](uint8_t b) { seen.push_back(static_cast<char>(b)); });
  EXPECT_EQ("jello", seen);
}

// Random chains of getinterval, putinterval, copy and search over one array
// and one string, checked against plain vectors.
TEST(PS2ArraysAndStrings, RandomIntervalChainsAgainstVectors) {
  std::mt19937 rng(57);
  // Both bounds are inclusive. The generator's seed is fixed, but how the distribution maps its
  // output to a range is left to the standard library, so the chains can differ between platforms.
  auto rnd = [&](INT lo, INT hi) { return std::uniform_int_distribution<INT>(lo, hi)(rng); };
  PS2Root root = PS2Test::BareRoot();
  for (int chain = 0; chain < 10000; chain++) {
    CARD n = static_cast<CARD>(rnd(0, 40));
    PS2Object array = PI::ArrayCreate(root, n);
    PS2Object string = PI::StringCreate(root, n);
    std::vector<INT> slots(n, -1);  // -1 stands for null
    std::string bytes(n, '\0');
    for (CARD i = 0; i < n; i++) {
      slots[i] = rnd(0, 9);
      bytes[i] = static_cast<char>('a' + rnd(0, 3));
      PI::ArrayPut(root, array, i, PI::ObjectFromInt(slots[i]));
      PI::StringPut(root, string, i, static_cast<uint8_t>(bytes[i]));
    }
    // A view of each, its offset into the whole.
    INT vo = rnd(0, static_cast<INT>(n)), vn = rnd(0, static_cast<INT>(n) - vo);
    // Element e of the view is slots[vo + e]; with n = 10, vo = 4 and vn = 5 the view covers 4 to
    // 8. Later steps work through the views while slots and bytes model the whole bodies.
    PS2Object av = PI::ArrayGetInterval(array, vo, vn);
    PS2Object sv = PI::StringGetInterval(string, vo, vn);
    for (int step = 0; step < 6; step++) {
      INT i = rnd(-1, vn + 1), k = rnd(-1, vn + 1);
      // i and k run from -1 to vn + 1 to hit both sides of each limit. With vn = 5, i = 2 and k =
      // 3 fit, as do i = 5 and k = 0, but i = 3 and k = 3 do not.
      bool fits = i >= 0 && k >= 0 && i + k <= vn;
      switch (rnd(0, 3)) {
        case 0: {  // getinterval
          PS2Object a2, s2;
          // ErrorOf yields -1 when the call raises nothing, so a single comparison checks success
          // and failure alike.
          ASSERT_EQ(fits ? -1 : INT(rangecheck), ErrorOf([&] { a2 = PI::ArrayGetInterval(av, i, k); }));
          ASSERT_EQ(fits ? -1 : INT(rangecheck), ErrorOf([&] { s2 = PI::StringGetInterval(sv, i, k); }));
          if (fits) {
            ASSERT_EQ(static_cast<CARD>(k), Length(a2));
            for (INT e = 0; e < k; e++) ASSERT_EQ(slots[vo + i + e], IntValue(PI::ArrayGet(a2, e)));
            ASSERT_EQ(bytes.substr(vo + i, k), Bytes(s2));
          }
          break;
        }
        case 1: {  // putinterval of a fresh source of k elements at i
          // A source cannot have a negative length, so k = -1 becomes an empty source. That is why
          // ok is worked out anew from kk: fits would wrongly expect an error.
          INT kk = k < 0 ? 0 : k;
          PS2Object as = PI::ArrayCreate(root, static_cast<CARD>(kk));
          PS2Object ss = PI::StringCreate(root, static_cast<CARD>(kk));
          std::vector<INT> sv2(kk);
          std::string sb(kk, '\0');
          for (INT e = 0; e < kk; e++) {
            // Values from 10 to 19 never equal the initial 0 to 9, so a first store that went
            // missing cannot pass unnoticed.
            sv2[e] = rnd(10, 19);
            sb[e] = static_cast<char>('a' + rnd(0, 3));
            PI::ArrayPut(root, as, e, PI::ObjectFromInt(sv2[e]));
            PI::StringPut(root, ss, e, static_cast<uint8_t>(sb[e]));
          }
          bool ok = i >= 0 && i + kk <= vn;
          // On failure the model is left as it is, so a rejected putinterval that had written
          // anything would surface in a later comparison.
          ASSERT_EQ(ok ? -1 : INT(rangecheck), ErrorOf([&] { PI::ArrayPutInterval(root, av, i, as); }));
          ASSERT_EQ(ok ? -1 : INT(rangecheck), ErrorOf([&] { PI::StringPutInterval(root, sv, i, ss); }));
          if (ok) {
            for (INT e = 0; e < kk; e++) slots[vo + i + e] = sv2[e];
            bytes.replace(vo + i, kk, sb);
          }
          break;
        }
        case 2: {  // copy a part of the view onto its own start (overlapping)
          // -1 and vn + 1 give no valid tail of the view; the break leaves the switch and skips
          // just this step.
          if (i < 0 || i > vn) break;
          PS2Object asrc = PI::ArrayGetInterval(av, i, vn - i);
          PS2Object ssrc = PI::StringGetInterval(sv, i, vn - i);
          // Source and destination share a body. A view of 1, 2, 3, 4 with i = 1 must become 2, 3,
          // 4, 4: the tail moves to the front, the last i elements stay, and the result has length
          // vn - i.
          PS2Object ar = PI::ArrayCopy(root, av, asrc);
          PS2Object sr = PI::StringCopy(root, sv, ssrc);
          ASSERT_EQ(static_cast<CARD>(vn - i), Length(ar));
          ASSERT_EQ(static_cast<CARD>(vn - i), Length(sr));
          // The model goes through a temporary, so its answer does not depend on the direction of
          // copying.
          std::vector<INT> moved(slots.begin() + vo + i, slots.begin() + vo + vn);
          std::copy(moved.begin(), moved.end(), slots.begin() + vo);
          std::string mb = bytes.substr(vo + i, vn - i);
          bytes.replace(vo, vn - i, mb);
          break;
        }
        default: {  // search for a piece of the whole string in the view
          // The piece comes from the whole string, so it may lie partly or wholly outside the view
          // and be absent from it. It has at most three bytes and can be empty, which matches at
          // offset 0.
          INT so = rnd(0, static_cast<INT>(n)), sn = rnd(0, std::min<INT>(3, static_cast<INT>(n) - so));
          PS2Object seek = PI::StringGetInterval(string, so, sn);
          std::string needle = Bytes(seek);
          bool anchored = rnd(0, 3) == 0;
          PI::SearchResult r = PI::Search(sv, seek, anchored);
          std::string hay = bytes.substr(vo, vn);
          size_t at = hay.find(needle);
          // find returns the lowest position, so at == 0 holds exactly when the view begins with
          // the needle.
          bool found = at != std::string::npos && (!anchored || at == 0);
          ASSERT_EQ(found, r.found) << hay << " / " << needle;
          if (found) {
            ASSERT_EQ(at, r.offset);
          }
          break;
        }
      }
    }
    // Compares the whole bodies and not just the views, which catches a store that strayed outside
    // its view.
    for (CARD e = 0; e < n; e++) ASSERT_EQ(slots[e], IntValue(PI::ArrayGet(array, e))) << chain;
    ASSERT_EQ(bytes, Bytes(string)) << chain;
  }
}

}  // namespace
