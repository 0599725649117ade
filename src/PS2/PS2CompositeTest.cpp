// The polymorphic, array, dictionary, string, relational, type, attribute
// and conversion operators: snippets run in the test instance against
// Ghostscript (the stacks in one canonical form, bad operands by error name),
// and the documented cases where Ghostscript answers otherwise.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"

namespace {

using namespace PS2Prelude;
using PS2Test::Canon;
using PS2Test::GsRun;
using PS2Test::HaveGs;
using PS2Test::PsRun;

// Builds the snippet list from fixed texts and from templates filled by a generator with a
// constant seed, so repeated runs of one build test the same texts. The ranges reach past the
// valid ones on purpose, to draw errors as well as results.
std::vector<std::string> Snippets() {
  std::vector<std::string> s;
  std::mt19937 rng(1913);
  // A number from 0 to n - 1; n must be above zero.
  auto R = [&](int n) { return static_cast<int>(rng() % static_cast<CARD>(n)); };
  // Both ends are included: I(-1, 6) picks among 6 + 1 + 1 = 8 values.
  auto I = [&](int lo, int hi) { return std::to_string(lo + R(hi - lo + 1)); };
  // One to six letters out of only a to d, which makes repeated keys and successful searches
  // likely.
  auto word = [&]() {
    std::string w;
    for (int i = 0, n = 1 + R(6); i < n; i++) w += static_cast<char>('a' + R(4));
    return w;
  };
  // get, put, copy, getinterval, putinterval on arrays and strings.
  for (int i = 0; i < 25; i++) s.push_back("[1 2 (x) /y 5.5 null] " + I(-1, 6) + " get");
  // The word may be shorter than the index, so the failing indexes vary from text to text.
  for (int i = 0; i < 25; i++) s.push_back("(" + word() + ") " + I(-1, 6) + " get");
  // Of the indexes -1 to 4, the two ends lie outside the four elements. The dup leaves the changed
  // array on the stack to be compared.
  for (int i = 0; i < 20; i++) s.push_back("[1 2 3 4] dup " + I(-1, 4) + " " + I(0, 99) + " put");
  // Values from -2 to 257 go past both ends of a byte, 0 to 255.
  for (int i = 0; i < 20; i++) s.push_back("(abcd) dup " + I(-1, 4) + " " + I(-2, 257) + " put");
  // Start and count can each be valid and still fail together: 3 and 4 would reach element 7 of 5.
  for (int i = 0; i < 20; i++) s.push_back("[1 2 3 4 5] " + I(-1, 5) + " " + I(-1, 5) + " getinterval");
  for (int i = 0; i < 20; i++) s.push_back("(abcdef) " + I(-1, 6) + " " + I(-1, 6) + " getinterval");
  // Two elements fit at 0 to 3; at 4 the second would fall off the end.
  for (int i = 0; i < 15; i++) s.push_back("[1 2 3 4 5] dup " + I(-1, 5) + " [7 8] putinterval");
  for (int i = 0; i < 15; i++) s.push_back("(abcdef) dup " + I(-1, 6) + " (" + word() + ") putinterval");
  // The target needs at least three elements, so 1 and 2 are too short while 4 and 5 leave a tail.
  for (int i = 0; i < 10; i++) s.push_back("[1 2 3] " + I(1, 5) + " array copy");
  for (int i = 0; i < 10; i++) s.push_back("(" + word() + ") " + I(1, 6) + " string copy");
  // Here copy takes a count: -1 is out of range and 4 asks for more than the three operands
  // pushed.
  for (int i = 0; i < 8; i++) s.push_back("1 2 3 " + I(-1, 4) + " copy");
  // Dictionaries: put, get, known, undef, length, copy, enumerations made order-free.
  for (int i = 0; i < 15; i++)
    s.push_back("3 dict dup /" + word() + " 1 put dup /" + word() + " 2 put dup /" + word() + " get");
  // The key is present only when the word is the single letter a, b or c.
  for (int i = 0; i < 10; i++) s.push_back("<< /a 1 /b 2 /c 3 >> dup /" + word() + " known exch length");
  for (int i = 0; i < 10; i++) s.push_back("<< /a 1 /b 2 /c 3 >> dup /" + word() + " undef length");
  // The values are summed because forall may visit the entries in any order; the total is the same
  // for each order.
  for (int i = 0; i < 5; i++)
    s.push_back("0 << /a 1 /b 2 /c " + I(0, 9) + " >> { exch pop add } forall");
  s.push_back("<< /a 1 /b 2 >> 5 dict copy length");
  // Only the comparison is shown, as the capacity itself may differ between interpreters.
  s.push_back("<< /a 1 >> dup length exch maxlength ge");
  s.push_back("/x 7 def /x load /x 8 store x");
  s.push_back("/zz where");
  // Drops the dictionary that where found and keeps the boolean.
  s.push_back("/add where exch pop");
  s.push_back("countdictstack 5 dict begin countdictstack end countdictstack");
  s.push_back("currentdict type");
  s.push_back("10 array dictstack length");
  s.push_back("<< /a 1 /a 2 >> /a get");
  // Three objects do not make pairs, so this is an error case.
  s.push_back("<< /a 1 /b >>");
  s.push_back("<< 1 2 3 4 >> 3 get");
  // Strings: search, anchorsearch, token.
  for (int i = 0; i < 20; i++) s.push_back("(" + word() + word() + ") (" + word() + ") search");
  // Same kind of texts as for search, but a match counts only at the very start of the string.
  for (int i = 0; i < 20; i++) s.push_back("(" + word() + word() + ") (" + word() + ") anchorsearch");
  for (const char *t : {"(1 2) token", "(  ) token", "() token", "(/abc 3) token", "({1 2} x) token",
                        "((s) r) token", "(<41> r) token", "(3.5e1) token", "(  17  ) token", "(abc) token"})
    s.push_back(t);
  // Relational, boolean and bitwise.
  const char *vals[] = {"1", "1.0", "2", "-3.5", "(abc)", "(abd)", "/abc", "(ab)", "true", "null"};
  // Any two kinds of value can meet: 1 and 1.0 compare as numbers, a string and a name can be
  // equal, and an ordering between unlike types is an error.
  for (int i = 0; i < 40; i++)
    s.push_back(std::string(vals[R(10)]) + " " + vals[R(10)] + " " +
                std::vector<std::string>{"eq", "ne", "lt", "ge", "gt", "le"}[static_cast<size_t>(R(6))]);
  // The largest result, 99999 shifted left by 8, is 25599744 and fits in 32 bits, so a wider
  // integer elsewhere makes no difference.
  for (int i = 0; i < 20; i++)
    s.push_back(I(0, 99999) + " " + I(-20, 8) + " bitshift");
  for (int i = 0; i < 10; i++)
    s.push_back(std::string(R(2) ? "true " : "false ") + (R(2) ? "true " : "false ") +
                std::vector<std::string>{"and", "or", "xor"}[static_cast<size_t>(R(3))]);
  for (const char *t : {"[1] [1] eq", "/x dup eq", "(abc) /abc eq", "1 (a) lt", "true 1 and", "0 not",
                        "true not", "(a) 1 bitshift", "[1] dup eq", "1 dict 1 dict eq", "/a (a) ne"})
    s.push_back(t);
  // Type and attributes.
  for (const char *t : {"[1 2] type", "/add load type", "5 dict type", "(a) type", "1.5 type", "null type",
                        "mark type", "/a type", "{1} xcheck", "[1] xcheck", "/a cvx xcheck", "1 xcheck",
                        "(abc) executeonly readonly", "(abc) readonly wcheck", "(abc) readonly rcheck",
                        "(abc) noaccess rcheck", "[1] readonly dup 0 2 put", "[1] executeonly 0 get",
                        "5 dict readonly noaccess", "5 dict executeonly",
                        "5 dict readonly wcheck", "5 dict rcheck", "1 rcheck", "1 readonly",
                        "(abc) readonly 0 1 getinterval wcheck", "{1 2} cvlit xcheck", "/a cvx cvlit xcheck",
                        "0 packedarray xcheck", "0 packedarray type", "1 2 3 packedarray",
                        "1 2 2 packedarray dup 0 9 put",
                        "1 2 2 packedarray 2 array copy", "1 2 2 packedarray aload", "[1 2 3] aload",
                        "1 2 3 3 array astore", "1 2 2 packedarray astore", "true setpacking currentpacking",
                        "currentpacking", "{1 2} length", "/abcde length", "(abc) length", "1 length",
                        "<< /a 1 >> length", "(xyz) readonly 0 (a) putinterval", "5 array 5 get",
                        "(abc) 1 get", "(abc) 0 256 put", "65535 array length", "65536 dict length",
                        "-1 array", "-1 string"})
    s.push_back(t);
  // Conversions.
  for (int i = 0; i < 15; i++) s.push_back(I(0, 100000) + " " + I(2, 36) + " 40 string cvrs");
  // The longest text, -100000, has seven characters, so twenty are enough.
  for (int i = 0; i < 10; i++) s.push_back(I(-100000, 100000) + " 20 string cvs");
  for (const char *t : {"(12 abc) cvi", "( ) cvi", "(3.9) cvi", "(-3.9) cvi", "3.7 cvi",
                        "-3.7 cvi", "(x) cvi", "/a cvi", "7 cvr", "(12) cvr", "(2.5) cvr", "(abc) cvn",
                        "(abc) cvx cvn", "/a cvn", "123 10 (xxx) cvrs", "-123 10 (xxxx) cvrs",
                        "255 16 (xx) cvrs", "5 37 (xx) cvrs", "255 2 (xxxxxxx) cvrs", "true (xxxxx) cvs",
                        "[1] (xxxxxxxxxxxxxxx) cvs", "/add load (xxxxxxxx) cvs", "12345 (xx) cvs",
                        "/abc 10 string cvs", "(hi) 10 string cvs", "false 10 string cvs",
                        "null 20 string cvs", "1 (x) readonly cvs", "1.5 20 string cvs", "5 (x) cvrs"})
    s.push_back(t);
  return s;
}

// Runs every snippet in both interpreters and compares the canonical stacks as strings. Without
// Ghostscript the test is skipped, not failed.
TEST(PS2Composite, SnippetsAgreeWithGhostscript) {
  if (!HaveGs()) GTEST_SKIP() << "gs not installed";
  std::vector<std::string> texts = Snippets();
  std::vector<std::string> gs = GsRun(texts, true);
  // Answers are matched to snippets by position, so the counts must agree before gs[i] is used.
  ASSERT_EQ(texts.size(), gs.size());
  // Snippets whose answer here differs from Ghostscript's are in Documented.
  const std::map<std::string, std::string> differs = {};
  PS2Root root = PS2Test::LanguageRoot();
  int mismatches = 0, errors = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string mine = PsRun(root, texts[i]);
    std::string theirs = gs[i];
    // A text listed in differs is held to the answer given there instead of Ghostscript's.
    if (auto d = differs.find(texts[i]); d != differs.end()) theirs = d->second;
    // An answer that begins with E names an error.
    if (mine[0] == 'E') errors++;
    // Only the first 40 mismatches are printed, each side cut to 200 characters, but all of them
    // are counted for the check after the loop.
    if (mine != theirs && ++mismatches <= 40) ADD_FAILURE() << "[" << texts[i] << "] mine " << mine.substr(0, 200) << " gs " << theirs.substr(0, 200);
  }
  EXPECT_EQ(0, mismatches);
  // These two floors keep the test from passing on a list that has shrunk or hardly reaches the
  // error paths any more.
  EXPECT_GE(texts.size(), 300u);
  EXPECT_GE(errors, 50);
}

// The documented answers where Ghostscript answers otherwise (its integers
// are 64 bits wide, its limits differ) and the cases its comparison misses.
TEST(PS2Composite, Documented) {
  // Integers are 32 bits and shifts to the right fill with zeros: -8 is FFFFFFF8 in hexadecimal,
  // and one place right gives 7FFFFFFC, 2147483644. For a real out of range cvi raises an error,
  // but cvrs uses the nearest integer: 3.0e10 in base 16 prints 7FFFFFFF and -3.0e10 prints
  // 80000000.
  PS2Root root = PS2Test::LanguageRoot();
  // In the expected text i marks an integer, b a boolean, s a string in hexadecimal, m a mark, and
  // E an error name. An array opens with a and a packed array with k, each with its length, and
  // closes with e. The stack reads from bottom to top, so s63 s62 s61 btrue is the rest, the
  // match, the part before it, and true.
  const struct {
    const char *text, *expected;
  } rows[] = {
      {"1 32 bitshift", "i0"},
      {"1 31 bitshift", "i-2147483648"},
      {"-8 -1 bitshift", "i2147483644"},
      {"-1 -1 bitshift", "i2147483647"},
      {"-1 -40 bitshift", "i0"},
      {"65536 array", "Elimitcheck"},
      {"65535 array length", "i65535"},
      {"262144 string", "Elimitcheck"},
      {"262143 string length", "i262143"},
      {"65537 dict", "Erangecheck"},
      {"-1 dict", "Erangecheck"},
      {"3.0e10 cvi", "Erangecheck"},
      {"-1 16 (xxxxxxxx) cvrs", "s4646464646464646"},
      {"3.0e10 16 (xxxxxxxx) cvrs", "s3746464646464646"},
      {"-3.0e10 16 (xxxxxxxx) cvrs", "s3830303030303030"},
      {"5 dict noaccess readonly rcheck", "bfalse"},
      {"[1 2] 1 2 3 3 packedarray copy", "Einvalidaccess"},
      {"1 2 3 3 packedarray 3 array copy", "a3 i1 i2 i3 e"},
      {"(}) token", "bfalse"},
      {"(<4g>) token", "bfalse"},
      {"(a) (abc) anchorsearch", "s61 bfalse"},
      {"(abc) (b) search", "s63 s62 s61 btrue"},
      {"(abc) () search", "s616263 s s btrue"},
      {"<< /a 1 /b >>", "Erangecheck"},
      {"/x 1 def 3 dict readonly begin /x 1 def", "Einvalidaccess"},
      {"3 dict readonly /x 1 put", "Einvalidaccess"},
      {"mark 1 2 3 packedarray", "k3 m i1 i2 e"},
      {"1 2 3 packedarray", "Estackunderflow"},
      {"1 2 -1 packedarray", "Erangecheck"},
      {"1 65536 packedarray", "Elimitcheck"},
      {"0 packedarray dup 0 packedarray eq", "k0 e btrue"},
      {"true setpacking currentpacking false setpacking currentpacking", "btrue bfalse"},
      {"128 string cvn length", "i128"},
      {"129 string cvn", "Elimitcheck"},
      {"1 (x) cvs", "s31"},
      {"([) cvn load 3 string cvs", "s5b"},
      {"/mark load 10 string cvs", "s6d61726b"},
  };
  // Several limits are tested on both sides, such as 65535 and 65536 elements, 262143 and 262144
  // characters, or names of 128 and 129, so a limit moved by one shows up here.
  for (const auto &r : rows) EXPECT_EQ(r.expected, PsRun(root, r.text)) << r.text;
}

// The prolog compatibility probe: where answers false for setcolor asked
// from inside the ndf procedure of the current FreeHandDict, and the truth
// anywhere else.
TEST(PS2Composite, WhereHidesSetcolorFromTheProlog) {
  // The four cases vary one condition at a time: no prolog dictionary, the dictionary current but
  // ndf not running, ndf running in it, and ndf running in a dictionary of another name.
  PS2Root root = PS2Test::LanguageRoot();
  // A successful where leaves the dictionary and then true.
  EXPECT_EQ("d btrue", PsRun(root, "/setcolor where"));  // the colour operator, outside the prolog
  // FreeHandDict is current and has an ndf, but where is called beside that procedure and not from
  // inside it, so the truth is told.
  EXPECT_EQ("btrue",
            PsRun(root, "/setcolor 1 def /FreeHandDict 5 dict def FreeHandDict begin "
                        "/ndf { /setcolor where { pop true } { false } ifelse 0 pop } def "
                        "/setcolor where exch pop end"));
  // The current dictionary itself defines setcolor, and where still answers false. The result
  // depends on who asks, not on whether the name can be found.
  EXPECT_EQ("bfalse",
            PsRun(root, "/FreeHandDict 5 dict def FreeHandDict begin /setcolor 1 def "
                        "/ndf { /setcolor where { pop true } { false } ifelse 0 pop } def ndf end"));
  // The same procedure under the same name, but in a dictionary called Other, gets the true
  // answer: the name ndf alone does not hide anything.
  EXPECT_EQ("btrue",
            PsRun(root, "/Other 5 dict def Other begin /setcolor 1 def "
                        "/ndf { /setcolor where { pop true } { false } ifelse 0 pop } def ndf end"));
}

}  // namespace
